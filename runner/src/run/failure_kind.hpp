#pragma once
// Why a saved test failed, in the fixed shape the run command reports to a person or a coding
// agent: a kind, a message, where it happened, and a hint of what to do next. Everything here
// is computation on values in memory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "util/result.hpp"

namespace velkor::run {

/// The kind of a failed test, in reporting order.
enum class FailureKind : std::uint8_t {
  assertion,
  action,
  script,
  timeout,
  config,
  engine,
  stopped
};

/// "assertion", "action", "script", "timeout", "config", "engine" or "stopped".
std::string_view failure_kind_name(FailureKind kind);

struct FailureConsoleLine {
  std::string level;
  std::string text;
  std::optional<std::string> source;
};

struct FailureErrorLine {
  std::string kind;
  std::string message;
  std::uint64_t count = 0;
  std::optional<std::string> at;
};

struct FailingRequest {
  std::string method;
  std::string url;
  std::optional<std::uint64_t> status;
};

/// The failure details of one test; the field names are the keys of the `failure` object.
struct FailureDetails {
  FailureKind kind = FailureKind::script;
  std::string message;
  std::optional<std::uint64_t> step;
  std::optional<std::string> step_name;
  std::optional<std::string> at;  ///< the place in the test's file, "cart.velkor.js:4:15"
  std::optional<std::string> assertion;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  std::optional<std::string> target;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> dom_excerpt;
  std::vector<FailureConsoleLine> console;       ///< at most 10
  std::vector<FailureErrorLine> errors;          ///< at most 10
  std::vector<FailingRequest> failing_requests;  ///< at most 10
  std::optional<std::string> screenshot;
  std::optional<std::string> dom_snapshot;
  std::optional<std::string> hint;
};

/// One step of a finished test, for the `steps` list of its end event.
struct StepOutcome {
  std::string name;
  std::optional<std::string> error;
  std::uint64_t index = 0;
  std::uint64_t duration_ms = 0;
  bool failed = false;  ///< a step still marked running is not failed
};

/// A failure text and the place in the saved test's file where it happened.
struct PlacedMessage {
  std::string message;
  std::optional<std::string> at;
};

/// Splits the stack off a failure text: the place is its first frame that names a saved test's
/// file (`<id>.velkor.js:<line>:<column>`), the message the text before the stack. A text
/// whose stack names no such file comes back whole, without a place.
PlacedMessage split_failure_place(std::string_view text);

/// The kind of a failure told by the kind the host gave its error where it raised it (never by
/// its words, which a page or a test's own code may choose): stopped when the user stopped the
/// run, or for `stopped`; timeout for `timed_out`; config for `config` and `keychain`; engine
/// for `engine` and `page_crashed`; otherwise action when the failed step has a failing action,
/// else script.
/// Never assertion.
FailureKind classify_failure(Error::Kind error_kind, bool step_has_failing_action,
                             bool stopped_by_user);

/// The kind of a failure read back from a stored report, where only its text is kept (the
/// report's record has no field for a kind): stopped, timeout, config or engine by their
/// telltale words (ASCII case ignored), otherwise as the overload above.
FailureKind classify_failure(std::string_view message, bool step_has_failing_action,
                             bool stopped_by_user);

/// What to do next for a kind (a credential kept in the OS keychain, `keychain`, has a hint of
/// its own); nothing for assertion, action, script and stopped.
std::optional<std::string> failure_hint(FailureKind kind, bool keychain = false);

/// What to do about a tool the run's options left off, told by the words its refusal ends with
/// ("this run was started without --allow-upload"): the option to pass; nothing for any other
/// message.
std::optional<std::string> option_hint(std::string_view message);

/// The first pair of double quotes with at least one character between them, quotes
/// included; nothing when the first pair is empty or there is no pair.
std::optional<std::string> first_quoted_text(std::string_view text);

/// What an excerpt of the page's DOM text is centred on.
struct ExcerptSearch {
  /// Pieces of the line to mark, as the tree writes them, the likeliest first.
  std::vector<std::string> needles;
  /// The line put above the page's top when no line holds a needle; none says nothing.
  std::optional<std::string> miss;
};

/// An excerpt of a page's DOM text: around the first line holding the first needle that any
/// line holds ("> " marks it), else the search's miss line and the top 25 lines, at most 2500
/// characters.
std::string dom_excerpt(std::string_view dom_text, const ExcerptSearch& search);

/// The action whose target a failure names: the failed step's last failing action when that
/// has a target, else the step's last action; nullptr when there is no failed step or it made
/// no action.
const model::Action* failure_target_action(const model::Report& report);

/// How the run asks the page the test left for a failure's target.
struct TargetLookup {
  std::optional<std::string> ref;  ///< the test named the target by this ref: nothing to ask
  /// Else the target's locator, as the page library's `find` takes it.
  std::optional<std::string> role, name, text, css;
  std::uint64_t nth = 0;  ///< which of `find`'s matches is the target
  bool exact = false;     ///< the name or text is matched whole, as the test matched it
};

/// The lookup for an action on an element (its tool takes a ref or a locator) whose target
/// text reads back as the arguments it names and holds nothing masked; none for any other
/// action (a navigation's address, a key on whatever has focus) or target.
std::optional<TargetLookup> target_lookup(const model::Action& action);

/// Where the page the test left puts the failure's target.
struct TargetPlace {
  enum class Kind : std::uint8_t {
    unknown,  ///< the target is not an element, or the page could not be asked
    named,    ///< the test named it by `ref`; the page was not asked
    found,    ///< the page holds it now, as `ref` of the document the tree shows
    absent,   ///< the page holds no element the target's locator names
  };
  Kind kind = Kind::unknown;
  std::string ref;
};

/// The arguments of the page library's `find` for the lookup's locator, in the document `doc`
/// only.
json::Value find_request(const TargetLookup& lookup, std::string_view doc);

/// The place `find`'s answer value gives the lookup's target, when the answer comes from the
/// document `doc` (the one the tree shows); unknown when it is of another or does not read.
TargetPlace found_target_place(const TargetLookup& lookup, const json::Value& found,
                               std::string_view doc);

/// What a failure's excerpt looks for: the line of the target the page was found to hold (its
/// ref); then the elements the failure's message names by ref (the matches of a refusal, what
/// covers the target); then the element a failed expectation found ("found table \"Totals\"
/// with text …"); for a target the page was not asked about, the first quoted text of the
/// target, else of the actual value. A target the page no longer holds is looked for by nothing
/// else. Only a target the page was asked about is said to be missing ("the target is not in
/// the page's tree"), or to have no line of its own.
ExcerptSearch excerpt_search(const FailureDetails& failure, const TargetPlace& place);

/// The steps of a report, in its order.
std::vector<StepOutcome> step_outcomes(const model::Report& report);

/// The failure details of a finished test, `dom_excerpt` left for the caller; nothing when the
/// report passed and was not stopped. A failed assertion gives the kind assertion, also in a
/// stopped report; any other failure of a stopped report is stopped. Evidence file paths are
/// built in `run_folder`, and only from a file name that stays inside it.
std::optional<FailureDetails> describe_failure(const model::Report& report,
                                               const std::filesystem::path& run_folder);

}  // namespace velkor::run
