#include <gtest/gtest.h>

#include "project/config.hpp"
#include "saved/project_info.hpp"
#include "temp_dir.hpp"

using namespace velkor::project;
using namespace velkor::saved;
using velkor::testing::TempDir;
namespace fs = std::filesystem;

namespace {
const std::string kSavedHeader =
    "/* velkor-test {\"version\":1,\"id\":\"x\",\"name\":\"X\",\"createdAt\":1} */\n";

ProjectConfig parsed(const std::string& text) {
  auto config = parse_project_config(text);
  EXPECT_TRUE(config) << (config ? "" : config.error().text());
  return config ? *config : ProjectConfig{};
}
}  // namespace

TEST(ConfigLoad, AbsentFolderOrFileIsNothing) {
  TempDir none, empty;
  fs::create_directory(empty.path() / ".velkor");
  for (const auto& root : {none.path(), empty.path()}) {
    auto config = load_project_config(root);
    ASSERT_TRUE(config);
    EXPECT_FALSE(*config);
  }
}

TEST(ConfigLoad, MessagesKeepOrGainThePrefix) {
  TempDir big, empty, bad, link;
  const fs::path big_file = big.write(".velkor/config.json", "{" + std::string(262144, ' ') + "}");
  EXPECT_EQ(load_project_config(big.path()).error().text(),
            big_file.string() + " is larger than 262144 bytes");

  empty.write(".velkor/config.json", "");
  EXPECT_TRUE(load_project_config(empty.path())
                  .error()
                  .text()
                  .starts_with(".velkor/config.json: not valid JSON: "));

  bad.write(".velkor/config.json", "{\"project\": 1}");
  EXPECT_EQ(load_project_config(bad.path()).error().text(),
            ".velkor/config.json: project must be a string");

  const fs::path target = link.write("elsewhere.json", "{}");
  fs::create_directory(link.path() / ".velkor");
  fs::create_symlink(target, link.path() / ".velkor" / "config.json");
  EXPECT_EQ(load_project_config(link.path()).error().text(),
            (link.path() / ".velkor" / "config.json").string() + " is a symlink: not read");
}

TEST(ConfigLoad, CheckedConfigNamesMissingTests) {
  TempDir dir;
  dir.write(".velkor/tests/a.velkor.js", kSavedHeader);
  dir.write(".velkor/tests/broken.velkor.js", "no header");
  dir.write(".velkor/config.json",
            R"({"collections": {"smoke": {"name": "Smoke", "tests": ["a", "b", "c"]}}})");
  EXPECT_EQ(load_checked_project_config(dir.path()).error().text(),
            ".velkor/config.json: collections.smoke.tests: no saved test b, c in .velkor/tests/ "
            "(test_list lists them)");

  dir.write(".velkor/config.json", R"({"tests": {"a": {}, "broken": {}}})");
  EXPECT_EQ(load_checked_project_config(dir.path()).error().text(),
            ".velkor/config.json: tests.broken: no saved test broken in .velkor/tests/ (test_list "
            "lists them)");

  dir.write(".velkor/config.json", R"({"tests": {"a": {}}})");
  auto ok = load_checked_project_config(dir.path());
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_TRUE(*ok);
}

TEST(SelectEnv, ByNameDefaultAndByteOrder) {
  const auto config = parsed(
      R"({"envs": {"staging": {"baseUrl": "http://s.example"}, "prod": {"baseUrl": "http://p.example"}}})");
  EXPECT_EQ((*select_env(config, std::nullopt))->name, "prod");
  EXPECT_EQ((*select_env(config, std::string("staging")))->name, "staging");
  EXPECT_EQ(select_env(config, std::string("Staging")).error().text(),
            "no env \"Staging\" in .velkor/config.json (envs: prod, staging)");

  auto with_default = config;
  with_default.default_env = "staging";
  EXPECT_EQ((*select_env(with_default, std::nullopt))->name, "staging");
  EXPECT_EQ((*select_env(with_default, std::string("prod")))->name, "prod");

  const ProjectConfig none;
  EXPECT_FALSE(*select_env(none, std::nullopt));
  EXPECT_EQ(select_env(none, std::string("x")).error().text(),
            "no env \"x\" in .velkor/config.json (envs: )");
}

TEST(EnvFromUrl, OnlyPlainHttp) {
  for (const char* text :
       {"example.com", "ftp://example.com", "http://u@example.com", "http://u:p@example.com"})
    EXPECT_FALSE(env_from_url(text)) << text;
  auto env = env_from_url("https://example.com:8443/app");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->name, "url");
  EXPECT_FALSE(env->is_protected);
}

TEST(EnvProtection, SharedHostsAndRefusals) {
  const auto config = parsed(R"({"envs": {
      "staging": {"baseUrl": "https://shop.example", "protected": true},
      "staging-2": {"baseUrl": "http://SHOP.example.:8080/x"},
      "local": {"baseUrl": "http://localhost:3000"}}})");
  EXPECT_TRUE(env_is_protected(config, config.envs.at("staging")));
  EXPECT_TRUE(env_is_protected(config, config.envs.at("staging-2")));
  EXPECT_FALSE(env_is_protected(config, config.envs.at("local")));
  EXPECT_TRUE(env_is_protected(config, *env_from_url("http://shop.example:9999/")));

  const auto staging = std::optional<EnvConfig>(config.envs.at("staging"));
  EXPECT_FALSE(protected_env_refusal(config, staging, "t", true, ReadOnlyState::not_read_only));
  EXPECT_FALSE(
      protected_env_refusal(config, std::nullopt, "t", false, ReadOnlyState::not_read_only));
  EXPECT_FALSE(protected_env_refusal(config, config.envs.at("local"), "t", false,
                                     ReadOnlyState::not_read_only));
  EXPECT_EQ(
      *protected_env_refusal(config, staging, "checkout", false,
                             ReadOnlyState::header_not_approved),
      "test checkout is marked readOnly but is not approved, and env \"staging\" is protected: "
      "this "
      "runner trusts the header, so it needs readOnlyApproved: true or a human author (review the "
      "change in code review).");
  EXPECT_TRUE(
      protected_env_refusal(config, staging, "t", false, ReadOnlyState::not_read_only)
          ->starts_with("test t is not marked readOnly and env \"staging\" is protected: "));
}

TEST(EnvOrigins, SortedAndDistinct) {
  const auto config = parsed(R"({"envs": {
      "a": {"baseUrl": "https://b.example/x"}, "b": {"baseUrl": "https://b.example:443/y"},
      "c": {"baseUrl": "http://a.example:8080"}}})");
  EXPECT_EQ(env_origins(config),
            (std::vector<std::string>{"http://a.example:8080", "https://b.example"}));
}

TEST(FileUrlToPath, LocalPathsOnly) {
  EXPECT_EQ(*file_url_to_path("file:///home/me/a%20b/c"), fs::path("/home/me/a b/c"));
  EXPECT_EQ(*file_url_to_path("file://localhost/home/me/c"), fs::path("/home/me/c"));
  EXPECT_EQ(file_url_to_path("file://fileserver/share/x").error().text(),
            "the file: URL names the host fileserver: only folders on this machine are used, never "
            "network paths");
  EXPECT_FALSE(file_url_to_path("https://example.com/x"));
  EXPECT_FALSE(file_url_to_path("file:///a%2Fb"));
  EXPECT_FALSE(file_url_to_path("file:///a%FF"));
}
