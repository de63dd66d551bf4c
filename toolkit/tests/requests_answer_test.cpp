// Repeat statistics, the ok rule of a run, and the text and data a run is told back with.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "requests/exec.hpp"
#include "requests/stats.hpp"
#include "requests/vars.hpp"

namespace velkor::requests {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(RequestStats, FiguresOfFiniteTimes) {
  struct Case {
    std::vector<std::pair<double, bool>> samples;
    std::uint64_t n;
    double min, median, p95, max;
    std::uint64_t failed;
    std::optional<double> cold;
  };
  auto ramp = [](int count) {
    std::vector<std::pair<double, bool>> out;
    for (int i = 1; i <= count; ++i) out.emplace_back(i, true);
    return out;
  };
  const Case cases[] = {
      {{{120, true}}, 1, 120, 120, 120, 120, 0, std::nullopt},
      {{{100, true}, {40, true}}, 2, 40, 70, 100, 100, 0, 60},
      // The first is faster than the median of the others: no cold part.
      {{{30, true}, {50, true}, {40, true}}, 3, 30, 40, 50, 50, 0, std::nullopt},
      // A NaN time is no figure but still a failure.
      {{{10, true}, {nan, false}, {30, false}}, 2, 10, 20, 30, 30, 2, std::nullopt},
      {ramp(20), 20, 1, 10.5, 19, 20, 0, std::nullopt},
      {ramp(21), 21, 1, 11, 20, 21, 0, std::nullopt},
      {ramp(50), 50, 1, 25.5, 48, 50, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto stats = repeat_stats(c.samples);
    ASSERT_TRUE(stats) << c.n;
    EXPECT_EQ(stats->stats.n, c.n);
    EXPECT_EQ(stats->stats.min, c.min);
    EXPECT_EQ(stats->stats.median, c.median);
    EXPECT_EQ(stats->stats.p95, c.p95);
    EXPECT_EQ(stats->stats.max, c.max);
    EXPECT_EQ(stats->failed, c.failed);
    EXPECT_EQ(stats->cold_extra_ms, c.cold) << c.n;
  }
  EXPECT_FALSE(repeat_stats({}));
  EXPECT_FALSE(repeat_stats({{nan, true}, {INFINITY, true}}));
  // Two huge times must not overflow to infinity on the way to their middle.
  const double big = std::numeric_limits<double>::max();
  EXPECT_EQ(timing_stats({big, big})->median, big);
}

model::RequestRunRecord answered(std::uint16_t status,
                                 std::vector<model::ExpectResult> expects = {}) {
  model::RequestRunRecord record;
  record.request.method = "GET";
  record.request.path = "/api/items";
  record.target = "tab";
  model::ResponseRecord response;
  response.status = status;
  response.size = 1536;
  response.body = "{\"a\":1}";
  record.response = response;
  record.stats = repeat_stats({{41, request_sample_ok({}, status)}});
  record.expects = std::move(expects);
  return record;
}

TEST(RequestRunOk, OneRuleForAnswersAndStores) {
  const model::ExpectResult status_pass{"status 500", true, "got 500"};
  const model::ExpectResult body_fail{"body contains text", false, "not found in the body"};
  struct Case {
    const char* what;
    model::RequestRunRecord record;
    bool ok;
  };
  auto without_stats = [](model::RequestRunRecord r) {
    r.stats.reset();
    return r;
  };
  auto with_error = [](model::RequestRunRecord r) {
    r.error = "boom";
    return r;
  };
  auto without_response = [](model::RequestRunRecord r) {
    r.response.reset();
    return r;
  };
  const Case cases[] = {
      {"200", answered(200), true},
      {"399", answered(399), true},
      {"404 without a status expectation", answered(404), false},
      {"500 on a record without statistics", without_stats(answered(500)), false},
      {"500 that was expected", without_stats(answered(500, {status_pass})), true},
      {"a failed expectation", answered(200, {body_fail}), false},
      {"an error", with_error(answered(200)), false},
      {"no response", without_response(answered(200)), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_run_ok(c.record), c.ok) << c.what;
    EXPECT_EQ(request_run_data(c.record, std::nullopt)["ok"], c.ok) << c.what;
  }
  model::Expect expect;
  expect.status = model::StatusSpec{std::vector<model::StatusItem>{std::uint16_t{201}, "5XX"}};
  EXPECT_TRUE(request_sample_ok(expect, 201));
  EXPECT_TRUE(request_sample_ok(expect, 503));
  EXPECT_FALSE(request_sample_ok(expect, 200));
}

TEST(RequestRunAnswer, HeadlineAndRepeatLine) {
  auto record = answered(200, {{"status 200", true, "got 200"}, {"$.a exists", true, "present"}});
  EXPECT_EQ(format_run_headline(record), "GET [tab] 200 · 41 ms · 1.5 KB · expects 2/2 PASS");
  EXPECT_FALSE(repeat_text(record));
  for (auto [size, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {1023, "1023 B"}, {1024, "1.0 KB"}, {1048576, "1.0 MB"}}) {
    record.response->size = size;
    record.expects.clear();
    EXPECT_EQ(format_run_headline(record), "GET [tab] 200 · 41 ms · " + text);
  }
  record.stats = repeat_stats({{97, true}, {38, true}, {41, true}, {40, true}, {44, true}});
  EXPECT_EQ(repeat_text(record),
            "repeat 5: min 38 · median 41 · p95 97 · max 97 ms · 0 failed (first cold) · cold "
            "start ≈ +56 ms (connect + TLS, approx)");
  record.response.reset();
  EXPECT_EQ(format_run_headline(record), "GET [tab] failed");
}

TEST(RequestRunAnswer, TextFencesThePageAndCutsTheBody) {
  auto record = answered(200, {{"status 201", false, "got 200"}, {"$.a exists", true, "present"}});
  record.response->body = std::string(5000, 'b');
  record.notes = {"repeat capped at 50"};
  const std::string text = request_run_text(record, 4000);
  EXPECT_TRUE(
      text.starts_with("GET [tab] 200 · 41 ms · 1.5 KB · expects 1/2 FAIL\nnote: repeat "
                       "capped at 50\nFAIL status 201 (what was found is in the block "
                       "below)\n"))
      << text;
  EXPECT_NE(text.find("request: GET /api/items\nFAIL status 201: got 200\n" +
                      std::string(4000, 'b') + "\n… (cut)"),
            std::string::npos);
  EXPECT_NE(text.find("the request path and the response to GET"), std::string::npos);
  const std::string none = request_run_text(record, 0);
  // A run of b's longer than the fence's random marker could ever hold.
  EXPECT_EQ(none.find(std::string(40, 'b')), std::string::npos);
  EXPECT_EQ(none.find("(cut)"), std::string::npos);
}

TEST(RequestRunAnswer, DataPutsSummaryOnTheRecord) {
  auto record = answered(200);
  record.response->headers = {{"vary", "a"}, {"content-type", "x"}, {"vary", "b"}};
  record.response->body = "the token is Zx9-secret-value-42";
  redact::SecretRegistry::clear_for_tests();
  redact::SecretRegistry::add(redact::saved_requests_source, {"Zx9-secret-value-42"});
  const json::Value data = request_run_data(record, std::string("r-1"));
  redact::SecretRegistry::clear_for_tests();
  EXPECT_EQ(data["headers"], json::Value::parse(R"({"vary":"b","content-type":"x"})"));
  EXPECT_EQ(data["status"], 200);
  EXPECT_EQ(data["ms"], 41.0);
  EXPECT_EQ(data["size"], 1536);
  EXPECT_EQ(data["runId"], "r-1");
  EXPECT_FALSE(data.contains("repeat"));
  EXPECT_EQ(data["body"].get<std::string>().find("Zx9-secret"), std::string::npos);
  EXPECT_TRUE(data.contains("samples"));

  model::RequestRunRecord failed;
  failed.request.method = "GET";
  failed.target = "tab";
  failed.error = "no response";
  const json::Value bare = request_run_data(failed, std::nullopt);
  EXPECT_EQ(bare["ok"], false);
  EXPECT_TRUE(bare["status"].is_null());
  EXPECT_TRUE(bare["ms"].is_null());
  EXPECT_EQ(bare["expects"], json::Value::array());
  EXPECT_FALSE(bare.contains("runId"));
}

TEST(RequestRunVars, ReadsTheArgument) {
  struct Case {
    const char* arguments;
    std::string result;  // the vars as JSON, or the message
  };
  const Case cases[] = {
      {R"({})", "{}"},
      {R"({"vars":null})", "{}"},
      {R"({"vars":{"a":"x","n":2.5,"b":true,"i":3}})", R"({"a":"x","b":"true","i":"3","n":"2.5"})"},
      {R"({"vars":[]})", "vars must be an object of name: value"},
      {R"({"vars":{"a b":"x"}})",
       "\"a b\" is not a variable name (1-64 of letters, digits, . _ -)"},
      {R"({"vars":{"$uuid":"x"}})",
       "\"$uuid\" is not a variable name (1-64 of letters, digits, . _ -)"},
      {R"({"vars":{"a":null}})", "var a must be text, a number or true/false"},
      {R"({"vars":{"a":{}}})", "var a must be text, a number or true/false"},
  };
  for (const auto& c : cases) {
    const auto vars = parse_run_vars(json::Value::parse(c.arguments));
    EXPECT_EQ(vars ? json::Value(*vars).dump() : vars.error().text(), c.result) << c.arguments;
  }
  json::Value too_long_value = json::Value::object();
  too_long_value["vars"]["v"] = std::string(8193, 'x');
  const auto too_long = parse_run_vars(too_long_value);
  EXPECT_EQ(too_long.error().text(), "var v is longer than 8192 characters");
  json::Value many = json::Value::object();
  for (int i = 0; i < 51; ++i) many["vars"][std::to_string(i)] = "x";
  EXPECT_EQ(parse_run_vars(many).error().text(), "at most 50 vars");
}

}  // namespace
}  // namespace velkor::requests
