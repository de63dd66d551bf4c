#pragma once
// What the tool library does in one tab over the DevTools protocol, written against a channel
// that sends one command on the tab's session: running functions in the page's own world or
// in the library's isolated world, reading the history, going back, forward, reloading and
// navigating. No operation has a time limit of its own: each command is bounded by the
// connection's answer limit; callers wrap a whole call when they need a shorter one.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cdp/event_sink.hpp"
#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::cdp {

/// The name of the isolated world in which the page library runs.
inline constexpr std::string_view kLibraryWorldName = "velkor-vadidu";

/// Sends one DevTools command on a tab's session.
class CdpChannel {
 public:
  virtual ~CdpChannel() = default;
  /// The command's result value, or the connection's failure text word for word.
  virtual Async<Result<json::Value>> send_command(std::string method, json::Value params) = 0;
  /// Sends the commands in order and answers all their results, or the first failure. A
  /// channel that can queue a command before the answer to the one before sends them so (one
  /// round trip for all, each still answered); this one sends each after the answer before
  /// and sends nothing after a failure.
  virtual Async<Result<std::vector<json::Value>>> send_commands(
      std::vector<std::pair<std::string, json::Value>> commands);
  /// The tab's shared event record (its agent-world context cache).
  virtual TabEventSink& events() = 0;
  /// Sends one command on a session the tab's session attached to a target of its own (a frame
  /// the browser runs in another process); a channel that has no such sessions fails it.
  virtual Async<Result<json::Value>> send_child_command(std::string session, std::string method,
                                                        json::Value params);
};

/// One named text argument of a function run in a tab; the function receives it as a string.
struct CallArg {
  std::string name;  ///< must pass is_js_parameter_name
  std::string value;
};

enum class HistoryAction : std::uint8_t { Back = 0, Forward = 1, Reload = 2 };

/// The channel's send_command, unchanged.
Async<Result<json::Value>> cdp_command(CdpChannel& channel, std::string method, json::Value params);

/// Runs `body` as an async function with the named string arguments in the page's own world
/// (Runtime.evaluate, no retry). Answers the function's result when it is a string, else no
/// value; a thrown exception fails with its description (at most 500 characters).
Async<Result<std::optional<std::string>>> call_in_page_world(CdpChannel& channel, std::string body,
                                                             std::vector<CallArg> args);

/// The same in the library's isolated world (Runtime.callFunctionOn), with one retry in a fresh
/// world when the call fails with kind `context_gone` (the page replaced its document under the
/// cached world); a thrown exception is never retried.
Async<Result<std::optional<std::string>>> call_in_library_world(CdpChannel& channel,
                                                                std::string body,
                                                                std::vector<CallArg> args);

/// The page library's world's execution context id: the cached one, else a new isolated world of
/// the main frame. Fails with "no main frame" or "no isolated world context".
Async<Result<std::int64_t>> isolated_world_context(CdpChannel& channel);

/// The raw result of Page.getNavigationHistory.
Async<Result<json::Value>> navigation_history(CdpChannel& channel);

/// One step back or forward in the history, or a reload using the cache; returns when the
/// browser accepted it.
Async<Result<Done>> go_history_or_reload(CdpChannel& channel, HistoryAction action);

/// Page.navigate; fails with "the page could not be loaded: {errorText} at {url}" when the
/// browser reports a load error (the address redacted, at most 300 characters), or with "a
/// beforeunload dialog kept the page: {url} was not loaded (…)" when the page's beforeunload
/// dialog, dismissed, cancelled it. Does not wait for the load.
Async<Result<Done>> navigate_to_url(CdpChannel& channel, std::string url);

// Pure pieces of the operations above.

/// "async function(a, b) {\n" body "\n}"; fails with "not a JS parameter name: \"…\"".
Result<std::string> async_function_text(std::string_view body,
                                        const std::vector<std::string>& names);
/// An ASCII identifier that is none of the ten words a parameter must not be.
bool is_js_parameter_name(std::string_view text);
/// The string result of Runtime.evaluate/callFunctionOn, no value for other results, or the
/// exception's description.
Result<std::optional<std::string>> read_call_result(const json::Value& result);
/// "/frameTree/frame/id" of Page.getFrameTree, or "no main frame".
Result<std::string> main_frame_id(const json::Value& result);
/// The id of the entry before (back) or after the current one, or "there is no page to go
/// to" / "malformed navigation history".
Result<std::int64_t> pick_history_entry(const json::Value& result, bool back);
/// Success unless Page.navigate's result names a non-empty errorText.
Result<Done> navigate_error_text(const json::Value& result);

}  // namespace velkor::cdp
