// test_list and test_get on real project folders behind a table host.
#include <gtest/gtest.h>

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

  tools::LabelledTextValue list(nlohmann::json args) {
    auto result = t_.call("test_list", std::move(args));
    EXPECT_TRUE(result) << (result ? "" : result.error());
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
                  .starts_with("no project \"elsewhere\". Known: none."));
}

TEST_F(SavedTestTools, GetShowsOneTestWithItsSourceAndSteps) {
  auto result = t_.call("test_get", js(R"({"id":"login"})"));
  ASSERT_TRUE(result) << result.error();
  const auto& shown = std::get<tools::LabelledValue>(result->shape);
  EXPECT_EQ(shown.label, "a saved test (its source and names were written by agents or people)");
  EXPECT_EQ(shown.value["steps"], js(R"(["open","pay"])"));
  EXPECT_EQ(shown.value["runs"], js("[]"));
  EXPECT_EQ(shown.value["source"].get<std::string>().substr(0, 12), "await velkor");
  nlohmann::json listed = list(js("{}")).value["tests"][0];
  listed["projectRoot"] = (t_.dir.path() / "shop").string();
  EXPECT_EQ(shown.value["test"], listed);

  EXPECT_EQ(t_.call("test_get", js("{}")).error(), "missing string argument `id`");
  EXPECT_EQ(t_.call("test_get", js(R"({"id":"broken"})")).error(),
            "no saved test broken (test_list lists them)");
  EXPECT_EQ(t_.call("test_get", js(R"({"id":"../shop"})")).error(),
            "not a saved test id: ids are lowercase letters, digits and dashes (test_list lists "
            "them)");
}

}  // namespace
}  // namespace velkor
