// collections_list and collection_run's refusals through the dispatcher, on real project
// folders behind a table host: everything that is decided before a test would run.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tool_layer_support.hpp"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using testing::js;

// Gives each test a fresh project folder with four saved tests but no config.json, so a test that
// needs collections calls config first.
class CollectionTools : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = t_.dir.path() / "shop";
    t_.session->set_project_folder(root_);
    // Runs are kept outside the project. A collection's reports would go to collection-runs beside
    // this folder, which is where the refusal test looks for leftovers.
    t_.session->set_test_runs_dir(t_.dir.path() / "state" / "test-runs");
    // login has both readOnly and a human author, which makes its mark count. agent-ro claims
    // readOnly without that author, so it is listed without the mark and refused on a protected
    // env.
    save("login", R"("readOnly":true,"author":"human",)");
    save("agent-ro", R"("readOnly":true,)");
    save("plain", "");
    // Written by hand because it needs a guide option, which save cannot add. Its guide text file
    // is left out on purpose for the lang refusal below.
    t_.dir.write("shop/.velkor/tests/tour.velkor.js",
                 "/* velkor-test {\"version\":1,\"id\":\"tour\",\"name\":\"Tour\","
                 "\"createdAt\":1} */\nawait velkor.test('Tour', async () => {\n"
                 "  await velkor.step('Open', async () => {});\n}, {guide: {title: 'Tour'}});\n");
  }

  // The extra text goes straight into the JSON header before createdAt, so it must be empty or end
  // with a comma.
  void save(const std::string& id, const std::string& extra) {
    t_.dir.write("shop/.velkor/tests/" + id + ".velkor.js",
                 "/* velkor-test {\"version\":1,\"id\":\"" + id + "\",\"name\":\"Name " + id +
                     "\"," + extra +
                     "\"createdAt\":1} */\nawait velkor.step('a', async () => {});");
  }

  // Replaces the whole config file. The argument is pasted in as a JSON object, next to two fixed
  // envs: staging, the default, and prod, which is protected.
  void config(const std::string& collections) {
    t_.dir.write("shop/.velkor/config.json",
                 R"({"envs": {"staging": {"baseUrl": "https://staging.example"},
                               "prod": {"baseUrl": "https://shop.example", "protected": true}},
                     "defaultEnv": "staging", "collections": )" +
                     collections + "}");
  }

  tools::LabelledTextValue listed() {
    auto result = t_.call("collections_list", js("{}"));
    EXPECT_TRUE(result) << (result ? "" : result.error().text());
    // A failed call has no shape to read, so an empty value is returned and the caller's own
    // comparisons fail instead.
    if (!result) return {};
    return std::get<tools::LabelledTextValue>(result->shape);
  }

  testing::ToolLayerFixture t_;
  fs::path root_;
};

TEST_F(CollectionTools, ListShowsCollectionsMarksAndEnvs) {
  config(R"({"smoke": {"name": "Smoke", "tests": ["login", "agent-ro", "plain"]},
             "empty": {"name": "Nothing yet", "tests": []}})");
  const auto shown = listed();
  EXPECT_EQ(shown.label,
            "the project's test collections (.velkor/config.json, written by people and agents)");
  // Collections and envs come out sorted by name, not in file order: empty comes before smoke and
  // prod before staging. The base URLs gain a trailing slash.
  EXPECT_EQ(shown.body,
            "empty «Nothing yet»: (empty)\n"
            "smoke «Smoke»: login [readOnly] → agent-ro → plain\n"
            "env prod (protected: readOnly tests only): https://shop.example/\n"
            "env staging: https://staging.example/");
  EXPECT_TRUE(shown.note.starts_with("collection_run({id, env}) runs one in order"));
  // Index 1 is smoke, because the value follows the same sorted order as the text.
  EXPECT_EQ(shown.value["collections"][1]["tests"][0],
            js(R"({"exists":true,"id":"login","readOnly":true})"));
  // The value holds the mark that counts, not the one in the file: agent-ro's header says
  // readOnly, yet the answer is false.
  EXPECT_EQ(shown.value["collections"][1]["tests"][1]["readOnly"], false);
  EXPECT_EQ(shown.value["defaultEnv"], "staging");
  EXPECT_EQ(shown.value["error"], nullptr);
  EXPECT_EQ(shown.value["envs"][0], js(R"({"baseUrl":"https://shop.example/","name":"prod",
                                           "protected":true})"));
  EXPECT_EQ(shown.value["projectRoot"], root_.string());
}

TEST_F(CollectionTools, ListWithoutConfigShowsTheHintAndAMissingTestIsMarked) {
  // No config file has been written at this point. That is an ordinary state with a hint on how to
  // add a collection, not an error.
  const auto bare = listed();
  EXPECT_EQ(bare.body,
            "(no collections: add {\"collections\": {\"<id>\": {\"name\": \"…\", \"tests\": "
            "[\"<test id>\", …]}}} to .velkor/config.json)");
  // The doubled braces are literal braces for fmt; the single pair takes the project path.
  EXPECT_EQ(bare.value, js(fmt::format(R"({{"collections":[],"defaultEnv":null,"envs":[],
                                          "error":null,"projectRoot":"{}"}})",
                                       root_.string())));
  // A missing test is no failure of the list: it is marked and named as the error.
  t_.dir.write("shop/.velkor/config.json",
               R"({"collections": {"smoke": {"name": "Smoke", "tests": ["login", "checkout"]}}})");
  const auto missing = listed();
  EXPECT_TRUE(
      missing.body.starts_with("smoke «Smoke»: login [readOnly] → checkout [missing]\n"
                               "error: "))
      << missing.body;
  // readOnly is null and not false, because nothing is known about a test whose file is absent.
  EXPECT_EQ(missing.value["collections"][0]["tests"][1],
            js(R"({"exists":false,"id":"checkout","readOnly":null})"));
  EXPECT_TRUE(missing.value["error"].is_string());

  // A file that does not parse fails the whole call, unlike the missing test above, which still
  // gives a list.
  t_.dir.write("shop/.velkor/config.json", "{broken");
  auto broken = t_.call("collections_list", js("{}"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with(".velkor/config.json: ")) << broken.error().text();
  // Without a project there is no config file to name, so the message says where collections live
  // instead.
  t_.session->set_project_folder(std::nullopt);
  EXPECT_EQ(t_.call("collections_list", js("{}")).error().text(),
            "no project: collections live in a project's .velkor/config.json (your client's "
            "root, or a folder the user added in Velkor)");
}

// A named test exists when its file does, however many tests the folder holds: the listing
// of the folder stops at 500, the check of a name does not.
TEST_F(CollectionTools, ListFindsTestsBeyondTheListingCap) {
  // 520 fillers and the four tests from SetUp pass the cap of 500. The three-digit numbers keep
  // filler-519 behind the other fillers by name, and zz-last sorts after them.
  for (int i = 0; i < 520; ++i) save(fmt::format("filler-{:03}", i), "");
  save("zz-last", R"("readOnly":true,"author":"human",)");
  config(R"({"smoke": {"name": "Smoke", "tests": ["zz-last", "filler-519", "gone"]}})");
  const auto shown = listed();
  EXPECT_TRUE(
      shown.body.starts_with("smoke «Smoke»: zz-last [readOnly] → filler-519 → gone [missing]\n"))
      << shown.body;
  // The header of a test beyond the cap is read as well: zz-last is found with its readOnly mark,
  // not just as an existing file.
  EXPECT_EQ(shown.value["collections"][0]["tests"][0],
            js(R"({"exists":true,"id":"zz-last","readOnly":true})"));
  EXPECT_EQ(shown.value["collections"][0]["tests"][1]["exists"], true);
  EXPECT_EQ(shown.value["collections"][0]["tests"][2]["exists"], false);
}

TEST_F(CollectionTools, RunRefusesBeforeAnyTestRuns) {
  // In smoke no test may run on a protected env: agent-ro is not approved and plain is not
  // readOnly. In guided, tour has no guide texts.
  config(R"({"smoke": {"name": "Smoke", "tests": ["agent-ro", "plain"]},
             "safe": {"name": "Safe", "tests": ["login", "plain"]},
             "guided": {"name": "Guided", "tests": ["plain", "tour"]}})");
  // The first case has two mistakes, a missing id and a bad slowMoMs, and must report the id. The
  // guided case shows that one test without its texts stops the whole collection, plain included.
  const struct {
    std::string args;
    // Just the start of the message is compared, because some messages go on with details such as
    // the known projects.
    std::string error;
  } cases[] = {
      {R"({"slowMoMs":9999})", "missing string argument `id`"},
      {R"({"id":"smoke","slowMoMs":5001})", "slowMoMs must be an integer from 0 to 5000"},
      {R"({"id":"smoke","record":"full"})", "record must be 'off', 'steps', 'actions' or 'video'"},
      {R"({"id":"smoke","lang":"xx"})", "unknown language \"xx\" (supported: en, es, pl)"},
      {R"({"id":"smoke","lang":[1]})", "lang must be a language code or a list of them"},
      {R"({"id":"nope"})",
       "no collection \"nope\" in .velkor/config.json (collections: guided, safe, smoke)"},
      {R"({"id":"smoke","env":"qa"})",
       "no env \"qa\" in .velkor/config.json (envs: prod, staging)"},
      {R"({"id":"smoke","project":"elsewhere"})", "no project \"elsewhere\". Known: "},
      {R"({"id":"guided","lang":"pl"})",
       "the guide texts are not ready, nothing was run:\ntour.guide.json not found"},
      {R"({"id":"smoke","env":"prod"})",
       "nothing to run: env prod is protected and no test of collection smoke is readOnly (test "
       "agent-ro is marked readOnly but is not approved, and env \"prod\" is protected"},
  };
  for (const auto& c : cases) {
    auto got = t_.call("collection_run", js(c.args));
    ASSERT_FALSE(got) << c.args;
    EXPECT_TRUE(got.error().text().starts_with(c.error)) << c.args << "\n" << got.error().text();
  }
  // A refused run must leave no report folder behind.
  EXPECT_FALSE(fs::exists(t_.dir.path() / "state" / "collection-runs"));

  // Developer mode is on only at exactly 1: at 2 the gate would refuse every call of the run.
  for (const std::uint8_t mode : {0, 2, 255}) {
    // The switches are copied, changed in one field and set again, so the other switches keep
    // their values.
    auto tests_off = t_.session->switches();
    tests_off.developer_mode = mode;
    t_.session->set_switches(tests_off);
    // The same call passes the argument checks above, so the switch alone causes this refusal. The
    // mode is printed as an int because a uint8_t would be streamed as a character.
    EXPECT_EQ(t_.call("collection_run", js(R"({"id":"smoke"})")).error().text(),
              "tests are off: turn on Developer mode, scripts and tests in Velkor → Settings → "
              "Developer")
        << int(mode);
  }
}

TEST_F(CollectionTools, RunRefusalsNameTheConfigurationFile) {
  // A config file with no collections gets "none" in the list of names, which differs from having
  // no file at all.
  t_.dir.write("shop/.velkor/config.json", R"({"collections": {}})");
  EXPECT_EQ(t_.call("collection_run", js(R"({"id":"smoke"})")).error().text(),
            "no collection \"smoke\" in .velkor/config.json (collections: none)");
  config(R"({"smoke": {"name": "Smoke", "tests": ["plain", "checkout"]}})");
  // The list shows a missing test and goes on, but a run refuses the whole collection before its
  // first test, even though plain could run.
  const auto broken = t_.call("collection_run", js(R"({"id":"smoke"})"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with(
      ".velkor/config.json: collections.smoke.tests: no saved test checkout in .velkor/tests/"))
      << broken.error().text();
}

TEST_F(CollectionTools, RunWithoutConfigOrProjectIsRefused) {
  // SetUp writes no config.json, so this is the refusal for a project that has never had one.
  EXPECT_EQ(t_.call("collection_run", js(R"({"id":"smoke"})")).error().text(),
            "this project has no .velkor/config.json, so no collections");
  t_.session->set_project_folder(std::nullopt);
  EXPECT_EQ(t_.call("collection_run", js(R"({"id":"smoke"})")).error().text(),
            "no project: collections live in a project's .velkor/config.json");
}

}  // namespace
}  // namespace velkor
