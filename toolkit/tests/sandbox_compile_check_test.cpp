// Whether a script would be accepted, without running any of it.
#include <gtest/gtest.h>

#include <chrono>

#include "sandbox/compile_check.hpp"

namespace velkor {
namespace {

using sandbox::check_script_compiles;

TEST(SandboxCompileCheck, ScriptsThatCompile) {
  // An empty optional means the text was accepted. The unknown function and the throw would fail
  // if run, and the endless loop would not return, so these also show that nothing is executed.
  for (std::string_view script : {
           "",
           "await velkor.click({ref: 'e1'}); return 1;",
           "undefinedFunction(); throw new Error('only when run');",
           "for (;;) {}",
           "const f = async () => { await 1; };\nreturn f;",
       }) {
    EXPECT_EQ(check_script_compiles(script), std::nullopt) << script;
  }
}

TEST(SandboxCompileCheck, SyntaxErrorsNameTheirLine) {
  const auto answer = check_script_compiles("let a = 1;\nlet b = 2;\nlet c = );\n");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->starts_with("SyntaxError: ")) << *answer;
  // The stray parenthesis is on the third line of the script's own text, so whatever the check
  // puts around the script must not shift the count.
  EXPECT_TRUE(answer->ends_with(" (line 3)")) << *answer;

  const auto unbalanced = check_script_compiles("if (x) {\n  y();\n");
  ASSERT_TRUE(unbalanced);
  EXPECT_TRUE(unbalanced->starts_with("SyntaxError: ")) << *unbalanced;
}

TEST(SandboxCompileCheck, HostileTexts) {
  // The explicit length of 10 keeps the NUL after the nine characters of "return 1;"; without it
  // the string would end before the NUL.
  const auto nul = check_script_compiles(std::string("return 1;\0", 10));
  ASSERT_TRUE(nul);
  EXPECT_EQ(*nul, "the script text holds a NUL character, which the engine cannot take");

  // Closing the function early and continuing runs code in the check's bare engine, which
  // stops it at its own time limit.
  const auto start = std::chrono::steady_clock::now();
  const auto loop = check_script_compiles("}); for (;;) {} (async () => {");
  ASSERT_TRUE(loop);
  EXPECT_TRUE(loop->starts_with("InternalError: interrupted")) << *loop;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // This closes the function early and adds a second one to it. In JavaScript the sum of two
  // functions is a string, so the source compiles but yields no function.
  const auto value = check_script_compiles("}) + (() => {");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "the source gives a value that cannot be taken as a function");

  // The brackets balance, so only the depth of nesting can fail. Either error name is accepted.
  const auto deep = check_script_compiles(std::string(100000, '[') + std::string(100000, ']'));
  ASSERT_TRUE(deep);
  EXPECT_TRUE(deep->starts_with("RangeError") || deep->starts_with("InternalError")) << *deep;
}

}  // namespace
}  // namespace velkor
