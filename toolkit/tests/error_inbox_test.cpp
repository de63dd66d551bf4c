// The Error Inbox: reading error events, normalising messages and URLs into signatures, group
// ids, and filing events into a tab's groups with their bounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "errors/event_reader.hpp"
#include "errors/inbox.hpp"
#include "json/value_fwd.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

namespace velkor::errors {
namespace {

// A fixed "now" that the tests hand to the readers, so that results do not depend on the real
// clock.
constexpr std::int64_t kInboxNow = 1'700'000'000'000;

// Messages that differ only in numbers or ids must come out equal, since the result becomes part
// of a group's signature.
TEST(ErrorInbox, MessagesNormaliseForGrouping) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A hex run folds as a whole only when it holds a digit: "deadbeef01" becomes "#", while
  // "deadbeefcafe" could be a word and stays. An underscore counts as part of a word, so
  // "id_deadbeef01" loses only its digits. The marks « and » are no letters, so the run between
  // them folds whole. Outer blanks are trimmed and inner ones shrink to one space.
  for (const Case& c : {
           Case{"Cannot read properties of undefined (reading 'x') at line 12",
                "Cannot read properties of undefined (reading 'x') at line #"},
           Case{"TypeError: item 42 missing", "TypeError: item # missing"},
           Case{"order 5f3c9a1e-0b2d-4c8e-9f10-a2b3c4d5e6f7 failed", "order # failed"},
           Case{"pointer 0x1f", "pointer #"},
           Case{"id deadbeefcafe", "id deadbeefcafe"},
           Case{"id deadbeef01", "id #"},
           Case{"\n  Boom  42  ", "Boom #"},
           // Word boundaries know letters of every script: a hex-looking run that goes on a
           // word is no id, and only its digits fold.
           Case{"x \xC3\xA9"
                "abcdef12 y",
                "x \xC3\xA9"
                "abcdef# y"},
           Case{"deadbeef01\xC3\xA9", "deadbeef#\xC3\xA9"},
           Case{"\xD0\xB6"
                "0x1f",
                "\xD0\xB6#x#f"},
           Case{"id_deadbeef01", "id_deadbeef#"},
           Case{"\xC2\xAB"
                "deadbeef01\xC2\xBB 0x1F!",
                "\xC2\xAB#\xC2\xBB #!"},
       })
    EXPECT_EQ(normalize_error_text(c.in), c.out) << c.in;
}

TEST(ErrorInbox, UrlKeysFoldIds) {
  // A long hex run with digits is an id, but a short mix such as "abc123" or a word with a number
  // such as "page2" is kept, because it may name a real page.
  for (auto [in, out] :
       std::vector<std::pair<std::string, std::string>>{{"/api/users/42/orders", ":id"},
                                                        {"5f3c9a1e0b2d4c8e9f10a2b3", ":id"},
                                                        {"page2", "page2"},
                                                        {"2024-report", "2024-report"},
                                                        {"abc123", "abc123"},
                                                        {"", ""}}) {
    if (in.starts_with('/')) continue;
    EXPECT_EQ(fold_id_segment(in), out) << in;
  }
  // Query and fragment are dropped and the port is kept; only the segment "42" folds.
  EXPECT_EQ(error_url_key("http://h:8080/api/users/42/orders?x=1#f"),
            "http://h:8080/api/users/:id/orders");
  // Text that does not parse as a URL is still cut at the "?", so it can serve as a key too.
  EXPECT_EQ(error_url_key("not a url?q"), "not a url");
  EXPECT_EQ(error_url_key("https://h/users/1001/avatar"),
            error_url_key("https://h/users/2002/avatar"));
}

// Builds an HTTP error with no method given, which the signature below shows as GET. The message
// carries the timestamp, so a test can tell which event a group took its details from.
ErrorEvent http_event(std::string url, std::uint16_t status, std::int64_t ts) {
  ErrorEvent event;
  event.kind = ErrorKind::http;
  event.ts = ts;
  event.request = ErrorRequest{};
  event.request->url = std::move(url);
  event.request->status = status;
  event.message = "m" + std::to_string(ts);
  return event;
}

// a and b differ only in their query and share a group; c has another status and gets its own.
TEST(ErrorInbox, SignaturesAndIds) {
  auto a = http_event("http://h/x?q=1", 500, 1);
  auto b = http_event("http://h/x?q=2", 500, 2);
  auto c = http_event("http://h/x", 502, 3);
  EXPECT_EQ(error_group_id(a), error_group_id(b));
  EXPECT_NE(error_group_id(a), error_group_id(c));
  EXPECT_EQ(error_signature(a), "http|GET|http://h/x|500");
  const auto digest = util::sha256(error_signature(a));
  // The id is the first 8 bytes of the signature's SHA-256 in hex, so 16 characters. A change to
  // the signature's format therefore changes the ids of the groups.
  EXPECT_EQ(error_group_id(a),
            util::hex_lower(std::string_view(reinterpret_cast<const char*>(digest.data()), 8)));
  ErrorEvent page;
  page.kind = ErrorKind::exception;
  page.message = "x 1";
  page.source = PageFrame{"http://h/app.js?v=3", 10, 5, std::nullopt};
  // A page error is keyed by its normalised message, the script's URL without its query, and the
  // line; the column, 5 here, is left out.
  EXPECT_EQ(error_signature(page), "exception|x #|http://h/app.js:10");
}

// The steps build on one inbox, so their order matters: each expects the counts the earlier ones
// left behind.
TEST(ErrorInbox, FilingKeepsBoundsAndLatestDetails) {
  TabInbox inbox;
  std::vector<ErrorEvent> six;
  // Six events with the times 101 to 106 that all fall into one group.
  for (int i = 1; i <= 6; ++i) six.push_back(http_event("http://h/x", 500, 100 + i));
  auto changed = file_error_events(inbox, six);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].count, 6u);
  // The count goes on to 6, but only the five newest occurrences are kept, so the one at 101 is
  // gone and 102 comes first.
  EXPECT_EQ(inbox.groups.begin()->second.occurrences.size(), 5u);
  EXPECT_EQ(inbox.groups.begin()->second.occurrences.front().ts, 102);

  // An older event counts but leaves the latest members alone.
  auto older = file_error_events(inbox, {http_event("http://h/x", 500, 50)});
  // The event at 50 moves firstTs back, while lastTs and the message stay with the event at 106.
  // seq still rises, as it follows the filing and not the event's time.
  EXPECT_EQ(older[0].count, 7u);
  EXPECT_EQ(older[0].firstTs, 50);
  EXPECT_EQ(older[0].lastTs, 106);
  EXPECT_EQ(older[0].message, "m106");
  EXPECT_EQ(older[0].seq, 7u);

  // A full inbox evicts the group changed longest ago.
  const std::string first_id = older[0].id;
  std::vector<ErrorEvent> more;
  // 199 URLs told apart by their length (/pa, /paa and so on) join the group of /x and fill the
  // inbox to exactly 200.
  for (int i = 0; i < 199; ++i)
    more.push_back(http_event("http://h/p" + std::string(i + 1, 'a'), 500, 200));
  file_error_events(inbox, more);
  EXPECT_EQ(inbox.groups.size(), 200u);
  // Filing into a known group evicts nothing, and it makes /x the most recently changed one.
  file_error_events(inbox, {http_event("http://h/x", 500, 300)});
  EXPECT_EQ(inbox.groups.size(), 200u);
  // This 201st group forces an eviction. /x was created first but has just changed, so it stays
  // and one of the /p groups goes.
  file_error_events(inbox, {http_event("http://h/new", 500, 301)});
  EXPECT_EQ(inbox.groups.size(), 200u);
  EXPECT_TRUE(inbox.groups.contains(first_id));
}

// A user action counts only when it lies close in time to the error it is read for.
TEST(ErrorInbox, UserActionWindow) {
  // A positive offset puts the action before the reference time and a negative one after it. The
  // last argument lies 60'000 later and does not shift the window.
  const auto action_at = [](std::int64_t offset) {
    json::Value entry = {
        {"action",
         {{"kind", "click"}, {"label", "Save"}, {"role", "button"}, {"ts", kInboxNow - offset}}}};
    return parse_user_action(entry, kInboxNow, kInboxNow + 60'000);
  };
  // The early edge lies between 4950 and 4960 before the reference time. On the late side an
  // action up to 50 after it is still accepted, and 51 is not.
  EXPECT_FALSE(action_at(4960));
  EXPECT_TRUE(action_at(4950));
  EXPECT_TRUE(action_at(-50));
  EXPECT_FALSE(action_at(-51));
  // The kind is matched by case, so "Click" makes the whole action unusable.
  json::Value odd = {{"action", {{"kind", "Click"}, {"ts", kInboxNow}}}};
  EXPECT_FALSE(parse_user_action(odd, kInboxNow, kInboxNow));
  // A role that is not a single word is dropped, while the action itself is kept.
  json::Value role = {{"action", {{"kind", "key"}, {"role", "two words"}, {"ts", kInboxNow}}}};
  EXPECT_FALSE(parse_user_action(role, kInboxNow, kInboxNow)->role);
}

// A location is a URL followed by a line and a column, searched for through the text of the stack.
TEST(ErrorInbox, StackLocations) {
  auto found = first_stack_location(
      "TypeError: x\n    at f (http://h:1/app.js:0:1)\n    at g (https://h/b.js:10:5)");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "https://h/b.js");
  EXPECT_EQ(found->line, 10u);
  EXPECT_EQ(found->col, 5u);
  EXPECT_FALSE(first_stack_location("at f (chrome-extension://x/a.js:1:2)"));
  struct Case {
    const char* line;
    const char* url;
    std::uint32_t row, col;
  };
  for (const Case& c : {Case{"http://h:8080/a.js:10:5", "http://h:8080/a.js", 10, 5},
                        Case{"at (http://h/a.js:12:34:56)", "http://h/a.js:12", 34, 56},
                        Case{"xhttps://h/b.js:3:0 tail", "https://h/b.js", 3, 0},
                        Case{"file:///p/c.js:7:8\t", "file:///p/c.js", 7, 8}}) {
    auto frame = first_stack_location(c.line);
    ASSERT_TRUE(frame) << c.line;
    EXPECT_EQ(frame->url, c.url) << c.line;
    EXPECT_EQ(frame->line, c.row) << c.line;
    EXPECT_EQ(frame->col, c.col) << c.line;
  }
  // Refused for a letter right after the column, a space inside the URL, an empty user part before
  // "@", and a line written in digits other than ASCII ones.
  for (const char* none :
       {"http://h/a.js:10:5x", "http://h/a b.js:1:2x", "http://@h/a.js:1:2", "http://h/a.js:١:2)"})
    EXPECT_FALSE(first_stack_location(none)) << none;
}

// For failed requests and resources the message is composed from the event's fields, so that
// events of one kind read alike.
TEST(ErrorEvents, RequestMessagesAreRebuilt) {
  const auto read = [](json::Value event) { return parse_error_event(event, kInboxNow); };
  json::Value http = {{"kind", "http"},
                      {"request",
                       {{"method", "post"},
                        {"url", "http://h/api/items?id=7"},
                        {"status", 404},
                        {"statusText", "Not Found"}}}};
  // The method is put in upper case, and the URL is cut to its path and query.
  EXPECT_EQ(read(http)->message, "POST /api/items?id=7 → 404 Not Found");
  http["request"]["statusText"] = "";
  // Without a status text the message ends at the number; without a status it shows 0.
  EXPECT_EQ(read(http)->message, "POST /api/items?id=7 → 404");
  http["request"].erase("status");
  EXPECT_EQ(read(http)->message, "POST /api/items?id=7 → 0");
  json::Value slow = {{"kind", "slow"},
                      {"request", {{"url", "http://h/s"}, {"durationMs", 1234.5}}}};
  // A missing method reads as GET, and 1234.5 is rounded up to 1235.
  EXPECT_EQ(read(slow)->message, "GET /s took 1235 ms");
  json::Value network = {
      {"kind", "network"}, {"message", ""}, {"request", {{"url", "http://h/n"}}}};
  EXPECT_EQ(read(network)->message, "GET /n failed: network error");
  json::Value resource = {
      {"kind", "resource"}, {"tag", "IMG"}, {"request", {{"url", "http://h/a.png"}}}};
  EXPECT_EQ(read(resource)->message, "<img> failed to load: /a.png");
  resource["tag"] = "my-widget";
  // The tag is shown in lower case, and one that is not accepted, such as "my-widget", is replaced
  // by the word "resource".
  EXPECT_EQ(read(resource)->message, "<resource> failed to load: /a.png");
  // A network event without a URL is dropped, as is one whose kind is not written exactly as
  // expected.
  EXPECT_FALSE(read(json::Value{{"kind", "network"}, {"request", json::Value::object()}}));
  EXPECT_FALSE(read(json::Value{{"kind", "Console"}}));
  // A blank message falls back to the name of the kind, so that a group has a text to show.
  EXPECT_EQ(read(json::Value{{"kind", "console"}, {"message", "   "}})->message, "console");
  json::Value source = {{"kind", "exception"},
                        {"message", "x"},
                        {"stack", "at f (http://h/app.js:4:2)"},
                        {"source", {{"url", "http://h/app.js"}, {"line", 0}, {"col", 3}}}};
  EXPECT_EQ(read(source)->source->line, 4u);
  source["source"]["line"] = 12.9;
  source["source"]["col"] = "3";
  // With a usable line the given source wins over the stack. 12.9 is cut to 12, and a column that
  // is no number becomes 0.
  EXPECT_EQ(read(source)->source->line, 12u);
  EXPECT_EQ(read(source)->source->col, 0u);
  json::Value many = {{"errs", json::Value::array()}};
  for (int i = 0; i < 250; ++i) many["errs"].push_back(json::Value{{"kind", "console"}});
  // One batch yields at most 200 events; the other 50 are dropped.
  EXPECT_EQ(parse_error_events(many, kInboxNow).size(), 200u);
}

TEST(ErrorEvents, ServerTimingAndPreviews) {
  // The entry without a name is dropped, which leaves db, cache and app. A duration that is no
  // number is left out, but its metric is kept.
  auto metrics = parse_server_timing("db;dur=53.2, cache;desc=hit;dur=abc, ;dur=1, app");
  ASSERT_EQ(metrics.size(), 3u);
  EXPECT_EQ(metrics[0].name, "db");
  EXPECT_EQ(metrics[0].dur, 53.2);
  EXPECT_EQ(metrics[1].desc, "hit");
  EXPECT_FALSE(metrics[1].dur);
  EXPECT_FALSE(metrics[2].dur);
  // Parameter names are read in any case, and a negative duration is raised to 0.
  EXPECT_EQ(parse_server_timing("x;DUR=-5")[0].dur, 0.0);
  EXPECT_EQ(parse_server_timing("x;desc=\"quoted\"")[0].desc, "quoted");

  // The 3000 letters push the body past the 2048-byte limit, so the secret value has to be masked
  // in a body that is also cut.
  std::string body = R"({"accessToken":"abc","code":"payment_gateway_error","text":")" +
                     std::string(3000, 'e') + "\"}";
  const std::string preview = body_preview_text(body);
  EXPECT_LE(preview.size(), 2048u);
  EXPECT_NE(preview.find("\"accessToken\":\"[redacted]\""), std::string::npos);
  EXPECT_NE(preview.find("payment_gateway_error"), std::string::npos);
  // 1000 letters and 600 two-byte characters make 2200 bytes, so the preview must be cut, and the
  // cut may not split a character.
  std::string wide(1000, 'x');
  for (int i = 0; i < 600; ++i) wide += "é";
  EXPECT_TRUE(util::is_valid_utf8(body_preview_text(wide)));
}

}  // namespace
}  // namespace velkor::errors
