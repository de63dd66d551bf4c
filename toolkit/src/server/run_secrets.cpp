/*
 * Keeps a run's secret values and hands copies of them to the project's masking functions. Each
 * masking call copies the list under the lock and masks after releasing it, so a value added
 * meanwhile is hidden only from the next call on.
 */
#include "server/run_secrets.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "project/masking.hpp"

namespace velkor::server {

void RunSecrets::add(const std::string& value) {
  if (value.empty()) return;
  std::lock_guard lock(mutex_);
  // The search and the append share one lock, so two threads adding the same value cannot both
  // store it.
  if (std::find(values_.begin(), values_.end(), value) == values_.end()) values_.push_back(value);
}

std::vector<std::string> RunSecrets::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

std::size_t RunSecrets::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

const RunSecrets& no_run_secrets() {
  // Made at the first call, thread-safely, and shared by later ones.
  static const RunSecrets none;
  return none;
}

std::string mask_and_redact_text(std::string_view text, const RunSecrets& secrets) {
  return project::mask_and_redact_text(text, secrets.values());
}

std::string mask_then_clip(std::string_view text, const RunSecrets& secrets, std::size_t max_chars,
                           bool keep_line_breaks) {
  return project::mask_then_clip(text, secrets.values(), max_chars, keep_line_breaks);
}

std::string mask_known_secrets(std::string_view text, const RunSecrets& secrets) {
  return project::mask_known_secrets(text, secrets.values());
}

json::Value page_mask_spellings(const RunSecrets& secrets) {
  return project::page_mask_spellings(secrets.values());
}

}  // namespace velkor::server
