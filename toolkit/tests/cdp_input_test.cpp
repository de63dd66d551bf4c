// Mouse click events, click point checks, and the order in which trusted input is sent,
// against a scripted channel.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <deque>
#include <limits>
#include <nlohmann/json.hpp>

#include "cdp/input.hpp"
#include "json/value_fwd.hpp"
#include "scripted_channel.hpp"

namespace velkor::cdp {
namespace {
namespace asio = boost::asio;

using testing::run;
using testing::ScriptedChannel;

TEST(CdpInput, ClickEvents) {
  auto single = mouse_click_events(100, 200, 1);
  // One move, then a press and a release for each click: 1 + 2 * 1 = 3 here, and 1 + 2 * 3 = 7 for
  // the triple click below.
  ASSERT_EQ(single.size(), 3u);
  EXPECT_EQ(single[0].first, "Input.dispatchMouseEvent");
  EXPECT_EQ(single[0].second,
            json::Value::parse(
                R"({"type":"mouseMoved","x":100.0,"y":200.0,"button":"none","buttons":0})"));
  // "buttons" tells which buttons are held after the event, so it is 1 on the press and already 0
  // on the release, while "button" names the left one in both.
  EXPECT_EQ(single[1].second, json::Value::parse(R"({"type":"mousePressed","x":100.0,"y":200.0,)"
                                                 R"("button":"left","buttons":1,"clickCount":1})"));
  EXPECT_EQ(single[2].second, json::Value::parse(R"({"type":"mouseReleased","x":100.0,"y":200.0,)"
                                                 R"("button":"left","buttons":0,"clickCount":1})"));
  // A count of zero is raised to one, so a click can't turn into a bare move.
  EXPECT_EQ(mouse_click_events(1, 2, 0), mouse_click_events(1, 2, 1));
  auto triple = mouse_click_events(1, 2, 3);
  ASSERT_EQ(triple.size(), 7u);
  std::vector<int> counts;
  // Starts at 1 because the move at index 0 has no clickCount. The count rises with each pair,
  // which is how the browser tells a double or triple click from separate single ones.
  for (std::size_t i = 1; i < triple.size(); ++i) counts.push_back(triple[i].second["clickCount"]);
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 2, 2, 3, 3}));
}

TEST(CdpInput, ClickPointsOutsideTheViewSendNothing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN needs its own case: every ordered comparison with it is false, so a check that only asks
  // whether x is below zero would let it pass.
  for (auto [x, y] : {std::pair(-1.0, 0.0), std::pair(0.0, inf), std::pair(nan, 1.0),
                      std::pair(-inf, 5.0), std::pair(3.0, -0.5)}) {
    ScriptedChannel channel;
    // The channel would accept any command, so the refusal can only come from the check of the
    // point.
    channel.default_answer = json::Value::object();
    host::TrustedClick click;
    click.x = x;
    click.y = y;
    auto sent = run(send_trusted_input(channel, click));
    ASSERT_FALSE(sent) << x << "," << y;
    EXPECT_EQ(sent.error().text(), "the point to click is outside the tab's view");
    EXPECT_TRUE(channel.sent.empty());
  }
  // The corner belongs to the view, and -0.0 equals 0.0, so both pass. A point at 5000, 5000
  // passes too, and the three commands are the click's own: the view's size is not asked for.
  for (auto [x, y] : {std::pair(0.0, 0.0), std::pair(-0.0, 0.0), std::pair(5000.0, 5000.0)}) {
    ScriptedChannel channel;
    channel.default_answer = json::Value::object();
    host::TrustedClick click;
    click.x = x;
    click.y = y;
    EXPECT_TRUE(run(send_trusted_input(channel, click))) << x << "," << y;
    EXPECT_EQ(channel.sent.size(), 3u);
  }
}

// A move is the click's first command alone, held to the same points; a click made where the
// mouse already is sends the rest.
TEST(CdpInput, AMoveSendsTheMouseThereWithNoButton) {
  ScriptedChannel channel;
  channel.default_answer = json::Value::object();
  ASSERT_TRUE(run(send_trusted_input(channel, host::TrustedMove{100, 200})));
  host::TrustedClick there{100, 200, 2};
  // The move was already sent on its own. Together the two calls must send exactly what one double
  // click sends, 1 + 4 = 5 commands in the same order.
  there.move_first = false;
  ASSERT_TRUE(run(send_trusted_input(channel, there)));
  const auto click = mouse_click_events(100, 200, 2);
  ASSERT_EQ(channel.sent.size(), click.size());
  EXPECT_EQ(channel.sent, click);
  EXPECT_EQ(channel.sent[0].second["type"], "mouseMoved");
  ScriptedChannel outside;
  auto refused = run(send_trusted_input(outside, host::TrustedMove{-1, 5}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the point to click is outside the tab's view");
  EXPECT_TRUE(outside.sent.empty());
}

TEST(CdpInput, KeyPressesStopAtTheFirstFailure) {
  host::KeyStroke a;
  a.text = "a";
  host::KeyStroke b;
  b.text = "b";
  host::KeyStroke words;
  words.text = "words";
  ScriptedChannel channel;
  channel.default_answer = json::Value::object();
  // The first two answers serve the down and up of "a", and the third refuses the down of "b".
  // Neither the up of "b" nor "words" is sent after that.
  channel.answers = {json::Value::object(), json::Value::object(), fail("key refused")};
  auto sent = run(send_trusted_input(channel, std::vector<host::KeyStroke>{a, b, words}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "key refused");
  ASSERT_EQ(channel.sent.size(), 3u);
  EXPECT_EQ(channel.sent[2].second["key"], "b");
  EXPECT_EQ(channel.sent[2].second["type"], "keyDown");

  ScriptedChannel typing;

  typing.default_answer = json::Value::object();
  // A text of several characters goes out whole as one Input.insertText, while the single "a"
  // takes a down and an up: 1 + 2 = 3 commands.
  ASSERT_TRUE(run(send_trusted_input(typing, std::vector<host::KeyStroke>{words, a})));
  ASSERT_EQ(typing.sent.size(), 3u);
  EXPECT_EQ(typing.sent[0].first, "Input.insertText");
  EXPECT_EQ(typing.sent[0].second, json::Value({{"text", "words"}}));
  EXPECT_EQ(typing.sent[2].second["type"], "keyUp");

  ScriptedChannel nothing;

  nothing.default_answer = json::Value::object();
  // An empty list of keys is a success that sends nothing, not an error.
  EXPECT_TRUE(run(send_trusted_input(nothing, std::vector<host::KeyStroke>{})));
  EXPECT_TRUE(nothing.sent.empty());
}

// What goes out together: the move alone (answered before the button goes down), each press
// with its release and each key's down with its up, one after another; a text inserted whole
// goes alone.
TEST(CdpInput, PressesAndKeysGoOutWithTheirReleases) {
  host::KeyStroke a;
  a.text = "a";
  host::KeyStroke words;
  words.text = "words";
  host::TrustedClick click{10, 20, 1};
  host::TrustedClick twice{10, 20, 2};
  // Leaves only the two press and release pairs, so the groups can be compared without a move in
  // front.
  twice.move_first = false;
  const std::vector<std::string> press = {"Input.dispatchMouseEvent:mousePressed",
                                          "Input.dispatchMouseEvent:mouseReleased"};
  const std::vector<std::string> key = {"Input.dispatchKeyEvent:keyDown",
                                        "Input.dispatchKeyEvent:keyUp"};
  struct Case {
    const char* name;
    host::TrustedInput input;
    std::vector<std::string> sent;  ///< every command, in order
    // Only commands sent together, each written as method and type. A command sent alone, such as
    // the move or an inserted text, appears in "sent" but leaves no group.
    std::vector<std::vector<std::string>> groups;
  };
  // In the second case substr(0, 24) cuts the type off and leaves "Input.dispatchMouseEvent", four
  // times for two presses and two releases.
  const Case cases[] = {
      {"a click with its move",
       click,
       {"Input.dispatchMouseEvent", "Input.dispatchMouseEvent", "Input.dispatchMouseEvent"},
       {press}},
      {"a double click where the mouse is",
       twice,
       std::vector<std::string>(4, press[0].substr(0, 24)),
       {press, press}},
      {"keys and a text",
       std::vector<host::KeyStroke>{a, words, a},
       {"Input.dispatchKeyEvent", "Input.dispatchKeyEvent", "Input.insertText",
        "Input.dispatchKeyEvent", "Input.dispatchKeyEvent"},
       {key, key}},
  };
  for (const Case& c : cases) {
    ScriptedChannel channel;
    channel.default_answer = json::Value::object();
    ASSERT_TRUE(run(send_trusted_input(channel, c.input))) << c.name;
    EXPECT_EQ(channel.methods(), c.sent) << c.name;
    EXPECT_EQ(channel.groups, c.groups) << c.name;
  }
  // A press whose release fails is answered with that failure, and the next press waits.
  ScriptedChannel failing;
  failing.default_answer = json::Value::object();
  // The first press is accepted and its release is refused. The double click would send four
  // commands, so stopping at two shows that the second pair was held back.
  failing.answers = {json::Value::object(), fail("release refused")};
  auto sent = run(send_trusted_input(failing, twice));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().text(), "release refused");
  EXPECT_EQ(failing.sent.size(), 2u);
}

}  // namespace
}  // namespace velkor::cdp
