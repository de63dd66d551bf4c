#include "cdp/frame_guard.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "cdp/json_access.hpp"
#include "json/value_fwd.hpp"
#include "toolkit_assets.hpp"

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

void add_guarded_origin(std::vector<std::string>& origins, std::optional<std::string> origin) {
  if (origin && std::find(origins.begin(), origins.end(), *origin) == origins.end())
    origins.push_back(std::move(*origin));
}

// A frame of another site runs in a process of its own, which the tab's session does not reach:
// its script installed at each document's start is not there, and neither is its world. The
// guard attaches to such a frame only while it is on, and runs the frames' script in a world of
// its own there, the document made inert: its focus handed back would travel through the
// browser, and a key sent meanwhile would reach it.
Async<Done> guard_other_process(CdpChannel& channel, const std::string& frame) {
  json::Value attach = {{"targetId", frame}, {"flatten", true}};
  auto attached = co_await cdp_command(channel, "Target.attachToTarget", std::move(attach));
  if (!attached) co_return Done{};
  const std::string* session = json_string(*attached, "sessionId");
  if (!session) co_return Done{};
  GuardedFrame guarded{*session, 0};
  json::Value params = {{"frameId", frame},
                        {"worldName", std::string(kLibraryWorldName)},
                        {"grantUniveralAccess", false}};
  auto world = co_await channel.send_child_command(guarded.session, "Page.createIsolatedWorld",
                                                   std::move(params));
  const auto context = world ? json_int64_member(*world, "executionContextId") : std::nullopt;
  if (context) guarded.context = *context;
  // Held whatever comes next, so that turning the guard off lets it go.
  channel.events().add_guarded_frame(guarded);
  if (!context) co_return Done{};
  std::string script(assets::frame_guard_js());
  script += "\n;globalThis.__velkorFocusGuard(true, true)";
  json::Value call = {
      {"expression", std::move(script)}, {"contextId", *context}, {"returnByValue", true}};
  (void)co_await channel.send_child_command(guarded.session, "Runtime.evaluate", std::move(call));
  co_return Done{};
}

// Turns the guard off in the frames of other processes it attached to and lets them go.
Async<Done> release_other_processes(CdpChannel& channel, std::vector<std::string>& held_back) {
  for (const GuardedFrame& frame : channel.events().take_guarded_frames()) {
    if (frame.context != 0) {
      json::Value call = {{"expression", std::string(kGuardOff)},
                          {"contextId", frame.context},
                          {"returnByValue", true}};
      auto answer =
          co_await channel.send_child_command(frame.session, "Runtime.evaluate", std::move(call));
      if (answer) add_guarded_origin(held_back, held_back_origin(*answer));
    }
    json::Value detach = {{"sessionId", frame.session}};
    (void)co_await cdp_command(channel, "Target.detachFromTarget", std::move(detach));
  }
  co_return Done{};
}

// The frames of the tab that the browser runs in processes of their own, each a target of type
// iframe below the tab's own (its id is its frame's), read from Target.getTargets' answer:
// nested ones follow their parents.
std::vector<std::string> other_process_frames(const json::Value& targets, const std::string& tab) {
  std::vector<std::string> frames;
  const json::Value* infos = json_at(targets, "/targetInfos");
  if (!infos || !infos->is_array()) return frames;
  std::vector<std::string> parents = {tab};
  for (bool grew = true; grew;) {
    grew = false;
    for (const json::Value& info : *infos) {
      const std::string* type = json_string(info, "type");
      const std::string* id = json_string(info, "targetId");
      const std::string* parent = json_string(info, "parentId");
      if (!type || *type != "iframe" || !id || !parent) continue;
      if (std::find(parents.begin(), parents.end(), *parent) == parents.end()) continue;
      if (std::find(frames.begin(), frames.end(), *id) != frames.end()) continue;
      frames.push_back(*id);
      parents.push_back(*id);
      grew = true;
    }
  }
  return frames;
}

// The frame tree and, sent with it in one round trip, the targets: an engine that does not list
// them has its frames of other processes left to the check before each key.
Async<Result<std::pair<json::Value, json::Value>>> frames_and_targets(CdpChannel& channel) {
  std::vector<std::pair<std::string, json::Value>> commands;
  commands.emplace_back("Page.getFrameTree", json::Value::object());
  commands.emplace_back("Target.getTargets", json::Value::object());
  auto both = co_await channel.send_commands(std::move(commands));
  if (both && both->size() == 2)
    co_return std::pair<json::Value, json::Value>{std::move((*both)[0]), std::move((*both)[1])};
  auto tree = co_await cdp_command(channel, "Page.getFrameTree", json::Value::object());
  if (!tree) co_return fail(tree.error());
  co_return std::pair<json::Value, json::Value>{std::move(*tree), json::Value::object()};
}

Async<Result<std::vector<std::string>>> guard_each_frame(CdpChannel& channel, bool on) {
  auto read = co_await frames_and_targets(channel);
  if (!read) co_return fail(read.error());
  const auto& [tree, targets] = *read;
  std::vector<std::string> frames;
  std::vector<std::string> others;
  if (const json::Value* top = json_at(tree, "/frameTree")) {
    collect_child_frames(*top, frames);
    if (const json::Value* id = json_at(*top, "/frame/id"); id && id->is_string())
      others = other_process_frames(targets, id->get<std::string>());
  }
  std::vector<std::string> held_back;
  // Frames of other processes left held by a guard that was never turned off go first.
  co_await release_other_processes(channel, held_back);
  if (on) held_back.clear();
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
    if (answer) add_guarded_origin(held_back, held_back_origin(*answer));
  }
  if (on)
    for (const std::string& frame : others) co_await guard_other_process(channel, frame);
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
