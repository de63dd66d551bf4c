// The screenshot's DevTools drawer: the window of rows, the selected request, detail texts and
// the redaction of everything that becomes pixels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "server/capture_drain.hpp"
#include "shots/drawer.hpp"
#include "shots/tool.hpp"
#include "tool_layer_support.hpp"

namespace velkor::shots {
namespace {

// Rows with seq 1 to 20 in order, all of one navigation, so that a row's number tells its place in
// the window. The duration of 35.4 is there to show rounding to "35ms".
std::vector<feed::FeedEntry> twenty() {
  std::vector<feed::FeedEntry> rows;
  for (int i = 1; i <= 20; ++i) {
    feed::FeedEntry row;
    row.id = "r-" + std::to_string(i);
    row.seq = static_cast<std::uint64_t>(i);
    row.nav = 1;
    row.url = "http://h/api/" + std::to_string(i);
    row.status = 200;
    row.durationMs = 35.4;
    rows.push_back(row);
  }
  return rows;
}

TEST(ShotsDrawer, RowsWindowAndSelection) {
  auto list = drawer_view_json("tab-1", twenty(), DrawerRequest{});
  ASSERT_TRUE(list);
  // The drawer shows the last 14 rows. Of 20 these are 7 to 20, so the first text starts with 7.
  EXPECT_EQ((*list)["rows"].size(), 14u);
  EXPECT_EQ((*list)["rows"][0]["text"], "7 GET http://h/api/7 200 35ms");
  EXPECT_TRUE((*list)["detail"].is_null());

  // Request 3 is older than the window, so it is pulled in as the first row and marked selected.
  // The total stays at 14, which leaves room for the 13 latest, 8 to 20.
  auto picked = drawer_view_json("tab-1", twenty(),
                                 DrawerRequest{RequestRef{std::uint64_t{3}}, DrawerDetail::Timing});
  ASSERT_TRUE(picked);
  EXPECT_EQ((*picked)["rows"].size(), 14u);
  EXPECT_TRUE((*picked)["rows"][0]["selected"].get<bool>());
  EXPECT_EQ((*picked)["rows"][1]["text"], "8 GET http://h/api/8 200 35ms");
  EXPECT_EQ((*picked)["detail"]["text"], "No timing was captured for this request.");
  EXPECT_EQ((*picked)["detail"]["title"], "GET http://h/api/3 → 200");

  EXPECT_EQ(drawer_view_json("tab-1", {},
                             DrawerRequest{RequestRef{std::string("x")}, DrawerDetail::Response})
                .error()
                .text(),
            "no such request in tab tab-1's DevTools log: use network_requests for its seq (or "
            "id={request id}) first");
}

// The image cannot be redacted after it is drawn, so secrets have to be gone from the row text,
// the title and the detail alike. The brackets look percent-encoded in a URL because the
// replacement is written as a query value.
TEST(ShotsDrawer, DetailsAndRowsAreRedacted) {
  feed::FeedEntry row;
  row.id = "a";
  row.seq = 5;
  row.nav = 2;
  row.url = "http://h/a?token=abc";
  // A pending row ends in an ellipsis and is not marked bad, whereas the error set further down
  // turns it into ERR.
  row.pending = true;
  row.responseBody = R"({"a":1,"password":"hunter2","note":"Bearer abcdefgh12345678"})";
  auto preview = drawer_view_json(
      "t", {row}, DrawerRequest{RequestRef{std::string("a")}, DrawerDetail::Preview});
  ASSERT_TRUE(preview);
  EXPECT_EQ((*preview)["rows"][0]["text"], "5 GET http://h/a?token=%5Bredacted%5D …");
  EXPECT_FALSE((*preview)["rows"][0]["bad"].get<bool>());
  const std::string text = (*preview)["detail"]["text"];
  // The JSON body is reprinted with indentation and sorted keys. The password goes because of its
  // key, and the token inside "note" because of the Bearer form of its value.
  EXPECT_EQ(
      text,
      "{\n  \"a\": 1,\n  \"note\": \"Bearer [redacted]\",\n  \"password\": \"[redacted]\"\n}");
  EXPECT_EQ((*preview)["detail"]["title"], "GET http://h/a?token=%5Bredacted%5D → no response");

  row.timing = feed::FeedTiming{};
  // Only ttfb is set, so it is the only phase listed, rounded from 12.345 to 12.3. The total comes
  // from the row's durationMs and not from the timing.
  row.timing->ttfb = 12.345;
  row.durationMs = 40;
  row.pending = false;
  row.error = "boom";
  auto timing = drawer_view_json("t", {row},
                                 DrawerRequest{RequestRef{std::uint64_t{5}}, DrawerDetail::Timing});
  EXPECT_EQ((*timing)["detail"]["text"], "ttfb     12.3 ms\ntotal    40 ms");
  EXPECT_EQ((*timing)["rows"][0]["text"], "5 GET http://h/a?token=%5Bredacted%5D ERR 40ms");
  EXPECT_TRUE((*timing)["rows"][0]["bad"].get<bool>());

  feed::FeedNav nav{"http://h/page", 1, 2, 0, capture::NavKind::load};
  feed::FeedEntry other = row;
  other.url = "http://elsewhere/x";
  feed::FeedEntry earlier = row;
  earlier.nav = 1;
  // Only the first row is kept: "other" belongs to another host, and "earlier" has navigation
  // number 1 where the current document has 2.
  EXPECT_EQ(current_document_requests({row, other, earlier}, nav).size(), 1u);
  nav.url = "about:blank";
  EXPECT_TRUE(current_document_requests({row}, nav).empty());
}

// The drawer shows the user's own DevTools: rows of any of its views numbered at or before the
// tab was taken into this host are history no agent may see, issue rows as much as requests.
TEST(ShotsDevtoolsCheck, HistoryFromBeforeTheMarkIsRefusedInEveryView) {
  testing::ToolLayerFixture f;
  hub::CaptureHub& hub = f.state->host_session().capture().hub;
  const catalog::ToolSwitches switches = f.state->switches();
  // Runs the coroutine to its end on the fixture's runtime, so each check sees the hub exactly as
  // the lines before it left it.
  const auto check = [&](const std::string& tab) {
    return f.rt.run(check_devtools_history(*f.state, tab, switches));
  };
  // A tab without a mark is refused outright, before any question of what its drawer holds.
  EXPECT_EQ(check("t1").error().text(),
            "devtools: true is refused: no agent may read this tab's capture yet");

  // The drain is empty and carries just one console link, so the tab's only history is an issue
  // row. A check that looked at requests alone would let it through.
  errors::ErrorLinks links;
  links.console_links.push_back({0, errors::ErrorKind::exception, "0123456789abcdef"});
  feed::feed_drain(hub.feed, "t1", capture::CaptureDrain{}, true, links);
  hub::register_capture_tab(hub, "t1");
  EXPECT_EQ(check("t1").error().text(),
            "devtools: true is refused: the user's DevTools drawer holds history from before this "
            "tab was shared with AI. Reload after the user clears the drawer's history, or open "
            "the page with open_tab");

  // The same two calls in the opposite order: the mark is set first, so the issue row is numbered
  // after it and the check passes.
  hub::register_capture_tab(hub, "t2");
  feed::feed_drain(hub.feed, "t2", capture::CaptureDrain{}, true, links);
  EXPECT_TRUE(check("t2"));
}

}  // namespace
}  // namespace velkor::shots
