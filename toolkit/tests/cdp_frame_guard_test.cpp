// The frames' guard against a scripted channel: what it costs a page without frames of other
// processes, and how it takes such frames in and lets them go.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cdp/frame_guard.hpp"
#include "json/value_fwd.hpp"
#include "scripted_channel.hpp"

namespace velkor::cdp {
namespace {

using testing::run;
using testing::ScriptedChannel;

// A tab "TOP" with the in-process frame "F1".
json::Value guarded_tab_tree() {
  return json::Value::parse(R"({"frameTree":{"frame":{"id":"TOP"},
    "childFrames":[{"frame":{"id":"F1","parentId":"TOP"}}]}})");
}

json::Value guarded_tab_targets(const std::string& extra) {
  return json::Value::parse(R"({"targetInfos":[{"targetId":"TOP","type":"page"},
    {"targetId":"OTHER","type":"page"},
    {"targetId":"ELSEWHERE","type":"iframe","parentId":"OTHER"})" +
                            extra + "]}");
}

json::Value world_answer(int id) {
  return {{"executionContextId", id}};
}

json::Value frame_guard_answer(const std::string& origin, int held) {
  return {{"result", {{"type", "object"}, {"value", {{"origin", origin}, {"heldBack", held}}}}}};
}

// A page whose frames all run in its own process: the targets are read in the frame tree's
// round trip, and nothing is attached (another tab's frame is not this tab's).
TEST(CdpFrameGuard, AFrameOfThePagesProcessIsGuardedInItsOwnWorld) {
  ScriptedChannel channel;
  channel.answers = {json::Value::object(), guarded_tab_tree(), guarded_tab_targets(""),
                     world_answer(7), frame_guard_answer("http://a", 0)};
  auto on = run(set_frame_guards(channel, true));
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_TRUE(on->empty());
  EXPECT_EQ(channel.methods(),
            (std::vector<std::string>{"Emulation.setFocusEmulationEnabled", "Page.getFrameTree",
                                      "Target.getTargets", "Page.createIsolatedWorld",
                                      "Runtime.evaluate"}));
  EXPECT_EQ(channel.groups,
            (std::vector<std::vector<std::string>>{{"Page.getFrameTree", "Target.getTargets"}}));
  EXPECT_EQ(channel.sent[3].second["frameId"], "F1");
}

// Frames of other processes, one inside the other, are attached as the guard goes on, made
// inert by the guard's script in a world of their own, and told of and let go as it goes off.
TEST(CdpFrameGuard, FramesOfOtherProcessesAreAttachedWhileTheGuardIsOn) {
  const std::string nested = R"(,{"targetId":"OOP2","type":"iframe","parentId":"OOP1"},
    {"targetId":"OOP1","type":"iframe","parentId":"TOP"})";
  ScriptedChannel channel;
  channel.answers = {json::Value::object(),
                     guarded_tab_tree(),
                     guarded_tab_targets(nested),
                     world_answer(7),
                     frame_guard_answer("http://a", 0),
                     json::Value{{"sessionId", "S1"}},
                     world_answer(3),
                     frame_guard_answer("http://chat", 0),
                     json::Value{{"sessionId", "S2"}},
                     world_answer(4),
                     frame_guard_answer("http://inner", 0)};
  auto on = run(set_frame_guards(channel, true));
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_TRUE(on->empty());
  const std::vector<std::string> on_methods = {
      "Emulation.setFocusEmulationEnabled", "Page.getFrameTree",   "Target.getTargets",
      "Page.createIsolatedWorld",           "Runtime.evaluate",    "Target.attachToTarget",
      "S1>Page.createIsolatedWorld",        "S1>Runtime.evaluate", "Target.attachToTarget",
      "S2>Page.createIsolatedWorld",        "S2>Runtime.evaluate"};
  EXPECT_EQ(channel.methods(), on_methods);
  EXPECT_EQ(channel.sent[5].second["targetId"], "OOP1");
  EXPECT_EQ(channel.sent[6].second["frameId"], "OOP1");
  EXPECT_EQ(channel.sent[7].second["contextId"], 3);
  EXPECT_NE(channel.sent[7].second["expression"].get<std::string>().find(
                "__velkorFocusGuard(true, true)"),
            std::string::npos);
  EXPECT_EQ(channel.sent[8].second["targetId"], "OOP2");

  channel.sent.clear();
  channel.answers = {guarded_tab_tree(),
                     guarded_tab_targets(nested),
                     frame_guard_answer("http://chat", 1),
                     json::Value::object(),
                     frame_guard_answer("http://inner", 0),
                     json::Value::object(),
                     world_answer(7),
                     frame_guard_answer("http://a", 2),
                     json::Value::object()};
  auto off = run(set_frame_guards(channel, false));
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_EQ(*off, (std::vector<std::string>{"http://chat", "http://a"}));
  EXPECT_EQ(channel.methods(), (std::vector<std::string>{
                                   "Page.getFrameTree", "Target.getTargets", "S1>Runtime.evaluate",
                                   "Target.detachFromTarget", "S2>Runtime.evaluate",
                                   "Target.detachFromTarget", "Page.createIsolatedWorld",
                                   "Runtime.evaluate", "Emulation.setFocusEmulationEnabled"}));
  EXPECT_EQ(channel.sent[3].second["sessionId"], "S1");
  EXPECT_EQ(channel.sent[5].second["sessionId"], "S2");
  EXPECT_TRUE(channel.events().take_guarded_frames().empty());
}

// An engine that lists no targets still has the frames of the page's process guarded, and a
// frame that could not be attached is left to the check before each key.
TEST(CdpFrameGuard, NoTargetsOrNoAttachLeavesTheOtherFramesAsTheyAre) {
  ScriptedChannel without_targets;
  without_targets.answers = {json::Value::object(),  guarded_tab_tree(),
                             fail("no such method"), guarded_tab_tree(),
                             world_answer(7),        frame_guard_answer("http://a", 0)};
  auto on = run(set_frame_guards(without_targets, true));
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_EQ(without_targets.methods().back(), "Runtime.evaluate");
  EXPECT_EQ(without_targets.sent[4].second["frameId"], "F1");

  ScriptedChannel refused;
  refused.answers = {
      json::Value::object(),
      guarded_tab_tree(),
      guarded_tab_targets(R"(,{"targetId":"OOP1","type":"iframe","parentId":"TOP"})"),
      world_answer(7),
      frame_guard_answer("http://a", 0),
      fail("No target with given id found")};
  ASSERT_TRUE(run(set_frame_guards(refused, true)));
  EXPECT_EQ(refused.methods().back(), "Target.attachToTarget");
  EXPECT_TRUE(refused.events().take_guarded_frames().empty());
}

}  // namespace
}  // namespace velkor::cdp
