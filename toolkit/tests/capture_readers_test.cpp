// Reading drained page data: request, console and navigation entries, the drain itself with its
// caps and counters, and the numbering of a drain's records.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "capture/drain.hpp"
#include "capture/records.hpp"
#include "capture/resource_drain.hpp"
#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "runs/report_masking.hpp"

namespace velkor::capture {
namespace {

constexpr std::int64_t kNow = 1'700'000'000'000;

json::Value request(json::Value extra) {
  json::Value entry = {{"kind", "fetch"}, {"url", "http://127.0.0.1/a"}, {"ts", kNow - 10}};
  entry.update(extra);
  return entry;
}

TEST(CaptureReaders, RequestEntries) {
  EXPECT_FALSE(parse_net(request({{"kind", "XHR"}}), kNow));
  EXPECT_FALSE(parse_net(request({{"kind", "resource"}}), kNow));
  EXPECT_FALSE(parse_net(json::Value{{"kind", "fetch"}}, kNow));
  EXPECT_FALSE(parse_net(json::Value::array(), kNow));

  struct Case {
    json::Value method;
    std::string expected;
  };
  for (const Case& c : {Case{"post", "POST"}, Case{"PO ST", "GET"}, Case{"", "GET"}, Case{5, "GET"},
                        Case{"ABCDEFGHIJKLMNOPQ", "GET"}})
    EXPECT_EQ(parse_net(request({{"method", c.method}}), kNow)->method, c.expected) << c.method;

  EXPECT_EQ(parse_net(request({{"status", 1200}}), kNow)->status, 999);
  EXPECT_EQ(parse_net(request({{"status", -5}}), kNow)->status, 0);
  EXPECT_EQ(parse_net(request({{"status", "200"}}), kNow)->status, 0);
  EXPECT_EQ(parse_net(request({{"duration", 5'000'000}}), kNow)->durationMs, 3'600'000.0);

  const std::int64_t day = 86'400'000;
  EXPECT_EQ(parse_net(request({{"ts", kNow - 31 * day}}), kNow)->ts, kNow);
  EXPECT_EQ(parse_net(request({{"ts", kNow + 61'000}}), kNow)->ts, kNow);
  EXPECT_EQ(parse_net(request({{"ts", kNow - 29 * day}}), kNow)->ts, kNow - 29 * day);

  EXPECT_FALSE(parse_net(request({{"rid", "a.b"}}), kNow)->rid);
  EXPECT_EQ(parse_net(request({{"rid", "doc-12_x"}}), kNow)->rid, "doc-12_x");
  EXPECT_FALSE(parse_net(request({{"statusText", ""}}), kNow)->statusText);
  EXPECT_EQ(parse_net(request({{"error", ""}}), kNow)->error, "");
  auto notes = parse_net(request({{"responseBodyNote", ""}, {"requestBodyNote", "x"}}), kNow);
  EXPECT_EQ(notes->bodyNote, "");
  EXPECT_EQ(parse_net(request({{"requestBodyNote", "too big"}}), kNow)->bodyNote,
            "request body: too big");

  auto cut = parse_net(
      request({{"responseBody", std::string(70000, 'a')}, {"responseBodyTruncated", false}}), kNow);
  EXPECT_TRUE(cut->bodyTruncated);
  EXPECT_EQ(cut->responseBody->size(), 65536u);

  auto redacted = parse_net(
      request(
          {{"url", "http://u:p@h/x?token=abc&q=1"},
           {"requestHeaders", json::Value::array({json::Value::array({"Authorization", "Bearer x"}),
                                                  json::Value::array({"x-a", 5})})},
           {"requestBody", R"({"password":"hunter2","n":1})"},
           {"at", "    at go (http://127.0.0.1:8080/app.js:10:5)"}}),
      kNow);
  EXPECT_EQ(redacted->url, "http://h/x?token=%5Bredacted%5D&q=1");
  ASSERT_EQ(redacted->requestHeaders.size(), 2u);
  EXPECT_EQ(redacted->requestHeaders[0].second, "[redacted]");
  EXPECT_EQ(redacted->requestHeaders[1].second, "");
  EXPECT_EQ(redacted->requestBody, R"({"n":1,"password":"[redacted]"})");
  EXPECT_EQ(redacted->at, "http://127.0.0.1:8080/app.js:10:5");
}

TEST(CaptureReaders, RequestJsonKeepsPresentFieldsOnly) {
  NetEntry entry;
  entry.url = "http://h/";
  entry.durationMs = 1500;
  const std::string text = net_entry_to_json(entry)->dump();
  EXPECT_EQ(text,
            R"({"durationMs":1500.0,"kind":"fetch","seq":0,"status":0,"ts":0,"url":"http://h/"})");
  entry.bodyTruncated = true;
  entry.timing = ResourceTiming{};
  const json::Value full = *net_entry_to_json(entry);
  EXPECT_TRUE(full["bodyTruncated"].get<bool>());
  EXPECT_FALSE(full["timing"]["detailed"].get<bool>());
}

TEST(CaptureReaders, ConsoleAndNavigationEntries) {
  const json::Value lines = json::Value::array({
      json::Value{{"level", "Error"}, {"text", "x"}},
      json::Value{{"text", "no level"}},
      json::Value{{"level", "error"}, {"line", 0}, {"kind", "rejection"}},
      json::Value{{"level", "warn"},
                  {"text", "a\nb password=hunter2"},
                  {"kind", "uncaught"},
                  {"line", 12.7},
                  {"column", 3},
                  {"source", "http://h/app.js?key=AKIAABCDEFGHIJKLMNOP"},
                  {"at", "at f (http://h/app.js:10:5)"}},
  });
  auto parsed = parse_console_entries(lines, 1000, kNow);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_FALSE(parsed[0].line);
  EXPECT_FALSE(parsed[0].kind);
  EXPECT_EQ(parsed[0].text, "");
  EXPECT_EQ(parsed[1].text, "a\nb password=[redacted]");
  EXPECT_EQ(parsed[1].kind, "uncaught");
  EXPECT_EQ(parsed[1].line, 12u);
  EXPECT_EQ(parsed[1].source, "http://h/app.js?key=%5Bredacted%5D");
  ASSERT_TRUE(parsed[1].at);
  EXPECT_EQ(parsed[1].at->line, 10u);
  EXPECT_EQ(parsed[1].at->col, 5u);
  EXPECT_EQ(parse_console_entries(lines, 2, kNow).size(), 0u);

  const json::Value navs =
      json::Value::array({json::Value{{"kind", "Load"}, {"url", "http://h/"}},
                          json::Value{{"kind", "load"}, {"url", 5}},
                          json::Value{{"kind", "spa"}, {"url", "http://h/#x"}, {"ts", kNow}}});
  auto marks = parse_nav_marks(navs, 64, kNow);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].kind, NavKind::spa);
  EXPECT_FALSE(parse_stack_frame(json::Value{{"at", "no location here"}}));
}

TEST(CaptureReaders, DrainShapesCapsAndCounters) {
  EXPECT_EQ(parse_drain(std::string(kMaxDrainBytes + 1, ' '), kNow).error().text(),
            "drain too large (16777217 bytes)");
  std::string exact = "null";
  exact.resize(kMaxDrainBytes, ' ');
  EXPECT_TRUE(parse_drain(exact, kNow));
  EXPECT_TRUE(parse_drain("{", kNow).error().text().starts_with("drain is not valid JSON: "));
  for (const char* empty : {"null", "[1,2]", "5"}) {
    auto drain = parse_drain(empty, kNow);
    ASSERT_TRUE(drain);
    EXPECT_TRUE(drain->net.empty() && drain->con.empty() && drain->droppedNet == 0);
  }
  auto counters = parse_drain(
      R"({"droppedNet":-5,"droppedCon":2e12,"droppedErr":3.9,"inflight":50000,"lastActivityMsAgo":"7"})",
      kNow);
  EXPECT_EQ(counters->droppedNet, 0u);
  EXPECT_EQ(counters->droppedCon, 1'000'000'000u);
  EXPECT_EQ(counters->droppedErr, 3u);
  EXPECT_EQ(counters->inflight, 10'000u);
  EXPECT_EQ(counters->lastActivityMsAgo, 0u);

  json::Value many = json::Value::array();
  for (int i = 0; i < 1500; ++i)
    many.push_back(i < 10 ? json::Value{{"kind", "nope"}} : request(json::Value::object()));
  json::Value drain_value = {{"net", many}};
  auto capped = parse_drain(drain_value.dump(), kNow);
  EXPECT_EQ(capped->net.size(), 990u);
}

TEST(CaptureReaders, NumberingFollowsTimeThenKind) {
  SequenceCounter counter{0};
  json::Value value = {
      {"navs",
       json::Value::array({json::Value{{"kind", "load"}, {"url", "u30"}, {"ts", kNow - 30}},
                           json::Value{{"kind", "spa"}, {"url", "u10"}, {"ts", kNow - 100}},
                           json::Value{{"kind", "spa"}, {"url", "u20"}, {"ts", kNow - 50}}})},
      {"net", json::Value::array({request(json::Value::object())})},
      {"pend", json::Value::array({request(json::Value::object())})},
      {"con", json::Value::array({json::Value{{"level", "log"}, {"text", "x"}}})}};
  auto drain = parse_drain(value.dump(), kNow);
  stamp_drain_sequence(counter, *drain);
  EXPECT_EQ(drain->navs[0].url, "u10");
  EXPECT_EQ(drain->navs[0].seq, 1u);
  EXPECT_EQ(drain->navs[2].seq, 3u);
  EXPECT_EQ(drain->pend[0].seq, 4u);
  EXPECT_EQ(drain->net[0].seq, 5u);
  EXPECT_EQ(drain->con[0].seq, 6u);
}

TEST(CaptureReaders, ResourceDrainAndPerformanceSnapshot) {
  json::Value answer = {
      {"resources", json::Value::array({json::Value{{"initiatorType", "img"}},
                                        json::Value{{"url", "http://h/a.png"},
                                                    {"detailedTiming", false},
                                                    {"dns", 5},
                                                    {"transferSize", 5e12},
                                                    {"responseStatus", 1200},
                                                    {"initiatorType", "img"}}})},
      {"agentRequests",
       json::Value::array(
           {request({{"rid", "x-1"}, {"action", {{"kind", "click"}, {"ts", kNow - 20}}}})})},
      {"dropped", 3},
      {"droppedAgentRequests", 2},
      {"perf", nullptr}};
  auto drain = parse_resource_drain(answer, kNow);
  EXPECT_EQ(drain.dropped, 5u);
  ASSERT_EQ(drain.resources.size(), 1u);
  EXPECT_EQ(drain.resources[0].timing->dns, 0);
  EXPECT_EQ(drain.resources[0].timing->transferSize, 1e12);
  EXPECT_EQ(drain.resources[0].status, 999);
  ASSERT_EQ(drain.agentRequests.size(), 1u);
  EXPECT_EQ(drain.agentRequests[0].initiator, "agent");
  EXPECT_FALSE(drain.agentRequests[0].rid);
  EXPECT_FALSE(drain.agentRequests[0].action);
  EXPECT_FALSE(drain.perf);

  json::Value snapshot = {
      {"doc", "abc123"},
      {"types", json::Value::array({"event", "largest-contentful-paint", "navigation"})},
      {"cls", 0.05},
      {"inp", 250},
      {"interactions", 3},
      {"lcp", 4001},
      {"nav", {{"ttfb", 800}, {"redirect", 0}, {"dns", 0}, {"type", "Reload"}}},
      {"res",
       {{"b", {{"count", 2}, {"transfer", 10}}},
        {"a", {{"count", 5}, {"transfer", 10}}},
        {"c", {{"count", 1}, {"transfer", 99}}}}}};
  auto record = parse_perf_snapshot(&snapshot, kNow);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->vitals.cls.status, model::VitalStatus::unsupported);
  EXPECT_EQ(record->vitals.inp.rating, model::VitalRating::needs_improvement);
  EXPECT_EQ(record->vitals.lcp.rating, model::VitalRating::poor);
  EXPECT_EQ(record->vitals.ttfb.rating, model::VitalRating::good);
  EXPECT_EQ(record->vitals.fcp.status, model::VitalStatus::unsupported);
  EXPECT_FALSE(record->navigation->redirectMs);
  EXPECT_EQ(record->navigation->dnsMs, 0.0);
  EXPECT_EQ(record->navigation->navType, "navigate");
  ASSERT_EQ(record->resources.byType.size(), 3u);
  EXPECT_EQ(record->resources.byType[0].initiatorType, "c");
  EXPECT_EQ(record->resources.byType[1].initiatorType, "a");
  EXPECT_EQ(record->resources.count, 8u);
  json::Value dashed = {{"doc", "ab-c"}};
  EXPECT_FALSE(parse_perf_snapshot(&dashed, kNow));
  EXPECT_EQ(lcp_element_text("img http://h/a.png?token=x"),
            "img http://h/a.png?token=%5Bredacted%5D");
}

// What a hostile page may put in its snapshot. Each value is bounded where the record is made,
// "not measured" never turns into 0, and the record survives the report's write, mask and read.
TEST(CaptureReaders, HostileSnapshotsAreBounded) {
  const json::Value all_types = json::Value::array(
      {"navigation", "paint", "largest-contentful-paint", "layout-shift", "event", "longtask"});
  auto snapshot = [&](json::Value extra) {
    json::Value s = {{"doc", "d0c"}, {"types", all_types}, {"timeOrigin", kNow - 1000}};
    s.update(extra);
    return s;
  };
  json::Value many_types = json::Value::object();
  for (int i = 0; i < 40; ++i)
    many_types[fmt::format("t{}", 100 + i)] = {{"count", 1}, {"transfer", 1}};
  const double huge = 1.7e308;
  struct Case {
    std::string name;
    json::Value snapshot;
    std::function<void(const model::PerfRecord&)> check;
  };
  const std::vector<Case> cases = {
      {"negative and huge times",
       snapshot({{"fp", -1},
                 {"fcp", huge},
                 {"lcp", 0},
                 {"cls", -0.5},
                 {"inp", huge},
                 {"interactions", huge},
                 {"nav",
                  {{"ttfb", -3},
                   {"load", huge},
                   {"redirect", 0.04},
                   {"transfer", -1},
                   {"decoded", huge},
                   {"type", 7},
                   {"protocol", "h2; x"}}},
                 {"longTasks", {{"count", -4}, {"total", "x"}, {"max", huge}, {"blocking", -1}}},
                 {"mem", {{"used", huge}, {"total", -1}, {"limit", "1"}}}}),
       [](const model::PerfRecord& r) {
         EXPECT_FALSE(r.fpMs);
         EXPECT_EQ(r.vitals.fcp.value, 3'600'000.0);
         EXPECT_EQ(r.vitals.fcp.rating, model::VitalRating::poor);
         EXPECT_EQ(r.vitals.lcp.status, model::VitalStatus::pending);
         EXPECT_EQ(r.vitals.cls.status, model::VitalStatus::pending);
         EXPECT_EQ(r.vitals.ttfb.status, model::VitalStatus::pending);
         EXPECT_EQ(r.vitals.inp.value, 3'600'000.0);
         EXPECT_EQ(r.interactions, 10'000'000u);
         ASSERT_TRUE(r.navigation);
         EXPECT_EQ(r.navigation->navType, "navigate");
         EXPECT_FALSE(r.navigation->redirectMs);
         EXPECT_EQ(r.navigation->loadMs, 3'600'000.0);
         EXPECT_EQ(r.navigation->transferBytes, 0.0);
         EXPECT_EQ(r.navigation->decodedBytes, 1e12);
         EXPECT_FALSE(r.navigation->protocol);
         EXPECT_EQ(r.longTasks, (model::LongTasks{0, 0, 3'600'000, 0}));
         EXPECT_EQ(r.memory, (model::Memory{1e12, 0, 0}));
       }},
      {"figures of the wrong kind",
       snapshot({{"fp", "12"},
                 {"fcp", true},
                 {"cls", huge},
                 {"lcp", 2500.04},
                 {"lcpEl", std::string(5000, 'x') + " http://h/i.png?token=abc"},
                 {"url", "http://h/p?password=hunter2"},
                 {"nav", "soon"},
                 {"longTasks", nullptr},
                 {"mem", 5},
                 {"res", {{"script", "3"}, {"", {{"count", 1}}}, {"img", {{"count", 2.9}}}}}}),
       [](const model::PerfRecord& r) {
         EXPECT_FALSE(r.fpMs);
         EXPECT_EQ(r.vitals.fcp.status, model::VitalStatus::pending);
         EXPECT_EQ(r.vitals.cls.value, 100.0);
         EXPECT_EQ(r.vitals.lcp.value, 2500.0);
         EXPECT_EQ(r.vitals.lcp.rating, model::VitalRating::good);
         ASSERT_TRUE(r.lcpElement);
         EXPECT_LE(r.lcpElement->size(), 2100u * 3);
         EXPECT_EQ(r.url.find("hunter2"), std::string::npos);
         EXPECT_FALSE(r.navigation);
         EXPECT_FALSE(r.longTasks);
         EXPECT_FALSE(r.memory);
         EXPECT_FALSE(r.support.memory);
         ASSERT_EQ(r.resources.byType.size(), 1u);
         EXPECT_EQ(r.resources.byType[0].count, 2u);
         EXPECT_EQ(r.resources.count, 2u);
       }},
      {"an engine that lists nothing",
       json::Value{{"doc", "d0c"},
                   {"fp", 10},
                   {"fcp", 10},
                   {"lcp", 10},
                   {"cls", 0},
                   {"inp", 10},
                   {"interactions", 1},
                   {"longTasks", {{"count", 1}}},
                   {"types", "all"}},
       [](const model::PerfRecord& r) {
         EXPECT_FALSE(r.fpMs);
         for (const auto* v :
              {&r.vitals.ttfb, &r.vitals.fcp, &r.vitals.lcp, &r.vitals.cls, &r.vitals.inp})
           EXPECT_EQ(v->status, model::VitalStatus::unsupported);
         EXPECT_FALSE(r.longTasks);
         EXPECT_EQ(r.ts, kNow);
       }},
      {"the page's 30 types and other are all kept",
       snapshot({{"res", many_types}, {"timeOrigin", kNow + 120'000}}),
       [](const model::PerfRecord& r) {
         EXPECT_EQ(r.resources.byType.size(), 31u);
         EXPECT_EQ(r.ts, kNow);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = parse_perf_snapshot(&c.snapshot, kNow);
    ASSERT_TRUE(record);
    c.check(*record);
    model::Report report;
    report.performance = {*record};
    const model::Report masked = runs::mask_report_secrets(report, {"abc", "hunter2"});
    for (auto style : {velkor::json::Style::compact, velkor::json::Style::pretty}) {
      const std::string text = velkor::json::to_text(masked, style);
      auto back = velkor::json::from_text<model::Report>(text);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(back->performance, masked.performance);
      EXPECT_EQ(velkor::json::to_text(*back, style), text);
    }
    auto from_value = velkor::json::from_value<model::Report>(velkor::json::to_value(masked));
    ASSERT_TRUE(from_value) << from_value.error().text();
    EXPECT_EQ(from_value->performance, masked.performance);
  }
}

}  // namespace
}  // namespace velkor::capture
