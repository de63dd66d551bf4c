#pragma once
// An environment variable set (or unset) for one scope, the earlier value put back after.
#include <cstdlib>
#include <optional>
#include <string>

namespace velkor::testing {

class ScopedEnv {
 public:
  /// Keeps the variable's value and leaves it as it is for now.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  /// Keeps the variable's value and sets it to `value`, or unsets it for none.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : ScopedEnv(name) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace velkor::testing
