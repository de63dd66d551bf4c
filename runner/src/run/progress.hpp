#pragma once
// Step progress of the running replay as step events, the steps whose end the live progress
// missed, and the masking of every text a run reports.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/report.hpp"
#include "run/events.hpp"
#include "run/failure_kind.hpp"
#include "run/reporters.hpp"
#include "server/run_secrets.hpp"

namespace velkor::server {
struct RunStateEvent;
}  // namespace velkor::server

namespace velkor::run {

/// Ties the progress of the running replay to the current test run.
struct StepProgressState {
  std::mutex mutex;
  std::string test_id;
  /// The run's set of secrets, which the replay's typing adds to: a step's name and error are
  /// masked with it as it stands when the step is told.
  std::shared_ptr<const server::RunSecrets> secrets = std::make_shared<server::RunSecrets>();
  std::optional<std::string> viewport;
  std::optional<std::string> lang;
  /// The test's source: a step's error that quotes the test's own texts keeps them as written.
  std::string test_source;
  std::map<std::uint64_t, std::pair<std::string, std::chrono::steady_clock::time_point>> started;
  std::set<std::uint64_t> ended;
};

/// Sends at most one step_start or step_end for a progress record of the current test run.
void step_progress_event(StepProgressState& state, ReporterList& reporters,
                         const server::RunStateEvent& progress);

/// The step_end events of the report's steps whose end was not sent live; the caller holds
/// the state's lock and masks and dispatches them after releasing it.
std::vector<StepEnd> copy_step_records(const std::vector<model::Step>& steps,
                                       const StepProgressState& state, const std::string& test_id,
                                       const std::optional<std::string>& viewport,
                                       const std::optional<std::string>& lang);

/// A step's name as the events show it: masked like the report masks it, so the live and the
/// reported name agree.
std::string mask_step_name(std::string_view name, const std::vector<std::string>& secrets);

/// The text with the run's secrets as six bullets and the redactor's value patterns applied
/// (web tokens, bearer and vendor keys): for the test's own texts, which read as written.
std::string redact_printed(std::string_view text, const std::vector<std::string>& secrets);

/// `redact_printed`, and the free-text pattern on top (a name that names a secret, then its
/// value: "password=[redacted]"), for what the page said: its final text, what a check found
/// there, its console and errors, and addresses, which are redacted so wherever they are kept.
std::string redact_captured(std::string_view text, const std::vector<std::string>& secrets);

/// `redact_captured`, but a pair that is part of one of `own` (the test's own texts, as
/// `redact_printed` gives them) stays: a message that says what a check looked for and what the
/// page showed instead.
std::string redact_captured_but(std::string_view text, const std::vector<std::string>& secrets,
                                const std::vector<std::string>& own);

/// The test's own texts: its source and the ones the report records (`runs::test_words`), as
/// `redact_printed` gives them.
std::vector<std::string> masked_test_words(const model::Report* report, const std::string& source,
                                           const std::vector<std::string>& secrets);

/// One warning for each evidence of the report that lacks its screenshot, saying where and
/// why ("step 2 «Pay»: screenshot unavailable: the screenshot timed out"), masked.
std::vector<std::string> missing_screenshot_warnings(const model::Report& report,
                                                     const std::vector<std::string>& secrets);

/// Masks the failure's texts in place (not its paths, URL, hint or requests).
/// `own` adds to the test's own texts the failure itself names (what it expected, its check, its
/// target), which read as written, also where the message quotes them.
void redact_failure(FailureDetails& failure, const std::vector<std::string>& secrets,
                    const std::vector<std::string>& own = {});

}  // namespace velkor::run
