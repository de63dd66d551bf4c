// The stream tools over a scripted page: the listing's checks of untrusted entries, the
// messages tool's arguments, cleaning, lines and summary, message matching, and the wait's
// polling (backlogs, floods, time-outs).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

#include "audit/audit.hpp"
#include "json/value_fwd.hpp"
#include "server/agent_sent.hpp"
#include "server/state.hpp"
#include "stream_host.hpp"
#include "streams/listing.hpp"
#include "streams/match.hpp"
#include "streams/messages.hpp"
#include "streams/wait.hpp"
#include "test_runtime.hpp"
#include "tool_call.hpp"
#include "tools/dispatch.hpp"
#include "tools/output.hpp"
#include "util/unicode.hpp"

namespace velkor::streams {
namespace {
using namespace std::chrono_literals;

// Runs the reading tools against a scripted page. It needs neither an audit log nor an extra
// switch, so the state gets a null log and the plain command line switches. Tests script the page,
// call a tool by name and check the answer or the last request.
class StreamTools : public ::testing::Test {
 protected:
  StreamTools() {
    host_ = std::make_shared<testing::StreamHost>();
    host_->add_tab("t1", "http://127.0.0.1/");
    state_ = std::make_shared<server::ServerState>(
        host_, std::make_shared<server::HostSession>(catalog::command_line_switches()), nullptr);
    state_->set_runtime(rt_.executor(), rt_.executor());
  }

  // Uses the full tool call path, so argument checks and the shape of the output are tested as a
  // caller meets them. The tab is always t1.
  tools::ToolResult call(std::string_view tool, json::Value args) {
    args["tabId"] = "t1";
    return rt_.run(testing::direct_tool_call(state_, 1, std::string(tool), std::move(args)));
  }
  // The page answers every messages read with these messages, as its recorder would: after the
  // read's since, in the direction asked, at most the limit.
  void page_holds(std::vector<json::Value> messages) {
    // The messages are captured by value because the script outlives this call. They must be in
    // ascending n for each stream, or the cursors below would go backwards.
    host_->answer_with([messages](const json::Value& r) -> Result<std::string> {
      // A wait asks for the listing as well as for messages, so both requests need an answer; an
      // empty listing is enough for these tests.
      if (r["op"] == "list") return json::Value{{"streams", json::Value::array()}}.dump();
      const std::uint64_t limit = r.value("limit", 100);
      json::Value shown = json::Value::array();
      json::Value cursors = json::Value::object();
      bool more = false;
      for (const json::Value& m : messages) {
        const std::string stream = m["stream"];
        // since comes either as an object with one cursor per stream or as a single number for
        // every stream. Anything else, such as null, reads from the start.
        std::uint64_t since = 0;
        if (r["since"].is_object()) since = r["since"].value(stream, 0);
        if (r["since"].is_number()) since = r["since"];
        // A stream starts at the caller's cursor, so one whose messages are all filtered out
        // reports that cursor back and not 0.
        if (!cursors.contains(stream)) cursors[stream] = since;
        if (m["n"].get<std::uint64_t>() <= since) continue;
        if (r["dir"].is_string() && m["dir"] != r["dir"]) continue;
        // The flag is set when one more matching message exists, not when the limit is merely
        // reached: exactly 200 matches with a limit of 200 give more false.
        if (shown.size() == limit) {
          more = true;
          break;
        }
        shown.push_back(m);
        // Only a shown message moves the cursor, so the next read continues right after the last
        // one returned. One skipped for its direction leaves the cursor where it was.
        cursors[stream] = m["n"];
      }
      return json::Value{{"messages", shown}, {"cursors", cursors}, {"more", more}}.dump();
    });
  }

  testing::Runtime rt_;
  std::shared_ptr<testing::StreamHost> host_;
  std::shared_ptr<server::ServerState> state_;
};

// Times are milliseconds: 80000000 is 22 h 13 min 20 s, so message n shows as 22:13:20 plus n
// milliseconds. The size is in bytes, not characters.
json::Value text_message(std::uint64_t n, const std::string& data, const std::string& dir = "in",
                         const std::string& stream = "ws1-abcd") {
  return json::Value{{"stream", stream}, {"n", n},         {"ts", 80000000 + n},
                     {"dir", dir},       {"type", "text"}, {"size", data.size()},
                     {"data", data}};
}

TEST_F(StreamTools, TheListingChecksEveryEntry) {
  // Supplies a valid kind, and an id if the entry has none, so that a case can hold just the
  // fields it is about. An id under test is kept as given.
  const auto info = [](json::Value entry) {
    entry.merge_patch(json::Value{{"kind", "websocket"}});
    if (!entry.contains("id")) entry["id"] = "ws1-abcd";
    return parse_stream_info(entry);
  };
  // An entry with an unusable id is dropped, not repaired: upper case, a space, no characters and
  // too many characters all fail.
  for (const char* bad : {"WS1-abcd", "ws1 abcd", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    EXPECT_FALSE(info(json::Value{{"id", bad}})) << bad;
  EXPECT_FALSE(parse_stream_info(json::Value{{"id", "x1"}, {"kind", "socket"}}));
  EXPECT_FALSE(parse_stream_info(json::Value::array()));

  // Almost every field here has a wrong type or an impossible value. The entry must survive,
  // because one odd field is no reason to hide a stream from the listing.
  const auto odd =
      info(json::Value{{"state", "weird"},
                       {"canSend", true},
                       {"wasClean", true},
                       {"status", 1234},
                       {"closeCode", -5},
                       {"messages", "x"},
                       {"sent", 2.9},
                       {"bytes", 5e15},
                       {"openedAt", 17.5},
                       {"url", "wss://h/s?token=abc&room=1"},
                       {"closeReason", "bye Bearer abcdefghijk"},
                       {"protocols", json::Value::array({"chat", 3, std::string(150, 'p')})},
                       {"error", "yes"},
                       {"source", "CDP"},
                       {"extra", 1}});
  ASSERT_TRUE(odd);
  // Numbers are cut to whole ones and clamped: 2.9 becomes 2, -5 becomes 0, status 1234 becomes
  // 999 and 5e15 becomes 1000000000000. Absent or non-numeric counters read 0, and an unknown
  // state reads as open. A protocol that is no string goes, a long one is cut to 100 characters
  // and a mark. Unknown keys and the badly typed error and source vanish, and credentials in the
  // URL and the close reason are masked.
  EXPECT_EQ(*odd, json::Value::parse(R"({"buffered":0,"bytes":1000000000000,"canSend":true,
      "closeCode":0,"closeReason":"bye Bearer [redacted]","dropped":0,"id":"ws1-abcd",
      "kind":"websocket","messages":0,"next":0,"openedAt":17,
      "protocols":["chat",")" + std::string(100, 'p') +
                                     R"(…"],"received":0,"sent":2,
      "state":"open","status":999,"url":"wss://h/s?token=%5Bredacted%5D&room=1"})"));
  // The page's canSend claim counts only together with an open state, and below, an event source
  // cannot be sent on whatever its entry says.
  EXPECT_EQ((*info(json::Value{{"state", "closed"}, {"canSend", true}}))["canSend"], false);
  EXPECT_EQ((*parse_stream_info(json::Value{{"id", "es1-a"},
                                            {"kind", "eventsource"},
                                            {"canSend", true},
                                            {"source", "cdp"}}))["canSend"],
            false);

  // 250 entries with an invalid first one test the limit and the filter together.
  json::Value entries = json::Value::array();
  for (int i = 0; i < 250; ++i)
    entries.push_back(json::Value{{"id", fmt::format("ws{}-a", i)}, {"kind", "websocket"}});
  entries[0]["kind"] = "other";
  host_->answer_with([&](const json::Value&) -> Result<std::string> {
    return json::Value{{"streams", entries}}.dump();
  });
  const json::Value listed =
      tools::tool_output_to_json(*call("streams_list", json::Value::object()));
  // The dropped entry does not use up a place: the 200 shown are ws1-a to ws200-a. Cutting the
  // list before checking it would have left 199.
  ASSERT_EQ(listed["streams"].size(), 200u);
  EXPECT_EQ(listed["streams"][0]["id"], "ws1-a");
  EXPECT_TRUE(listed["note"].get<std::string>().starts_with("Read one with stream_messages"));

  // An answer without a streams field counts as an empty listing, not as an error, and the note
  // changes to say so.
  host_->answer_with([](const json::Value&) -> Result<std::string> { return std::string("{}"); });
  auto empty = call("streams_list", json::Value::object());
  ASSERT_TRUE(empty);
  // std::get throws if the tool answered in another shape, so this line also checks the kind of
  // output.
  const auto& shape = std::get<tools::LabelledValue>(empty->shape);
  EXPECT_EQ(shape.label, "the stream connections of tab t1");
  EXPECT_TRUE(shape.value["streams"].empty());
  EXPECT_TRUE(shape.value["note"].get<std::string>().starts_with("No stream connections yet."));
}

// Covers two ways of treating a bad argument: a wrong streamId or direction is refused with a
// text, while a wrong limit or since is replaced by a usable number.
TEST_F(StreamTools, MessageArgumentsAreReadWithTheirRefusals) {
  page_holds({});
  const std::string missing = "missing string argument `streamId` (an id from streams_list)";
  const std::string bad_id = "streamId is not a stream id: take one from streams_list";
  // An absent streamId and one of another type share this text; a string that is not an id gets
  // the other one.
  EXPECT_EQ(call("stream_messages", json::Value::object()).error().text(), missing);
  EXPECT_EQ(call("stream_messages", json::Value{{"streamId", 7}}).error().text(), missing);
  EXPECT_EQ(call("stream_messages", json::Value{{"streamId", "Ws1"}}).error().text(), bad_id);
  EXPECT_EQ(call("stream_messages", json::Value{{"streamId", std::string(41, 'a')}}).error().text(),
            bad_id);
  // Directions are case-sensitive. A direction that is no string is treated as absent instead, as
  // the third case of the table shows.
  EXPECT_EQ(call("stream_messages", json::Value{{"streamId", "ws1-a"}, {"direction", "IN"}})
                .error()
                .text(),
            "direction must be in, out or any");

  struct Case {
    json::Value args;
    json::Value request;
  };
  // A limit is clamped to 1 to 500, and one that is no number falls back to 100. A since that is
  // negative or fractional becomes 0, so 2.5 is not cut to 2.
  for (const Case& c :
       std::vector<Case>{{json::Value{{"limit", 0}, {"since", -5}},
                          json::Value{{"limit", 1}, {"since", 0}, {"dir", nullptr}}},
                         {json::Value{{"limit", 1000}, {"since", 2.5}},
                          json::Value{{"limit", 500}, {"since", 0}, {"dir", nullptr}}},
                         {json::Value{{"limit", "7"}, {"since", 3}, {"direction", 5}},
                          json::Value{{"limit", 100}, {"since", 3}, {"dir", nullptr}}},
                         {json::Value{{"direction", "out"}},
                          json::Value{{"limit", 100}, {"since", 0}, {"dir", "out"}}}}) {
    json::Value args = c.args;
    args["streamId"] = "ws1-a";
    ASSERT_TRUE(call("stream_messages", args));
    json::Value expected = c.request;
    expected["op"] = "messages";
    expected["id"] = "ws1-a";
    // Compares the whole of the last request, so the dir key must be present even when it is null,
    // and no other request may follow the read.
    EXPECT_EQ(host_->asked().back(), expected);
  }
}

TEST_F(StreamTools, MessagesAreCleanedBoundedAndShownAsLines) {
  server::AgentSentMessages& sent = state_->agent_sent_messages();
  // Notes message 13 as the agent's. Message 14 is left out on purpose, to compare the two below.
  server::note_sent_by_agent(sent, "t1", "ws1-abcd", 13);
  const auto clean = [&](json::Value raw) { return clean_stream_message(sent, "t1", raw); };

  // Starts from a valid incoming message and spoils its optional fields, so that the message is
  // kept and each field is judged alone.
  json::Value odd = text_message(7, "x");
  odd.merge_patch(json::Value{{"n", -3},
                              {"code", 70000},
                              {"size", 2e15},
                              {"initiator", "agent"},
                              {"reconnect", 2},
                              {"reconnecting", "yes"},
                              {"hex", "0xAB-cd!"},
                              {"event", ""},
                              {"note", "unreadable"},
                              {"reason", "Bearer abcdefghijkl"}});
  // n and size are clamped like the listing's counters, and code to 65535. The hex text keeps just
  // its hex digits in lower case, so \"0xAB-cd!\" becomes \"0abcd\". The page's own initiator
  // claim, the two flags that are not booleans and the empty event are left out.
  EXPECT_EQ(*clean(odd), json::Value::parse(R"({"code":65535,"data":"x","dir":"in","hex":"0abcd",
      "n":0,"note":"unreadable","reason":"Bearer [redacted]","size":1000000000000,
      "stream":"ws1-abcd","ts":80000007,"type":"text"})"));
  // A fractional n is cut, not rounded, and a message needs no time or size to be accepted.
  EXPECT_EQ((*clean(json::Value{
                {"stream", "ws1-abcd"}, {"n", 7.9}, {"dir", "meta"}, {"type", "open"}}))["n"],
            7);
  // Stream, direction and type are required and must be known values; without them the message
  // cannot be placed and is dropped whole.
  for (const json::Value& bad :
       {json::Value{{"stream", "ws1-abcd"}, {"dir", "up"}, {"type", "text"}},
        json::Value{{"stream", "ws1-abcd"}, {"dir", "in"}, {"type", "ping"}},
        json::Value{{"dir", "in"}, {"type", "text"}},
        json::Value{{"stream", "WS"}, {"dir", "in"}, {"type", "text"}}, json::Value("x")})
    EXPECT_FALSE(clean(bad)) << bad;

  // Only an out message the record holds is the agent's.
  EXPECT_EQ((*clean(text_message(13, "hi", "out")))["initiator"], "agent");
  // An outgoing message that is not in the record is the page's, so a claim in the raw message is
  // not needed to tell them apart.
  EXPECT_EQ((*clean(text_message(14, "hi", "out")))["initiator"], "page");
  // JSON data is parsed, masked by key name and written again, which also sorts the keys and drops
  // the blanks. Matching therefore sees this form and not the original text.
  const auto json_data = clean(text_message(1, R"({ "b": 2, "a": {"password": "pw"} })"));
  EXPECT_EQ((*json_data)["data"], R"({"a":{"password":"[redacted]"},"b":2})");
  // Longer data is cut to 65536 bytes, and the flag tells the reader that some is gone.
  const auto long_data = clean(text_message(2, std::string(70000, 'a')));
  EXPECT_EQ((*long_data)["data"].get<std::string>().size(), 65536u);
  EXPECT_EQ((*long_data)["truncated"], true);

  struct Line {
    json::Value message;
    std::string line;
  };
  // A meta message has no size or data, so its line shows the code and the quoted, escaped reason
  // instead.
  json::Value close = {{"stream", "ws1-a"}, {"n", 14},      {"ts", 80002500},  {"dir", "meta"},
                       {"type", "close"},   {"code", 1000}, {"reason", "b\"y"}};
  json::Value event = text_message(15, "{\"a\":1}");
  event.merge_patch(json::Value{{"type", "event"}, {"event", "update"}});
  // Has hex but no data, and more hex than a line shows: the expected line stops after 64 of the
  // 128 digits, while the size still tells the full 100 bytes.
  json::Value binary = {{"n", 16},          {"ts", 0},     {"dir", "in"},
                        {"type", "binary"}, {"size", 100}, {"hex", std::string(128, 'f')}};
  // A line must stay one line, so the tab and the newline become blanks. Data is cut at 300
  // characters: five for \"a b c\" and 295 of the 400 letters, with the size still giving all 405
  // bytes. The empty object shows the defaults that stand in for absent fields.
  for (const Line& c : std::vector<Line>{
           {text_message(12, "hello"), "12 22:13:20.012 in text 5B hello"},
           {*clean(text_message(13, "hi", "out")), "13 22:13:20.013 out(agent) text 2B hi"},
           {close, "14 22:13:22.500 meta close code=1000 \"b\\\"y\""},
           {event, "15 22:13:20.015 in event 7B event=update {\"a\":1}"},
           {binary, "16 00:00:00.000 in binary 100B 0x" + std::string(64, 'f')},
           {text_message(17, "a\tb\nc" + std::string(400, 'z')),
            "17 22:13:20.017 in text 405B a b c" + std::string(295, 'z')},
           {json::Value::object(), "0 00:00:00.000 ? ? 0B"}})
    EXPECT_EQ(stream_message_line(c.message), c.line);

  // The tool's answer: lines, summary, the value; 600 messages give 500.
  std::vector<json::Value> many;
  // This script ignores the requested limit and returns 600 messages, so the cut to 500 has to
  // come from the tool itself.
  for (std::uint64_t n = 1; n <= 600; ++n) many.push_back(text_message(n, "m"));
  host_->answer_with([&](const json::Value&) -> Result<std::string> {
    return json::Value{{"messages", many}, {"cursors", {{"ws1-abcd", 600}}}, {"more", true}}.dump();
  });
  auto read = call("stream_messages", json::Value{{"streamId", "ws1-abcd"}});
  ASSERT_TRUE(read) << read.error().text();
  const auto& out = std::get<tools::LabelledTextValue>(read->shape);
  EXPECT_EQ(out.label, "messages of stream ws1-abcd in tab t1");
  EXPECT_EQ(out.value["messages"].size(), 500u);
  // Taken from the cursor in the page's answer, not counted from the messages shown.
  EXPECT_EQ(out.value["nextSince"], 600);
  EXPECT_EQ(out.value["more"], true);
  EXPECT_EQ(out.note,
            "500 shown · nextSince=600 (pass since=600 for only newer messages) · more are "
            "buffered: call again. Lines: n time dir type size data (meta = open, close, error). "
            "Credentials are redacted.");

  // With no messages the page returns no cursor for the stream, so nextSince falls back to the
  // since that was passed. A caller can go on polling with it.
  page_holds({});
  auto none = call("stream_messages", json::Value{{"streamId", "ws1-abcd"}, {"since", 9}});
  const auto& empty = std::get<tools::LabelledTextValue>(none->shape);
  EXPECT_EQ(empty.body, "(no messages after that cursor)");
  EXPECT_EQ(empty.note, "0 shown · nextSince=9 (pass since=9 for only newer messages).");
  // An answer that is an array and not an object is read as holding nothing, and the caller's
  // cursor is kept again.
  host_->answer_with([](const json::Value&) -> Result<std::string> { return std::string("[]"); });
  EXPECT_EQ(tools::tool_output_to_json(
                *call("stream_messages", json::Value{{"streamId", "ws1-a"}, {"since", 4}})),
            json::Value::parse(R"({"messages":[],"more":false,"nextSince":4})"));
}

// The cases run from the whole argument to its single parts: type, unknown keys, equals without a
// path, no condition at all, then the limits of each condition. A null text counts as absent, and
// an unknown key is cut to 20 characters before it is quoted.
TEST(StreamMatch, MatchArgumentsAreCheckedWithTheirTexts) {
  struct Case {
    json::Value match;
    std::string error;
  };
  const std::string required = "match is required: {text}, {regex} or {jsonPath, equals?}";
  for (const Case& c : std::vector<Case>{
           {nullptr, required},
           {"ready", required},
           {json::Value{{"txt", "a"}},
            "unknown match key \"txt\": use text, regex, jsonPath, equals"},
           {json::Value{{"a\"bcdefghijklmnopqrstuvwxyz", 1}},
            "unknown match key \"a\\\"bcdefghijklmnopqrs\": use text, regex, jsonPath, equals"},
           {json::Value{{"equals", 1}}, "match.equals needs match.jsonPath"},
           {json::Value{{"text", nullptr}}, "match needs at least one of text, regex, jsonPath"},
           {json::Value{{"text", ""}}, "match.text must be a string of 1 to 2000 characters"},
           {json::Value{{"text", std::string(2001, 'a')}},
            "match.text must be a string of 1 to 2000 characters"},
           {json::Value{{"regex", std::string(501, 'a')}},
            "match.regex must be a string of 1 to 500 characters"},
           {json::Value{{"regex", 5}}, "match.regex must be a string of 1 to 500 characters"},
           {json::Value{{"jsonPath", 5}}, "match.jsonPath must be a string"},
           {json::Value{{"regex", "(?<=a)b"}}, "match.regex is not a valid regular expression: "},
           {json::Value{{"regex", "(a"}},
            "match.regex is not a valid regular expression: missing ): (a"},
           {json::Value{{"regex", "((a{1000}){1000}){1000}"}},
            "match.regex is not a valid regular expression: "}}) {
    // A null match in the table stands for an argument that was not given, which the parser
    // receives as a null pointer.
    auto parsed = parse_stream_match(c.match.is_null() ? nullptr : &c.match);
    ASSERT_FALSE(parsed) << c.match;
    // Compares just the beginning, because some cases leave the end of the regex library's message
    // open.
    EXPECT_TRUE(parsed.error().text().starts_with(c.error)) << parsed.error().text();
  }
  // The size limit of the compiled form has its own text.
  const json::Value huge = {{"regex", "\\pL{100}"}};
  EXPECT_EQ(parse_stream_match(&huge).error().text(),
            "match.regex is not a valid regular expression: Compiled regex exceeds size limit of "
            "1048576 bytes.");
  // Two-thousand characters of text, counted as characters.
  std::string text;
  // Each character takes two bytes, so the text is 4000 bytes long and passes only if the limit of
  // 2000 counts characters.
  for (int i = 0; i < 2000; ++i) text += "\xC3\xA9";
  const json::Value many = {{"text", text}};
  EXPECT_TRUE(parse_stream_match(&many));
  const json::Value both = {
      {"text", "ready"}, {"jsonPath", "$.a"}, {"equals", 1}, {"regex", "r.a"}};
  auto parsed = parse_stream_match(&both);
  ASSERT_TRUE(parsed);
  // The description lists the conditions in a fixed order, whatever their order in the argument.
  // It becomes part of the labels of a wait, and it leaves out the path and the equals value.
  EXPECT_EQ(describe_stream_match(*parsed), "text \"ready\" and regex \"r.a\" and jsonPath");
}

// Each path either gives its exact steps, names as strings and indexes as unsigned numbers, or is
// refused as a whole. No steps means the whole document.
TEST(StreamMatch, JsonPathsParseIntoSteps) {
  struct Case {
    std::string path;
    std::optional<std::vector<PathStep>> steps;
  };
  using S = std::vector<PathStep>;
  // The leading $ is optional and outer blanks are ignored. Brackets take a name in either quote
  // or an index up to 18446744073709551615; one more would overflow and is refused. Searches with
  // .., wildcards, negative indexes and unclosed brackets are refused too, not read as names.
  for (const Case& c :
       std::vector<Case>{{"$.event", S{"event"}},
                         {"event", S{"event"}},
                         {"$.items[0].id", S{"items", std::uint64_t{0}, "id"}},
                         {"$['a-b']", S{"a-b"}},
                         {"$[\"x y\"][+3]", S{"x y", std::uint64_t{3}}},
                         {" $ ", S{}},
                         {"", S{}},
                         {"$.a]", S{"a]"}},
                         {"$[18446744073709551615]", S{std::uint64_t{18446744073709551615ULL}}},
                         {"$..a", std::nullopt},
                         {"$.", std::nullopt},
                         {"$[-1]", std::nullopt},
                         {"$[*]", std::nullopt},
                         {"$[0]x", std::nullopt},
                         {"$[0", std::nullopt},
                         {"$['a\"]", std::nullopt},
                         {"$[18446744073709551616]", std::nullopt}}) {
    auto steps = parse_json_path(c.path);
    if (c.steps) {
      ASSERT_TRUE(steps) << c.path << ": " << steps.error().text();
      EXPECT_EQ(*steps, *c.steps) << c.path;
    } else {
      ASSERT_FALSE(steps) << c.path;
      EXPECT_EQ(steps.error().text(), "jsonPath " + util::quote_name(c.path) +
                                          " is not a path such as $.a.b[0] or $['a-b']");
    }
  }
  // Twenty steps are accepted and the twenty-first is refused with its own text.
  std::string deep = "$";
  for (int i = 0; i < 20; ++i) deep += ".a";
  EXPECT_TRUE(parse_json_path(deep));
  EXPECT_EQ(parse_json_path(deep + ".a").error().text(), "jsonPath is too deep");
}

TEST(StreamMatch, MessagesMatchTheirCleanedData) {
  // A match that does not parse fails the test here and then counts as no match, so the parsed
  // value is not touched.
  const auto matches = [](json::Value match, json::Value message) {
    auto parsed = parse_stream_match(&match);
    EXPECT_TRUE(parsed) << parsed.error().text();
    return parsed && message_matches(*parsed, message);
  };
  const auto data = [](const std::string& text) { return json::Value{{"data", text}}; };
  EXPECT_TRUE(matches(json::Value{{"text", "eady"}}, data("ready")));
  EXPECT_FALSE(matches(json::Value{{"text", "Ready"}}, data("ready")));
  EXPECT_TRUE(matches(json::Value{{"regex", "^r.*y$"}}, data("ready")));
  EXPECT_TRUE(matches(json::Value{{"regex", "(?i)READY"}}, data("ready")));
  EXPECT_FALSE(matches(json::Value{{"regex", "^y"}}, data("ready\ny")));
  // 78 is the hex code of x, but conditions look at data alone, so a binary message does not match
  // by its bytes.
  EXPECT_FALSE(matches(json::Value{{"text", "x"}}, json::Value{{"hex", "78"}}));
  // A bare number is not taken as a document for a path, although the same path finds the 7 in an
  // event stream's data line below.
  EXPECT_FALSE(matches(json::Value{{"jsonPath", "$"}}, data("42")));
  EXPECT_TRUE(matches(json::Value{{"jsonPath", "$.a[0]"}, {"equals", 5}}, data(R"({"a":[5]})")));
  // Equality is strict about number kinds: the integer 5 does not equal 5.0, and further down 1e2
  // does not equal 100.
  EXPECT_FALSE(matches(json::Value{{"jsonPath", "$.a[0]"}, {"equals", 5.0}}, data(R"({"a":[5]})")));
  // Without equals the path only has to exist, so an index past the end of the array is no match.
  EXPECT_FALSE(matches(json::Value{{"jsonPath", "$.a[1]"}}, data(R"({"a":[5]})")));
  EXPECT_TRUE(
      matches(json::Value{{"jsonPath", "$.a"}, {"equals", nullptr}}, data(R"({"a":null})")));
  EXPECT_FALSE(matches(json::Value{{"jsonPath", "$.n"}, {"equals", 100}}, data(R"({"n":1e2})")));
  EXPECT_TRUE(matches(json::Value{{"jsonPath", "$.n"}, {"equals", -2}}, data(R"({"n":-2})")));
  EXPECT_TRUE(matches(
      json::Value{{"jsonPath", "$.o"}, {"equals", json::Value{{"b", {1, "x"}}, {"a", true}}}},
      data(R"({"o":{"a":true,"b":[1,"x"]}})")));
  // Objects are compared whole: the order of keys does not matter, as the case above shows, but an
  // extra key in the message prevents a match.
  EXPECT_FALSE(matches(json::Value{{"jsonPath", "$.o"}, {"equals", json::Value{{"a", true}}}},
                       data(R"({"o":{"a":true,"b":1}})")));
  // An event stream's chunk: its first data line that holds JSON.
  EXPECT_TRUE(matches(json::Value{{"jsonPath", "$.n"}, {"equals", 3}},
                      data("event: tick\r\ndata: nope\r\ndata: {\"n\":3}\r\n\r\n")));
  EXPECT_TRUE(matches(json::Value{{"jsonPath", "$"}, {"equals", 7}}, data("data: 7")));
  EXPECT_TRUE(matches(json::Value{{"text", "a"}, {"jsonPath", "$.a"}}, data(R"({"a":1})")));
  // All given conditions must hold. The path exists here, but the text does not occur.
  EXPECT_FALSE(matches(json::Value{{"text", "zz"}, {"jsonPath", "$.a"}}, data(R"({"a":1})")));
}

// In a run that holds secrets a match reads each message as masked with them: a guess at one,
// or at its beginning, matches nothing, while the rest of the message is matched as before.
TEST_F(StreamTools, AWaitInARunWithSecretsMatchesTheMaskedMessage) {
  // The secret stands in the middle of the message, with plain words on both sides to match
  // against.
  page_holds({text_message(1, "ticket Xk9mQ2vL7pR4 issued")});
  auto secrets = std::make_shared<server::RunSecrets>();
  secrets->add("Xk9mQ2vL7pR4");
  // Builds the call itself because the fixture's helper has no place for the secrets. A timeout of
  // 0 gives one poll, which is enough since the message is already there.
  const auto matched = [&](json::Value match, std::shared_ptr<const server::RunSecrets> known) {
    json::Value args = {{"match", std::move(match)}, {"timeoutMs", 0}, {"tabId", "t1"}};
    auto answer = rt_.run(testing::direct_tool_call(state_, 1, "stream_wait", args, known));
    EXPECT_TRUE(answer) << answer.error().text();
    return answer && std::get<tools::LabelledValue>(answer->shape).value["matched"] == true;
  };
  for (const json::Value& guess :
       {json::Value{{"text", "Xk9mQ2"}}, json::Value{{"text", "ticket Xk9mQ2vL7pR4 issued"}},
        json::Value{{"regex", "ticket X"}}}) {
    // The run without secrets proves that the guess would match the raw message, so the miss on
    // the next line can only come from the masking. The last guess ends at the first character of
    // the secret, which must not be confirmed either.
    EXPECT_TRUE(matched(guess, nullptr)) << guess.dump();
    EXPECT_FALSE(matched(guess, secrets)) << guess.dump();
  }
  EXPECT_TRUE(matched(json::Value{{"text", "issued"}}, secrets));
}

TEST_F(StreamTools, AWaitLooksAtTheBacklogFirstAndStopsOnTime) {
  std::vector<json::Value> backlog;
  // 450 incoming messages need three reads of 200, 200 and 50, and the single outgoing one tests
  // the default direction.
  for (std::uint64_t n = 1; n <= 450; ++n)
    backlog.push_back(text_message(n, fmt::format("m{}", n)));
  backlog.push_back(text_message(451, "sent", "out"));
  page_holds(backlog);
  auto timed_out =
      call("stream_wait", json::Value{{"match", {{"text", "never"}}}, {"timeoutMs", 0}});
  ASSERT_TRUE(timed_out) << timed_out.error().text();
  const auto& out = std::get<tools::LabelledValue>(timed_out->shape);
  EXPECT_EQ(out.label, "the result of waiting in tab t1 for text \"never\"");
  EXPECT_EQ(out.value["matched"], false);
  // A cursor belongs to one stream. This wait named none, so on a time-out it has no single number
  // to return; the wait on one stream below returns 450.
  EXPECT_EQ(out.value["nextSince"], nullptr);
  EXPECT_EQ(out.value["note"], "no message matched in time: stream_messages shows what arrived");
  // timeoutMs 0: one poll, so only the first 200 were looked at.
  EXPECT_EQ(out.value["checked"], 200);
  EXPECT_EQ(host_->asked().size(), 2u);  // the read and its second list

  // m440 lies in the third batch. The wait must go on reading while the page says there is more,
  // and take the first match in order out of the ten that fit.
  auto found =
      call("stream_wait", json::Value{{"match", {{"regex", "^m44[0-9]$"}}}, {"timeoutMs", 5000}});
  ASSERT_TRUE(found) << found.error().text();
  const auto& hit = std::get<tools::LabelledValue>(found->shape);
  EXPECT_EQ(hit.label, "the message of tab t1 that matched regex \"^m44[0-9]$\"");
  EXPECT_EQ(hit.value["matched"], true);
  EXPECT_EQ(hit.value["message"]["data"], "m440");
  // The cursor is that of the match and not 450, the end of its batch, so a next wait from here
  // still sees m441 and later.
  EXPECT_EQ(hit.value["nextSince"], 440);
  EXPECT_EQ(hit.value["stream"], "ws1-abcd");
  // The count of messages looked at is reported on a time-out, not with a match.
  EXPECT_FALSE(hit.value.contains("checked"));

  // With a stream and since 445, earlier messages are never looked at; out needs its direction.
  auto after = call("stream_wait", json::Value{{"match", {{"regex", "^m44[0-5]$"}}},
                                               {"streamId", "ws1-abcd"},
                                               {"since", 445},
                                               {"timeoutMs", 0}});
  // Messages 446 to 450 are looked at and none fits, because the pattern ends at m445. Message 451
  // is not counted: it is outgoing, and a wait reads incoming messages unless told otherwise.
  EXPECT_EQ(std::get<tools::LabelledValue>(after->shape).value["checked"], 5);
  EXPECT_EQ(std::get<tools::LabelledValue>(after->shape).value["nextSince"], 450);
  auto sent = call("stream_wait", json::Value{{"match", {{"text", "sent"}}},
                                              {"direction", "any"},
                                              {"timeoutMs", 0},
                                              {"streamId", "ws1-abcd"},
                                              {"since", 445}});
  EXPECT_EQ(std::get<tools::LabelledValue>(sent->shape).value["message"]["n"], 451);

  // Arguments are checked in order, before the page is asked.
  EXPECT_EQ(call("stream_wait", json::Value{{"streamId", "X"}}).error().text(),
            "match is required: {text}, {regex} or {jsonPath, equals?}");
  // The call before had the same bad streamId but no match, and the complaint was about the match.
  // With a match given, the streamId is reported.
  EXPECT_EQ(call("stream_wait", json::Value{{"match", {{"text", "a"}}}, {"streamId", "X"}})
                .error()
                .text(),
            "streamId is not a stream id: take one from streams_list");
  // Without a script the page behaves as one where capture is not running.
  host_->answer_with(nullptr);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("stream_wait", json::Value{{"match", {{"text", "a"}}}}).error().text(),
            "stream capture is not running in this page: Developer mode's page capture is off for "
            "this tab or the document has not loaded it yet (reload the tab)");
  // No timeoutMs was passed, so this checks that the error comes back promptly instead of being
  // polled until a time-out. Five seconds is a loose bound for slow machines.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

// The page hands out fresh messages without end and always claims more, so a wait that checked its
// time only after an empty read would not return.
TEST_F(StreamTools, AFloodThatAlwaysHasMoreCannotHoldAWaitPastItsTime) {
  // Atomic because the script may run on a thread of the runtime. The counter keeps rising, so
  // each batch lies after the cursor of the one before.
  std::atomic<std::uint64_t> next{0};
  host_->answer_with([&](const json::Value& r) -> Result<std::string> {
    if (r["op"] == "list") return json::Value{{"streams", json::Value::array()}}.dump();
    json::Value shown = json::Value::array();
    for (int i = 0; i < 200; ++i) shown.push_back(text_message(++next, "noise"));
    return json::Value{
        {"messages", shown}, {"cursors", {{"ws1-abcd", next.load()}}}, {"more", true}}
        .dump();
  });
  auto waited =
      call("stream_wait", json::Value{{"match", {{"text", "never"}}}, {"timeoutMs", 300}});
  ASSERT_TRUE(waited) << waited.error().text();
  const json::Value value = std::get<tools::LabelledValue>(waited->shape).value;
  EXPECT_EQ(value["matched"], false);
  // The wait may not give up early because of the flood either; it has to use its whole 300 ms.
  EXPECT_GE(value["waitedMs"].get<std::uint64_t>(), 300u);
  EXPECT_GT(value["checked"].get<std::uint64_t>(), 0u);
  // Every poll after the deadline would have been one more batch: the wait ended at the first.
  EXPECT_EQ(value["checked"].get<std::uint64_t>() % 200, 0u);
}

}  // namespace
}  // namespace velkor::streams
