#include "saved/project_info.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace velkor::project;
using namespace velkor::saved;
using velkor::testing::TempDir;

namespace {

// Several entries are there to provoke one result each: prod-alias has the host of prod in other
// letters with the default port spelled out, smoke names a test that FullSummaryAndItsText does
// not save, and nonsense is an unknown key. Environments, credentials and fields are also listed
// out of name order, so that sorting shows.
constexpr const char* shop_config = R"({
  "project": "Shop",
  "envs": {
    "staging": {"baseUrl": "https://staging.shop.example"},
    "prod": {"baseUrl": "https://shop.example", "protected": true},
    "prod-alias": {"baseUrl": "https://SHOP.example:443/alt"}
  },
  "defaultEnv": "prod",
  "credentials": {
    "viewer": {"fields": {"region": ""}},
    "admin": {
      "username": "root",
      "password": {"env": "VELKOR_TEST_INFO_ADMIN_PW"},
      "otpSecret": {"local": "admin-otp"},
      "fields": {"tenant": "north", "apiPin": {"keychain": "shop-pin"}}
    }
  },
  "collections": {
    "smoke": {"name": "Smoke tests", "tests": ["login", "checkout"]},
    "later": {"name": "Later", "tests": [], "viewports": [{"width": 390, "height": 844, "dpr": 3, "touch": true, "name": "phone"}], "layoutCheck": true}
  },
  "nonsense": 1
})";

// The first line is a comment carrying the test's details as JSON. The id is inserted unescaped,
// so it must hold no quotes or backslashes.
std::string saved_test(const std::string& id) {
  return "/* velkor-test {\"version\":1,\"id\":\"" + id + "\",\"name\":\"" + id +
         "\",\"createdAt\":1} */\nvelkor.test(\"" + id + "\", async () => {});\n";
}

// A project folder under a fresh temporary root, so that its name is known.
struct Project {
  // Must stay declared before root, whose initializer calls tmp.path(); members are initialized in
  // the order of declaration.
  TempDir tmp{"velkor-info"};
  fs::path root = tmp.path() / "shop";
  Project() { fs::create_directories(root); }
  void write(const std::string& relative, const std::string& text) const {
    tmp.write(fs::path("shop") / relative, text);
  }
};

ProjectInfo info_of(const Project& p) {
  return project_info(p.root, "user", keychain_unavailable);
}

}  // namespace

TEST(ProjectInfo, RootWithoutConfiguration) {
  Project p;
  const auto info = info_of(p);
  EXPECT_FALSE(info.has_config);
  EXPECT_FALSE(info.error);
  EXPECT_EQ(info.name, "shop");
  EXPECT_TRUE(info.envs.empty() && info.credentials.empty() && info.collections.empty());
  EXPECT_TRUE(info.warnings.empty());
  EXPECT_FALSE(info.secrets_local_exists || info.secrets_local_ignored);
  EXPECT_EQ(project_info_text(info),
            "project shop at " + p.root.string() + " (from user)\nno .velkor/config.json yet");
  // The keys come out sorted because nlohmann::json keeps objects in an ordered map. Without a
  // configuration there is no defaultEnv key at all, while the lists are present and empty.
  EXPECT_EQ(project_info_json(info).dump(),
            R"({"collections":[],"credentials":[],"envs":[],"hasConfig":false,"name":"shop",)"
            R"("origin":"user","root":")" +
                p.root.string() +
                R"(","secretsLocal":{"exists":false,"ignored":false},"warnings":[]})");
}

TEST(ProjectInfo, UnreadableConfiguration) {
  Project p;
  p.write(".velkor/config.json", "{\"envs\": ");
  const auto info = project_info(p.root, "mcp", keychain_unavailable);
  EXPECT_FALSE(info.has_config);
  ASSERT_TRUE(info.error);
  // rfind with position 0 tests for a prefix. What follows it is the JSON parser's own wording,
  // which is left open here.
  EXPECT_EQ(info.error->rfind(".velkor/config.json: not valid JSON: ", 0), 0u) << *info.error;
  EXPECT_EQ(project_info_text(info),
            "project shop at " + p.root.string() + " (from mcp)\nconfig error: " + *info.error);
}

TEST(ProjectInfo, FullSummaryAndItsText) {
  Project p;
  p.write(".velkor/config.json", shop_config);
  p.write(".velkor/tests/login.velkor.js", saved_test("login"));  // checkout is missing
  p.write(".velkor/secrets.local.json", R"({"admin-otp": "JBSWY3DPEHPK3PXP"})");
  ::unsetenv("VELKOR_TEST_INFO_ADMIN_PW");

  const auto info = info_of(p);
  // A configuration that parses still counts as present when it has an error: the text below
  // reports the missing checkout test, yet the environments and credentials are listed.
  EXPECT_TRUE(info.has_config);
  EXPECT_EQ(info.name, "Shop");
  EXPECT_TRUE(info.secrets_local_exists);
  EXPECT_FALSE(info.secrets_local_ignored);
  ASSERT_EQ(info.credentials.size(), 2u);
  const auto& admin = info.credentials[0];
  ASSERT_EQ(admin.fields.size(), 5u);
  // Username, password and otpSecret come first in this fixed order, then the extra fields by
  // name: apiPin goes before tenant although the configuration lists tenant first.
  const std::vector<std::string> order = {"username", "password", "otpSecret", "apiPin", "tenant"};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(admin.fields[i].field, order[i]);
  EXPECT_EQ(admin.fields[1].source, "env");
  EXPECT_EQ(admin.fields[1].reference, "VELKOR_TEST_INFO_ADMIN_PW");
  EXPECT_EQ(admin.fields[1].set, false);
  EXPECT_EQ(admin.fields[2].source, "local");
  EXPECT_EQ(admin.fields[2].set, true);
  EXPECT_EQ(admin.fields[3].source, "keychain");
  EXPECT_EQ(admin.fields[3].set, false);  // this program never reads a keychain
  EXPECT_FALSE(admin.fields[3].origins);
  EXPECT_EQ(admin.fields[4].source, "plain");
  EXPECT_FALSE(admin.fields[4].reference);
  EXPECT_FALSE(admin.ready);
  EXPECT_TRUE(info.credentials[1].ready);  // an empty plain field counts as set

  const std::string root = p.root.string();
  EXPECT_EQ(project_info_text(info),
            "project Shop at " + root +
                " (from user)\n"
                "config error: .velkor/config.json: collections.smoke.tests: no saved test "
                "checkout in .velkor/tests/ (test_list lists them)\n"
                "env prod (default) (protected: readOnly tests only): https://shop.example/\n"
                "env prod-alias (protected: readOnly tests only): https://shop.example/alt\n"
                "env staging: https://staging.shop.example/\n"
                "collection later \xC2\xABLater\xC2\xBB: (empty)\n"
                "collection smoke \xC2\xABSmoke tests\xC2\xBB: login \xE2\x86\x92 checkout\n"
                "credential admin: username, password (not set), otpSecret, apiPin (not set), "
                "tenant \xE2\x80\x94 ask the user to set the missing secrets in Velkor\n"
                "credential viewer: region\n"
                "warning: unknown key \"nonsense\" ignored\n"
                "warning: .velkor/secrets.local.json exists but git does not ignore it: add it "
                "to .gitignore before you commit");

  // Once the variable is set and git ignores the file, the credential is ready and the
  // warning goes.
  ::setenv("VELKOR_TEST_INFO_ADMIN_PW", "pw", 1);
  p.write(".gitignore", ".velkor/secrets.local.json\n");
  // The variable has to be set while this call runs, as its presence is looked up then; it is
  // cleared right after so that it does not leak into other tests.
  const auto later = info_of(p);
  ::unsetenv("VELKOR_TEST_INFO_ADMIN_PW");
  EXPECT_TRUE(later.secrets_local_ignored);
  EXPECT_EQ(later.warnings, std::vector<std::string>{"unknown key \"nonsense\" ignored"});
  EXPECT_EQ(later.credentials[0].fields[1].set, true);
}

TEST(ProjectInfo, JsonForm) {
  Project p;
  p.write(".velkor/config.json", R"({
    "envs": {"prod": {"baseUrl": "https://shop.example", "protected": true}},
    "defaultEnv": "prod",
    "credentials": {"admin": {"username": "root", "password": {"env": "VELKOR_TEST_INFO_UNSET"}}},
    "collections": {
      "later": {"name": "Later", "tests": [], "viewports": [{"width": 390, "height": 844, "dpr": 3, "touch": true, "name": "phone"}], "layoutCheck": true},
      "smoke": {"name": "Smoke", "tests": ["login"]}
    }
  })");
  // Without this file smoke would name a test that is not saved, which is a configuration error.
  p.write(".velkor/tests/login.velkor.js", saved_test("login"));
  ::unsetenv("VELKOR_TEST_INFO_UNSET");
  const auto json = project_info_json(info_of(p));
  // Optional keys are left out rather than written as null: smoke has neither viewports nor
  // layoutCheck, and the plain username has no reference. The dpr given as 3 comes back as 3.0
  // because it is held as a floating-point number, while width and height stay whole.
  EXPECT_EQ(json.dump(),
            R"({"collections":[{"id":"later","layoutCheck":true,"name":"Later","tests":[],)"
            R"("viewports":[{"dpr":3.0,"height":844,"name":"phone","touch":true,"width":390}]},)"
            R"({"id":"smoke","name":"Smoke","tests":["login"]}],)"
            R"("credentials":[{"fields":[{"field":"username","set":true,"source":"plain"},)"
            R"({"field":"password","reference":"VELKOR_TEST_INFO_UNSET","set":false,)"
            R"("source":"env"}],"name":"admin","ready":false,"username":"root"}],)"
            R"("defaultEnv":"prod","envs":[{"baseUrl":"https://shop.example/",)"
            R"("name":"prod","origin":"https://shop.example","protected":true}],)"
            R"("hasConfig":true,"name":"shop","origin":"user","root":")" +
                p.root.string() +
                R"(","secretsLocal":{"exists":false,"ignored":false},"warnings":[]})");
}

TEST(ProjectInfo, NamesAndUsernames) {
  // An empty project name wins over the folder's; an empty username is not set.
  Project p;
  p.write(".velkor/config.json",
          R"({"project": "", "credentials": {"blank": {"username": ""}, "bare": {}}})");
  const auto info = info_of(p);
  EXPECT_EQ(info.name, "");
  ASSERT_EQ(info.credentials.size(), 2u);
  EXPECT_TRUE(info.credentials[0].ready);  // "bare": no field at all
  EXPECT_FALSE(info.credentials[1].ready);
  // The empty name leaves two spaces after "project", and a credential without fields ends in a
  // colon and a space.
  EXPECT_EQ(project_info_text(info),
            "project  at " + p.root.string() +
                " (from user)\n"
                "credential bare: \n"
                "credential blank: username (not set) \xE2\x80\x94 ask the user to set the "
                "missing secrets in Velkor");
}

TEST(ProjectInfo, RootNameIsTheLastComponent) {
  TempDir tmp("velkor-info");
  fs::create_directories(tmp.path() / "trailing");
  // A standard path ending in a slash has an empty filename(), so the name has to come from the
  // component before it. The root folder has no such component and gets an empty name.
  EXPECT_EQ(project_info(tmp.path() / "trailing/", "user", keychain_unavailable).name, "trailing");
  EXPECT_EQ(project_info("/", "user", keychain_unavailable).name, "");
}

TEST(CredentialSummaries, RunContextAndFieldNames) {
  // Parsing the text alone does not look for saved tests, so this succeeds with the same
  // configuration that gives an error in FullSummaryAndItsText.
  const auto config = parse_project_config(shop_config);
  ASSERT_TRUE(config) << config.error().text();
  // The name here is otp, where the project summary calls the same field otpSecret.
  EXPECT_EQ(credential_field_names(config->credentials.at("admin")),
            (std::vector<std::string>{"username", "password", "otp", "apiPin", "tenant"}));
  EXPECT_EQ(credential_field_names(Credential{}), std::vector<std::string>{});

  // The summary carries field names and the username, but neither the value of tenant nor the
  // names under which the secrets are stored.
  const auto with_env = credential_summaries(*config, config->envs.at("staging"));
  EXPECT_EQ(with_env.dump(),
            R"({"credentials":{"admin":{"fields":["username","password","otp","apiPin","tenant"],)"
            R"("name":"admin","username":"root"},"viewer":{"fields":["region"],"name":"viewer"}},)"
            R"("env":{"baseUrl":"https://staging.shop.example/","name":"staging"}})");
  // No environment is written as an explicit null, and no credentials as an empty object, so both
  // keys are there in either case.
  EXPECT_EQ(credential_summaries(ProjectConfig{}, std::nullopt).dump(),
            R"({"credentials":{},"env":null})");
}
