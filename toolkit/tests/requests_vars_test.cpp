// {{variable}} templates of saved requests: substitution, masking and finding references.
#include <gtest/gtest.h>

#include "json/value.hpp"
#include "requests/vars.hpp"

namespace velkor::requests {
namespace {

TEST(RequestVars, SubstitutesWellFormedReferencesOnly) {
  const std::map<std::string, std::string> values = {
      {"x", "X"}, {"token", "T"}, {"ref", "{{x}}"}, {"$" + std::string(64, 'a'), "long"}};
  const std::pair<std::string, std::string> cases[] = {
      {"a {{x}} b", "a X b"},
      {"{{ token }}", "T"},
      {"{{\u3000token\t}}", "T"},
      {"{{ unknown }}", "{{ unknown }}"},
      {"{{}}", "{{}}"},
      {"{{a b}}", "{{a b}}"},
      {"{{zażółć}}", "{{zażółć}}"},
      {"{{x}", "{{x}"},
      {"{{x}}}", "X}"},
      {"{{{{x}}}}", "{{X}}"},
      {"{{$" + std::string(64, 'a') + "}}", "long"},
      {"{{$" + std::string(65, 'a') + "}}", "{{$" + std::string(65, 'a') + "}}"},
      {"{{ref}}", "{{x}}"},
      {"", ""},
  };
  for (const auto& [text, rendered] : cases) EXPECT_EQ(render_vars(values, text), rendered) << text;
}

TEST(RequestVars, MasksSecretValues) {
  ResolvedVars vars{{{"token", "abc"}, {"user", "u"}}, {"token"}};
  EXPECT_EQ(render_vars_masked(vars, "Bearer {{token}} for {{user}} {{other}}"),
            "Bearer \u2022\u2022\u2022\u2022\u2022\u2022 for u {{other}}");
  EXPECT_EQ(render_vars(vars.values, "Bearer {{token}} {{other}}"), "Bearer abc {{other}}");
}

TEST(RequestVars, TellsPlaceholdersFromLiterals) {
  for (const char* text : {"{{apiToken}}", " {{a}}{{b}} ", "{{user}} {{pass}}"})
    EXPECT_TRUE(only_var_references(text)) << text;
  for (const char* text : {"", "  ", "{{a b}}", "Bearer {{token}}", "{{a}}x", "{{a}"})
    EXPECT_FALSE(only_var_references(text)) << text;
  EXPECT_TRUE(references_matching_var("{{a}} {{b}}", [](std::string_view n) { return n == "b"; }));
  EXPECT_FALSE(references_matching_var("{{a}} {b}", [](std::string_view n) { return n == "b"; }));
}

TEST(RequestVars, FindsEveryReferenceOfARequest) {
  model::SavedRequest r;
  r.url = "{{baseUrl}}/u/{{id}}";
  r.query = {{"q", "{{q}}"}, {"{{qn}}", "x"}};
  r.headers = {{"{{h}}", "v"}, {"authorization", "Bearer {{token}}"}};
  r.body = model::JsonBody{
      json::parse(R"({"{{k}}": [1, {"deep": ["{{deep}}"]}], "s": "{{s}}"})").value()};
  r.expect = model::read_expect_from_value(
                 json::parse(R"({"contains": "{{c}}", "jsonPath": [{"path": "$.{{p}}",
                   "equals": {"a": "{{eq}}"}, "notEquals": "{{ne}}"}],
                   "headers": {"{{hn}}": {"contains": "{{hc}}", "equals": "{{he}}"}}})")
                     .value())
                 .value();
  EXPECT_EQ(referenced_request_vars(r),
            (std::set<std::string>{"baseUrl", "c", "deep", "eq", "hc", "he", "id", "ne", "q", "s",
                                   "token"}));
  r.body = model::FormBody{{{"{{f}}", "{{fv}}"}}};
  EXPECT_TRUE(referenced_request_vars(r).contains("fv"));
  EXPECT_FALSE(referenced_request_vars(r).contains("f"));
  r.body = model::TextBody{"{{t}}", "{{ct}}"};
  EXPECT_TRUE(referenced_request_vars(r).contains("t"));
  EXPECT_FALSE(referenced_request_vars(r).contains("ct"));
}

}  // namespace
}  // namespace velkor::requests
