/*
 * Decides, before an action of a replayed test runs, whether it may go on: an empty result lets it
 * through, a text refuses it. guard_script_tool_call is the entry for single calls, and
 * guard_batch_step wraps it for batch steps. Origin violations go through guard_run_origin, which
 * stores the reason in the shared RunGuard, so later actions are refused too. Refusals of page
 * code, fetches and stream messages are answered but not stored, so the next action is judged
 * afresh.
 */
#include "testexec/guard.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "testexec/page_fetch_check.hpp"
#include "testexec/protection.hpp"
#include "testexec/state.hpp"
#include "testexec/tabs.hpp"
#include "tools/tabs.hpp"
#include "util/urls.hpp"

namespace velkor::testexec {

namespace {

constexpr const char* kStopPrefix = "the run was stopped before any further action: ";

std::size_t names_count(const ReplayContext& replay) {
  return replay.guide_texts ? replay.guide_texts->names.size() : 0;
}

// The guide language takes part in the checks only with texts to translate names by.
std::optional<guide::Lang> checked_lang(const ReplayContext& replay) {
  return replay.guide_texts ? replay.guide_lang : std::nullopt;
}

// Whether the call runs code it carries in the page: its row names the argument, and the call
// holds it.
bool runs_page_code(std::string_view tool, const json::Value& args) {
  // Presence alone decides, so an argument holding null still counts as code. A tool without a
  // row, or with an empty page_code_arg, counts as carrying none.
  const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
  return row && !row->traits.page_code_arg.empty() && args.is_object() &&
         args.contains(row->traits.page_code_arg);
}

// Test code never runs in a protected env's pages: it could send from there whatever the
// fetch and stream checks refuse.
Async<std::optional<std::string>> page_code_refusal(tools::ToolContext session,
                                                    const project::ProjectConfig& config,
                                                    std::optional<std::string> tab) {
  // An unknown address is treated like a protected one: with no tab, or when tab_url fails, the
  // code is refused because nothing shows where it would run.
  if (!tab) {
    co_return "refused: test code (evaluate, fromEval) on a protected project needs a tab whose "
              "address can be read";
  }
  auto address = co_await tools::tab_url(session.host(), *tab);
  if (!address) {
    co_return fmt::format("refused: {}, so a protected origin cannot be ruled out",
                          address.error().text());
  }
  if (!project::is_protected_url(config, *address)) co_return std::nullopt;
  auto parsed = util::parse_url(*address);
  co_return fmt::format(
      "refused: {} is on a protected env, where test code (evaluate, fromEval) never runs in "
      "its pages",
      parsed ? util::url_origin(*parsed) : *address);
}

}  // namespace

// The first reason wins, but the caller gets its own message back. After calls with "A" and then
// "B", the second returns "B" while run_stop_reason still answers "A".
std::string RunGuard::set_run_stop_reason(std::string message) {
  std::lock_guard lock(mutex_);
  if (!stop_reason_) stop_reason_ = message;
  return message;
}

std::optional<std::string> RunGuard::run_stop_reason() const {
  std::lock_guard lock(mutex_);
  return stop_reason_;
}

std::optional<std::string> guard_run_origin(RunGuard& guard, std::string_view url,
                                            const ReplayContext& replay, bool before) {
  if (!before) {
    auto refusal = testexec::check_tab_protection(guard.config(), url, guard.test_id(),
                                                  guard.read_only_ok(), guard.read_only_state(),
                                                  names_count(replay), checked_lang(replay));
    if (!refusal) return std::nullopt;
    return guard.set_run_stop_reason(fmt::format(
        "{}the page moved to a protected or unknown origin: {}", kStopPrefix, *refusal));
  }
  // A target that cannot be normalized stops the run rather than passing unchecked.
  auto target = util::normalize_url_to_open(url);
  if (!target) {
    return guard.set_run_stop_reason(
        fmt::format("{}it was about to navigate to a URL that cannot be checked ({})", kStopPrefix,
                    target.error().text()));
  }
  auto where = testexec::tab_origin(target->href);
  auto* env = std::get_if<project::EnvConfig>(&where);
  // No env could be made from the target, so there is nothing to compare yet; check_page_origin
  // looks at the page itself before a later action on that tab.
  if (!env) return std::nullopt;
  // The env comes from the URL alone, so its host also serves as its name in the checks below. The
  // pointer leads into the local where, so the project config stays untouched.
  const std::string host = env->base_url.host;
  env->name = host;
  auto refusal = project::protected_env_refusal(guard.config(), *env, guard.test_id(),
                                                guard.read_only_ok(), guard.read_only_state());
  // The guide names are looked at only if the first check passed and there is a language to check,
  // so the first refusal is the one reported.
  if (!refusal && checked_lang(replay)) {
    refusal = testexec::guide_names_refusal(guard.config(), *env, guard.test_id(),
                                            names_count(replay), *checked_lang(replay));
  }
  if (!refusal) return std::nullopt;
  return guard.set_run_stop_reason(fmt::format(
      "{}it was about to navigate to {}, a protected host. {}", kStopPrefix, host, *refusal));
}

Async<std::optional<std::string>> check_page_origin(tools::ToolContext session,
                                                    std::shared_ptr<ReplayContext> replay,
                                                    std::optional<std::string> tab) {
  if (!replay || !replay->guard) co_return std::nullopt;
  const std::optional<std::string> url = co_await current_tab_url(session, tab);
  // A missing URL becomes "" and is still checked, so an unreadable address does not count as a
  // pass.
  co_return guard_run_origin(*replay->guard, url.value_or(""), *replay, false);
}

Async<std::optional<std::string>> refusal_message(tools::ToolContext session,
                                                  ProtectedUrl is_protected, json::Value args,
                                                  std::optional<std::string> tab) {
  if (!tab || !args.is_object()) {
    co_return "refused: velkor.fetch on a protected project needs a tab whose address can be read";
  }
  auto tab_address = co_await tools::tab_url(session.host(), *tab);
  if (!tab_address) {
    co_return fmt::format("refused: {}, so a protected origin cannot be ruled out",
                          tab_address.error().text());
  }
  auto fetch = read_page_fetch_target(args, *tab_address);
  if (!fetch) co_return std::nullopt;
  if (!is_protected(fetch->url)) co_return std::nullopt;
  // On a protected URL, a GET without a body passes, while a POST, or a GET with a body, falls
  // through to the refusal.
  if ((fetch->method == "GET" || fetch->method == "HEAD") && !fetch->has_body) {
    co_return std::nullopt;
  }
  co_return fmt::format(
      "refused: {} is on a protected env, where velkor.fetch only sends GET or HEAD (and only "
      "from a test marked readOnly)",
      fetch->url);
}

Async<std::optional<std::string>> guard_script_tool_call(tools::ToolContext session,
                                                         std::shared_ptr<ReplayContext> replay,
                                                         std::string tool, json::Value args,
                                                         std::optional<std::string> tab) {
  if (!replay || !replay->guard) co_return std::nullopt;
  RunGuard& guard = *replay->guard;
  // Comes first, so a stopped run reads no tab and repeats the reason it was stopped for.
  if (auto stopped = guard.run_stop_reason()) co_return stopped;
  if (tool == "navigate" || tool == "open_tab") {
    const auto it = args.is_object() ? args.find("url") : args.end();
    if (args.is_object() && it != args.end() && it->is_string()) {
      if (auto stop = guard_run_origin(guard, it->get<std::string>(), *replay, true))
        co_return stop;
    }
  }
  // open_tab does not act on the current page, so that page's origin has no say. A navigate goes
  // on to the next check and is refused if its tab already stands on a forbidden page.
  if (tool == "open_tab") co_return std::nullopt;
  if (auto moved = co_await check_page_origin(session, replay, tab)) co_return moved;
  if (runs_page_code(tool, args))
    co_return co_await page_code_refusal(session, guard.config(), tab);
  if (tool == "page_fetch") {
    const project::ProjectConfig& config = guard.config();
    // The config belongs to the guard reached through replay, and this coroutine holds replay
    // until the awaited check ends, so the captured reference stays valid.
    ProtectedUrl protected_url = [&config](std::string_view url) {
      return project::is_protected_url(config, url);
    };
    co_return co_await refusal_message(session, std::move(protected_url), std::move(args), tab);
  }
  if (tool == "stream_send") {
    if (!tab) {
      co_return "refused: stream_send on a protected project needs a tab whose address can be read";
    }
    auto address = co_await tools::tab_url(session.host(), *tab);
    if (!address) {
      co_return fmt::format("refused: {}, so a protected origin cannot be ruled out",
                            address.error().text());
    }
    // Judged by the tab's address, not by anything in the arguments. A read-only approval makes no
    // difference here.
    if (project::is_protected_url(guard.config(), *address)) {
      co_return "refused: stream_send never sends messages into a protected env's services";
    }
  }
  co_return std::nullopt;
}

tools::BatchStepHook guard_batch_step(tools::ToolContext session,
                                      std::shared_ptr<ReplayContext> replay,
                                      std::optional<std::string> tab) {
  // Not a coroutine itself: the awaited call owns copies of everything it reads.
  return [session, replay, tab](std::string tool, json::Value args) {
    // Arguments that are not an object, such as null, become an empty object, so the step is
    // checked as a call without arguments.
    if (!args.is_object()) args = json::Value::object();
    return guard_script_tool_call(session, replay, std::move(tool), std::move(args), tab);
  };
}

}  // namespace velkor::testexec
