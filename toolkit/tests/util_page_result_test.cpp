/*
 * Checks how the JSON text answered by a page call becomes either its value or a short, cleaned
 * error text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/page_result.hpp"

using velkor::pagelib::parse_page_call_result;
namespace json = velkor::json;

TEST(ParsePageCallResult, Answers) {
  // Success without a value is JSON null, not an error.
  EXPECT_EQ(*parse_page_call_result(R"({"ok":true})"), nullptr);
  EXPECT_EQ(*parse_page_call_result(R"({"ok":true,"value":{"a":[1]},"x":2})"),
            json::Value::parse(R"({"a":[1]})"));
  const std::string malformed = "the page returned a malformed result";
  for (const char* text : {R"({"ok":"yes"})", "[1]", "", "{", R"({"value":1})"})
    EXPECT_EQ(parse_page_call_result(text).error().text(), malformed) << text;
  // An error that is not a string is replaced by a fixed word.
  EXPECT_EQ(parse_page_call_result(R"({"ok":false,"error":42})").error().text(), "failed");
  EXPECT_EQ(parse_page_call_result(R"({"ok":false,"error":"no\nsuch element"})").error().text(),
            "nosuch element");
  // 600 characters are cut to 500, and the ellipsis comes on top of those.
  const auto long_error =
      parse_page_call_result(R"({"ok":false,"error":")" + std::string(600, 'x') + "\"}").error();
  EXPECT_EQ(long_error.text(), std::string(500, 'x') + "\xE2\x80\xA6");
}
