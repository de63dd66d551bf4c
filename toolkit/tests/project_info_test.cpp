#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "project/info.hpp"

using namespace velkor::project;

namespace {

InfoConfig sample_config() {
  InfoConfig config;
  config.project = "Shop";
  config.envs = {
      {"prod", "https://shop.example/", "https://shop.example", true},
      {"prod-alias", "https://shop.example/alt", "https://shop.example", true},
      {"staging", "https://staging.shop.example/", "https://staging.shop.example", false},
  };
  config.default_env = "prod";
  InfoCredential admin;
  admin.name = "admin";
  admin.username = "root";
  admin.password = InfoSecretRef{"env", "VELKOR_TEST_ADMIN_PASSWORD"};
  admin.otp_secret = InfoSecretRef{"local", "admin-otp"};
  admin.fields = {{"tenant", std::string("north")},
                  {"apiPin", InfoSecretRef{"keychain", "shop-pin"}}};
  InfoCredential viewer;
  viewer.name = "viewer";
  viewer.fields = {{"region", std::string("")}};
  config.credentials = {{"admin", admin}, {"viewer", viewer}};
  InfoCollection smoke{"smoke", "Smoke tests", {"login", "checkout"}, {}, false};
  InfoCollection empty{"later", "Later", {}, {{"phone", 390, 844, 3.0, true, std::nullopt}}, true};
  config.collections = {empty, smoke};
  config.warnings = {"unknown key \"x\" ignored"};
  return config;
}

// Answers as this program's keychain reader does (never set) and from a fixed set of names.
ProjectInfoInputs inputs_with(std::optional<InfoConfig> config) {
  ProjectInfoInputs in;
  in.config = std::move(config);
  in.secret_ref_state = [](const InfoSecretRef& ref) {
    if (ref.kind == "keychain") return InfoSecretState{};
    return InfoSecretState{ref.text == "admin-otp", std::nullopt};
  };
  return in;
}

}  // namespace

TEST(ProjectInfo, RootWithoutConfiguration) {
  int git_asked = 0;
  ProjectInfoInputs in;
  in.secrets_file_not_git_ignored = [&] { return ++git_asked, true; };
  const auto info = build_project_info("/work/projects/shop/", "user", in);
  EXPECT_FALSE(info.has_config);
  EXPECT_FALSE(info.error);
  EXPECT_EQ(info.name, "shop");
  EXPECT_TRUE(info.envs.empty() && info.credentials.empty() && info.collections.empty());
  EXPECT_TRUE(info.warnings.empty());
  EXPECT_EQ(git_asked, 0);  // no secrets file: git is not asked
  EXPECT_EQ(project_info_text(info),
            "project shop at /work/projects/shop/ (from user)\nno .velkor/config.json yet");
  EXPECT_EQ(project_info_json(info).dump(),
            R"({"collections":[],"credentials":[],"envs":[],"hasConfig":false,"name":"shop",)"
            R"("origin":"user","root":"/work/projects/shop/",)"
            R"("secretsLocal":{"exists":false,"ignored":false},"warnings":[]})");
}

TEST(ProjectInfo, UnreadableConfiguration) {
  ProjectInfoInputs in;
  in.load_error = ".velkor/config.json: not valid JSON: syntax error at line 1, column 2";
  const auto info = build_project_info("/p/shop", "mcp", in);
  EXPECT_FALSE(info.has_config);
  EXPECT_EQ(info.error, in.load_error);
  EXPECT_EQ(project_info_text(info),
            "project shop at /p/shop (from mcp)\nconfig error: " + *in.load_error);
}

TEST(ProjectInfo, FullSummaryAndItsText) {
  auto in = inputs_with(sample_config());
  in.check_error = "collections.smoke names the saved test \"checkout\", which does not exist";
  in.secrets_file_exists = true;
  in.secrets_file_not_git_ignored = [] { return true; };
  const auto info = build_project_info("/p/shop", "user", in);
  EXPECT_TRUE(info.has_config);
  EXPECT_EQ(info.name, "Shop");
  EXPECT_TRUE(info.secrets_local_exists);
  EXPECT_FALSE(info.secrets_local_ignored);
  ASSERT_EQ(info.credentials.size(), 2u);
  const auto& admin = info.credentials[0];
  ASSERT_EQ(admin.fields.size(), 5u);
  const std::vector<std::string> order = {"username", "password", "otpSecret", "apiPin", "tenant"};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(admin.fields[i].field, order[i]);
  EXPECT_EQ(admin.fields[1].source, "env");
  EXPECT_EQ(admin.fields[1].reference, "VELKOR_TEST_ADMIN_PASSWORD");
  EXPECT_EQ(admin.fields[1].set, false);
  EXPECT_EQ(admin.fields[2].set, true);
  EXPECT_EQ(admin.fields[4].source, "plain");
  EXPECT_FALSE(admin.fields[4].reference);
  EXPECT_FALSE(admin.ready);
  EXPECT_TRUE(info.credentials[1].ready);  // an empty plain field is set

  EXPECT_EQ(project_info_text(info),
            "project Shop at /p/shop (from user)\n"
            "config error: .velkor/config.json: collections.smoke names the saved test "
            "\"checkout\", which does not exist\n"
            "env prod (default) (protected: readOnly tests only): https://shop.example/\n"
            "env prod-alias (protected: readOnly tests only): https://shop.example/alt\n"
            "env staging: https://staging.shop.example/\n"
            "collection later \xC2\xABLater\xC2\xBB: (empty)\n"
            "collection smoke \xC2\xABSmoke tests\xC2\xBB: login \xE2\x86\x92 checkout\n"
            "credential admin: username, password (not set), otpSecret, apiPin (not set), "
            "tenant \xE2\x80\x94 ask the user to set the missing secrets in Velkor\n"
            "credential viewer: region\n"
            "warning: unknown key \"x\" ignored\n"
            "warning: .velkor/secrets.local.json exists but git does not ignore it: add it to "
            ".gitignore before you commit");
}

TEST(ProjectInfo, JsonFormLeavesAbsentFieldsOut) {
  auto config = sample_config();
  config.envs.resize(1);
  config.credentials.erase("viewer");
  config.credentials["admin"].fields.clear();
  config.credentials["admin"].otp_secret.reset();
  auto in = inputs_with(config);
  in.secrets_file_exists = true;
  in.secrets_file_not_git_ignored = [] { return false; };
  const auto json = project_info_json(build_project_info("/p/shop", "user", in));
  EXPECT_EQ(json.dump(),
            R"({"collections":[{"id":"later","layoutCheck":true,"name":"Later","tests":[],)"
            R"("viewports":[{"dpr":3.0,"height":844,"name":"phone","touch":true,"width":390}]},)"
            R"({"id":"smoke","name":"Smoke tests","tests":["login","checkout"]}],)"
            R"("credentials":[{"fields":[{"field":"username","set":true,"source":"plain"},)"
            R"({"field":"password","reference":"VELKOR_TEST_ADMIN_PASSWORD","set":false,)"
            R"("source":"env"}],"name":"admin","ready":false,"username":"root"}],)"
            R"("defaultEnv":"prod","envs":[{"baseUrl":"https://shop.example/",)"
            R"("name":"prod","origin":"https://shop.example","protected":true}],)"
            R"("hasConfig":true,"name":"Shop","origin":"user","root":"/p/shop",)"
            R"("secretsLocal":{"exists":true,"ignored":true},)"
            R"("warnings":["unknown key \"x\" ignored"]})");
}

TEST(ProjectInfo, NamesAndUsernames) {
  // An empty project name wins over the folder's; an empty username is not set.
  InfoConfig config;
  config.project = "";
  InfoCredential c;
  c.name = "blank";
  c.username = "";
  config.credentials = {{"blank", c}};
  const auto info = build_project_info("/p/shop", "user", inputs_with(config));
  EXPECT_EQ(info.name, "");
  ASSERT_EQ(info.credentials.size(), 1u);
  EXPECT_FALSE(info.credentials[0].ready);
  EXPECT_EQ(project_info_text(info),
            "project  at /p/shop (from user)\n"
            "credential blank: username (not set) \xE2\x80\x94 ask the user to set the missing "
            "secrets in Velkor");

  // A credential without fields is ready; the root's name is its last component.
  config.project.reset();
  config.credentials["blank"].username.reset();
  const auto bare = build_project_info("/", "user", inputs_with(config));
  EXPECT_EQ(bare.name, "");
  EXPECT_TRUE(bare.credentials[0].ready);
  EXPECT_EQ(project_info_text(bare), "project  at / (from user)\ncredential blank: ");
}

TEST(CredentialFieldNames, OrderAndOtp) {
  const auto config = sample_config();
  EXPECT_EQ(credential_field_names(config.credentials.at("admin")),
            (std::vector<std::string>{"username", "password", "otp", "apiPin", "tenant"}));
  EXPECT_EQ(credential_field_names(InfoCredential{}), std::vector<std::string>{});
}

TEST(CredentialSummaries, RunContext) {
  const auto config = sample_config();
  const auto with_env = credential_summaries(config.credentials, config.envs[2]);
  EXPECT_EQ(with_env.dump(),
            R"({"credentials":{"admin":{"fields":["username","password","otp","apiPin","tenant"],)"
            R"("name":"admin","username":"root"},"viewer":{"fields":["region"],"name":"viewer"}},)"
            R"("env":{"baseUrl":"https://staging.shop.example/","name":"staging"}})");
  EXPECT_EQ(credential_summaries({}, std::nullopt).dump(), R"({"credentials":{},"env":null})");
}
