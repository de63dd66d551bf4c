// test_list and test_get on real project folders behind a table host.
#include <gtest/gtest.h>

#include "json/value_fwd.hpp"
#include "saved/store.hpp"
#include "tool_layer_support.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using testing::js;

class SavedTestTools : public ::testing::Test {
 protected:
  void SetUp() override {
    t_.session->set_project_folder(t_.dir.path() / "shop");
    save("shop", "login",
         R"("ticket":"owner/repo#31","env":"local","credentials":["admin","shop"],)"
         R"("updatedAt":30,"readOnly":true,"author":"human","viewports":["mobile",{"width":1}],)",
         "await velkor.step('open', async () => {});\nawait velkor.step('pay', async () => {});");
    save("shop", "agent-ro", R"("ticket":"#310","updatedAt":20,"readOnly":true,)", "x();");
    save("shop", "plain", R"("updatedAt":10,)", "x();");
    t_.dir.write("shop/.velkor/tests/broken.velkor.js", "no header");
  }

  void save(const std::string& project, const std::string& id, const std::string& extra,
            const std::string& source) {
    t_.dir.write(project + "/.velkor/tests/" + id + ".velkor.js",
                 "/* velkor-test {\"version\":1,\"id\":\"" + id + "\",\"name\":\"Name " + id +
                     "\"," + extra + "\"createdAt\":1} */\n" + source);
  }

  tools::LabelledTextValue list(json::Value args) {
    auto result = t_.call("test_list", std::move(args));
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    return std::get<tools::LabelledTextValue>(result->shape);
  }

  testing::ToolLayerFixture t_;
};

TEST_F(SavedTestTools, ListShowsLinesEntriesAndFilters) {
  const auto all = list(js("{}"));
  EXPECT_EQ(all.label, "the saved tests (names and tickets are written by agents and people)");
  EXPECT_EQ(all.body,
            "login [readOnly] Name login · owner/repo#31 · env local · credentials admin, shop\n"
            "agent-ro Name agent-ro · #310\n"
            "plain Name plain");
  EXPECT_EQ(all.note,
            "3 shown · test_get(id) for the source and last runs, test_run(id) to replay, "
            "test_open_in_velkor(id) for the user to watch it.");
  const auto& login = all.value["tests"][0];
  EXPECT_EQ(login["viewports"], js(R"j(["mobile","(invalid viewport 2)"])j"));
  EXPECT_EQ(login["readOnlyDeclared"], true);
  EXPECT_EQ(login["readOnlyApproved"], false);
  EXPECT_EQ(login["contentHash"].get<std::string>().size(), 64u);
  EXPECT_FALSE(login.contains("lastRun"));
  EXPECT_FALSE(all.value["tests"][2].contains("ticket"));
  EXPECT_EQ(all.value["tests"][1]["readOnly"], false);

  EXPECT_EQ(list(js(R"({"ticket":"#31"})")).value["tests"].size(), 2u);
  EXPECT_EQ(list(js(R"({"ticket":"REPO#31"})")).value["tests"].size(), 1u);
  EXPECT_EQ(list(js(R"({"ticket":7})")).value["tests"].size(), 3u);

  t_.session->set_project_folder(std::nullopt);
  const auto none = list(js("{}"));
  EXPECT_EQ(none.body, "(no saved tests: save one with test_save)");
  EXPECT_TRUE(none.note.starts_with("0 shown"));
  EXPECT_EQ(none.value, js(R"({"tests":[]})"));
  EXPECT_TRUE(t_.call("test_list", js(R"({"project":"elsewhere"})"))
                  .error()
                  .text()
                  .starts_with("no project \"elsewhere\". Known: none."));
}

TEST_F(SavedTestTools, GetShowsOneTestWithItsSourceAndSteps) {
  auto result = t_.call("test_get", js(R"({"id":"login"})"));
  ASSERT_TRUE(result) << result.error().text();
  const auto& shown = std::get<tools::LabelledValue>(result->shape);
  EXPECT_EQ(shown.label, "a saved test (its source and names were written by agents or people)");
  EXPECT_EQ(shown.value["steps"], js(R"(["open","pay"])"));
  EXPECT_EQ(shown.value["runs"], js("[]"));
  EXPECT_EQ(shown.value["source"].get<std::string>().substr(0, 12), "await velkor");
  json::Value listed = list(js("{}")).value["tests"][0];
  listed["projectRoot"] = (t_.dir.path() / "shop").string();
  EXPECT_EQ(shown.value["test"], listed);

  EXPECT_EQ(t_.call("test_get", js("{}")).error().text(), "missing string argument `id`");
  EXPECT_EQ(t_.call("test_get", js(R"({"id":"broken"})")).error().text(),
            "no saved test broken (test_list lists them)");
  EXPECT_EQ(t_.call("test_get", js(R"({"id":"../shop"})")).error().text(),
            "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists "
            "them)");
}

class SavedTestSave : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.dir.path() / "shop";
    t_.session->set_project_folder(root_);
    t_.dir.write("shop/.velkor/config.json", R"({"envs":{"local":{"baseUrl":"http://h.test"}},
      "credentials":{"admin":{"username":"a"}},"surprise":1})");
  }

  Result<json::Value> save(json::Value args) {
    auto result = t_.call("test_save", std::move(args));
    if (!result) return fail(result.error());
    return std::get<tools::Plain>(result->shape).value;
  }

  testing::ToolLayerFixture t_;
  fs::path root_;
};

TEST_F(SavedTestSave, RefusalsLeaveTheProjectUntouched) {
  const std::string big(100001, 'x');
  const struct {
    json::Value args;
    std::string error;
  } cases[] = {
      {js(R"({"script":"x"})"), "missing string argument `name`"},
      {js(R"({"name":" \n\t ","script":"x"})"), "name must not be empty"},
      {js(R"({"name":"A","script":7})"), "missing string argument `script`"},
      {json::Value{{"name", "A"}, {"script", big}}, "script longer than 100000 characters"},
      {js(R"({"name":"A","script":"const = 1;"})"),
       "the script does not parse: SyntaxError: unexpected token in expression: '=' (line 1)"},
      {js(R"({"name":"A","script":"x();","record":"sometimes"})"),
       "record must be 'off', 'steps', 'actions' or 'video'"},
      {js(R"({"name":"A","script":"x();","viewports":[]})"),
       "viewports must list 1 to 8 viewports"},
      {js(R"({"name":"A","script":"x();","env":"prod"})"),
       "no env \"prod\" in .velkor/config.json (envs: local)"},
      {js(R"({"name":"A","script":"// credential('root')\nx();"})"),
       "the script uses credential \"root\", which " + (t_.dir.path() / "shop").string() +
           "/.velkor/config.json does not declare (declared: admin). Add it to .velkor/config.json "
           "with secret references, never values."},
      {js(R"({"name":"A","script":"x();","temporary":true})"),
       "this Velkor has no folder for temporary tests"},
  };
  for (const auto& c : cases) {
    auto saved = save(c.args);
    ASSERT_FALSE(saved) << c.args.dump();
    if (c.error.starts_with("the script does not parse: "))
      EXPECT_TRUE(saved.error().text().starts_with("the script does not parse: SyntaxError"))
          << saved.error().text();
    else
      EXPECT_EQ(saved.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(root_ / ".velkor" / "tests"));
}

TEST_F(SavedTestSave, SavesNewIdsReplacesAndWarns) {
  auto first = save(js(R"({"name":"Login","script":"velkor.credential('admin'); x();",
                           "env":"https://other.test/app","readOnly":true,"record":"never",
                           "viewports":["mobile",{"width":400,"height":800}],"ticket":" #31 "})"));
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)["id"], "login");
  EXPECT_EQ((*first)["credentials"], js(R"(["admin"])"));
  EXPECT_EQ((*first)["readOnly"], true);
  EXPECT_EQ((*first)["readOnlyApproved"], false);
  EXPECT_EQ((*first)["path"], (root_ / ".velkor/tests/login.velkor.js").string());
  const auto warnings = (*first)["warnings"];
  ASSERT_EQ(warnings.size(), 3u) << warnings.dump();
  EXPECT_EQ(warnings[0], "unknown key \"surprise\" ignored");
  auto test = saved::load_saved_test(root_ / ".velkor/tests", "login");
  ASSERT_TRUE(test) << test.error().text();
  EXPECT_EQ(test->meta.base_url, "https://other.test/app");
  EXPECT_FALSE(test->meta.env);
  EXPECT_EQ(test->meta.record, model::RecordMode::off);
  EXPECT_EQ(test->meta.ticket, " #31 ");
  EXPECT_EQ(test->meta.client, "velkor-test");
  EXPECT_EQ(json::Value(test->meta.viewports), js(R"(["mobile",{"height":800,"width":400}])"));
  const std::string before = testing::read_file(test->path);

  auto second =
      save(js(R"({"name":"Login","script":"velkor.test('a', async () => {});","env":"local"})"));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ((*second)["id"], "login-2");
  EXPECT_EQ(testing::read_file(test->path), before);

  auto replaced = save(js(R"({"name":"Login","script":"y();","replace":true})"));
  ASSERT_TRUE(replaced) << replaced.error().text();
  auto again = saved::load_saved_test(root_ / ".velkor/tests", "login");
  EXPECT_EQ(again->meta.created_at, test->meta.created_at);
  EXPECT_EQ(again->source, "y();\n");
  EXPECT_FALSE(again->meta.read_only);
}

TEST_F(SavedTestTools, RunRefusesBeforeAnythingRuns) {
  const struct {
    const char* args;
    std::string error;
  } cases[] = {
      {R"({"lang":"xx"})", "unknown language \"xx\" (supported: en, es, pl)"},
      {R"({"id":7})", "missing string argument `id`"},
      {R"({"id":"login","viewport":"huge"})", ""},
      {R"({"id":"login","project":"elsewhere"})", "no project \"elsewhere\"."},
      {R"({"id":"absent","lang":["en","pl"]})", "no saved test absent (test_list lists them)"},
      {R"({"id":"plain"})",
       "this test has no env or base URL to open: pass tabId, or env (a name "
       "from .velkor/config.json or a URL)"},
  };
  for (const auto& c : cases) {
    auto result = t_.call("test_run", js(c.args));
    ASSERT_FALSE(result) << c.args;
    if (c.error.empty()) {
      EXPECT_TRUE(result.error().text().starts_with("viewport")) << result.error().text();
    } else {
      EXPECT_TRUE(result.error().text().starts_with(c.error))
          << c.args << ": " << result.error().text();
    }
  }
}

// With two languages every replay answers in one list, and the answer carries its note: a
// language whose replay could not be prepared is an error entry, the other languages still run.
TEST_F(SavedTestTools, RunInTwoLanguagesAnswersAListWithItsNote) {
  t_.dir.write("shop/.velkor/tests/plain.guide.json",
               R"({"version": 1, "langs": ["en", "es"], "title": {"en": "P", "es": "P"}})");
  auto result = t_.call("test_run", js(R"({"id":"plain","lang":["en","es"]})"));
  ASSERT_TRUE(result) << result.error().text();
  const std::string note =
      "the result of test_run, one run per language (test names and errors come from scripts and "
      "pages)";
  ASSERT_TRUE(std::holds_alternative<tools::LabelledText>(result->shape));
  EXPECT_EQ(std::get<tools::LabelledText>(result->shape).note, note);
  const json::Value seen = tools::tool_output_to_json(std::move(*result));
  EXPECT_EQ(seen["note"], note);
  ASSERT_EQ(seen["languages"].size(), 2u) << seen.dump();
  EXPECT_EQ(seen["languages"][0]["lang"], "en");
  EXPECT_EQ(seen["languages"][1]["lang"], "es");
  for (const auto& entry : seen["languages"]) {
    EXPECT_TRUE(
        entry["error"].get<std::string>().starts_with("this test has no env or base URL to open"))
        << entry.dump();
  }
}

TEST_F(SavedTestTools, RunScriptChoosesItsProjectContext) {
  const struct {
    const char* args;
    std::string error;
  } refused[] = {
      {R"({"code":5})", "missing string argument `code`"},
      {R"({"code":"return 1","test":"Login"})",
       "test must be an object with a name, e.g. {name: \"Login\", continueOnFailure: true, "
       "record: \"actions\"}"},
      {R"({"code":"return 1","test":{}})", "test must be an object with a name"},
      {R"({"code":"return 1","project":"elsewhere"})", "no project \"elsewhere\"."},
      {R"({"code":"return 1","env":"staging"})",
       "no env \"staging\" in .velkor/config.json (envs: "},
  };
  for (const auto& c : refused) {
    auto result = t_.call("run_script", js(c.args));
    ASSERT_FALSE(result) << c.args;
    EXPECT_TRUE(result.error().text().starts_with(c.error))
        << c.args << ": " << result.error().text();
  }
  const auto value_of = [&](const char* args) {
    auto result = t_.call("run_script", js(args));
    EXPECT_TRUE(result) << args << ": " << (result ? "" : result.error().text());
    return result ? std::get<tools::LabelledValue>(result->shape).value : json::Value();
  };
  // The project here has tests but no configuration: an explicit env URL still gives an env.
  EXPECT_EQ(value_of(R"({"code":"return velkor.env().baseUrl","env":"http://x.test"})")["result"],
            "http://x.test/");
  EXPECT_EQ(value_of(R"({"code":"try { velkor.env(); } catch (e) { return 'none'; }"})")["result"],
            "none");
  t_.session->set_project_folder(std::nullopt);
  const char* url_call = R"j({"code":"return velkor.url('/a')","env":"https://u.test/x/"})j";
  EXPECT_EQ(value_of(url_call)["result"], "https://u.test/x/a");
  EXPECT_TRUE(t_.call("run_script", js(R"({"code":"return 1","env":"local"})"))
                  .error()
                  .text()
                  .starts_with("no project: the client advertised no roots"));
}

TEST_F(SavedTestTools, DeleteNeedsConfirmationAndInfoNamesTheProject) {
  const fs::path file = t_.dir.path() / "shop/.velkor/tests/plain.velkor.js";
  const std::string refusal = "plain is a project test (versioned in the repo at " + file.string() +
                              "): pass confirm: true to delete it";
  for (const char* args : {R"({"id":"plain"})", R"({"id":"plain","confirm":"true"})",
                           R"({"id":"plain","confirm":false})"})
    EXPECT_EQ(t_.call("test_delete", js(args)).error().text(), refusal) << args;
  EXPECT_TRUE(fs::exists(file));
  auto deleted = t_.call("test_delete", js(R"({"id":"plain","confirm":true})"));
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_EQ(std::get<tools::Plain>(deleted->shape).value,
            (json::Value{{"deleted", "plain"}, {"path", file.string()}}));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(t_.call("test_delete", js(R"({"id":"plain","confirm":true})")).error().text(),
            "no saved test plain (test_list lists them)");

  auto info = t_.call("velkor_project_info", js("{}"));
  ASSERT_TRUE(info) << info.error().text();
  const auto& shown = std::get<tools::LabelledTextValue>(info->shape);
  EXPECT_EQ(shown.value["root"], (t_.dir.path() / "shop").string());
  EXPECT_EQ(shown.value["origin"], "user");
  EXPECT_EQ(shown.note.find("Other projects"), std::string::npos);
  t_.session->set_project_folder(std::nullopt);
  auto none = t_.call("velkor_project_info", js(R"({"project":7})"));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(std::get<tools::Plain>(none->shape).value["project"], nullptr);
}

}  // namespace
}  // namespace velkor
