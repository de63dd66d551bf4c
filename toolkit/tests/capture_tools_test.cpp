// The console, network and Error Inbox tools' argument readers, lines and values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "tools/console_messages.hpp"
#include "tools/error_inbox.hpp"
#include "tools/network_requests.hpp"

namespace velkor::tools {
namespace {
using capture::ConsoleEntry;
using capture::NetEntry;

TEST(ConsoleTool, Arguments) {
  const std::string level_error =
      "level must be log, info, warn, error or debug (or an array of them)";
  // Level names are matched exactly, so upper case is refused.
  EXPECT_EQ(console_query_args(json::Value{{"level", "ERROR"}}).error().text(), level_error);
  // One bad element refuses the whole array, with the same text as a bad single value.
  EXPECT_EQ(
      console_query_args(json::Value{{"level", json::Value::array({"warn", 3})}}).error().text(),
      level_error);
  EXPECT_EQ(console_query_args(json::Value{{"level", 5}}).error().text(), level_error);
  // An empty array is valid and stays a present, empty list, which is different from giving no
  // level at all.
  EXPECT_TRUE(
      console_query_args(json::Value{{"level", json::Value::array()}})->filter.levels->empty());
  // A limit out of range is moved to the nearest bound, 1 or 500, rather than refused, and 100
  // applies when none is given.
  EXPECT_EQ(console_query_args(json::Value{{"limit", 0}})->filter.limit, 1u);
  EXPECT_EQ(console_query_args(json::Value{{"limit", 1000}})->filter.limit, 500u);
  EXPECT_EQ(console_query_args(json::Value::object())->filter.limit, 100u);
  // A cursor that is not a number, or is negative, falls back to 0 without an error, so the answer
  // starts from the beginning.
  EXPECT_EQ(console_query_args(json::Value{{"since", "5"}})->filter.since, 0u);
  EXPECT_EQ(console_query_args(json::Value{{"since", -1}})->filter.since, 0u);
  EXPECT_EQ(console_query_args(json::Value{{"seq", 7}})->filter.seq, 7u);
}

TEST(ConsoleTool, LinesAndAnswers) {
  ConsoleEntry e;
  e.seq = 12;
  e.level = capture::ConsoleLevel::error;
  e.kind = "uncaught";
  e.text = "TypeError: x is undefined";
  e.source = "app.js";
  e.line = 10;
  e.column = 5;
  EXPECT_EQ(format_console_line(e), "12 error/uncaught TypeError: x is undefined @app.js:10:5");
  e.kind.reset();
  e.line.reset();
  // Text is cut at its first line break and marked with an ellipsis. The column is still 5, but it
  // is not printed once the line is gone.
  e.text = "a\r\nb";
  EXPECT_EQ(format_console_line(e), "12 error a… @app.js");
  // Nothing follows this line break, so no ellipsis is added. The line number is dropped too,
  // since there is no source to attach it to.
  e.text = "a\n";
  e.source.reset();
  e.line = 3;
  EXPECT_EQ(format_console_line(e), "12 error a");
  e.text = std::string(301, 'x');
  EXPECT_EQ(format_console_line(e), "12 error " + std::string(300, 'x') + "…");

  hub::LogPage<ConsoleEntry> empty;
  // An empty page still passes its cursor on, so the next query can continue from 9.
  empty.nextSince = 9;
  auto none = console_answer("tab-1", empty, false);
  EXPECT_EQ(none.body, "(no matching console messages)");
  EXPECT_EQ(none.note, "0 shown · nextSince=9.");
  EXPECT_EQ(none.label, "console output of tab tab-1");
  e.stack = "at x";
  hub::LogPage<ConsoleEntry> one{{e}, 12};
  auto verbose = console_answer("tab-1", one, true);
  EXPECT_EQ(verbose.note, "1 shown · nextSince=12.");
  EXPECT_TRUE(verbose.value["messages"][0].contains("stack"));
  EXPECT_TRUE(verbose.value["messages"][0].contains("ts"));
  // The same page without verbose leaves the stack out, and the note says how to get it.
  auto plain = console_answer("tab-1", one, false);
  EXPECT_FALSE(plain.value["messages"][0].contains("stack"));
  EXPECT_TRUE(plain.note.ends_with("verbose=true for full text and stacks."));
}

TEST(NetworkTool, StatusFilters) {
  struct Case {
    const char* text;
    bool ok;
    std::uint16_t lo, hi;
  };
  // The class letters may be in either case and spaces may stand around the whole value or the
  // dash, but not inside a number. Reversed or open ranges, the class 0xx and codes of four digits
  // are refused, while a plus sign is accepted.
  for (const Case& c :
       {Case{"5XX", true, 500, 599}, Case{"404", true, 404, 404}, Case{" 400-499 ", true, 400, 499},
        Case{"400 - 499", true, 400, 499}, Case{"499-400", false, 0, 0}, Case{"400-", false, 0, 0},
        Case{"4 04", false, 0, 0}, Case{"0xx", false, 0, 0}, Case{"1000", false, 0, 0},
        Case{"+7", true, 7, 7}}) {
    auto f = parse_status_filter(c.text);
    ASSERT_EQ(f.has_value(), c.ok) << c.text;
    // The bounds exist only after a successful parse, so refused cases stop at the check above.
    if (c.ok) {
      EXPECT_EQ(f->lo, c.lo) << c.text;
      EXPECT_EQ(f->hi, c.hi) << c.text;
    }
  }
  EXPECT_EQ(parse_status_filter("Errors")->kind, hub::StatusFilter::Kind::error);
}

TEST(NetworkTool, Arguments) {
  struct Case {
    json::Value args;
    std::string error;
  };
  // Kind names are matched exactly, so XHR is refused, and a method with a trailing space is not
  // trimmed. An explicit null for fields is an error, not the same as leaving it out.
  for (const Case& c : std::vector<Case>{
           {json::Value{{"kind", "XHR"}}, "kind must be fetch, xhr, resource or api"},
           {json::Value{{"status", 1000}}, "status must be a code from 0 to 999"},
           {json::Value{{"status", -1}}, "status must be a code from 0 to 999"},
           {json::Value{{"status", 4.5}}, "status must be a code from 0 to 999"},
           {json::Value{{"status", "teapot"}},
            "status must be error, ok, a code (404), a class (5xx) or a range (400-499)"},
           {json::Value{{"status", true}}, "status must be a string or a number"},
           {json::Value{{"minDurationMs", -1}}, "minDurationMs must be a non-negative number"},
           {json::Value{{"minDurationMs", "5"}}, "minDurationMs must be a non-negative number"},
           {json::Value{{"method", "POST "}}, "method must be an HTTP method such as GET or POST"},
           {json::Value{{"fields", nullptr}}, "fields must be an array of field names"},
           {json::Value{{"fields", json::Value::array({"timing", "nope"})}},
            "unknown field \"nope\": use requestHeaders, responseHeaders, timing, requestBody, "
            "responseBody, bodyNote, ts"},
       })
    EXPECT_EQ(query_network_requests(c.args).error().text(), c.error) << c.args.dump();
  // With verbose set, the list of fields is not examined, so the unknown name does no harm.
  EXPECT_TRUE(query_network_requests(
      json::Value{{"fields", json::Value::array({"nope"})}, {"verbose", true}}));
  // A kind given as an array sets no kind filter and raises no error.
  EXPECT_FALSE(
      query_network_requests(json::Value{{"kind", json::Value::array({"fetch"})}})->filter.kinds);
  EXPECT_EQ(query_network_requests(json::Value{{"method", "post"}})->filter.method, "POST");
  EXPECT_EQ(query_network_requests(json::Value{{"fields", json::Value::array()}})->detail,
            NetDetail::compact);
  // The kind api is a short form that stands for two kinds in the filter.
  EXPECT_EQ(query_network_requests(json::Value{{"kind", "api"}})->filter.kinds->size(), 2u);
}

TEST(NetworkTool, LinesAndSizes) {
  EXPECT_EQ(format_byte_size(1023), "1023B");
  EXPECT_EQ(format_byte_size(1024), "1.0kB");
  EXPECT_EQ(format_byte_size(1048576), "1.0MB");
  // Zero prints as a dash, like a size that is not known.
  EXPECT_EQ(format_byte_size(0), "-");
  NetEntry e;
  e.seq = 7;
  e.method = "GET";
  e.url = "http://h:81/api/x?y=1#f";
  e.durationMs = 31.4;
  e.error = "network error";
  const std::optional<std::string> origin = "http://h:81";
  // The tab's own origin and the fragment are left out, 31.4 ms is rounded to 31, and a request
  // without a status shows ERR in its place.
  EXPECT_EQ(format_network_line(e, origin),
            "7 GET /api/x?y=1 ERR 31ms - fetch error=\"network error\"");
  e.url = "http://other/" + std::string(250, 'a');
  // A long address of another origin keeps its host and is cut to 199 bytes plus the ellipsis.
  EXPECT_EQ(short_request_url(e.url, origin).size(), 199u + std::string("…").size());
  EXPECT_EQ(parse_url_origin("http://h:81/x"), "http://h:81");
  EXPECT_FALSE(parse_url_origin("data:text/plain,x"));
}

TEST(NetworkTool, OwnRequestsHint) {
  hub::CaptureHub hub;
  capture::CaptureDrain drain;
  // The address first answers 200 and then 401. The hint depends on that change, with the newest
  // answer being the refusal.
  for (std::uint16_t status : {200, 401}) {
    NetEntry e;
    e.url = "http://h/api";
    e.status = status;
    drain.net.push_back(e);
  }
  hub::ingest_capture_drain(hub, "t", drain, 0);
  EXPECT_NE(own_requests_hint(hub, "t", "http://h")->find("now answer 401"), std::string::npos);
  EXPECT_FALSE(own_requests_hint(hub, "t", "http://other"));
  // The braces copy the first entry into a list before the assignment replaces the vector, so
  // reading from the vector being assigned is sound. Another 200 then becomes the newest answer
  // and the hint goes away.
  drain.net = {drain.net[0]};
  hub::ingest_capture_drain(hub, "t", drain, 0);
  EXPECT_FALSE(own_requests_hint(hub, "t", "http://h"));
}

// The message has two lines so that the tests can see that a formatted line keeps just the first.
errors::ErrorGroup group(errors::ErrorKind kind, std::uint64_t seq) {
  errors::ErrorGroup g;
  g.id = "0123456789abcdef";
  g.kind = kind;
  g.seq = seq;
  g.count = 2;
  g.message = "first line\nsecond";
  return g;
}

TEST(ErrorTools, KindsVisibilityAndLines) {
  EXPECT_EQ(error_kinds_arg(json::Value{{"kinds", json::Value::array({"http", "Exception"})}})
                .error()
                .text(),
            "unknown kind \"Exception\": use console, exception, rejection, http, network, slow, "
            "resource");
  EXPECT_EQ(error_kinds_arg(json::Value{{"kinds", "http"}}).error().text(),
            "kinds must be an array of kind names");
  // A null for kinds is accepted and means no filter, unlike a plain string, which is refused.
  EXPECT_FALSE(*error_kinds_arg(json::Value{{"kinds", nullptr}}));

  catalog::ToolSwitches switches;
  switches.switches[3] = 1;  // network on, console off
  hub::ErrorGroupList list{
      "tab-1", {group(errors::ErrorKind::exception, 2), group(errors::ErrorKind::http, 1)}, 2};
  const auto filtered =
      std::optional<std::vector<errors::ErrorKind>>(std::vector{errors::ErrorKind::http});
  // The exception group is counted as hidden because its tool group is off, even though the filter
  // asks for http alone.
  auto text = format_error_groups(list, switches, 0, filtered);
  EXPECT_EQ(text.body, "0123456789abcdef http ×2 first line");
  EXPECT_TRUE(
      text.note.ends_with(" 1 group(s) hidden: their kind needs a tool group (console or "
                          "network) the user turned off."));
  // An empty list of kinds lets no group through. The http group it removes is not counted as
  // hidden: that number covers switched-off groups, so it stays 1.
  auto value = list_error_groups(list, switches, std::vector<errors::ErrorKind>{});
  EXPECT_TRUE(value["groups"].empty());
  EXPECT_EQ(value["hidden"], 1);
  // With a cursor other than 0 the empty answer speaks of errors since that cursor.
  EXPECT_EQ(format_error_groups(hub::ErrorGroupList{}, switches, 3, std::nullopt).body,
            "(no new or recurring errors since that cursor)");

  auto g = group(errors::ErrorKind::console, 1);
  g.action = errors::UserAction{errors::ActionKind::key, "Search", "textbox", 5};
  g.source = errors::PageFrame{"http://h/app.js?v=2", 10, 4, std::nullopt};
  // The readable line drops the query from the address, while the value below keeps ?v=2. Likewise
  // the action reads Enter here and key there.
  EXPECT_EQ(format_error_line(g),
            "0123456789abcdef console ×2 first line | after Enter \"Search\" (textbox) | at "
            "http://h/app.js:10:4");
  // Turns the console group on as well; without it this console error would be hidden from the
  // list.
  switches.switches[4] = 1;
  auto listed = list_error_groups(hub::ErrorGroupList{"t", {g}, 1}, switches, std::nullopt);
  EXPECT_EQ(listed["groups"][0]["at"], "http://h/app.js?v=2:10:4");
  EXPECT_EQ(listed["groups"][0]["action"]["kind"], "key");
  // Once a mapped location is known, the line shows it in place of the generated one.
  g.source->resolved = errors::MappedLocation{"src/app.ts", 3, 7, std::nullopt, 2};
  EXPECT_TRUE(format_error_line(g).ends_with("| at src/app.ts:3:7"));
  const json::Value full = value_of_error_group(g);
  // Parts that are not set are left out of the value altogether rather than written as null.
  EXPECT_FALSE(full.contains("request"));
  EXPECT_EQ(full["source"]["resolved"]["file"], "src/app.ts");
  EXPECT_FALSE(full["source"]["resolved"].contains("snippet"));
  EXPECT_EQ(error_kind_switched_off(errors::ErrorKind::console),
            "console errors need the console tool group, which the user turned off");
}

}  // namespace
}  // namespace velkor::tools
