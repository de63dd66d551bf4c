#include "cdp/channel.hpp"

#include <array>
#include <boost/asio/awaitable.hpp>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::cdp {

namespace {

// How much of an address a navigation failure shows.
constexpr std::size_t kShownUrlChars = 300;

json::Value call_function_on_params(std::string declaration, std::int64_t context,
                                    const std::vector<CallArg>& args) {
  json::Value arguments = json::Value::array();
  for (const auto& arg : args) arguments.push_back({{"value", arg.value}});
  return {{"functionDeclaration", std::move(declaration)},
          {"executionContextId", context},
          {"arguments", std::move(arguments)},
          {"awaitPromise", true},
          {"returnByValue", true},
          {"userGesture", false}};
}

std::vector<std::string> arg_names(const std::vector<CallArg>& args) {
  std::vector<std::string> names;
  names.reserve(args.size());
  for (const auto& arg : args) names.push_back(arg.name);
  return names;
}

Async<Result<std::optional<std::string>>> call_in_world_once(CdpChannel& channel,
                                                             const std::string& body,
                                                             const std::vector<CallArg>& args) {
  auto context = co_await isolated_world_context(channel);
  if (!context) co_return fail(context.error());
  auto declaration = async_function_text(body, arg_names(args));
  if (!declaration) co_return fail(declaration.error());
  auto result =
      co_await cdp_command(channel, "Runtime.callFunctionOn",
                           call_function_on_params(std::move(*declaration), *context, args));
  if (!result) co_return fail(result.error());
  co_return read_call_result(*result);
}

}  // namespace

Async<Result<std::vector<json::Value>>> CdpChannel::send_commands(
    std::vector<std::pair<std::string, json::Value>> commands) {
  std::vector<json::Value> answers;
  answers.reserve(commands.size());
  for (auto& [method, params] : commands) {
    auto answer = co_await send_command(std::move(method), std::move(params));
    if (!answer) co_return fail(std::move(answer.error()));
    answers.push_back(std::move(*answer));
  }
  co_return answers;
}

Async<Result<json::Value>> CdpChannel::send_child_command(std::string session, std::string method,
                                                          json::Value params) {
  (void)session;
  (void)params;
  co_return fail("this channel reaches no other session: " + method);
}

Async<Result<json::Value>> cdp_command(CdpChannel& channel, std::string method,
                                       json::Value params) {
  co_return co_await channel.send_command(std::move(method), std::move(params));
}

bool is_js_parameter_name(std::string_view text) {
  if (text.empty()) return false;
  auto head = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
  };
  if (!head(text.front())) return false;
  for (const char c : text.substr(1))
    if (!head(c) && !(c >= '0' && c <= '9')) return false;
  static constexpr std::array<std::string_view, 10> kReserved = {
      "var", "let", "eval", "this", "await", "yield", "const", "return", "function", "arguments"};
  for (const auto word : kReserved)
    if (text == word) return false;
  return true;
}

Result<std::string> async_function_text(std::string_view body,
                                        const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!is_js_parameter_name(name))
      return fail("not a JS parameter name: " + util::quote_name(name));
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  std::string out = "async function(" + joined + ") {\n";
  out.append(body);
  out += "\n}";
  return out;
}

Result<std::optional<std::string>> read_call_result(const json::Value& result) {
  if (result.is_object() && result.contains("exceptionDetails")) {
    const json::Value& details = result["exceptionDetails"];
    std::string text = "the page threw";
    if (const json::Value* d = json_at(details, "/exception/description"); d && d->is_string())
      text = d->get<std::string>();
    else if (const std::string* t = json_string(details, "text"))
      text = *t;
    return fail(std::string(util::first_scalars(text, 500)));
  }
  if (const json::Value* v = json_at(result, "/result/value"); v && v->is_string())
    return std::optional<std::string>(v->get<std::string>());
  return std::optional<std::string>();
}

Result<std::string> main_frame_id(const json::Value& result) {
  if (const json::Value* id = json_at(result, "/frameTree/frame/id"); id && id->is_string())
    return id->get<std::string>();
  return fail("no main frame");
}

Result<std::int64_t> pick_history_entry(const json::Value& result, bool back) {
  const auto current = json_int64_member(result, "currentIndex");
  if (!current || !result.contains("entries") || !result["entries"].is_array())
    return fail("malformed navigation history");
  const json::Value& entries = result["entries"];
  const std::int64_t target = back ? *current - 1 : *current + 1;
  if (target < 0 || target >= static_cast<std::int64_t>(entries.size()))
    return fail("there is no page to go to");
  const auto id = json_int64_member(entries[static_cast<std::size_t>(target)], "id");
  if (!id) return fail("there is no page to go to");
  return *id;
}

Result<Done> navigate_error_text(const json::Value& result) {
  if (const std::string* error = json_string(result, "errorText"); error && !error->empty())
    return fail("the page could not be loaded: " + std::string(util::first_scalars(*error, 300)));
  return Done{};
}

namespace {

Async<Result<std::int64_t>> create_agent_world(CdpChannel& channel, const std::string& frame) {
  json::Value params = {{"frameId", frame},
                        {"worldName", std::string(kLibraryWorldName)},
                        {"grantUniveralAccess", false}};
  auto world = co_await cdp_command(channel, "Page.createIsolatedWorld", std::move(params));
  if (!world) co_return fail(world.error());
  const auto id = json_int64_member(*world, "executionContextId");
  if (!id) co_return fail("no isolated world context");
  channel.events().set_world_context(*id);
  co_return *id;
}

}  // namespace

Async<Result<std::int64_t>> isolated_world_context(CdpChannel& channel) {
  if (auto cached = channel.events().world_context()) co_return *cached;
  // Every document after a navigation needs its world again; the main frame the navigation
  // reported is where it goes, without asking for the frame tree first. A frame that is gone by
  // then (the tab swapped its page) is looked up in the tree.
  const auto reported = channel.events().main_frame();
  if (reported)
    if (auto made = co_await create_agent_world(channel, *reported)) co_return *made;
  auto tree = co_await cdp_command(channel, "Page.getFrameTree", json::Value::object());
  if (!tree) co_return fail(tree.error());
  auto frame = main_frame_id(*tree);
  if (!frame) co_return fail(frame.error());
  if (reported) channel.events().set_main_frame(*frame);
  co_return co_await create_agent_world(channel, *frame);
}

Async<Result<std::optional<std::string>>> call_in_page_world(CdpChannel& channel, std::string body,
                                                             std::vector<CallArg> args) {
  auto declaration = async_function_text(body, arg_names(args));
  if (!declaration) co_return fail(declaration.error());
  std::string literals;
  for (const auto& arg : args) {
    if (!literals.empty()) literals += ", ";
    literals += json::Value(arg.value).dump(-1, ' ', false, json::Value::error_handler_t::replace);
  }
  std::string expression = "(" + *declaration + ")(" + literals + ")";
  json::Value params = {
      {"expression", std::move(expression)}, {"awaitPromise", true}, {"returnByValue", true}};
  auto result = co_await cdp_command(channel, "Runtime.evaluate", std::move(params));
  if (!result) co_return fail(result.error());
  co_return read_call_result(*result);
}

Async<Result<std::optional<std::string>>> call_in_library_world(CdpChannel& channel,
                                                                std::string body,
                                                                std::vector<CallArg> args) {
  auto first = co_await call_in_world_once(channel, body, args);
  if (first || first.error().kind != Error::Kind::context_gone) co_return first;
  // The page replaced its document under the cached world: one fresh world, no wait.
  channel.events().clear_world_context();
  co_return co_await call_in_world_once(channel, body, args);
}

Async<Result<json::Value>> navigation_history(CdpChannel& channel) {
  co_return co_await cdp_command(channel, "Page.getNavigationHistory", json::Value::object());
}

Async<Result<Done>> go_history_or_reload(CdpChannel& channel, HistoryAction action) {
  if (action == HistoryAction::Reload) {
    json::Value params = {{"ignoreCache", false}};
    auto result = co_await cdp_command(channel, "Page.reload", std::move(params));
    if (!result) co_return fail(result.error());
    co_return Done{};
  }
  auto history = co_await navigation_history(channel);
  if (!history) co_return fail(history.error());
  auto entry = pick_history_entry(*history, action == HistoryAction::Back);
  if (!entry) co_return fail(entry.error());
  json::Value params = {{"entryId", *entry}};
  auto result = co_await cdp_command(channel, "Page.navigateToHistoryEntry", std::move(params));
  if (!result) co_return fail(result.error());
  co_return Done{};
}

Async<Result<Done>> navigate_to_url(CdpChannel& channel, std::string url) {
  // Named in the failure: "could not be loaded" alone does not say which address failed.
  const std::string shown(util::first_scalars(redact::redact_url(url), kShownUrlChars));
  json::Value params = {{"url", std::move(url)}};
  const std::uint64_t loads = channel.events().loads_seen();
  const std::uint64_t asked_before = channel.events().beforeunload_dialogs();
  auto result = co_await cdp_command(channel, "Page.navigate", std::move(params));
  if (!result) co_return fail(result.error());
  auto navigated = navigate_error_text(*result);
  if (!navigated) {
    // The page asked before it was left; its dismissed dialog cancelled this navigation, which
    // the browser reports only as aborted.
    if (channel.events().beforeunload_dialogs() != asked_before)
      co_return fail("a beforeunload dialog kept the page: " + shown +
                     " was not loaded (a headless run dismisses every dialog)");
    co_return fail(navigated.error().text() + " at " + shown);
  }
  // A navigation to another document has begun (the browser gave it a loader): the page is
  // loading from now on, before the browser reports the new document. A load reported while
  // the answer was on its way already ended it.
  if (navigated && json_string(*result, "loaderId"))
    channel.events().note_load_pending_since(loads);
  co_return navigated;
}

}  // namespace velkor::cdp
