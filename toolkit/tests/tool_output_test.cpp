// Tool outputs as a script receives them, and as a batch lists them.
#include <gtest/gtest.h>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"
#include "tools/batch.hpp"
#include "tools/output.hpp"

namespace velkor::tools {
namespace {

using testing::js;

// Each shape carries the same value beside different labels, texts or images, and both conversions
// must return that value alone. The null inside it checks that a key with a null value is kept.
TEST(ToolOutput, ValuesPassUnchanged) {
  const json::Value v = js(R"({"a":[1,2],"b":null})");
  const ToolOutput shapes[] = {
      LabelledValue{"l", v},      LabelledTextValue{"l", "body", "note", v},
      TextPairValue{"l", "s", v}, Plain{v},
      TextValue{"summary", v},    LabelledValueImage{"l", "png", v},
      Images{{"a", "b"}, v},
  };
  for (const ToolOutput& shape : shapes) {
    EXPECT_EQ(tool_output_to_json(shape), v);
    EXPECT_EQ(batch_step_json(shape), v);
  }
}

TEST(ToolOutput, LabelledTextForScripts) {
  struct Case {
    std::string body;
    std::string note;
    std::string expected;
  };
  // The body is parsed first. An object takes a non-empty note as its `note` key, replacing one
  // already there. Other valid JSON, even null, passes as it is and loses the note. A body that
  // does not parse, the empty one included, is wrapped under `text`.
  const Case cases[] = {
      {R"({"tabs":[]})", "", R"({"tabs":[]})"},
      {R"({"tabs":[]})", "share one", R"({"tabs":[],"note":"share one"})"},
      {R"({"note":"old","x":1})", "new", R"({"note":"new","x":1})"},
      {R"({"note":"old"})", "", R"({"note":"old"})"},
      {R"([1,2])", "dropped", R"([1,2])"},
      {R"("s")", "dropped", R"("s")"},
      {"null", "n", "null"},
      {"not json", "", R"({"text":"not json"})"},
      {"not json", "n", R"({"note":"n","text":"not json"})"},
      {"", "", R"({"text":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool_output_to_json(LabelledText{"label", c.body, c.note}), js(c.expected))
        << c.body << " / " << c.note;
  }
}

TEST(ToolOutput, FailuresAndImages) {
  // The failure's second part does not reach the script, and an empty message still produces the
  // `error` key.
  EXPECT_EQ(tool_output_to_json(Failure{"went wrong", js(R"({"x":1})")}),
            js(R"({"error":"went wrong"})"));
  EXPECT_EQ(tool_output_to_json(Failure{"", nullptr}), js(R"({"error":""})"));
  // The picture is replaced by its size, here 5 for five characters of data.
  EXPECT_EQ(
      tool_output_to_json(Image{std::string(5, 'p'), ""}),
      js(R"({"bytes":5,"note":"images cannot pass through a script: call the screenshot tool directly to see it","taken":true})"));
  EXPECT_EQ(tool_output_to_json(Image{}).at("bytes"), 0);
  // A picture that leaves part of the page out says so.
  EXPECT_EQ(tool_output_to_json(Image{"png", "the page is 40000 CSS px tall"}).at("cut"),
            "the page is 40000 CSS px tall");
}

TEST(ToolOutput, BatchStepForms) {
  // A batch does not parse the body: {"a":1} stays a string under `text`, where a script would
  // receive the object itself.
  EXPECT_EQ(batch_step_json(LabelledText{"l", R"({"a":1})", ""}), js(R"({"text":"{\"a\":1}"})"));
  EXPECT_EQ(batch_step_json(LabelledText{"l", "tree", "head"}),
            js(R"({"note":"head","text":"tree"})"));
  // The `j` delimiter is needed because the text contains a parenthesis followed by a quote, which
  // would end a plain raw string early.
  EXPECT_EQ(batch_step_json(Image{"png", ""}), js(R"j("(image)")j"));
  EXPECT_EQ(batch_step_json(Failure{"m", 1}), js(R"({"error":"m"})"));
}

}  // namespace
}  // namespace velkor::tools
