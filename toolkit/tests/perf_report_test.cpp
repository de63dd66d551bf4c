// The page performance answer: which load it reports, the earlier loads of the same page from
// every tab, each vital against their median, the texts and the value; and the network
// statistics text.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "perf/network_stats.hpp"
#include "perf/report.hpp"

namespace velkor::perf {
namespace {

using model::PerfRecord;
using model::Vital;
using model::VitalRating;
using model::VitalStatus;

constexpr std::int64_t kT0 = 1'700'000'000'000;  // 2023-11-14 22:13:20 UTC
const std::string kOrigin = "http://127.0.0.1:9";

// The rating is fixed at good whatever the value, so these tests show "good" as given data and
// check no thresholds.
Vital measured(double value) {
  return {VitalStatus::measured, value, VitalRating::good};
}

// Builds a finished load whose FCP and INP are left at their defaults, which print as "pending";
// so does LCP when `lcp` is empty. The document and its resources each transfer 1024 bytes, and
// the history lines add the two: 2048 bytes, shown as "2.0 kB".
PerfRecord load(std::string path, std::int64_t ts, std::uint64_t nav_id, std::uint64_t seq,
                std::optional<double> lcp, double cls) {
  PerfRecord r;
  r.url = kOrigin + path;
  r.ts = ts;
  r.updatedTs = ts + 5000;
  r.navId = nav_id;
  r.seq = seq;
  r.phase = model::PerfPhase::loaded;
  r.support = {true, true, true, true, true, true, false};
  r.navigation = model::NavTiming{};
  r.navigation->navType = "navigate";
  r.navigation->ttfbMs = 100;
  r.navigation->loadMs = 900;
  r.navigation->transferBytes = 1024;
  r.vitals.ttfb = measured(100);
  r.vitals.lcp = lcp ? measured(*lcp) : Vital{};
  r.vitals.cls = measured(cls);
  r.longTasks = model::LongTasks{};
  r.resources.transferBytes = 1024;
  r.id = "doc" + std::to_string(seq);
  return r;
}

class PerfReportTest : public ::testing::Test {
 protected:
  // Three of the four loads are one page once query and fragment are dropped: /p?a=1, /p and
  // /p?b=2#x. Tab t2 reuses navId 1, so a navId identifies a load only together with its tab. The
  // first /p load has no LCP, which gives the metrics different numbers of earlier values.
  void SetUp() override {
    t1 = {load("/p?a=1", kT0, 1, 1, std::nullopt, 0.09), load("/q", kT0 + 200, 2, 2, 300, 0),
          load("/p?b=2#x", kT0 + 2000, 3, 5, 1040, 0.05)};
    // Filed as the capture files them, one drain at a time across the two tabs.
    hub::file_perf_records(hub, "t1", {t1[0]});
    hub::file_perf_records(hub, "t2", {load("/p", kT0 + 1500, 1, 3, 1000, 0.05)});
    hub::file_perf_records(hub, "t1", {t1[1]});
    hub::file_perf_records(hub, "t1", {t1[2]});
  }

  // With neither `nav_id` nor `url` the newest of `records` is reported. The records come from the
  // caller, while the hub supplies the history, so a test can pass a tab the hub has never seen.
  Result<PerfReport> report(std::string_view tab, const std::vector<PerfRecord>& records,
                            std::optional<std::uint64_t> nav_id = {},
                            std::optional<std::string> url = {}, std::uint64_t history = 5) {
    return perf_report_json(tab, records, hub, nav_id, url, history);
  }

  // GoogleTest builds a new fixture for each test, so filed loads never carry over. The member may
  // share its name with the namespace because lookup before `::` skips variables.
  hub::CaptureHub hub;
  // Oldest first, and also filed in the hub, so the reported load has to be taken out of its own
  // history.
  std::vector<PerfRecord> t1;
};

TEST_F(PerfReportTest, NewestLoadAgainstEarlierLoadsOfItsPage) {
  auto r = report("t1", t1);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(
      r->text,
      model::perf_summary_text(t1[2]) + "\nprevious loads of " + kOrigin +
          "/p (newest first):\n"
          "- 2023-11-14 22:13:21 UTC navigate navId 1 TTFB 100 ms good \u00b7 FCP pending \u00b7 "
          "LCP 1.00 s good \u00b7 CLS 0.050 good \u00b7 INP pending \u00b7 load 900 ms \u00b7 "
          "2.0 kB\n"
          "- 2023-11-14 22:13:20 UTC navigate navId 1 TTFB 100 ms good \u00b7 FCP pending \u00b7 "
          "LCP pending \u00b7 CLS 0.090 good \u00b7 INP pending \u00b7 load 900 ms \u00b7 2.0 kB\n"
          "compared with previous loads: TTFB 100 ms vs median 100 ms of 2: same \u00b7 LCP 1.04 "
          "s vs median 1.00 s of 1: same \u00b7 CLS 0.050 vs median 0.070 of 2: better\n"
          "\n3 documents measured in this tab (navId: url, newest first): 3: " +
          kOrigin + "/p?b=2#x \u00b7 2: " + kOrigin + "/q \u00b7 1: " + kOrigin + "/p?a=1\n");
  // Pins the byte length of the whole note while the next check reads only its start, so rewording
  // the note means updating this number.
  EXPECT_EQ(r->note.size(), 358u);
  EXPECT_EQ(r->note.substr(0, 38), "Ratings use the web-vitals thresholds ");

  const json::Value& v = r->value;
  EXPECT_EQ(v["record"]["seq"], 5);
  EXPECT_EQ(v["record"]["vitals"]["lcp"],
            (json::Value{{"rating", "good"}, {"status", "measured"}, {"value", 1040.0}}));
  // Stops here if the count is wrong, because the checks below index both entries.
  ASSERT_EQ(v["history"].size(), 2u);
  EXPECT_EQ(v["history"][0]["tabId"], "t2");
  // Compares the complete key set, so a field added to or dropped from a history entry fails here.
  // An entry is a summary: it has no `updatedTs` or `support`, for instance.
  std::vector<std::string> keys;
  for (const auto& [key, value] : v["history"][1].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"loadMs", "navId", "navType", "phase", "resourceCount", "seq",
                                      "tabId", "transferBytes", "ts", "url", "vitals"}))
      << v["history"][1].dump();
  // LCP sits at index 1, straight after TTFB, because FCP was not measured and gets no comparison
  // object.
  EXPECT_EQ(v["comparison"][1], (json::Value{{"deltaPct", 4.0},
                                             {"median", 1000.0},
                                             {"metric", "LCP"},
                                             {"previousLoads", 1},
                                             {"value", 1040.0},
                                             {"verdict", "same"}}));
  // (0.05 - 0.07) / 0.07 is -28.57 %, rounded to one decimal.
  EXPECT_EQ(v["comparison"][2]["deltaPct"], -28.6);
  EXPECT_EQ(v["documents"][0], (json::Value{{"navId", 3},
                                            {"phase", "loaded"},
                                            {"seq", 5},
                                            {"ts", kT0 + 2000},
                                            {"url", kOrigin + "/p?b=2#x"}}));
  EXPECT_EQ(v["documents"].size(), 3u);
}

// Runs the selection rules over the fixture's loads, then covers a tab without records and two
// loads with the same start time.
TEST_F(PerfReportTest, ChoosingTheLoad) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> nav_id;
    std::optional<std::string> url;
    std::uint64_t history;
    std::string first_line;     // of the text
    std::size_t history_count;  // earlier loads listed
    std::size_t comparisons;
  };
  // In the first case the history is not limited to loads before the chosen one: for navId 1 of t1
  // it holds t1's later navId 3 and t2's own navId 1. That record has no LCP, so only TTFB and CLS
  // are compared. With history 1 the kept entry is the t2 load, which has TTFB, LCP and CLS, hence
  // three comparisons.
  const std::vector<Case> cases = {
      {"navId picks a load, and the load itself is left out of its history", 1, std::nullopt, 5,
       "navId 1 \u00b7 seq 1", 2, 2},
      {"navId wins over url", 2, kOrigin + "/p", 5, "navId 2 \u00b7 seq 2", 0, 0},
      {"url picks the newest load of its page, query ignored", std::nullopt, kOrigin + "/q?z#f", 5,
       "navId 2 \u00b7 seq 2", 0, 0},
      {"history 0 shows and compares nothing", std::nullopt, std::nullopt, 0,
       "navId 3 \u00b7 seq 5", 0, 0},
      {"history 1 keeps the newest earlier load", std::nullopt, std::nullopt, 1,
       "navId 3 \u00b7 seq 5", 1, 3},
      {"a page this tab never loaded", std::nullopt, kOrigin + "/none", 5,
       "(no document of this tab on that page)", 0, 0},
  };
  for (const auto& c : cases) {
    auto r = report("t1", t1, c.nav_id, c.url, c.history);
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(r->text.substr(0, c.first_line.size()), c.first_line) << c.name;
    EXPECT_EQ(r->value["history"].size(), c.history_count) << c.name;
    EXPECT_EQ(r->value["comparison"].size(), c.comparisons) << c.name;
    // Both the history heading and the comparison line contain "previous loads", so neither may
    // appear when the history is empty.
    EXPECT_EQ(r->text.find("previous loads") != std::string::npos, c.history_count > 0) << c.name;
  }

  // A tab without records still lists the page's loads from the other tabs.
  auto fresh = report("t3", {}, std::nullopt, kOrigin + "/p");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->text.substr(0, fresh->text.find('\n') + 1),
            "(no performance data for this tab yet: it is measured for every document while the "
            "tab is shared, from the first tool call on)\n");
  EXPECT_EQ(fresh->value["record"], json::Value());
  EXPECT_EQ(fresh->value["history"].size(), 3u);
  EXPECT_EQ(fresh->value["comparison"], json::Value::array());
  EXPECT_EQ(fresh->value["documents"], json::Value::array());
  EXPECT_EQ(fresh->text.find("documents measured"), std::string::npos);

  // Equal time origins: the later record of the list is the one reported.
  std::vector<PerfRecord> twins = {load("/a", kT0, 4, 8, 1, 0), load("/b", kT0, 5, 9, 1, 0)};
  // Neither twin is filed in the hub, so the reported record comes from the passed list alone.
  EXPECT_EQ(report("t4", twins)->value["record"]["navId"], 5);
  // A single document leaves out the "documents measured" line.
  EXPECT_EQ(report("t4", {twins[0]})->text.find("documents measured"), std::string::npos);
}

TEST_F(PerfReportTest, Refusals) {
  EXPECT_EQ(report("t1", t1, 9).error().text(),
            "no performance record for navId 9 in tab t1 (navIds with one: 1, 2, 3)");
  EXPECT_EQ(report("t3", {}, 0).error().text(),
            "no performance record for navId 0 in tab t3 (navIds with one: none)");
  EXPECT_EQ(report("t1", t1, 3, "data:text/plain,x").error().text(),
            "data:text/plain,x is not an http(s) page URL");
  EXPECT_EQ(report("t1", t1, std::nullopt, "file:///" + std::string(100, 'a')).error().text(),
            "file:///" + std::string(72, 'a') + "\u2026 is not an http(s) page URL");
  EXPECT_EQ(report("t1", t1, std::nullopt, "/p").error().text(), "/p is not an http(s) page URL");
}

TEST(PerfCompare, MediansToleranceAndDelta) {
  // An empty argument leaves the vital unmeasured, so that entry does not count towards the
  // metric's median or its `previousLoads`.
  auto entry_with = [](std::optional<double> lcp, std::optional<double> cls) {
    feed::PageLoadEntry e;
    if (lcp) e.vitals.lcp = measured(*lcp);
    if (cls) e.vitals.cls = measured(*cls);
    return e;
  };
  // Only LCP and CLS are measured here, so no other metric can produce a comparison.
  PerfRecord record;
  record.vitals.lcp = measured(1100);
  record.vitals.cls = measured(0.05);
  struct Case {
    std::string name;
    std::vector<feed::PageLoadEntry> earlier;
    json::Value lcp, cls;  // the comparison objects, null when none
  };
  const double huge = std::numeric_limits<double>::max();
  // Four LCP values give (1000 + 1100) / 2 = 1050, and 1100 is 4.8 % above it, within the 5 %
  // tolerance. A median of 0 allows no percentage, so the delta is null, yet the verdict still
  // follows from the absolute CLS difference. CLS 0.05 against 0.06 is "same" despite -16.7 %,
  // because its tolerance is 0.01 absolute. Adding two `huge` values before halving would overflow
  // to infinity.
  const std::vector<Case> cases = {
      {"no earlier value, no comparison", {entry_with({}, {})}, nullptr, nullptr},
      {"an even count takes the midpoint",
       {entry_with(1000, 0), entry_with(1200, 0), entry_with(900, 0), entry_with(1100, 0)},
       {{"deltaPct", 4.8},
        {"median", 1050.0},
        {"metric", "LCP"},
        {"previousLoads", 4},
        {"value", 1100.0},
        {"verdict", "same"}},
       {{"deltaPct", nullptr},
        {"median", 0.0},
        {"metric", "CLS"},
        {"previousLoads", 4},
        {"value", 0.05},
        {"verdict", "worse"}}},
      {"beyond 5 % is worse, 0.01 of CLS is the same",
       {entry_with(1000, 0.06)},
       {{"deltaPct", 10.0},
        {"median", 1000.0},
        {"metric", "LCP"},
        {"previousLoads", 1},
        {"value", 1100.0},
        {"verdict", "worse"}},
       {{"deltaPct", -16.7},
        {"median", 0.06},
        {"metric", "CLS"},
        {"previousLoads", 1},
        {"value", 0.05},
        {"verdict", "same"}}},
      {"huge medians stay finite",
       {entry_with(huge, {}), entry_with(huge, {})},
       {{"deltaPct", -100.0},
        {"median", huge},
        {"metric", "LCP"},
        {"previousLoads", 2},
        {"value", 1100.0},
        {"verdict", "better"}},
       nullptr},
  };
  for (const auto& c : cases) {
    // Both start as null, so a metric without a comparison matches the `nullptr` in its case.
    json::Value lcp, cls;
    for (const auto& cmp : perf_compare(record, c.earlier)) {
      json::Value v = {{"deltaPct", cmp.deltaPct ? json::Value(*cmp.deltaPct) : json::Value()},
                       {"median", cmp.median},
                       {"metric", cmp.metric},
                       {"previousLoads", cmp.previousLoads},
                       {"value", cmp.value},
                       {"verdict", cmp.verdict}};
      (cmp.metric == "LCP" ? lcp : cls) = v;
    }
    EXPECT_EQ(lcp, c.lcp) << c.name;
    EXPECT_EQ(cls, c.cls) << c.name;
  }
}

// Unsupported vitals are left out of the line, unlike pending ones, which are named. With all five
// unsupported and no load time, the vitals part is empty and its surrounding spaces remain, hence
// the two spaces after the navId.
TEST(PerfReportLines, EarlierLoadLine) {
  feed::PageLoadEntry e;
  e.ts = kT0;
  e.navId = 4;
  e.totalTransferBytes = 2048;
  e.vitals.ttfb.status = e.vitals.fcp.status = e.vitals.lcp.status = e.vitals.cls.status =
      e.vitals.inp.status = VitalStatus::unsupported;
  EXPECT_EQ(page_load_line(e), "2023-11-14 22:13:20 UTC navigate navId 4  \u00b7 2.0 kB");
  // From 1000 ms on, times print in seconds with two decimals; the 900 ms loads above stay in
  // milliseconds.
  e.loadMs = 1000;
  e.navType = "reload";
  e.vitals.inp = measured(40);
  EXPECT_EQ(page_load_line(e),
            "2023-11-14 22:13:20 UTC reload navId 4 INP 40 ms good \u00b7 load 1.00 s \u00b7 "
            "2.0 kB");
}

// The text is compared byte for byte, so key order, indentation and number format are all fixed.
// Keys keep the order written here instead of being sorted by name.
TEST(NetworkStatsText, PrettyInRecordOrder) {
  hub::NetworkStats stats;
  EXPECT_EQ(network_stats_json(stats),
            "{\n  \"requests\": 0,\n  \"dropped\": 0,\n  \"endpoints\": []\n}");
  stats.requests = 3;
  stats.dropped = 1;
  stats.endpoints.push_back({"GET http://h/api/:id", 2, 1, 12, 120.5, 120.5, 0});
  // JSON has no NaN, so a missing median has to come out as null. The large byte total checks that
  // a whole double may print with an exponent, as 5e16, while 0 prints as 0.0.
  stats.endpoints.push_back({"img http://h/a.png", 1, 0, std::nan(""), 1, 1, 5e16});
  const std::string text = network_stats_json(stats);
  EXPECT_EQ(text, R"({
  "requests": 3,
  "dropped": 1,
  "endpoints": [
    {
      "endpoint": "GET http://h/api/:id",
      "count": 2,
      "errors": 1,
      "p50Ms": 12.0,
      "p95Ms": 120.5,
      "maxMs": 120.5,
      "totalBytes": 0.0
    },
    {
      "endpoint": "img http://h/a.png",
      "count": 1,
      "errors": 0,
      "p50Ms": null,
      "p95Ms": 1.0,
      "maxMs": 1.0,
      "totalBytes": 5e16
    }
  ]
})");
  // Parsing throws on malformed input, so this confirms that the null and the exponent form are
  // valid JSON.
  json::Value parsed;
  EXPECT_NO_THROW(parsed = json::Value::parse(text));
}

}  // namespace
}  // namespace velkor::perf
