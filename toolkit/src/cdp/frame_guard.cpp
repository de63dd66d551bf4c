#include "cdp/frame_guard.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"

namespace velkor::cdp {

namespace {

// A frame created before the tab's scripts were installed has no guard: it answers null.
constexpr std::string_view kGuardOn =
    "typeof globalThis.__velkorFocusGuard === 'function' ? globalThis.__velkorFocusGuard(true) "
    ": null";
constexpr std::string_view kGuardOff =
    "typeof globalThis.__velkorFocusGuard === 'function' ? globalThis.__velkorFocusGuard(false) "
    ": null";

void collect_child_frames(const json::Value& node, std::vector<std::string>& ids) {
  const json::Value* children = json_at(node, "/childFrames");
  if (!children || !children->is_array()) return;
  for (const json::Value& child : *children) {
    if (const json::Value* id = json_at(child, "/frame/id"); id && id->is_string())
      ids.push_back(id->get<std::string>());
    collect_child_frames(child, ids);
  }
}

// The origin of a document whose guard held back a key, from its answer.
std::optional<std::string> held_back_origin(const json::Value& answer) {
  const json::Value* value = json_at(answer, "/result/value");
  if (!value || !value->is_object()) return std::nullopt;
  const auto held = json_int64_member(*value, "heldBack");
  const std::string* origin = json_string(*value, "origin");
  if (!held || *held <= 0 || !origin) return std::nullopt;
  return *origin;
}

Async<Result<std::vector<std::string>>> guard_each_frame(CdpChannel& channel, bool on) {
  auto tree = co_await cdp_command(channel, "Page.getFrameTree", json::Value::object());
  if (!tree) co_return fail(tree.error());
  std::vector<std::string> frames;
  if (const json::Value* top = json_at(*tree, "/frameTree")) collect_child_frames(*top, frames);
  std::vector<std::string> held_back;
  for (const std::string& frame : frames) {
    json::Value params = {{"frameId", frame},
                          {"worldName", std::string(kLibraryWorldName)},
                          {"grantUniveralAccess", false}};
    auto world = co_await cdp_command(channel, "Page.createIsolatedWorld", std::move(params));
    if (!world) continue;
    const auto context = json_int64_member(*world, "executionContextId");
    if (!context) continue;
    json::Value call = {{"expression", std::string(on ? kGuardOn : kGuardOff)},
                        {"contextId", *context},
                        {"returnByValue", true}};
    auto answer = co_await cdp_command(channel, "Runtime.evaluate", std::move(call));
    if (!answer) continue;
    auto origin = held_back_origin(*answer);
    if (origin && std::find(held_back.begin(), held_back.end(), *origin) == held_back.end())
      held_back.push_back(std::move(*origin));
  }
  co_return held_back;
}

// A tab the browser does not count as focused (one opened after it is) dispatches no focus
// events, so neither a frame nor the top document would see the focus move: while the guard is
// on, the tab counts as focused. An engine without the command leaves the check before each key.
Async<Done> emulate_tab_focus(CdpChannel& channel, bool on) {
  json::Value params = {{"enabled", on}};
  (void)co_await cdp_command(channel, "Emulation.setFocusEmulationEnabled", std::move(params));
  co_return Done{};
}

}  // namespace

Async<Result<std::vector<std::string>>> set_frame_guards(CdpChannel& channel, bool on) {
  if (on) co_await emulate_tab_focus(channel, true);
  auto held_back = co_await guard_each_frame(channel, on);
  if (!on) co_await emulate_tab_focus(channel, false);
  co_return held_back;
}

}  // namespace velkor::cdp
