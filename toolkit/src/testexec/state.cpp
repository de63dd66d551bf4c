#include "testexec/state.hpp"

#include "testexec/guard.hpp"
#include "testexec/video.hpp"

namespace velkor::testexec {

std::vector<std::string> TestRun::secret_values() const {
  return secrets ? secrets->values() : std::vector<std::string>();
}

void ScriptRunState::add_secret(const std::string& value) {
  if (secrets) secrets->add(value);
}

}  // namespace velkor::testexec
