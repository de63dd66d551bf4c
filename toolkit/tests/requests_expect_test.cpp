// Judging a response against a saved request's expectations: the rows, their wording, and the
// JSON equality and path rules behind them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "json/value.hpp"
#include "requests/expect.hpp"

namespace velkor::requests {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

std::vector<model::ExpectResult> judge(const model::Expect& expect, std::string_view body,
                                       const Headers& headers = {}, std::uint16_t status = 200,
                                       double ms = 10) {
  return evaluate_expectations(expect, ResponseView{headers, body, ms, status});
}

model::JsonPathCheck path_check(std::string path, std::optional<bool> exists,
                                std::optional<std::string> equals = std::nullopt,
                                std::optional<std::string> not_equals = std::nullopt) {
  model::JsonPathCheck c;
  c.path = std::move(path);
  c.exists = exists;
  if (equals) c.equals = json::Value::parse(*equals);
  if (not_equals) c.notEquals = json::Value::parse(*not_equals);
  return c;
}

TEST(ExpectEvaluation, StatusTimeAndBody) {
  model::Expect e;
  e.status = model::StatusSpec{std::vector<model::StatusItem>{std::uint16_t{200}, "2XX"}};
  e.maxMs = 300;
  e.contains = "ok";
  auto rows = judge(e, "all ok", {}, 201, 300);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].check, "status 200 or 2xx");
  EXPECT_TRUE(rows[0].pass);
  EXPECT_EQ(rows[0].detail, "got 201");
  EXPECT_EQ(rows[1].check, "time <= 300 ms");
  EXPECT_TRUE(rows[1].pass);
  EXPECT_EQ(rows[2].detail, "found");
  rows = judge(e, "nope", {}, 404, 300.4);
  EXPECT_FALSE(rows[0].pass);
  EXPECT_FALSE(rows[1].pass);
  EXPECT_EQ(rows[1].detail, "got 300 ms");
  EXPECT_EQ(rows[2].detail, "not found in the body");
  EXPECT_FALSE(judge(e, "ok", {}, 200, std::numeric_limits<double>::quiet_NaN())[1].pass);
  EXPECT_TRUE(judge(model::Expect{}, "").empty());
}

TEST(ExpectEvaluation, JsonPaths) {
  const std::string body =
      R"({"count":1.0,"tags":["b","a"],"obj":{"y":2,"x":1},"n":null,"token":"short",)"
      R"("state":"ok","long":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","big":18446744073709551615})";
  struct Case {
    model::JsonPathCheck check;
    std::vector<std::tuple<std::string, bool, std::string>> rows;
  };
  const Case cases[] = {
      {path_check("$", true), {{"$ exists", true, "present"}}},
      {path_check("$.count", std::nullopt, "1"), {{"$.count equals 1", true, "got 1.0"}}},
      {path_check("$.tags", std::nullopt, R"(["a","b"])"),
       {{"$.tags equals [\"a\",\"b\"]", false, "got an array of 2"}}},
      {path_check("$.obj", std::nullopt, R"({"x":1,"y":2.0})"),
       {{"$.obj equals {\"x\":1,\"y\":2.0}", true, "got an object with 2 keys"}}},
      {path_check("$.n", true, "null"),
       {{"$.n exists", true, "present"}, {"$.n equals null", true, "got null"}}},
      {path_check("$.missing", std::nullopt, std::nullopt, "1"),
       {{"$.missing not equals 1", true, "missing"}}},
      {path_check("$.missing", std::nullopt, "1"), {{"$.missing equals 1", false, "missing"}}},
      {path_check("$.error", false), {{"$.error does not exist", true, "missing"}}},
      {path_check("$.token", std::nullopt, R"("x")"),
       {{"$.token equals \"x\"", false, "got a string of 5 characters"}}},
      {path_check("$['state']", std::nullopt, R"("ok")"),
       {{"$['state'] equals \"ok\"", true, "got \"ok\""}}},
      {path_check("$.long", std::nullopt, R"("x")"),
       {{"$.long equals \"x\"", false, "got a string of 45 characters"}}},
      {path_check("$.tags[1]", std::nullopt, R"("a")"),
       {{"$.tags[1] equals \"a\"", true, "got \"a\""}}},
      {path_check("$.tags[2]", true), {{"$.tags[2] exists", false, "missing"}}},
      {path_check("$.big", std::nullopt, "18446744073709551615"),
       {{"$.big equals 18446744073709551615", true, "got 18446744073709551615"}}},
      {path_check("$..id", true, "1"),
       {{"$..id exists", false,
         "jsonPath \"$..id\" is not supported: use $, .key, ['key'] and [n] only (no wildcards, "
         "filters or ..)"},
        {"$..id equals", false,
         "jsonPath \"$..id\" is not supported: use $, .key, ['key'] and [n] only (no wildcards, "
         "filters or ..)"}}},
  };
  for (const auto& c : cases) {
    model::Expect e;
    e.jsonPath = {c.check};
    const auto rows = judge(e, body);
    ASSERT_EQ(rows.size(), c.rows.size()) << c.check.path;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].check, std::get<0>(c.rows[i]));
      EXPECT_EQ(rows[i].pass, std::get<1>(c.rows[i])) << rows[i].check;
      EXPECT_EQ(rows[i].detail, std::get<2>(c.rows[i])) << rows[i].check;
    }
  }
  model::Expect not_json;
  not_json.jsonPath = {path_check("$.a", false), path_check("$.b", true, "1")};
  const auto rows = judge(not_json, "<html>");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].check, "$.a exists");
  for (const auto& row : rows) {
    EXPECT_FALSE(row.pass);
    EXPECT_EQ(row.detail, "the body is not JSON");
  }
  // A body is JSON here exactly when the program's reader reads it: 127 levels are, the 128th
  // is not, and one nested 100000 deep is judged without being built.
  const auto nested = [](int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" +
           std::string(static_cast<std::size_t>(depth), ']');
  };
  for (const auto& [depth, json_body] :
       std::vector<std::pair<int, bool>>{{127, true}, {128, false}, {100000, false}}) {
    model::Expect deep;
    deep.jsonPath = {path_check("$[0]", true)};
    const auto judged = judge(deep, nested(depth));
    ASSERT_EQ(judged.size(), 1u) << depth;
    EXPECT_EQ(judged[0].pass, json_body) << depth;
    EXPECT_EQ(judged[0].detail == "the body is not JSON", !json_body) << depth;
  }
  model::Expect long_value;
  const std::string z70(70, 'z');
  const std::string z59(59, 'z');
  long_value.jsonPath = {path_check("$.a", std::nullopt, json::Value(z70).dump())};
  EXPECT_EQ(judge(long_value, "{}")[0].check, fmt::format("$.a equals \"{}…", z59));
}

TEST(ExpectEvaluation, NumberKinds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    json::Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {json::Value(1u), json::Value(1.0), true},
      {json::Value(-1), json::Value(-1.0), true},
      {json::Value(0.0), json::Value(-0.0), true},
      {json::Value(std::uint64_t{9007199254740993u}), json::Value(std::uint64_t{9007199254740992u}),
       true},
      {json::Value(1u), json::Value(2u), false},
      {json::Value(nan), json::Value(nan), true},
      {json::Value(nan), json::Value(1.0), false},
      {json::Value(1u), json::Value("1"), false},
      {json::Value(nullptr), json::Value(nullptr), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
  }
}

TEST(ExpectEvaluation, Headers) {
  model::Expect e;
  e.headers["Content-Type"] = model::HeaderCheck{"JSON", std::nullopt};
  e.headers["X-Trace"] = model::HeaderCheck{std::nullopt, "T-1"};
  e.headers["X-Missing"] = model::HeaderCheck{"a", std::nullopt};
  const Headers headers = {
      {"content-type", "application/json; charset=utf-8"}, {"x-trace", "t-1"}, {"X-Trace", "T-1"}};
  const auto rows = judge(e, "", headers);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].check, "header Content-Type contains \"JSON\"");
  EXPECT_TRUE(rows[0].pass);
  EXPECT_EQ(rows[0].detail, "header present");
  EXPECT_EQ(rows[1].check, "header X-Missing contains \"a\"");
  EXPECT_EQ(rows[1].detail, "header missing");
  EXPECT_EQ(rows[2].check, "header X-Trace equals \"T-1\"");
  // Only the first header of that name counts, and equals is exact.
  EXPECT_FALSE(rows[2].pass);
}

TEST(ExpectSummary, OneLinePerRequest) {
  model::Expect full;
  full.status = model::StatusSpec{std::vector<model::StatusItem>{std::uint16_t{200}, "2XX"}};
  full.maxMs = 500;
  full.contains = "ok";
  full.jsonPath = {path_check("$.a", true), path_check("$.b", std::nullopt, "1")};
  full.headers["x-b"].equals = "1";
  full.headers["x-a"].contains = "y";
  model::Expect paths_only;
  paths_only.jsonPath = {path_check("$.a", true), path_check("$.b", true)};
  paths_only.status = model::StatusSpec{model::StatusItem{std::uint16_t{204}}};
  const struct {
    model::Expect expect;
    std::string summary;
  } cases[] = {
      {{}, ""},
      {full, "200|2xx,<500ms,contains,jsonPath×2,headers×2"},
      {paths_only, "204,jsonPath×2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expect_summary(c.expect), c.summary);
    model::SavedRequest request;
    request.method = "GET";
    request.url = "{{baseUrl}}/api/items?q=1";
    request.expect = c.expect;
    EXPECT_EQ(request_summary_line("orders/list", request),
              c.summary.empty() ? "orders/list GET {{baseUrl}}/api/items?q=1"
                                : "orders/list GET {{baseUrl}}/api/items?q=1 expect=" + c.summary);
  }
}

}  // namespace
}  // namespace velkor::requests
