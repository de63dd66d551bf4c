// Argument readers and the shared helpers of the action tools: each reader's rule and each
// message, on the values scripts and agents actually send.
#include <gtest/gtest.h>

#include "json/value_fwd.hpp"
#include "tool_layer_support.hpp"
#include "tools/args.hpp"

namespace velkor::tools {
namespace {

using testing::js;

TEST(ToolArgs, Readers) {
  EXPECT_EQ(arg_u64(js(R"({"n":7})"), "n"), 7u);
  EXPECT_EQ(arg_u64(js(R"({"n":18446744073709551615})"), "n"), 18446744073709551615u);
  for (std::string_view bad : {R"({"n":7.0})", R"({"n":-7})", R"({"n":"7"})", R"({"n":1e2})",
                               R"({"n":null})", R"({"n":-0})", R"({})", R"([7])", "7"}) {
    EXPECT_EQ(arg_u64(js(bad), "n"), std::nullopt) << bad;
  }
  EXPECT_EQ(arg_f64(js(R"({"x":2.5})"), "x"), 2.5);
  EXPECT_EQ(arg_f64(js(R"({"x":-3})"), "x"), -3.0);
  EXPECT_EQ(arg_f64(js(R"({"x":"2.5"})"), "x"), std::nullopt);
  EXPECT_EQ(arg_f64(json::Value{{"x", std::numeric_limits<double>::infinity()}}, "x"),
            std::nullopt);
  EXPECT_EQ(arg_f64(json::Value{{"x", std::nan("")}}, "x"), std::nullopt);
  EXPECT_TRUE(arg_bool(js(R"({"b":true})"), "b"));
  for (std::string_view bad : {R"({"b":"true"})", R"({"b":1})", R"({"b":false})", R"({})"}) {
    EXPECT_FALSE(arg_bool(js(bad), "b")) << bad;
  }
  EXPECT_EQ(arg_str(js(R"({"s":"x"})"), "s"), "x");
  EXPECT_EQ(arg_str(js(R"({"s":5})"), "s"), std::nullopt);
  EXPECT_EQ(text_field_or_empty(js(R"({"s":"x"})"), "s"), "x");
  EXPECT_EQ(text_field_or_empty(js(R"(["s"])"), "s"), "");
}

TEST(ToolArgs, RequiredStringAndTimeout) {
  EXPECT_EQ(required_str_arg(js(R"({"url":"a"})"), "url"), "a");
  for (std::string_view bad : {R"({"url":5})", R"({})", R"({"url":null})", "[]"}) {
    EXPECT_EQ(required_str_arg(js(bad), "url").error().text(), "missing string argument `url`")
        << bad;
  }
  EXPECT_EQ(timeout_ms_arg(js(R"({"timeoutMs":30000})")), 30000u);
  EXPECT_EQ(timeout_ms_arg(js(R"({"timeoutMs":30001})")), 30000u);
  EXPECT_EQ(timeout_ms_arg(js(R"({"timeoutMs":1000000})")), 30000u);
  EXPECT_EQ(timeout_ms_arg(js(R"({"timeoutMs":-5})")), std::nullopt);
  EXPECT_EQ(timeout_ms_arg(js(R"({"timeoutMs":2.5})")), std::nullopt);
}

TEST(ToolArgs, InputMode) {
  EXPECT_EQ(parse_input_mode(js(R"({})")), InputMode::automatic);
  EXPECT_EQ(parse_input_mode(js(R"({"input":5})")), InputMode::automatic);
  EXPECT_EQ(parse_input_mode(js(R"({"input":"native"})")), InputMode::native);
  EXPECT_EQ(parse_input_mode(js(R"({"input":"synthetic"})")), InputMode::synthetic);
  EXPECT_EQ(parse_input_mode(js(R"({"input":"Native"})")).error().text(),
            "input must be auto, native or synthetic, not Native");
  EXPECT_EQ(parse_input_mode(js(R"({"input":"abcdefghijklmnopqrstuvwxyz1234"})")).error().text(),
            "input must be auto, native or synthetic, not abcdefghijklmnopqrst");
}

TEST(ToolArgs, OpenTabOptions) {
  const std::string window_message =
      "`window` must be \"main\", \"new\" or a window id from list_tabs";
  const std::string profile_message =
      "`profile` can only be \"ephemeral\" (a private cookie jar that is gone when the tab "
      "closes)";
  auto ok =
      parse_open_tab_options(js(R"({"window":"  w-1 ","profile":"ephemeral"})"), "me", "proj");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->window, "w-1");
  EXPECT_EQ(ok->profile, host::TabProfile::ephemeral());
  EXPECT_EQ(ok->opener_name, "me");
  EXPECT_EQ(ok->project_name, "proj");
  auto none = parse_open_tab_options(js(R"({"window":null,"profile":null})"), {}, {});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->window);
  EXPECT_FALSE(none->profile);
  EXPECT_TRUE(
      parse_open_tab_options(js(R"({"window":")" + std::string(96, 'a') + R"("})"), {}, {}));

  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"window":""})", window_message},
      {R"({"window":"   "})", window_message},
      {R"({"window":")" + std::string(97, 'a') + R"("})", window_message},
      {R"({"window":"a b"})", window_message},
      {R"({"window":"\u0142"})", window_message},
      {R"({"window":3})", "`window` must be a string"},
      {R"({"profile":"project"})", profile_message},
      {R"({"profile":"Ephemeral"})", profile_message},
      {R"({"profile":true})", profile_message},
      {R"({"window":3,"profile":"x"})", "`window` must be a string"},
  };
  for (const Case& c : cases) {
    auto got = parse_open_tab_options(js(c.text), {}, {});
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

TEST(ToolArgs, PathsAndAccept) {
  EXPECT_EQ(parse_paths_arg(js(R"(["a","b"])")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_paths_arg(js(R"([])")), std::vector<std::string>{});
  EXPECT_EQ(parse_paths_arg(js(R"(["a",1])")).error().text(), "paths must be an array of strings");

  EXPECT_TRUE(accept_matches(".PNG, image/*", "Shot.png", "image/png"));
  EXPECT_FALSE(accept_matches("image/*", "Shot.png", "Image/png"));
  EXPECT_TRUE(accept_matches(" , application/pdf", "x", "application/pdf"));
  EXPECT_FALSE(accept_matches("", "x.png", "image/png"));
  EXPECT_FALSE(accept_matches(".jpg", "x.png", "image/png"));
}

TEST(ToolArgs, StepResultFailed) {
  struct Case {
    std::string_view text;
    bool failed;
  };
  const Case cases[] = {
      {R"({"ok":true,"pass":false})", true},
      {R"({"met":false})", true},
      {R"({"ok":"false"})", false},
      {R"({"ok":0,"pass":null})", false},
      {R"([false])", false},
      {R"("ok")", false},
      {R"({"ok":true})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(step_result_failed(js(c.text)), c.failed) << c.text;
}

TEST(ToolArgs, ResultFields) {
  json::Value still = json::Value::object();
  add_navigation_fields(still, ActionOutcome{"https://a/", false, false, true});
  EXPECT_EQ(still, js(R"({"navigated":false})"));
  json::Value same_doc = json::Value::object();
  add_navigation_fields(same_doc, ActionOutcome{"https://a/#x", true, false, true});
  EXPECT_EQ(same_doc,
            js(R"({"navigated":true,"url":"https://a/#x","newDocument":false,"settled":true})"));
  json::Value fresh = json::Value::object();
  add_navigation_fields(fresh, ActionOutcome{"https://b/", true, true, false});
  EXPECT_EQ(fresh["note"], "the tab shows a new document: refs from earlier snapshots are stale");

  json::Value input = json::Value::object();
  add_input_fields(input, InputDelivery{false, false, "n"});
  EXPECT_EQ(input, js(R"({"input":"native","onScreen":false,"inputNote":"n"})"));
  json::Value synthetic = json::Value::object();
  add_input_fields(synthetic, InputDelivery{true, false, std::nullopt});
  EXPECT_EQ(synthetic, js(R"({"input":"synthetic"})"));

  json::Value op = json::Value::object();
  add_expect_doc(op, std::nullopt);
  EXPECT_EQ(op, json::Value::object());
  add_expect_doc(op, "d1");
  EXPECT_EQ(op["expectDoc"], "d1");

  const PageDocument doc = read_page_document(js(R"({"url":"u","doc":7})"));
  EXPECT_EQ(doc.url, "u");
  EXPECT_EQ(doc.doc, "");
}

TEST(ToolArgs, SnapshotHead) {
  const std::string dot = " \u00b7 ";
  EXPECT_EQ(format_snapshot_head(
                js(R"({"refs":12,"newRefs":3,"truncated":true,"cutInside":"e40"})"), true, false),
            "refs: 12 shown (3 new)" + dot + "truncated: true" + dot +
                "cross-origin iframes (opaque): 0" + dot + "mode: compact" + dot +
                "cut inside e40");
  EXPECT_TRUE(format_snapshot_head(js(R"({"truncated":true,"cutInside":"x"})"), false, false)
                  .ends_with("mode: full" + dot + "cut inside "));
  EXPECT_EQ(format_snapshot_head(js(R"("nope")"), true, true),
            "refs: 0 shown (0 new)" + dot + "truncated: false" + dot +
                "cross-origin iframes (opaque): 0" + dot + "mode: interactive");
  EXPECT_TRUE(format_snapshot_head(js(R"({"refs":-1,"opaqueIframes":2.5})"), false, false)
                  .starts_with("refs: 0 shown"));
}

}  // namespace
}  // namespace velkor::tools
