// The tab-level DevTools functions against a scripted channel: the commands they send, how
// they read results, the page library's world cache and its one retry, history and navigation.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>

#include "cdp/channel.hpp"
#include "cdp/event_sink.hpp"
#include "cdp/stream_registry.hpp"
#include "json/value_fwd.hpp"
#include "scripted_channel.hpp"

namespace velkor::cdp {
namespace {
namespace asio = boost::asio;

using testing::run;
using testing::ScriptedChannel;

// A reply in the shape the Runtime domain uses for a result returned by value: the text sits at
// result.value, beside its type.
Result<json::Value> string_result(const std::string& text) {
  return json::Value{{"result", {{"type", "string"}, {"value", text}}}};
}
// Plays the reply to Page.createIsolatedWorld. The id given here is the one a later
// Runtime.callFunctionOn has to name.
Result<json::Value> world(std::int64_t id) {
  return json::Value{{"executionContextId", id}};
}
// The smallest tree with a main frame. An "F1" in a sent command therefore shows that the frame
// came from this lookup and not from a navigation event.
Result<json::Value> frame_tree() {
  return json::Value{{"frameTree", {{"frame", {{"id", "F1"}}}}}};
}

TEST(CdpChannel, FunctionTextsAndParameterNames) {
  // The body stands on lines of its own, so a body that ends in a line comment can't swallow the
  // closing brace.
  EXPECT_EQ(async_function_text("return 1;", {}).value(), "async function() {\nreturn 1;\n}");
  EXPECT_EQ(async_function_text("x", {"a1", "_x", "$"}).value(),
            "async function(a1, _x, $) {\nx\n}");
  // Parameter names are pasted into source text, so the rule is strict: no leading digit, no
  // hyphen, no bytes outside ASCII, no empty name, and no reserved or special word such as eval or
  // arguments.
  for (const char* bad : {"1a", "a-b", "\xc3\xa9t\xc3\xa9", "", "var", "let", "eval", "this",
                          "await", "yield", "const", "return", "function", "arguments"}) {
    EXPECT_FALSE(is_js_parameter_name(bad)) << bad;
    // The bad name comes second, so a good first name must not end the check early.
    auto refused = async_function_text("", {"ok", bad});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("not a JS parameter name: \""))
        << refused.error().text();
  }
  // The refusal quotes the name as every message of the program quotes one.
  for (const auto& [name, quoted] : std::vector<std::pair<std::string, std::string>>{
           {"a\"b", "\"a\\\"b\""},
           {"a\\b", "\"a\\\\b\""},
           {"a\nb", "\"a\\nb\""},
           {std::string("a\x01") + "b", "\"a\\u{1}b\""},
       }) {
    // The control character's name is joined from two pieces because a \x escape in C++ takes in
    // every hex digit that follows, and b is one.
    EXPECT_EQ(async_function_text("", {name}).error().text(), "not a JS parameter name: " + quoted)
        << name;
  }
}

TEST(CdpChannel, CallResultsAndExceptions) {
  EXPECT_EQ(read_call_result(json::Value{{"result", {{"value", "t"}}}}).value(), "t");
  // A reply without a string value is a success with no text, not a failure. That covers a number,
  // null, a missing value and a reply that isn't an object at all.
  for (const char* other :
       {R"({"result":{"value":3}})", R"({"result":{"value":null}})", R"({"result":{}})", "[]"})
    EXPECT_EQ(read_call_result(json::Value::parse(other)).value(), std::nullopt) << other;
  const std::string long_text(800, 'd');
  // Characters beyond the Basic Multilingual Plane are counted, never cut inside.
  std::string astral;
  // Each character takes four bytes, so the text is 600 characters in 2400 bytes. The limit of 500
  // characters leaves 2000 bytes; a limit counted in bytes would leave only 125 characters.
  for (int i = 0; i < 600; ++i) astral += "\xF0\x9F\x98\x80";
  struct Case {
    json::Value result;
    std::string error;
  };
  // The error text is the exception's description if there is one, even an empty one, then the
  // details' own text, then fixed words. The mere presence of exceptionDetails makes the call a
  // failure, even when it is just the number 1.
  for (const Case& c :
       {Case{{{"exceptionDetails",
               {{"exception", {{"description", "Error: x"}}}, {"text", "Uncaught"}}}},
             "Error: x"},
        Case{{{"exceptionDetails", {{"text", "Uncaught"}}}}, "Uncaught"},
        Case{{{"exceptionDetails", 1}}, "the page threw"},
        Case{{{"exceptionDetails", {{"exception", {{"description", ""}}}}}}, ""},
        Case{{{"exceptionDetails", {{"exception", {{"description", long_text}}}}}},
             long_text.substr(0, 500)},
        Case{{{"exceptionDetails", {{"exception", {{"description", astral}}}}}},
             astral.substr(0, 2000)}}) {
    auto outcome = read_call_result(c.result);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text(), c.error);
  }
}

TEST(CdpChannel, PageWorldCallsEvaluateWithJsonLiterals) {
  ScriptedChannel channel;
  channel.answers = {string_result("ok")};
  auto outcome = run(call_in_page_world(channel, "return a + b;", {{"a", "x\"y\nz"}, {"b", ""}}));
  EXPECT_EQ(outcome.value(), "ok");
  ASSERT_EQ(channel.methods(), std::vector<std::string>{"Runtime.evaluate"});
  // The arguments become JSON string literals inside the expression, so the quote and the newline
  // in the value reach the page as data and can't end the literal. The raw string has the
  // delimiter J because the expected text itself contains a parenthesis followed by a quote.
  EXPECT_EQ(
      channel.sent[0].second.dump(),
      R"J({"awaitPromise":true,"expression":"(async function(a, b) {\nreturn a + b;\n})(\"x\\\"y\\nz\", \"\")","returnByValue":true})J");
  // No retry in the page world, even when the context is gone.
  channel.answers = {fail(Error::Kind::context_gone, "Cannot find context with specified id")};
  // Only one answer is scripted, and the count of two below includes the first call's command, so
  // this call sent exactly one.
  auto gone = run(call_in_page_world(channel, "return 1;", {}));
  EXPECT_EQ(gone.error().text(), "Cannot find context with specified id");
  EXPECT_EQ(channel.sent.size(), 2u);
  EXPECT_EQ(channel.sent[1].second["expression"], "(async function() {\nreturn 1;\n})()");
}

TEST(CdpChannel, AgentWorldIsCreatedOnceAndRetriedOnceWhenItsContextIsGone) {
  ScriptedChannel channel;
  // The first call uses up three answers: the tree, the world and the result. The second needs
  // just one, because the world's id 7 is kept in the sink between calls.
  channel.answers = {frame_tree(), world(7), string_result("first"), string_result("second")};
  EXPECT_EQ(run(call_in_library_world(channel, "b", {{"op", "v"}})).value(), "first");
  EXPECT_EQ(run(call_in_library_world(channel, "b", {})).value(), "second");
  EXPECT_EQ(channel.methods(),
            (std::vector<std::string>{"Page.getFrameTree", "Page.createIsolatedWorld",
                                      "Runtime.callFunctionOn", "Runtime.callFunctionOn"}));
  // The protocol itself spells this parameter "grantUniveralAccess"; with the spelling corrected
  // the browser would not recognise it.
  EXPECT_EQ(channel.sent[1].second.dump(),
            R"({"frameId":"F1","grantUniveralAccess":false,"worldName":"velkor-vadidu"})");
  // Unlike in the page world, the values travel apart from the code: the names go into the
  // function's text and the values into "arguments", matched by position. The context id 7 is the
  // one world(7) handed out.
  EXPECT_EQ(
      channel.sent[2].second.dump(),
      R"({"arguments":[{"value":"v"}],"awaitPromise":true,"executionContextId":7,"functionDeclaration":"async function(op) {\nb\n}","returnByValue":true,"userGesture":false})");
  // A call without parameters still sends an empty array, not null and not a missing key.
  EXPECT_EQ(channel.sent[3].second["arguments"], json::Value::array());

  // The context went away under the cached id: one new world, one second call.
  channel.sent.clear();
  // The first answer meets the call made with the cached id 7. The frame tree is read again before
  // the new world is made, so the retry doesn't rely on the frame of the old one.
  channel.answers = {fail(Error::Kind::context_gone, "Cannot find context with specified id"),
                     frame_tree(), world(8), string_result("again")};
  EXPECT_EQ(run(call_in_library_world(channel, "b", {})).value(), "again");
  EXPECT_EQ(channel.methods(),
            (std::vector<std::string>{"Runtime.callFunctionOn", "Page.getFrameTree",
                                      "Page.createIsolatedWorld", "Runtime.callFunctionOn"}));
  // The new id replaces the old one in the sink, so the next call starts from 8 and not from the
  // dead context.
  EXPECT_EQ(channel.sink.world_context(), 8);

  // A second context-gone failure is final; a thrown exception is never retried, and neither is
  // a failure of another kind, whatever its words.
  channel.sent.clear();
  // The answers run out after the second failure, and the caller gets that one's text, "Cannot
  // find context 2", rather than the first one's.
  channel.answers = {fail(Error::Kind::context_gone, "Cannot find context"), frame_tree(), world(9),
                     fail(Error::Kind::context_gone, "Cannot find context 2")};
  EXPECT_EQ(run(call_in_library_world(channel, "b", {})).error().text(), "Cannot find context 2");
  // Both answers use words that sound like a lost context. What decides on a retry is the error's
  // kind, and neither a thrown exception nor a plain fail() carries context_gone.
  for (const Result<json::Value>& answer :
       {Result<json::Value>(json::Value{{"exceptionDetails", {{"text", "Cannot find context"}}}}),
        Result<json::Value>(fail("Cannot find context"))}) {
    channel.sent.clear();
    channel.answers = {answer};
    EXPECT_EQ(run(call_in_library_world(channel, "b", {})).error().text(), "Cannot find context");
    // One command is enough because world 9 is still cached: the failed retry above did not clear
    // it.
    EXPECT_EQ(channel.sent.size(), 1u);
  }

  // Worlds the engine cannot give.
  channel.sink.clear_world_context();
  // A context id has to be a JSON integer: 1.5 is not rounded and "7" is not converted. A failure
  // reported by the channel comes through with its own words.
  for (const auto& [answers, error] :
       std::vector<std::pair<std::deque<Result<json::Value>>, std::string>>{
           {{json::Value{{"frameTree", json::Value::object()}}}, "no main frame"},
           {{frame_tree(), json::Value{{"executionContextId", 1.5}}}, "no isolated world context"},
           {{frame_tree(), json::Value{{"executionContextId", "7"}}}, "no isolated world context"},
           {{fail("'Page.createIsolatedWorld' wasn't found")},
            "'Page.createIsolatedWorld' wasn't found"}}) {
    channel.answers = answers;
    EXPECT_EQ(run(isolated_world_context(channel)).error().text(), error);
  }
  // The name is refused in the same words async_function_text uses, before it can become part of
  // an expression.
  EXPECT_EQ(run(call_in_page_world(channel, "", {{"bad-name", ""}})).error().text(),
            "not a JS parameter name: \"bad-name\"");
}

// After a navigation the world goes into the main frame that the navigation reported, without
// asking for the frame tree; a frame of a child's navigation is not the main one, and a reported
// frame that is gone by then is looked up in the tree.
TEST(CdpChannel, AgentWorldGoesIntoTheMainFrameTheNavigationReported) {
  ScriptedChannel channel;
  // The event has no parentId, so it counts as the main frame's and the function returns true. The
  // child's navigation below returns false and leaves "M1" in place.
  EXPECT_TRUE(stream_registry_on_cdp_event(channel.sink, "Page.frameNavigated",
                                           json::Value{{"frame", {{"id", "M1"}}}}));
  EXPECT_FALSE(
      stream_registry_on_cdp_event(channel.sink, "Page.frameNavigated",
                                   json::Value{{"frame", {{"id", "C1"}, {"parentId", "M1"}}}}));
  EXPECT_EQ(channel.sink.main_frame(), "M1");
  // No tree is scripted: the first answer has to fit Page.createIsolatedWorld, which works only if
  // the frame id is taken from the sink.
  channel.answers = {world(3), string_result("done")};
  EXPECT_EQ(run(call_in_library_world(channel, "b", {})).value(), "done");
  EXPECT_EQ(channel.methods(),
            (std::vector<std::string>{"Page.createIsolatedWorld", "Runtime.callFunctionOn"}));
  EXPECT_EQ(channel.sent[0].second["frameId"], "M1");

  channel.sent.clear();
  // Only the world is forgotten here, while the main frame "M1" stays known. That is why the first
  // attempt below names it, fails, and only then asks for the tree.
  channel.sink.clear_world_context();
  channel.answers = {fail("No frame for given id found"), frame_tree(), world(4)};
  EXPECT_EQ(run(isolated_world_context(channel)).value(), 4);
  EXPECT_EQ(channel.methods(),
            (std::vector<std::string>{"Page.createIsolatedWorld", "Page.getFrameTree",
                                      "Page.createIsolatedWorld"}));
  EXPECT_EQ(channel.sent[2].second["frameId"], "F1");
  // The frame found in the tree replaces the stale "M1", so a later world doesn't run into the
  // same failure.
  EXPECT_EQ(channel.sink.main_frame(), "F1");
}

TEST(CdpChannel, HistoryAndNavigation) {
  const json::Value history =
      json::Value::parse(R"({"currentIndex":1,"entries":[{"id":10},{"id":11},{"id":12}]})");
  // The current entry is at index 1, so back is index 0 with id 10 and forward is index 2 with id
  // 12. The result is the entry's id, not its index.
  EXPECT_EQ(pick_history_entry(history, true).value(), 10);
  EXPECT_EQ(pick_history_entry(history, false).value(), 12);
  struct Case {
    const char* history;
    bool back;
    const char* error;
  };
  // From index 0 of a single entry, back leads to -1 and forward to 1, both outside the list. An
  // entry whose id is not a number counts as no page too. The history is malformed when entries
  // are missing or the index is no int64: 9223372036854775808 is one more than the largest.
  for (const Case& c :
       {Case{R"({"currentIndex":0,"entries":[{"id":1}]})", true, "there is no page to go to"},
        Case{R"({"currentIndex":0,"entries":[{"id":1}]})", false, "there is no page to go to"},
        Case{R"({"currentIndex":1,"entries":[{"id":"x"},{"id":2}]})", true,
             "there is no page to go to"},
        Case{R"({"currentIndex":1})", true, "malformed navigation history"},
        Case{R"({"currentIndex":1.5,"entries":[]})", true, "malformed navigation history"},
        Case{R"({"currentIndex":9223372036854775808,"entries":[]})", true,
             "malformed navigation history"}})
    EXPECT_EQ(pick_history_entry(json::Value::parse(c.history), c.back).error().text(), c.error)
        << c.history;

  ScriptedChannel channel;
  // Back takes the first two answers, the history and then the jump; Reload needs only the third.
  channel.answers = {history, json::Value::object(), json::Value::object()};
  EXPECT_TRUE(run(go_history_or_reload(channel, HistoryAction::Back)));
  EXPECT_TRUE(run(go_history_or_reload(channel, HistoryAction::Reload)));
  EXPECT_EQ(channel.methods(),
            (std::vector<std::string>{"Page.getNavigationHistory", "Page.navigateToHistoryEntry",
                                      "Page.reload"}));
  // The command carries the id 10 picked from the history; sending the index 0 would name no entry
  // of this list.
  EXPECT_EQ(channel.sent[1].second, json::Value({{"entryId", 10}}));
  EXPECT_EQ(channel.sent[2].second, json::Value({{"ignoreCache", false}}));

  // Only a non-empty string in errorText makes the navigation fail. An empty string, or a value of
  // another type such as 3, counts as success.
  channel.answers = {json::Value{{"errorText", ""}},
                     json::Value{{"errorText", "net::ERR_NAME_NOT_RESOLVED"}},
                     json::Value{{"errorText", 3}}};
  EXPECT_TRUE(run(navigate_to_url(channel, "http://a/")));
  EXPECT_EQ(run(navigate_to_url(channel, "http://b/")).error().text(),
            "the page could not be loaded: net::ERR_NAME_NOT_RESOLVED at http://b/");
  EXPECT_TRUE(run(navigate_to_url(channel, "http://c/")));
  EXPECT_EQ(channel.sent.back().second, json::Value({{"url", "http://c/"}}));
}

// The sink knows when the tab's document is still loading: from a navigation to another
// document that the browser accepted, or a new main-frame document, until the load event. A
// load reported while the navigation's answer was on its way is not undone by that answer.
TEST(CdpChannel, EventSinkKnowsWhileTheTabsDocumentLoads) {
  ScriptedChannel channel;
  // The same sink serves the events fed in by hand and the navigations run through the channel, so
  // each side sees what the other has changed.
  TabEventSink& sink = channel.events();
  struct Case {
    const char* method;
    json::Value params;
    bool pending;
  };
  // The rows build on each other and can't be reordered: the state left by one is where the next
  // begins. The child frame's navigation appears both before and after the load event to show that
  // it keeps whichever state it finds.
  for (const Case& c : {
           Case{"Page.frameNavigated", json::Value{{"frame", {{"id", "F1"}}}}, true},
           Case{"Page.domContentEventFired", json::Value::object(), true},
           Case{"Page.frameNavigated", json::Value{{"frame", {{"id", "F2"}, {"parentId", "F1"}}}},
                true},
           Case{"Page.loadEventFired", json::Value::object(), false},
           Case{"Page.frameNavigated", json::Value{{"frame", {{"id", "F2"}, {"parentId", "F1"}}}},
                false},
           Case{"Page.navigatedWithinDocument", json::Value::object(), false},
       }) {
    page_progress_on_cdp_event(sink, c.method, c.params);
    EXPECT_EQ(sink.load_pending(), c.pending) << c.method << " " << c.params.dump();
  }

  // Page.navigate: a loader means another document is on its way; none (the same document),
  // or an error, leaves the state as it was.
  channel.answers = {json::Value{{"frameId", "F1"}},
                     json::Value{{"frameId", "F1"}, {"errorText", "net::X"}, {"loaderId", "L"}},
                     json::Value{{"frameId", "F1"}, {"loaderId", "L1"}}};
  // The first answer has no loaderId, the second has one but also an errorText, and the third has
  // a loaderId alone. Only the third sets the pending state.
  EXPECT_TRUE(run(navigate_to_url(channel, "http://a/#b")));
  EXPECT_FALSE(sink.load_pending());
  EXPECT_FALSE(run(navigate_to_url(channel, "http://x/")));
  EXPECT_FALSE(sink.load_pending());
  EXPECT_TRUE(run(navigate_to_url(channel, "http://a/")));
  EXPECT_TRUE(sink.load_pending());
  page_progress_on_cdp_event(sink, "Page.loadEventFired", json::Value::object());
  EXPECT_FALSE(sink.load_pending());
  // This replays a load that overtakes the answer. The count is taken before the navigation, the
  // load event then raises it, and noting the pending state with the old count does nothing,
  // because the document has already loaded.
  const std::uint64_t before = sink.loads_seen();
  page_progress_on_cdp_event(sink, "Page.loadEventFired", json::Value::object());
  sink.note_load_pending_since(before);
  EXPECT_FALSE(sink.load_pending());
  // With the current count no load has come in between, so the pending state is set.
  sink.note_load_pending_since(sink.loads_seen());
  EXPECT_TRUE(sink.load_pending());
}

TEST(CdpChannel, EventSinkKeepsStreamsAndForgetsStaleWorlds) {
  TabEventSink sink;
  // Copies the time out while holding the registry's lock, so nothing in the list is touched after
  // the lock is released. Empty means that the list doesn't hold exactly one stream.
  const auto opened_at = [&]() -> std::optional<std::int64_t> {
    std::lock_guard lock(sink.streams()->mutex);
    if (sink.streams()->streams.size() != 1) return std::nullopt;
    return sink.streams()->streams[0].opened_at;
  };
  EXPECT_FALSE(stream_registry_on_cdp_event(sink, "Network.webSocketCreated",
                                            json::Value{{"requestId", "1"}}));
  // A cut-off method name must not match by prefix: it is ignored, and the list still holds the
  // one stream.
  EXPECT_FALSE(stream_registry_on_cdp_event(sink, "Network.webSocke", json::Value()));
  ASSERT_TRUE(opened_at());
  EXPECT_GT(*opened_at(), 0);
  sink.set_world_context(4);
  // Only the end of the cached context itself clears the cache. Context 5 is another one, so world
  // 4 stays and the event returns false.
  EXPECT_FALSE(stream_registry_on_cdp_event(sink, "Runtime.executionContextDestroyed",
                                            json::Value{{"executionContextId", 5}}));
  EXPECT_EQ(sink.world_context(), 4);
  EXPECT_TRUE(stream_registry_on_cdp_event(sink, "Runtime.executionContextDestroyed",
                                           json::Value{{"executionContextId", 4}}));
  EXPECT_FALSE(sink.world_context());
  sink.set_world_context(4);
  // A parentId of null is read like a missing one, so this is a main-frame navigation. It drops
  // both the cached world and the stream recorded above.
  EXPECT_TRUE(stream_registry_on_cdp_event(sink, "Page.frameNavigated",
                                           json::Value{{"frame", {{"parentId", nullptr}}}}));
  EXPECT_FALSE(sink.world_context());
  EXPECT_FALSE(opened_at());
  // Parameters of null name no parent either, so the event still counts as the main frame's.
  EXPECT_TRUE(stream_registry_on_cdp_event(sink, "Page.frameNavigated", json::Value()));
  EXPECT_FALSE(stream_registry_on_cdp_event(sink, "Page.loadEventFired", json::Value()));
}

// A poll of the captured requests looks again as soon as the browser reports one of the tab's
// requests answered, finished or failed, not only when its pause runs out.
TEST(CdpChannel, EventSinkCountsAnsweredRequestsAndWakesTheirPoll) {
  TabEventSink sink;
  struct Case {
    const char* method;
    bool counted;
  };
  // Runs along with the sink's counter and is 3 after the table; the waits below start from it.
  std::uint64_t expected = 0;
  for (const Case& c :
       {Case{"Network.responseReceived", true}, Case{"Network.loadingFinished", true},
        Case{"Network.loadingFailed", true}, Case{"Network.requestWillBeSent", false},
        Case{"Network.dataReceived", false}, Case{"Page.loadEventFired", false}}) {
    EXPECT_EQ(network_progress_on_cdp_event(sink, c.method), c.counted) << c.method;
    if (c.counted) ++expected;
    EXPECT_EQ(sink.network_progress(), expected) << c.method;
  }
  // Page progress has a counter of its own, which these network reports leave alone, even in the
  // row with a page event.
  EXPECT_EQ(sink.page_progress(), 0u);

  using Clock = std::chrono::steady_clock;
  // Both the pause's limit and the bound of the time checks: if a report failed to end the pause,
  // the wait would last the full 30 seconds and the check would fail.
  const auto long_limit = std::chrono::seconds(30);
  // A report the poll has not seen yet ends its pause at once.
  auto started = Clock::now();
  // The caller passes the count it last saw. Here that is 2 while the sink stands at 3, so there
  // is already something new to look at.
  run(sink.wait_network_progress(expected - 1, long_limit));
  EXPECT_LT(Clock::now() - started, long_limit);
  // A report that comes during the pause ends it.
  auto reported_during_pause = [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    // The report is sent by a second coroutine on the same executor, 20 milliseconds later, so
    // that the wait below has begun by then.
    asio::co_spawn(
        executor,
        [&sink]() -> asio::awaitable<void> {
          asio::steady_timer timer(co_await asio::this_coro::executor,
                                   std::chrono::milliseconds(20));
          co_await timer.async_wait(asio::use_awaitable);
          network_progress_on_cdp_event(sink, "Network.loadingFinished");
        },
        asio::detached);
    // Passing the present count means that nothing counted so far can end the pause, only the
    // report still to come.
    co_await sink.wait_network_progress(sink.network_progress(), long_limit);
  };
  started = Clock::now();
  run(reported_during_pause());
  EXPECT_LT(Clock::now() - started, long_limit);
  EXPECT_EQ(sink.network_progress(), expected + 1);
}

}  // namespace
}  // namespace velkor::cdp
