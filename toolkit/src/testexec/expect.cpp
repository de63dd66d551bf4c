/*
 * Turns a script's own checks and the two evaluated expectations into assertions filed with the
 * test in `ScriptRunState`. Both expectations take one path: `operation_tab` picks the tab,
 * `find_tab_info` must find it, `drain_page_capture` brings in the page's latest records, and a
 * query reads what came after `baseline_of`. The drain has to precede the query, which sees only
 * what is already stored. `record_expectation` then files the outcome and builds the script's
 * answer. A check that does not hold is still a successful call; errors are kept for calls that
 * could not be evaluated, such as one without a tab.
 */
#include "testexec/expect.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "server/run_secrets.hpp"
#include "testexec/captured.hpp"
#include "testexec/tabs.hpp"
#include "tools/args.hpp"
#include "tools/records.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/time_limit.hpp"
#include "util/trace.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {
namespace asio = boost::asio;

namespace {

// The longest single pause between two looks at the captured requests; reported network progress
// ends a pause sooner.
constexpr auto kPoll = std::chrono::milliseconds(200);
constexpr std::uint64_t kRequestWaitMs = 5000;
constexpr std::uint64_t kRequestWaitMaxMs = 30000;
constexpr std::uint64_t kSettleMs = 300;
constexpr std::uint64_t kSettleMaxMs = 5000;
constexpr std::size_t kMaxIgnorePatterns = 20;
constexpr std::size_t kShownGroups = 5;

// Masks before cutting: a secret cut in half by the length limit would no longer match its full
// value and its first part would stay readable. A missing or non-string value gives nullopt, so
// callers can tell it from an empty text.
std::optional<std::string> clipped(const json::Value& value, const char* key, std::size_t chars,
                                   bool line_breaks, const server::RunSecrets& secrets) {
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return server::mask_then_clip(it->get_ref<const std::string&>(), secrets, chars, line_breaks);
}

// Treats an explicit null like a missing key, so a script may pass an option it has not set. The
// pointer points into `args` and lives no longer than it.
const json::Value* present(const json::Value& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// Where "new" begins for a check: the open step's start positions, else the run's. Inside a step,
// a request or error from an earlier step therefore does not count. Without a test the default
// positions apply.
CapturePositions baseline_of(const ScriptRunState& state) {
  if (!state.test_run) return {};
  const TestRun& run = *state.test_run;
  if (run.open_step) return {run.open_step->network_seq, run.open_step->error_seq};
  return {run.network_seq, run.error_seq};
}

// The pointer leads into the open step or the report, so use it at once: ending the step or the
// run moves the list away. Null means there is no test to file under.
std::vector<model::Assertion>* assertion_list(ScriptRunState& state) {
  if (!state.test_run) return nullptr;
  TestRun& run = *state.test_run;
  return run.open_step ? &run.open_step->step.assertions : &run.report.assertions;
}

// Names what was looked for, with a wildcard for each condition not given: method GET, urlContains
// /api and status 404 read "request GET «/api» status 404", and no conditions at all read "request
// * * any status".
std::string request_description(const json::Value& args) {
  const json::Value* method = present(args, "method");
  const json::Value* url = present(args, "urlContains");
  const json::Value* status = present(args, "status");
  const std::string shown_method = method && method->is_string() ? method->get<std::string>() : "*";
  const std::string shown_url =
      url && url->is_string()
          ? "«" + util::clip_text(url->get_ref<const std::string&>(), 100, false) + "»"
          : "*";
  std::string shown_status = "any status";
  if (status) {
    // A string is printed as it is, since `dump` would put quotes around it; numbers and other
    // JSON go through `dump`.
    shown_status = "status " + (status->is_string() ? status->get<std::string>() : status->dump());
  }
  return fmt::format("request {} {} {}", shown_method, shown_url, shown_status);
}

// An opaque origin serializes as "null", as for a data: page. It names no site to compare with, so
// it is answered as no origin, like an address that does not parse.
std::optional<std::string> page_origin(const std::string& url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::nullopt;
  std::string origin = util::url_origin(*parsed);
  if (origin == "null") return std::nullopt;
  return origin;
}

// Explains a failed wait by dropping the method and status conditions and keeping only the URL and
// the baseline. If a POST to /api was expected and only a GET was made, the GET's line shows up
// here. At most five are listed, and a failed query reads the same as an empty one.
std::string near_misses(const tools::ToolContext& session, const std::string& tab,
                        const json::Value& args, std::uint64_t since,
                        const std::optional<std::string>& origin) {
  json::Value filter = json::Value::object();
  if (const json::Value* url = present(args, "urlContains")) filter["urlContains"] = *url;
  filter["since"] = since;
  filter["limit"] = 5;
  auto found = query_requests(session, tab, filter, origin);
  if (!found || found->empty()) return "no matching request was made";
  std::vector<std::string> lines;
  for (const CapturedRequest& r : *found) lines.push_back(r.line);
  return fmt::format("{}", fmt::join(lines, "; "));
}

// The status at /request/status, else the digits right after the first "status of ".
std::optional<std::uint32_t> group_status(const json::Value& group, std::string_view message) {
  const json::Value* status = group.is_object() && group.contains("request") &&
                                      group["request"].is_object() &&
                                      group["request"].contains("status")
                                  ? &group["request"]["status"]
                                  : nullptr;
  if (status && (status->is_number_unsigned() || status->is_number_integer())) {
    const std::int64_t value = status->get<std::int64_t>();
    // A number outside 0 to 65535 is not taken; the message is tried instead.
    if (value >= 0 && value < 65536) return static_cast<std::uint32_t>(value);
  }
  const auto at = message.find("status of ");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the 10 characters of "status of ". From "status of 404 (Not Found)" the parse reads 404
  // and stops at the space; "status of 99999" is above the range and gives none.
  const std::string_view rest = message.substr(at + 10);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end == rest.data() || value > 65535) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<model::Assertion> parse_assertion(const json::Value& value,
                                                const server::RunSecrets& secrets) {
  if (!value.is_object()) return std::nullopt;
  auto kind = clipped(value, "kind", 30, false, secrets);
  if (!kind) return std::nullopt;
  model::Assertion a;
  a.kind = std::move(*kind);
  a.description = clipped(value, "description", 300, false, secrets).value_or("");
  const auto pass = value.find("pass");
  // Only a literal true passes: a missing `pass`, or a value such as 1 or "true", is recorded as a
  // failure.
  a.pass = pass != value.end() && pass->is_boolean() && pass->get<bool>();
  a.expected = clipped(value, "expected", 300, false, secrets);
  a.actual = clipped(value, "actual", 600, true, secrets);
  a.message = clipped(value, "message", 600, true, secrets);
  a.ts = util::now_unix_ms();
  return a;
}

void record_assertion(ScriptRunState& state, model::Assertion assertion) {
  std::vector<model::Assertion>* list = assertion_list(state);
  // A full list keeps its first entries and drops the newcomer without telling the caller.
  if (!list || list->size() >= kMaxAssertions) return;
  list->push_back(std::move(assertion));
}

json::Value record_expectation(ScriptRunState& state, model::Assertion assertion) {
  std::string text;
  if (!assertion.pass) {
    text = fmt::format("expect.{} failed: {}", assertion.kind, assertion.description);
    if (assertion.actual) text += " — got " + *assertion.actual;
  }
  // The answer is built before the assertion is moved into the list. It is complete even when the
  // list is full or no test is open, so the script learns the outcome either way.
  json::Value answer = {{"assertion", tools::value_of_assertion(assertion)},
                        {"pass", assertion.pass},
                        {"text", std::move(text)}};
  record_assertion(state, std::move(assertion));
  return answer;
}

bool group_is_ignored(const json::Value& group, const std::vector<std::uint32_t>& statuses,
                      const std::vector<std::string>& patterns) {
  const std::string message =
      group.is_object() && group.contains("message") && group["message"].is_string()
          ? group["message"].get<std::string>()
          : std::string();
  if (auto status = group_status(group, message)) {
    if (std::find(statuses.begin(), statuses.end(), *status) != statuses.end()) return true;
  }
  const std::string lower = util::lowercase_full(message);
  for (const std::string& pattern : patterns) {
    // An empty pattern is skipped because it is found in every message and would ignore every
    // group.
    if (!pattern.empty() && lower.find(util::lowercase_full(pattern)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

Result<std::string> operation_tab(const ScriptRunState& state) {
  if (auto tab = run_tab(state)) return *tab;
  return fail("no tab: pass tabId to run_script or to velkor.test");
}

Result<json::Value> assert_op(ScriptRunState& state, const json::Value& args) {
  auto assertion = parse_assertion(args, run_secrets(state));
  if (!assertion) return fail("an assertion needs a kind");
  record_assertion(state, std::move(*assertion));
  // Answers null whether the assertion passed or not: a failed check is recorded here and does not
  // fail the call.
  return json::Value(nullptr);
}

Async<Result<json::Value>> expect_request_op(tools::ToolContext session, ScriptRunState& state,
                                             json::Value args) {
  auto tab = operation_tab(state);
  if (!tab) co_return fail(tab.error());
  auto found = co_await find_tab_info(session, "network_requests", *tab);
  if (!found) co_return fail(found.error());
  // Read once before the loop, so every round searches from the same start.
  const std::uint64_t since = baseline_of(state).network;
  json::Value filter = json::Value::object();
  for (const char* key : {"urlContains", "method", "status"}) {
    if (const json::Value* value = present(args, key)) filter[key] = *value;
  }
  const std::string description = request_description(args);
  filter["since"] = since;
  filter["limit"] = 500;
  const std::uint64_t wait_ms = tools::timeout_ms_arg(args).value_or(kRequestWaitMs);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // The page's origin as the gate's listing just read it: the host answers both from the same
  // question to the browser.
  const auto origin = page_origin(found->tab.url);

  std::optional<CapturedRequest> match;
  // Each round drains, queries and only then looks at the clock, so even a wait of 0 ms makes one
  // full check.
  for (;;) {
    // Read before the drain, so that a request the browser reports while the drain runs ends
    // the next pause at once.
    const std::uint64_t seen = session.host().network_progress(*tab);
    // A tab that closed or crashed, or a browser that went away, sends no more requests: the
    // wait ends with it, not at its limit.
    if (auto drained = co_await drain_page_capture(session, *tab); !drained)
      co_return fail(std::move(drained.error()));
    auto found = query_requests(session, *tab, filter, origin);
    if (!found) co_return fail(found.error());
    if (!found->empty()) {
      match = std::move(found->back());
      break;
    }
    // Tested after the query, so the wait can run past its limit by a pause and a drain: a round
    // ending at 4990 of 5000 ms may still pause 200 ms and look once more.
    if (std::chrono::steady_clock::now() >= deadline) break;
    // The pause ends as soon as the browser reports one of the tab's requests answered: the
    // page's capture holds it by then, and sleeping out the whole pause only made the test
    // wait for a request that had already come.
    util::TraceScope idle("idle", "request");
    co_await session.host().wait_network_progress(*tab, seen, kPoll);
  }
  model::Assertion a;
  a.kind = "request";
  a.description = description;
  a.pass = match.has_value();
  if (match) {
    a.actual = match->line;
  } else {
    a.actual = near_misses(session, *tab, args, since, origin);
    // This is the limit that was set, not the time measured.
    a.message = fmt::format("waited {} ms", wait_ms);
  }
  a.ts = util::now_unix_ms();
  co_return record_expectation(state, std::move(a));
}

Async<Result<json::Value>> expect_no_errors_op(tools::ToolContext session, ScriptRunState& state,
                                               json::Value args) {
  auto tab = operation_tab(state);
  if (!tab) co_return fail(tab.error());
  if (auto found = co_await find_tab_info(session, "errors", *tab); !found) {
    co_return fail(found.error());
  }
  // Errors may arrive shortly after the action that caused them, so the check waits first. The
  // script's `waitMs` is capped: 20000 becomes 5000.
  const std::uint64_t settle =
      std::min(tools::arg_u64(args, "waitMs").value_or(kSettleMs), kSettleMaxMs);
  {
    util::TraceScope imposed("wait", "settle");
    const std::chrono::milliseconds pause(settle);
    if (state.replay) state.replay->quiet_moment(pause);
    co_await util::pause_for(pause);
  }
  // A tab that cannot be drained leaves the stores as they were; the check reads what they hold.
  (void)co_await drain_page_capture(session, *tab);
  const std::uint64_t since = baseline_of(state).errors;

  std::optional<std::vector<std::string>> kinds;
  // An unknown kind is refused, since skipping it would quietly narrow the check. An empty array
  // still sets the optional, so the listing receives an empty list and not "no filter".
  if (const json::Value* given = present(args, "kinds")) {
    if (!given->is_array()) co_return fail("kinds must be an array of kind names");
    kinds.emplace();
    for (const json::Value& kind : *given) {
      if (!kind.is_string() || !is_error_kind(kind.get_ref<const std::string&>())) {
        co_return fail(
            "unknown kind: use console, exception, rejection, http, network, slow, resource");
      }
      kinds->push_back(kind.get<std::string>());
    }
  }
  std::vector<std::uint32_t> statuses;
  if (const json::Value* given = present(args, "ignoreStatus"); given && given->is_array()) {
    for (const json::Value& s : *given) {
      // Entries that cannot be a status here, such as -1, 70000 or "404", are skipped without an
      // error. The range test comes before the narrowing to 32 bits.
      if (s.is_number_unsigned() && s.get<std::uint64_t>() <= 65535) {
        statuses.push_back(s.get<std::uint32_t>());
      }
    }
  }
  std::vector<std::string> patterns;
  if (const json::Value* given = present(args, "ignore"); given && given->is_array()) {
    for (const json::Value& p : *given) {
      // The limit counts accepted strings only; later patterns are dropped silently, and their
      // groups then count as errors.
      if (patterns.size() >= kMaxIgnorePatterns) break;
      if (p.is_string()) patterns.push_back(p.get<std::string>());
    }
  }
  const json::Value answer =
      list_error_groups(session, *tab, session.server().switches(), since, kinds);
  std::vector<json::Value> remaining;
  const auto groups = answer.find("groups");
  if (groups != answer.end() && groups->is_array()) {
    for (const json::Value& group : *groups) {
      if (!group_is_ignored(group, statuses, patterns)) remaining.push_back(group);
    }
  }
  model::Assertion a;
  a.kind = "noErrors";
  a.description = "no new errors";
  if (!statuses.empty())
    a.description += fmt::format(" (ignoring status {})", fmt::join(statuses, ", "));
  // All remaining groups decide the result; the limit of five below only shortens the text.
  a.pass = remaining.empty();
  if (!remaining.empty()) {
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < remaining.size() && i < kShownGroups; ++i) {
      const json::Value& g = remaining[i];
      auto text = [&](const char* key) {
        return g.contains(key) && g[key].is_string() ? g[key].get<std::string>() : std::string();
      };
      // One group reads like "http ×3 message", with "null" in place of a missing count and
      // nothing for a missing text.
      shown.push_back(fmt::format("{} ×{} {}", text("kind"),
                                  g.contains("count") ? g["count"].dump() : std::string("null"),
                                  text("message")));
    }
    a.actual = fmt::format("{}", fmt::join(shown, "; "));
  }
  a.ts = util::now_unix_ms();
  co_return record_expectation(state, std::move(a));
}

}  // namespace velkor::testexec
