// The gate of every saved request and the form checks of its expectations.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/value.hpp"
#include "requests/check.hpp"
#include "requests/expect.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

model::SavedRequest valid_request() {
  model::SavedRequest r;
  r.name = "n";
  r.method = "GET";
  r.url = "{{baseUrl}}/x";
  return r;
}

TEST(SavedRequestCheck, NormalisesMethodAndHeaderNames) {
  auto r = valid_request();
  r.method = " patch\t";
  r.headers = {{"Content-Type", "a"}, {"content-type ", "b"}, {"X-Trace", "t"}};
  ASSERT_TRUE(check_saved_request(r).has_value());
  EXPECT_EQ(r.method, "PATCH");
  // "Content-Type" sorts before "content-type ", so the later value wins.
  EXPECT_EQ(r.headers,
            (std::map<std::string, std::string>{{"content-type", "b"}, {"x-trace", "t"}}));
}

TEST(SavedRequestCheck, RefusesWithTheFirstFault) {
  const std::string a120(120, 'a');
  const std::string four_byte_120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "\xF0\x9F\x98\x80";
    return s;
  }();
  struct Case {
    std::function<void(model::SavedRequest&)> change;
    std::string error;  ///< empty: passes
  };
  const Case cases[] = {
      {[](auto& r) { r.version = 2, r.name = ""; },
       "unsupported request version 2 (this Velkor reads 1)"},
      {[&](auto& r) { r.name = a120; }, ""},
      {[&](auto& r) { r.name = four_byte_120; }, ""},
      {[&](auto& r) { r.name = a120 + "b"; }, "name must be 1-120 characters"},
      {[&](auto& r) { r.name = " " + std::string(119, 'a') + " "; },
       "name must be 1-120 characters"},
      {[](auto& r) { r.name = " \u3000\t"; }, "name must be 1-120 characters"},
      {[](auto& r) { r.method = "FETCH"; },
       "method \"FETCH\" is not one of GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"},
      {[](auto& r) { r.method = "g\"et"; },
       "method \"G\\\"ET\" is not one of GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"},
      {[](auto& r) { r.url = " \n"; }, "url is empty"},
      {[](auto& r) {
         r.headers = {{"a b", "1"}};
       },
       "header name \"a b\" is not valid"},
      {[](auto& r) {
         r.headers = {{"", "1"}};
       },
       "header name \"\" is not valid"},
      {[](auto& r) {
         r.headers = {{std::string(129, 'h'), "1"}};
       },
       "header name \"" + std::string(129, 'h') + "\" is not valid"},
      {[](auto& r) {
         r.headers = {{std::string(128, 'h'), "1"}};
       },
       ""},
      {[](auto& r) {
         r.headers = {{"X-A", "v\n"}};
       },
       "header x-a has a line break in its value"},
      {[](auto& r) {
         r.headers = {{"X-A", "v\rw"}};
       },
       "header x-a has a line break in its value"},
      {[](auto& r) { r.expect.status = model::StatusSpec{std::vector<model::StatusItem>{}}; },
       "expect.status list is empty"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto r = valid_request();
    cases[i].change(r);
    auto result = check_saved_request(r);
    if (cases[i].error.empty()) {
      EXPECT_TRUE(result.has_value()) << i << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << i;
      EXPECT_EQ(result.error().text(), cases[i].error) << i;
    }
  }
}

TEST(SavedRequestCheck, ForbiddenHeaders) {
  for (const char* name :
       {"te", " Host ", "COOKIE", "expect", "upgrade", "trailer", "cookie2", "connection",
        "Keep-Alive", "content-length", "transfer-encoding", "proxy-", "Proxy-Authorization"})
    EXPECT_TRUE(is_forbidden_request_header(name)) << name;
  for (const char* name : {"", "accept", "authorization", "proxy", "x-host", "cookies"})
    EXPECT_FALSE(is_forbidden_request_header(name)) << name;
}

TEST(ExpectCheck, JsonPathsOfTheDialect) {
  using Seg = JsonPathSegment;
  const std::pair<const char*, std::vector<Seg>> good[] = {
      {"$", {}},
      {"$.items[0].id", {Seg{"items"}, Seg{std::size_t{0}}, Seg{"id"}}},
      {"$['a.b']", {Seg{"a.b"}}},
      {R"($["x"])", {Seg{"x"}}},
      {"$['']", {Seg{""}}},
      {"$[007]", {Seg{std::size_t{7}}}},
      {"$.a]\"'", {Seg{"a]\"'"}}},
      {"$.zażółć", {Seg{"zażółć"}}},
  };
  for (const auto& [path, segments] : good) {
    auto parsed = parse_json_path(path);
    ASSERT_TRUE(parsed.has_value()) << path << ": " << parsed.error().text();
    EXPECT_EQ(*parsed, segments) << path;
  }
  EXPECT_EQ(parse_json_path("").error().text(), "jsonPath \"\" must start with $");
  EXPECT_EQ(parse_json_path("a.b").error().text(), "jsonPath \"a.b\" must start with $");
  for (const char* bad :
       {"$..id", "$.items[*]", "$[-1]", "$.a b", "$x", "$.", "$[]", "$[1", "$['a]", "$['a'b']",
        "$['a\\b']", "$[ 1 ]", "$[1:2]", "$[0,1]", "$[99999999999999999999999]", "$.a(b)"}) {
    auto parsed = parse_json_path(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error().text(), "jsonPath " + util::quote_name(bad) +
                                         " is not supported: use $, .key, ['key'] and [n] only (no "
                                         "wildcards, filters or ..)");
  }
}

TEST(ExpectCheck, ValidatesStatusPathsAndHeaders) {
  auto expect_from = [](const char* text) {
    return model::read_expect_from_value(json::parse(text).value()).value();
  };
  const std::pair<const char*, std::string> cases[] = {
      {"{}", ""},
      {R"({"status": 99})", "expect.status 99 is not an HTTP status"},
      {R"({"status": 600})", "expect.status 600 is not an HTTP status"},
      {R"({"status": ["2XX", "1xx", 599, 100]})", ""},
      {R"({"status": [200, "20x"]})",
       "expect.status \"20x\" is not a status class: use 2xx, 3xx, 4xx or 5xx"},
      {R"({"status": "6xx"})",
       "expect.status \"6xx\" is not a status class: use 2xx, 3xx, 4xx or 5xx"},
      {R"({"status": []})", "expect.status list is empty"},
      {R"({"jsonPath": [{"path": "$.a", "exists": true, "equals": 1, "notEquals": 2}]})", ""},
      {R"({"jsonPath": [{"path": "$.a", "equals": null}]})", ""},
      {R"({"jsonPath": [{"path": "$.a", "exists": false}]})", ""},
      {R"({"jsonPath": [{"path": "$.a", "exists": false, "equals": 1}]})",
       "jsonPath \"$.a\": exists:false cannot be combined with equals or notEquals"},
      {R"({"jsonPath": [{"path": "$.a"}]})",
       "jsonPath \"$.a\" asserts nothing: add exists, equals or notEquals"},
      {R"({"jsonPath": [{"path": "$..a", "exists": true}]})",
       "jsonPath \"$..a\" is not supported: use $, .key, ['key'] and [n] only (no wildcards, "
       "filters or ..)"},
      {R"({"headers": {"ETag": {}}})",
       "expect.headers.ETag asserts nothing: add contains or equals"},
      {R"({"status": 0, "headers": {"ETag": {}}})", "expect.status 0 is not an HTTP status"},
  };
  for (const auto& [text, error] : cases) {
    auto result = validate_expect(expect_from(text));
    if (error.empty()) {
      EXPECT_TRUE(result.has_value()) << text << ": " << result.error().text();
    } else {
      ASSERT_FALSE(result.has_value()) << text;
      EXPECT_EQ(result.error().text(), error) << text;
    }
  }
}

}  // namespace
}  // namespace velkor::requests
