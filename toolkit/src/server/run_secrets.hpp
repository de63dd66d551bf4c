#pragma once
// The secret values of one run, and the masking of what the run writes or shows with them.
//
// A run's set holds what its tests may show and must never tell: the project's credential
// values it starts with and every secret a test of the run typed. It is masked with the
// project's matcher (`project::mask_and_redact_text` and its kin: every spelling, beginnings of
// long values, any case and normal form) and lives only as long as the run. The process-wide
// `redact::SecretRegistry` is another store: the values saved requests resolved, kept for as
// long as the program runs, which the pattern redactor applies to every text it redacts, inside
// a run or not. Masking with a run's set ends with that pattern redaction, so a text masked here
// hides both; the registry never learns a run's values, and a run's set never takes the
// registry's.
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"

namespace velkor::server {

/// A run's secret values, shared by its replays and their controller: what the controller shows
/// of a run (its live progress, the page after a failure) must hide them too. The app's replay
/// has a set of its own; the command line gives every replay of one run the same set, which
/// starts with the project's credential values, so that each test is masked with every secret
/// the tests before it typed. Values only grow; each is kept once. Safe to use from any thread.
class RunSecrets {
 public:
  /// Adds the value unless it is empty or already in the set.
  void add(const std::string& value);
  /// The values as they stand now, in the order they came.
  std::vector<std::string> values() const;
  /// How many values the set holds now.
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> values_;
};

/// An empty set, never added to, for what is masked outside a run: only the pattern
/// redactor's values are hidden with it.
const RunSecrets& no_run_secrets();

/// The masking functions of `project/masking.hpp`, with the set's values as they stand now.
std::string mask_and_redact_text(std::string_view text, const RunSecrets& secrets);
std::string mask_then_clip(std::string_view text, const RunSecrets& secrets, std::size_t max_chars,
                           bool keep_line_breaks);
std::string mask_known_secrets(std::string_view text, const RunSecrets& secrets);
json::Value page_mask_spellings(const RunSecrets& secrets);

}  // namespace velkor::server
