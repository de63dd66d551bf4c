// The capture hub, the DevTools feed and the source maps: pairing requests with their timings,
// bounded logs, endpoint statistics, feed rows through their states, and map lookups.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "sourcemaps/resolve.hpp"
#include "sourcemaps/source_map.hpp"
#include "util/digest.hpp"

namespace velkor {
namespace {
using capture::NetEntry;
using capture::NetKind;

// Every test here passes this fixed time in milliseconds as the current time instead of reading a
// clock, so ages and clamped values can be compared exactly.
constexpr std::int64_t kStoresNow = 1'700'000'000'000;

// Builds a finished GET with status 200 that ended 100 ms before kStoresNow. It sets no rid, so a
// test that needs a pending report and its result to meet in one feed row must set one itself.
NetEntry fetch_entry(std::string url, std::int64_t ts = kStoresNow - 100) {
  NetEntry entry;
  entry.kind = NetKind::fetch;
  entry.method = "GET";
  entry.url = std::move(url);
  entry.ts = ts;
  entry.status = 200;
  return entry;
}

// Builds what the browser's resource timing reports: no method, and an initiator type that decides
// how the entry is treated. The timing has to be created before its fields are written, because
// they are reached through the optional.
NetEntry timing_entry(std::string url, std::string initiator) {
  NetEntry entry;
  entry.kind = NetKind::resource;
  entry.method.reset();
  entry.url = std::move(url);
  entry.ts = kStoresNow - 100;
  entry.timing = capture::ResourceTiming{};
  entry.timing->initiatorType = std::move(initiator);
  entry.timing->detailed = true;
  entry.timing->transferSize = 300;
  return entry;
}

capture::CaptureDrain drain_of(std::vector<NetEntry> net) {
  capture::CaptureDrain drain;
  drain.net = std::move(net);
  return drain;
}

TEST(CaptureHub, RequestsPairWithTheirTimingsWhicheverComesFirst) {
  hub::CaptureHub hub;
  capture::ResourceDrain first;
  first.resources.push_back(timing_entry("http://h/a", "fetch"));
  // The navigation timing gets no row: the three timings and one request fed for this tab leave
  // two rows, the image and the paired fetch.
  first.resources.push_back(timing_entry("http://h/doc", "navigation"));
  first.resources.push_back(timing_entry("http://h/i.png", "img"));
  hub::hub_ingest_resource_drain(hub, "t", first, kStoresNow);
  hub::ingest_capture_drain(hub, "t", drain_of({fetch_entry("http://h/a")}), kStoresNow);
  auto log = hub::query_network_log(hub, "t", hub::NetFilter{});
  ASSERT_EQ(log.entries.size(), 2u);
  EXPECT_EQ(log.entries[0].url, "http://h/i.png");
  EXPECT_EQ(log.entries[1].kind, NetKind::fetch);
  EXPECT_TRUE(log.entries[1].timing);

  // The other order: two fetches without timing, then one timing for the newer.
  hub::ingest_capture_drain(
      hub, "u", drain_of({fetch_entry("http://h/b"), fetch_entry("http://h/b")}), kStoresNow);
  capture::ResourceDrain later;
  // The initiator says xmlhttprequest while the logged entries are of kind fetch, and they still
  // pair. With two candidates for the address, the timing goes to the newer, so the first row
  // stays without one.
  later.resources.push_back(timing_entry("http://h/b", "xmlhttprequest"));
  // This address differs from the logged ones in letter case alone. It must not pair, since
  // addresses are compared exactly here, and it becomes the third row.
  later.resources.push_back(timing_entry("http://h/B", "fetch"));
  hub::hub_ingest_resource_drain(hub, "u", later, kStoresNow);
  log = hub::query_network_log(hub, "u", hub::NetFilter{});
  ASSERT_EQ(log.entries.size(), 3u);
  EXPECT_FALSE(log.entries[0].timing);
  EXPECT_TRUE(log.entries[1].timing);
  EXPECT_EQ(log.entries[2].url, "http://h/B");
}

TEST(CaptureHub, LogsAreBoundedAndLossCounted) {
  hub::CaptureHub hub;
  std::vector<NetEntry> many;
  for (int i = 0; i < 1001; ++i) many.push_back(fetch_entry("http://h/" + std::to_string(i)));
  auto drain = drain_of(std::move(many));
  // Losses reported by the page add to those of the log: 5 reported plus 1 pushed out gives a
  // dropped_net of 6. The dropped errors below are not part of that number.
  drain.droppedNet = 5;
  drain.droppedErr = 3;
  // An age beyond one day is cut to 86,400,000 ms, so this value puts the last activity at
  // kStoresNow minus one day rather than 500,000,000 ms back.
  drain.lastActivityMsAgo = 500'000'000;
  hub::ingest_capture_drain(hub, "t", std::move(drain), kStoresNow);
  // The test reads net_tabs directly instead of through a query, so it holds the mutex itself
  // until the end of the body.
  std::lock_guard lock(hub.net_mutex);
  const auto& tab = hub.net_tabs.at("t");
  EXPECT_EQ(tab.net_log.size(), 1000u);
  EXPECT_EQ(tab.dropped_net, 6u);
  EXPECT_EQ(tab.net_log.front().url, "http://h/1");
  EXPECT_EQ(tab.last_network_activity_ms, kStoresNow - 86'400'000);
}

TEST(CaptureHub, EndpointStatistics) {
  std::vector<NetEntry> entries;
  // The durations are out of order on purpose of the percentiles: they must be sorted first. Of
  // 10, 20, 30 and 40, the median is the second value, 20, and the 95th percentile is the fourth,
  // 40, with no averaging between neighbours.
  for (double d : {30.0, 10.0, 40.0, 20.0}) {
    entries.push_back(fetch_entry("http://h/api/users/7"));
    entries.back().durationMs = d;
  }
  // The 404 and the status 0, which means no response, count as errors. The 302 and the untouched
  // 200 do not, which gives 2.
  entries[0].status = 404;
  entries[1].status = 302;
  entries[2].status = 0;
  // The groups point into entries, so that vector must be complete before the pointers are taken:
  // another push_back could move its elements and leave them dangling.
  std::map<std::string, std::vector<const NetEntry*>> groups;
  for (const auto& e : entries) groups[hub::endpoint_key(e)].push_back(&e);
  ASSERT_EQ(groups.size(), 1u);
  // The key joins the method and the address, with the numeric segment 7 replaced by :id, so
  // requests for different users would share one endpoint.
  EXPECT_EQ(groups.begin()->first, "GET http://h/api/users/:id");
  auto stats = hub::endpoint_stats(groups);
  EXPECT_EQ(stats[0].p50Ms, 20);
  EXPECT_EQ(stats[0].p95Ms, 40);
  EXPECT_EQ(stats[0].maxMs, 40);
  EXPECT_EQ(stats[0].errors, 2u);
}

TEST(CaptureHub, QueriesFilterAndKeepTheNewest) {
  hub::CaptureHub hub;
  std::vector<NetEntry> net = {fetch_entry("http://h/API/x"), fetch_entry("http://h/y"),
                               fetch_entry("http://h/z")};
  net[1].status = 500;
  net[2].status = 0;
  net[2].error = "network error";
  hub::ingest_capture_drain(hub, "t", drain_of(net), kStoresNow);
  hub::NetFilter filter;
  // The part is lower case and the stored address has /API/, so one match shows that the search
  // ignores case.
  filter.urlContains = "/api/";
  EXPECT_EQ(hub::query_network_log(hub, "t", filter).entries.size(), 1u);
  filter = {};
  // The error filter takes both the 500 and the request that got no response at all, so two of the
  // three entries match.
  filter.status = hub::StatusFilter{hub::StatusFilter::Kind::error};
  EXPECT_EQ(hub::query_network_log(hub, "t", filter).entries.size(), 2u);
  filter = {};
  filter.limit = 1;
  auto page = hub::query_network_log(hub, "t", filter);
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(page.entries[0].url, "http://h/z");
  EXPECT_EQ(page.nextSince, 3u);
  // A tab the hub has not seen gives an empty page, not a failure.
  EXPECT_TRUE(hub::query_network_log(hub, "nobody", hub::NetFilter{}).entries.empty());
}

// A run's secrets are masked in each address before its part is looked for: a guess at one, or
// at its beginning, finds no request, while the rest of the address is found as before.
TEST(CaptureHub, AnAddressIsSearchedAsMaskedWithTheRunsSecrets) {
  hub::CaptureHub hub;
  hub::ingest_capture_drain(hub, "t", drain_of({fetch_entry("http://h/next?pw=Xk9mQ2vL7pR4&go=1")}),
                            kStoresNow);
  // Makes a new filter for each call, so no part or mask carries over from one search to the next,
  // and returns the number of matches.
  const auto found = [&hub](const std::string& part, std::vector<std::string> masked) {
    hub::NetFilter filter;
    filter.urlContains = part;
    filter.masked = std::move(masked);
    return hub::query_network_log(hub, "t", filter).entries.size();
  };
  // The guesses are the secret's first character, a longer beginning in other letter case, and the
  // whole value. Each is searched without a mask first, so the zero that follows can come from the
  // mask alone.
  for (const char* guess : {"pw=X", "pw=xk9mq2", "Xk9mQ2vL7pR4"}) {
    EXPECT_EQ(found(guess, {}), 1u) << guess;
    EXPECT_EQ(found(guess, {"Xk9mQ2vL7pR4"}), 0u) << guess;
  }
  // This part ends right where the masked value begins, so it lies wholly in the unmasked text and
  // still matches.
  EXPECT_EQ(found("/next?pw=", {"Xk9mQ2vL7pR4"}), 1u);
  // The entry itself is answered as it was stored: masking it is the answer's own work.
  hub::NetFilter all;
  all.masked = {"Xk9mQ2vL7pR4"};
  EXPECT_EQ(hub::query_network_log(hub, "t", all).entries[0].url,
            "http://h/next?pw=Xk9mQ2vL7pR4&go=1");
}

// The counter is shared through a pointer and starts at 0. Tests stamp their drains from
// store.counter, so entries from successive drains keep rising numbers within one store.
feed::FeedStore new_feed() {
  return feed::FeedStore(std::make_shared<capture::SequenceCounter>(0));
}

TEST(DevtoolsFeed, RequestRowsThroughTheirStates) {
  auto store = new_feed();
  capture::CaptureDrain drain;
  NetEntry started = fetch_entry("http://h/a");
  started.rid = "d-1";
  drain.pend.push_back(started);
  // The result is copied from the pending report and keeps its rid, d-1. That id lets it take over
  // the pending row rather than add a second one.
  NetEntry done = started;
  // The body is longer than a row keeps: it is cut to 8192 bytes and an ellipsis is appended,
  // which is why the size expected below adds the ellipsis's own bytes.
  done.responseBody = std::string(9000, 'b');
  // The header wins over the length of the body for the row's size, and the spaces around the
  // number are tolerated: the size is 12, not 9000.
  done.responseHeaders = {{"content-length", " 12 "}};
  drain.net.push_back(done);
  NetEntry anonymous = fetch_entry("http://h/b");
  anonymous.status = 0;
  // Pushed twice on purpose: without a rid the entries are not merged even when they are
  // identical, and the store names them api-1 and api-2 itself.
  drain.net.push_back(anonymous);
  drain.net.push_back(anonymous);
  capture::stamp_drain_sequence(*store.counter, drain);
  auto delta = feed::feed_drain(store, "t", drain, true, {});
  auto rows = feed::tab_feed_entries(store, "t", 0).first;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "d-1");
  EXPECT_FALSE(rows[0].pending);
  EXPECT_EQ(rows[0].size, 12.0);
  EXPECT_EQ(rows[0].responseBody->size(), 8192u + std::string("…").size());
  EXPECT_EQ(rows[1].id, "api-1");
  EXPECT_EQ(rows[2].id, "api-2");
  // The entry had status 0 and no error text, so the feed supplies this one.
  EXPECT_EQ(rows[2].error, "no response (network error, CORS or canceled)");
  // Four reports went in, but the pending one and its result share a row, so the delta has three
  // requests.
  EXPECT_EQ(delta.requests.size(), 3u);

  // A late pending report of a finished request is ignored; a load cancels older pending rows.
  capture::CaptureDrain late;
  late.pend.push_back(started);
  NetEntry open = fetch_entry("http://h/open");
  open.rid = "d-2";
  late.pend.push_back(open);
  capture::stamp_drain_sequence(*store.counter, late);
  feed::feed_drain(store, "t", late, true, {});
  capture::CaptureDrain spa;
  // A navigation inside the page keeps its document, so open requests go on and d-2 stays pending.
  // The load further down replaces the document and ends them.
  spa.navs.push_back({capture::NavKind::spa, "http://h/#x", 0, kStoresNow});
  feed::feed_drain(store, "t", spa, true, {});
  EXPECT_TRUE(feed::tab_feed_entries(store, "t", 0).first.back().pending);
  capture::CaptureDrain load;
  load.navs.push_back({capture::NavKind::load, "http://h/", 0, kStoresNow});
  feed::feed_drain(store, "t", load, true, {});
  rows = feed::tab_feed_entries(store, "t", 0).first;
  EXPECT_EQ(rows.back().id, "d-2");
  EXPECT_EQ(rows.back().error, "canceled: the page navigated away");
  // Had the late pending report been taken as a new request, d-1 would appear twice.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.id == "d-1"; }),
            1);
}

TEST(DevtoolsFeed, ConsoleLinesFoldWithinADrain) {
  auto store = new_feed();
  capture::CaptureDrain drain;
  capture::ConsoleEntry line;
  line.level = capture::ConsoleLevel::error;
  line.text = "boom";
  line.ts = kStoresNow;
  // Three equal lines in one drain become a single row whose count is 3.
  drain.con = {line, line, line};
  errors::ErrorLinks links;
  // The link's time is 10 ms after that of the line, so matching a line to its issue must allow a
  // small difference in time.
  links.console_links.push_back({kStoresNow + 10, errors::ErrorKind::console, "abcd"});
  feed::feed_drain(store, "t", drain, true, links);
  auto rows = feed::tab_feed_console(store, "t", 0).first;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].count, 3u);
  EXPECT_EQ(rows[0].issue, "abcd");
}

TEST(DevtoolsFeed, IssueRowsOnePerGroupNewestLast) {
  auto store = new_feed();
  // An unknown tab gives no rows and cursor 0, which is also the cursor that asks for everything.
  EXPECT_EQ(feed::tab_feed_issues(store, "t", 0),
            (std::pair<std::vector<feed::FeedIssue>, std::uint64_t>{}));
  errors::ErrorLinks links;
  links.request_links.push_back({"GET", "http://h/api", kStoresNow, "g-http"});
  links.console_links.push_back({kStoresNow, errors::ErrorKind::console, "g-console"});
  links.console_links.push_back({kStoresNow + 1, errors::ErrorKind::console, "g-console"});
  links.resource_links.push_back({"http://h/x.png", "g-resource"});
  // The drain is empty: issue rows are made from the links alone. Four links name three groups,
  // and g-console, linked twice, gets one row.
  feed::feed_drain(store, "t", capture::CaptureDrain{}, true, links);
  auto [issues, cursor] = feed::tab_feed_issues(store, "t", 0);
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues[0].key, "g-http");
  EXPECT_EQ(issues[1].key, "g-console");
  EXPECT_EQ(issues[2].key, "g-resource");
  EXPECT_LT(issues[0].seq, issues[1].seq);
  EXPECT_EQ(cursor, issues[2].seq);
  // Copied out because issues is assigned anew below, while this number still serves as the cursor
  // of the first round.
  const std::uint64_t first_round = issues[2].seq;

  // A group reported again moves to the newest end with a new number; 50 rows are kept.
  errors::ErrorLinks again;
  again.request_links.push_back({"GET", "http://h/api", kStoresNow + 5, "g-http"});
  feed::feed_drain(store, "t", capture::CaptureDrain{}, true, again);
  issues = feed::tab_feed_issues(store, "t", 0).first;
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_EQ(issues.back().key, "g-http");
  EXPECT_GT(issues.back().seq, first_round);
  // The cursor is exclusive: rows numbered up to first_round are left out, so the moved g-http is
  // the one row returned.
  EXPECT_EQ(feed::tab_feed_issues(store, "t", first_round).first.size(), 1u);
  errors::ErrorLinks many;
  // Sixty new groups for 50 places push out the three earlier ones and g-0 to g-9, which leaves
  // g-10 at the front.
  for (int i = 0; i < 60; ++i) many.resource_links.push_back({"u", "g-" + std::to_string(i)});
  feed::feed_drain(store, "t", capture::CaptureDrain{}, true, many);
  issues = feed::tab_feed_issues(store, "t", 0).first;
  ASSERT_EQ(issues.size(), 50u);
  EXPECT_EQ(issues.front().key, "g-10");
  EXPECT_EQ(issues.back().key, "g-59");
}

TEST(DevtoolsFeed, ResourceRowsAndWaitingTimings) {
  auto store = new_feed();
  capture::ResourceDrain drain;
  // The kind comes from initiator and address together: a link without a telling extension is a
  // stylesheet, a link to .woff2 is a font, and an unrecognised extension loaded from css is
  // other. The fetch timing gets no row; it waits for its request.
  drain.resources = {timing_entry("http://h/style?v=1", "link"),
                     timing_entry("http://h/f.woff2", "link"),
                     timing_entry("http://h/x.tiff", "css"), timing_entry("http://h/api", "fetch")};
  drain.resources[0].status = 404;
  for (auto& e : drain.resources) e.seq = capture::next_seq(*store.counter);
  feed::feed_drain_resources(store, "t", drain);
  auto rows = feed::tab_feed_entries(store, "t", 0).first;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].kind, feed::FeedKind::stylesheet);
  EXPECT_EQ(rows[0].error, "HTTP 404");
  EXPECT_EQ(rows[1].kind, feed::FeedKind::font);
  EXPECT_EQ(rows[2].kind, feed::FeedKind::other);
  capture::CaptureDrain later;
  later.net.push_back(fetch_entry("http://h/api"));
  capture::stamp_drain_sequence(*store.counter, later);
  feed::feed_drain(store, "t", later, true, {});
  // The request came in a later drain and picked up the timing that had been waiting since the
  // resource drain.
  EXPECT_TRUE(feed::tab_feed_entries(store, "t", 0).first.back().timing);
}

TEST(PageHistory, LoadsPerPage) {
  feed::PageLoadHistory history;
  model::PerfRecord record;
  record.url = "http://h/p?x=1";
  record.ts = kStoresNow;
  feed::page_history_insert(history, "a", record);
  feed::page_history_insert(history, "b", record);
  // The same tab reports the same load again in a later phase, 2 ms on. It must replace tab a's
  // record, not add a third, so the page still has two.
  record.phase = model::PerfPhase::loaded;
  record.ts = kStoresNow + 2;
  feed::page_history_insert(history, "a", record);
  ASSERT_EQ(history.pages.at("http://h/p").size(), 2u);
  EXPECT_EQ(history.pages.at("http://h/p")[0].phase, model::PerfPhase::loaded);
  // An address of this scheme is not a page with a history: the insert is ignored and the number
  // of keys stays at 1.
  record.url = "data:text/plain,x";
  feed::page_history_insert(history, "a", record);
  EXPECT_EQ(history.keys.size(), 1u);
  for (int i = 0; i < 201; ++i) {
    record.url = "http://h/" + std::to_string(i);
    feed::page_history_insert(history, "a", record);
  }
  EXPECT_EQ(history.keys.size(), 200u);
  EXPECT_FALSE(history.pages.contains("http://h/p"));
}

TEST(PageHistory, TotalTransferBytesIsTheWholePartOfTheSum) {
  model::PerfRecord record;
  record.url = "http://h/p";
  record.resources.transferBytes = 50.6;
  EXPECT_EQ(feed::page_load_entry("t", record).totalTransferBytes, 50);
  record.navigation = model::NavTiming{};
  // The parts are added before the fraction is cut: 50.6 + 100.7 = 151.3 gives 151, while cutting
  // each first would give 150.
  record.navigation->transferBytes = 100.7;
  EXPECT_EQ(feed::page_load_entry("t", record).totalTransferBytes, 151);
  // Far beyond what 64 bits hold. Converting such a double directly is undefined in C++, so the
  // result must be limited to the largest value.
  record.resources.transferBytes = 1e30;
  EXPECT_EQ(feed::page_load_entry("t", record).totalTransferBytes,
            std::numeric_limits<std::int64_t>::max());
}

// Two generated lines, separated by the semicolon in the mappings, and a source of four one-letter
// lines that is embedded so lookups can return context.
constexpr const char* kMap =
    R"({"version":3,"sources":["src/app.ts"],"mappings":"AAAA;EAEE","sourcesContent":["a\nb\nc\nd"]})";

TEST(SourceMaps, ReferencesAndInlineMaps) {
  EXPECT_EQ(sourcemaps::source_map_urls("x\n//# sourceMappingURL=app.js.map\n"), "app.js.map");
  // With several references the last one counts, and the block comment form is accepted as well as
  // the line form.
  EXPECT_EQ(sourcemaps::source_map_urls(
                "//# sourceMappingURL=early.map\nx /*# sourceMappingURL=late.map*/"),
            "late.map");
  EXPECT_FALSE(sourcemaps::source_map_urls("//# sourceMappingURL= app.map"));
  EXPECT_FALSE(sourcemaps::source_map_urls("no reference"));
  EXPECT_EQ(sourcemaps::decode_inline_source_map("data:application/json;base64," +
                                                 util::base64_encode(kMap)),
            kMap);
  EXPECT_FALSE(sourcemaps::decode_inline_source_map("data:application/json;base64,e30"));
  // Without base64 the payload is percent-decoded, a plus becomes a space and the ampersand ends
  // it. The result is not valid JSON, so this step does not parse what it decodes.
  EXPECT_EQ(sourcemaps::decode_inline_source_map("data:application/json,%7B%22a%22+1%7D&x"),
            "{\"a\" 1}");
  // Local means more than the usual names: another address in 127.x, a subdomain of localhost and
  // the IPv6 loopback qualify. A file address does not, though it names something on this machine.
  EXPECT_TRUE(sourcemaps::is_local_dev_url("http://127.0.0.5:8080/a.js"));
  EXPECT_TRUE(sourcemaps::is_local_dev_url("https://app.localhost/a.js"));
  EXPECT_TRUE(sourcemaps::is_local_dev_url("http://[::1]/"));
  EXPECT_FALSE(sourcemaps::is_local_dev_url("https://cdn.example.com/a.js"));
  EXPECT_FALSE(sourcemaps::is_local_dev_url("file:///etc/passwd"));
}

TEST(SourceMaps, LookupsAndBadMaps) {
  auto map = sourcemaps::decode_source_map(kMap);
  ASSERT_TRUE(map) << map.error().text();
  // Column 9 lies past the start of that line's segment, so the segment before it applies. The
  // answer is where the segment begins in the source, 3:3, and the extra columns are not added.
  auto at = sourcemaps::map_script_location(*map, 2, 9);
  ASSERT_TRUE(at);
  EXPECT_EQ(at->line, 3u);
  EXPECT_EQ(at->column, 3u);
  EXPECT_EQ(at->first_context_line, 2u);
  EXPECT_EQ(at->context, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_FALSE(sourcemaps::map_script_location(*map, 0, 1));
  EXPECT_EQ(sourcemaps::map_script_location(*map, 1, 0)->line, 1u);

  auto indexed = sourcemaps::decode_source_map(
      std::string(R"({"version":3,"sections":[{"offset":{"line":10,"column":0},"map":)") + kMap +
      "}]}");
  ASSERT_TRUE(indexed) << indexed.error().text();
  EXPECT_EQ(sourcemaps::map_script_location(*indexed, 12, 9)->line, 3u);
  EXPECT_FALSE(sourcemaps::map_script_location(*indexed, 5, 1));

  // In order: broken JSON, a top level that is not an object, another version, a character outside
  // the alphabet, a segment with too few fields, and a number that runs on too long.
  for (const char* bad : {"[", "[]", R"({"version":2,"mappings":""})",
                          R"({"version":3,"sources":[],"mappings":"A!AA"})",
                          R"({"version":3,"sources":[],"mappings":"AA"})",
                          R"({"version":3,"sources":[],"mappings":"gggggggggggggggA"})"})
    EXPECT_FALSE(sourcemaps::decode_source_map(bad)) << bad;
  // The segment names a source the empty list does not have. Decoding accepts this, so the lookup
  // must check the index and answer with nothing.
  auto out_of_range =
      sourcemaps::decode_source_map(R"({"version":3,"sources":[],"mappings":"AAAA"})");
  ASSERT_TRUE(out_of_range);
  EXPECT_FALSE(sourcemaps::map_script_location(*out_of_range, 1, 1));
}

TEST(SourceMaps, CacheFreshnessAndBound) {
  using Clock = sourcemaps::SourceMapCache::Clock;
  sourcemaps::SourceMapCache cache;
  const auto t0 = Clock::now();
  auto map = std::make_shared<const sourcemaps::SourceMap>();
  std::shared_ptr<const sourcemaps::SourceMap> got;
  cache.store("ok", map, t0);
  // A null map records a failed load. It is reported as failed rather than missing, so a caller
  // can tell a known failure from an address not yet tried.
  cache.store("bad", nullptr, t0);
  EXPECT_EQ(cache.find("ok", got, t0 + std::chrono::seconds(29)),
            sourcemaps::SourceMapCache::Look::loaded);
  // A loaded map is fresh for less than 30 seconds, a failure for less than 60; at exactly that
  // age both count as missing.
  EXPECT_EQ(cache.find("ok", got, t0 + std::chrono::seconds(30)),
            sourcemaps::SourceMapCache::Look::missing);
  EXPECT_EQ(cache.find("bad", got, t0 + std::chrono::seconds(59)),
            sourcemaps::SourceMapCache::Look::failed);
  EXPECT_EQ(cache.find("bad", got, t0 + std::chrono::seconds(60)),
            sourcemaps::SourceMapCache::Look::missing);
  // Each key is stored a second after the previous one, so the two earlier entries are the oldest
  // when the cache reaches its bound of 64.
  for (int i = 0; i < 64; ++i) {
    std::string key = std::to_string(i);
    key += ".js";
    cache.store(key, map, t0 + std::chrono::seconds(i + 1));
  }
  EXPECT_EQ(cache.size(), 64u);
  // Asked at t0, when its age would be zero, so missing means the entry is gone and not merely too
  // old.
  EXPECT_EQ(cache.find("ok", got, t0), sourcemaps::SourceMapCache::Look::missing);
}

}  // namespace
}  // namespace velkor
