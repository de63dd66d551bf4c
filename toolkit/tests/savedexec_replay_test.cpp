// Preparing the replay of a saved test on a table host: the order of its refusals, the tab
// rules, and the script a source without a test of its own becomes.
#include <gtest/gtest.h>

#include <algorithm>

#include "base_url_joins.hpp"
#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "sandbox/compile_check.hpp"
#include "sandbox_fake_services.hpp"
#include "saved/store.hpp"
#include "savedexec/replay.hpp"
#include "savedexec/time_limit.hpp"
#include "testexec/guard.hpp"
#include "testexec/lifecycle.hpp"
#include "tool_layer_support.hpp"
#include "util/urls.hpp"

namespace velkor::savedexec {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SavedReplayPrepare : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.dir.path() / "shop";
    t_.session->set_project_folder(root_);
    t_.dir.write("shop/.velkor/config.json", R"({
      "envs": {"local": {"baseUrl": "http://127.0.0.1:9/app/"},
               "prod": {"baseUrl": "https://shop.example", "protected": true}},
      "defaultEnv": "local",
      "credentials": {"admin": {"username": "a"}}})");
    save("plain", R"({"env":"prod"})", "await velkor.credential('admin');\nreturn 7;");
    save("undeclared", "", "velkor.credential('root');");
    save("approved", R"({"env":"prod","readOnly":true,"author":"human","ticket":"SHOP-1"})",
         "velkor.test('x', async () => {});");
    save("nowhere", "", "x();");
    t_.dir.write("bare/.velkor/tests/nowhere.velkor.js",
                 "/* velkor-test {\"version\":1,\"id\":\"nowhere\",\"name\":\"N\",\"createdAt\":1} "
                 "*/\nx();");
    t_.host->add_tab("t1", "about:blank");
    t_.host->add_tab("private", "about:blank", false);
    t_.host->add_tab("prod", "https://shop.example/cart");
  }

  void save(const std::string& id, const std::string& extra, const std::string& source) {
    std::string header =
        R"({"version":1,"id":")" + id + R"(","name":"Saved )" + id + R"(","createdAt":1)";
    if (!extra.empty()) header += "," + extra.substr(1, extra.size() - 2);
    t_.dir.write("shop/.velkor/tests/" + id + ".velkor.js",
                 "/* velkor-test " + header + "} */\n" + source);
  }

  Result<PreparedRun> prepare(ReplayRequest request) {
    auto control = new_replay_control(new_replay_id(), request.id, 0);
    return t_.rt.run(prepare_saved_test_run(replay_time_limit(30000), t_.context(),
                                            std::move(request), control));
  }

  static ReplayRequest request(std::string id, std::optional<std::string> env = std::nullopt,
                               std::optional<std::string> tab = std::nullopt) {
    ReplayRequest r;
    r.id = std::move(id);
    r.env = std::move(env);
    r.tab_id = std::move(tab);
    return r;
  }

  testing::ToolLayerFixture t_;
  fs::path root_;
};

TEST_F(SavedReplayPrepare, RefusalsComeInTheirOrder) {
  struct Case {
    ReplayRequest request;
    std::string error;
  };
  ReplayRequest bad_record = request("plain", "local", "t1");
  bad_record.record = "sometimes";
  ReplayRequest bad_viewport = request("plain", "local", "t1");
  const std::vector<Case> cases = {
      {request("Plain"),
       "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists them)"},
      {request("absent"), "no saved test absent (test_list lists them)"},
      {request("plain", "staging"),
       "no env \"staging\" in .velkor/config.json (envs: local, prod)"},
      {request("plain"),
       "test plain is not marked readOnly and env \"prod\" is protected: only tests marked "
       "readOnly and approved as read-only by a person (in Velkor's Tests panel) may run on a "
       "protected env. A readOnly flag an agent saved does not count. Run it on another env, or "
       "ask the user to review the test and approve it as read-only."},
      {request("undeclared", "local"),
       "the test uses credential root, which the project's .velkor/config.json does not declare"},
      {bad_record, "record must be 'off', 'steps', 'actions' or 'video'"},
      {request("plain", "local", "missing"), "tab missing does not exist or is not shared with AI"},
      {request("plain", "local", std::string(100, 'x')),
       "tab " + std::string(80, 'x') + "… does not exist or is not shared with AI"},
      {request("approved", std::nullopt, "t1"), ""},
  };
  for (const auto& c : cases) {
    auto prepared = prepare(c.request);
    if (c.error.empty()) {
      EXPECT_TRUE(prepared) << c.request.id << ": " << prepared.error().text();
      continue;
    }
    ASSERT_FALSE(prepared) << c.request.id;
    EXPECT_EQ(prepared.error().text(), c.error) << c.request.id;
  }
}

TEST_F(SavedReplayPrepare, TabsSwitchesAndTheResult) {
  // Without an env or base URL anywhere there is nothing to open.
  t_.session->set_project_folder(t_.dir.path() / "bare");
  EXPECT_EQ(prepare(request("nowhere")).error().text(),
            "this test has no env or base URL to open: pass tabId, or env (a name from "
            ".velkor/config.json or a URL)");
  t_.session->set_project_folder(root_);

  // The narrowest tab scope takes shared browser tabs only.
  auto switches = t_.state->switches();
  EXPECT_TRUE(prepare(request("plain", "local", "private")));
  switches.tab_scope = catalog::TabScope::shared_browser_tabs;
  t_.session->set_switches(switches);
  const auto gone = prepare(request("plain", "local", "private"));
  EXPECT_EQ(gone.error().text(), "tab private does not exist or is not shared with AI");
  // A collection run opens a tab of its own for the next test on this kind, not on the words.
  EXPECT_EQ(gone.error().kind, Error::Kind::tab_gone);
  switches.switches[13] = 0;
  t_.session->set_switches(switches);
  const auto off = prepare(request("plain", "local", "t1"));
  EXPECT_EQ(off.error().text(),
            "tests are off: turn on Developer mode, scripts and tests in Velkor → Settings → "
            "Developer");
  EXPECT_NE(off.error().kind, Error::Kind::tab_gone);
  // Developer mode other than exactly 1 is off: the replay does not start only for the gate to
  // refuse each of its calls.
  switches = catalog::command_line_switches();
  switches.developer_mode = 2;
  t_.session->set_switches(switches);
  const auto mode_two = prepare(request("plain", "local", "t1"));
  ASSERT_FALSE(mode_two);
  EXPECT_EQ(mode_two.error().text(),
            "tests are off: turn on Developer mode, scripts and tests in Velkor → Settings → "
            "Developer");
  // The lookup answers before the switches are asked.
  EXPECT_EQ(prepare(request("absent")).error().text(),
            "no saved test absent (test_list lists them)");
  t_.session->set_switches(catalog::command_line_switches());

  // A tab on a protected site refuses a test that is not approved; an approved one runs there.
  EXPECT_TRUE(prepare(request("plain", "local", "prod"))
                  .error()
                  .text()
                  .ends_with(" (the tab is on https://shop.example)"));
  auto prepared = prepare(request("approved", std::nullopt, "prod"));
  ASSERT_TRUE(prepared) << prepared.error().text();
  EXPECT_EQ(prepared->tab_id, "prod");
  EXPECT_EQ(prepared->env, "prod");
  EXPECT_EQ(prepared->ticket, "SHOP-1");
  EXPECT_EQ(prepared->project.root, root_);
  EXPECT_TRUE(prepared->guard->read_only_ok());
  // The source starts on the script's second line, which is the file's second.
  EXPECT_EQ(prepared->script, "\nvelkor.test('x', async () => {});");
  ASSERT_TRUE(prepared->origin);
  EXPECT_EQ(prepared->origin->file_name, "approved.velkor.js");
  EXPECT_EQ(prepared->origin->first_line, 1u);
  EXPECT_FALSE(prepared->viewport);

  // An env given as a URL is an ad-hoc env named url.
  auto by_url = prepare(request("plain", "http://127.0.0.1:9/x", "t1"));
  ASSERT_TRUE(by_url) << by_url.error().text();
  EXPECT_EQ(by_url->env, "url");
}

// A saved test as its file holds it, at the path a project keeps it.
saved::SavedTest saved_file(const std::string& text) {
  auto parsed = saved::parse_saved_test_header(text);
  EXPECT_TRUE(parsed) << parsed.error().text();
  if (!parsed) return {};
  return {parsed->meta, parsed->source, "/shop/.velkor/tests/cart.velkor.js", parsed->start};
}

constexpr const char* kHeader =
    R"(/* velkor-test {"version":1,"id":"cart","name":"Line\n\"one\"","createdAt":1} */)";

TEST(SavedReplayScript, AWrappedSourceKeepsItsPlaceAndValue) {
  const auto test = saved_file(std::string(kHeader) + "\nconst a = 1;\nconst b = 2;\nconst = 3;\n");
  const SavedTestScript script = saved_test_script(test, std::nullopt);
  // The opening stands alone on the line before the source, which the script starts on.
  EXPECT_TRUE(script.text.starts_with(
      R"(const __velkorSaved = {"name":"Line\n\"one\"","record":"steps"}; let __velkorValue; )"))
      << script.text;
  EXPECT_NE(script.text.find("= await (async () => {\nconst a = 1;\n"), std::string::npos);
  EXPECT_TRUE(
      script.text.ends_with("const = 3;\n\n})(); }, __velkorSaved); return __velkorValue;"));
  EXPECT_EQ(script.origin.file_name, "cart.velkor.js");
  EXPECT_EQ(script.origin.first_line, 1u);
  // Counted from the origin's line, the broken line is the file's fourth.
  const auto error = sandbox::check_script_compiles(script.text);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->ends_with("(line 4)")) << *error;
  EXPECT_NE(saved_test_script(test, model::RecordMode::video).text.find(R"("record":"video")"),
            std::string::npos);
  // A source that names velkor.test( anywhere, a comment included, runs as it is.
  const auto own = saved_file(std::string(kHeader) + "\n\n// velkor.test(\nreturn 1;");
  EXPECT_EQ(saved_test_script(own, std::nullopt).text, "\n// velkor.test(\nreturn 1;");
  EXPECT_EQ(saved_test_script(own, std::nullopt).origin.first_line, 2u);
}

// Every failure a replay reports names its place as the test's file has it: the header, the
// blank lines after it and the opening a plain script is wrapped in shift nothing.
TEST(SavedReplayScript, FailuresNameTheirPlaceInTheTestFile) {
  const std::string header = kHeader;
  struct Case {
    const char* what;
    std::string file;
    const char* reported_by;  // "script" (the run's error), "step" or "test" (its end)
    std::string text;         // the start of the reported text
    std::string place;
  };
  const std::vector<Case> cases = {
      {"a syntax error on the first line after the header, in a plain script",
       header + "\nconst x = ;\n", "script", "SyntaxError: unexpected token in expression: ';'",
       "cart.velkor.js:2:11"},
      {"a syntax error deep inside a step", header + R"(
await velkor.test('Pay', async () => {
  await velkor.step('Total', async () => {
    const x = ;
  });
});
)",
       "script", "SyntaxError: unexpected token in expression: ';'", "cart.velkor.js:4:15"},
      {"an uncaught error in a helper called deep inside a step", header + R"(

function count(cart) {
  return cart.items.length;
}
await velkor.test('Pay', async () => {
  await velkor.step('Total', async () => {
    await velkor.sleep(1);
    count({});
  });
});
)",
       "step", "TypeError: cannot read property 'length' of undefined", "cart.velkor.js:4:10"},
      {"an uncaught error on the first line of a plain script", header + "\nnull.total;\n", "test",
       "TypeError: cannot read property 'total' of null", "cart.velkor.js:2:1"},
      {"a failed expectation in a plain script",
       header + "\n\n// paid?\nawait velkor.expect.text('Paid');\n", "test",
       "expect.text failed: text \"Paid\" is visible", "cart.velkor.js:4:21"},
      {"a refused call inside a step", header + R"(
await velkor.test('Pay', async () => {
  await velkor.step('Pay', async () => {
    await velkor.click({locator: {text: 'Pay'}});
  });
});
)",
       "step", "no element matches text \"Pay\"", "cart.velkor.js:4:18"},
      {"a header over three lines",
       "/* velkor-test {\n  \"version\":1,\"id\":\"cart\",\n  \"name\":\"Cart\",\"createdAt\":1} "
       "*/\n  null.total;",
       "test", "TypeError: cannot read property 'total' of null", "cart.velkor.js:4:3"},
      {"a source after the header on its last line",
       "/* velkor-test {\n\"version\":1,\"id\":\"cart\",\"name\":\"Cart\",\"createdAt\":1} */ "
       "null.total;",
       "test", "TypeError: cannot read property 'total' of null", "cart.velkor.js:2:57"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SavedTestScript script = saved_test_script(saved_file(c.file), std::nullopt);
    auto services = std::make_shared<fake::FakeServices>();
    services->tools["verify_text_visible"] = [](const json::Value&) -> sandbox::CallAnswer {
      return json::Value{{"pass", false}, {"evidence", "the text is not on the page"}};
    };
    services->tools["click"] = [](const json::Value&) -> sandbox::CallAnswer {
      return fail("no element matches text \"Pay\"");
    };
    fake::RunOptions options;
    options.origin = script.origin;
    auto out = fake::run_script(script.text, services, options);
    ASSERT_TRUE(out) << out.error().text();
    std::string reported;
    if (std::string_view(c.reported_by) == "script") {
      reported = out->result.value("error", "");
    } else {
      const std::string op =
          std::string_view(c.reported_by) == "step" ? "__test:stepEnd" : "__test:end";
      // As the executor writes it: the text, then the place on a line of its own.
      for (const auto& call : services->calls())
        if (call.name == op)
          reported = testexec::body_error_text(call.arguments, {}).value_or(Error()).text();
    }
    EXPECT_TRUE(reported.starts_with(c.text)) << reported;
    EXPECT_NE((reported + "\n").find("\n    at " + c.place + "\n"), std::string::npos) << reported;
  }
}

TEST(SavedReplayScript, EnvChoiceAndBaseUrls) {
  auto config = project::parse_project_config(
      R"({"envs":{"a":{"baseUrl":"http://a.test"},"b":{"baseUrl":"http://b.test"}},"defaultEnv":"b"})");
  ASSERT_TRUE(config);
  saved::Meta meta;
  const auto env_name = [&](std::optional<std::string> arg) {
    auto env = prepare_env_lookup(*config, arg, meta);
    return env ? (*env ? (*env)->name + " " + (*env)->base_url.href : "none") : env.error().text();
  };
  EXPECT_EQ(env_name(std::nullopt), "b http://b.test/");
  meta.base_url = "not a url";
  EXPECT_EQ(env_name(std::nullopt), "b http://b.test/");
  meta.base_url = "https://base.test/x";
  EXPECT_EQ(env_name(std::nullopt), "url https://base.test/x");
  meta.env = "a";
  EXPECT_EQ(env_name(std::nullopt), "a http://a.test/");
  EXPECT_EQ(env_name("https://arg.test"), "url https://arg.test/");
  EXPECT_EQ(env_name("c"), "no env \"c\" in .velkor/config.json (envs: a, b)");
  EXPECT_EQ(prepare_env_lookup(project::ProjectConfig{}, std::nullopt, saved::Meta{}).value(),
            std::nullopt);

  EXPECT_EQ(new_replay_control("play-1", "t", 8000)->flags->slow_motion_ms.load(), 5000u);
  const std::string id = new_replay_id();
  EXPECT_EQ(id.size(), 17u);
  EXPECT_TRUE(id.starts_with("play-"));
}

// The table velkor.url follows too; each base is written as an env's baseUrl reaches both.
TEST(SavedReplayScript, BaseUrlsJoinAsTheSharedTableSays) {
  for (const auto& row : velkor::testing::base_url_joins()) {
    EXPECT_EQ(util::parse_url(row.base).value().href, row.base) << row.is;
    for (const auto& [path, want] : row.joins)
      EXPECT_EQ(join_base_url(row.base, path), want)
          << row.base << " (" << row.is << ") + \"" << path << '"';
  }
}

// Every caller of a replay holds its time to one range (the command line refuses what lies
// out of it instead); run_script has a range of its own.
TEST(ReplayTimeLimit, GivenValuesAreHeldToTheRange) {
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 120000}, {1000, 5000}, {5000, 5000}, {7000, 7000}, {900000, 600000}};
  for (const auto& [given, ms] : cases) {
    const sandbox::TimeLimit limit = replay_time_limit(given, "--timeout-ms");
    EXPECT_EQ(limit.timeout, std::chrono::milliseconds(ms)) << given.value_or(0);
    EXPECT_EQ(limit.option, "--timeout-ms");
    EXPECT_EQ(limit.range.max_ms, 600000u);
  }
  const sandbox::TimeLimit script = sandbox::time_limit_in(sandbox::kScriptTimeouts, 999);
  EXPECT_EQ(script.timeout, 1000ms);
  EXPECT_EQ(script.option, "timeoutMs");
  EXPECT_EQ(sandbox::time_limit_in(sandbox::kScriptTimeouts, std::nullopt).timeout, 30000ms);
}

// What the tools' schemas tell an agent is the range the runs keep.
TEST(ReplayTimeLimit, TheToolSchemasStateTheRangesTheRunsKeep) {
  const std::pair<std::string_view, sandbox::TimeoutRange> cases[] = {
      {"test_run", kReplayTimeouts}, {"run_script", sandbox::kScriptTimeouts}};
  for (const auto& [tool, range] : cases) {
    const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
    ASSERT_NE(row, nullptr) << tool;
    const auto param =
        std::find_if(row->params.begin(), row->params.end(),
                     [](const catalog::ToolParam& p) { return p.name == "timeoutMs"; });
    ASSERT_NE(param, row->params.end()) << tool;
    const auto schema = json::Value::parse(param->schema);
    EXPECT_EQ(schema["minimum"], range.min_ms) << tool;
    EXPECT_EQ(schema["maximum"], range.max_ms) << tool;
    EXPECT_NE(schema["description"].get<std::string>().find("(default " +
                                                            std::to_string(range.default_ms) + ")"),
              std::string::npos)
        << tool;
  }
}

}  // namespace
}  // namespace velkor::savedexec
