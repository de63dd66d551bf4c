/*
 * Checks how a project is found on disk and read: the walk up from a path to its .velkor folder,
 * the loading of configuration and saved tests, and the checks on the credentials those tests use.
 * Each test builds its files in a temporary folder and mostly compares whole error texts, so a
 * change of wording shows up here. The root found or resolved first goes to load_cli_project(),
 * and the project it returns feeds credential_problems() and collect_run_secrets(). The credential
 * tests also change environment variables of the process and unset them at the end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "project.hpp"
#include "temp_dir.hpp"

using namespace velkor::runner;
using velkor::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Builds the smallest valid saved test. `extra` lands inside the JSON header right after a value,
// so it must start with a comma; `source` follows the header. The id in the header is "x" whatever
// the file is called.
std::string listed_test_file(const std::string& extra = "", const std::string& source = "") {
  return "/* velkor-test {\"version\":1,\"id\":\"x\",\"name\":\"X\",\"createdAt\":1" + extra +
         "} */\n" + source;
}

// The root finder reports resolved paths, so expected ones are resolved too, or the comparison
// would fail where the temporary folder lies behind a symlink. fs::canonical throws for a missing
// path, so create the folder first.
fs::path real_path(const fs::path& p) {
  return fs::canonical(p);
}

}  // namespace

TEST(FindProjectRoot, FromInsideTheProject) {
  TempDir dir;
  const fs::path file = dir.write(".velkor/tests/a.velkor.js", listed_test_file());
  const fs::path root = real_path(dir.path());
  // Starting inside .velkor itself must still give the folder that contains it.
  EXPECT_EQ(*find_project_root(dir.path() / ".velkor" / "tests"), root);
  // The start may be a file as well as a folder.
  EXPECT_EQ(*find_project_root(file), root);
  fs::create_directories(dir.path() / "src" / "deep");
  EXPECT_EQ(*find_project_root(dir.path() / "src" / "deep" / ".." / "deep"), root);
}

TEST(FindProjectRoot, Failures) {
  TempDir dir;
  const auto missing = find_project_root(dir.path() / "nope");
  ASSERT_FALSE(missing);
  // A missing path is quoted as the user gave it, while the messages further down show the
  // resolved one.
  EXPECT_EQ(missing.error(),
            usage_failure((dir.path() / "nope").string() + ": No such file or directory"));
  // A path is the user's words: naming config.json makes it no configuration failure.
  const auto quoted = find_project_root(dir.path() / ".velkor" / "config.json");
  ASSERT_FALSE(quoted);
  EXPECT_EQ(quoted.error().kind, RunFailure::Kind::usage);

  fs::create_directories(dir.path() / "a" / "b");
  // Relies on no folder above the temporary one having a .velkor, because the walk goes on past
  // the test's own folder.
  const auto none = find_project_root(dir.path() / "a" / "b");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no .velkor/ folder in " +
                                      real_path(dir.path() / "a" / "b").string() +
                                      " or any folder above it");
  EXPECT_EQ(none.error().hint,
            "run velkor-test inside a project with saved tests "
            "(<project>/.velkor/tests/*.velkor.js), or pass "
            "its path: velkor-test run path/to/project");
  EXPECT_EQ(none.error().exit_code, 2);

  // A .velkor file between the start and a real project ends the walk.
  fs::create_directory(dir.path() / ".velkor");
  // The walk from a/b meets this file in a/ before the real folder one level up, and must stop
  // there with an error instead of passing over it.
  dir.write("a/.velkor", "");
  EXPECT_EQ(find_project_root(dir.path() / "a" / "b").error().message,
            (real_path(dir.path() / "a") / ".velkor").string() + " is not a folder");

  // The link points at a real .velkor folder, so only its being a symlink can cause the refusal.
  TempDir linked;
  fs::create_directory_symlink(dir.path() / ".velkor", linked.path() / ".velkor");
  EXPECT_EQ(find_project_root(linked.path()).error().message,
            (real_path(linked.path()) / ".velkor").string() +
                " is a symlink: Velkor only reads a real .velkor folder");
}

TEST(LoadCliProject, DefaultsAndConfigFailure) {
  TempDir dir;
  fs::create_directories(dir.path() / "shop" / ".velkor");
  const fs::path root = real_path(dir.path() / "shop");
  // An empty .velkor folder is enough: a missing configuration and a missing tests folder are not
  // errors, and the project takes its folder's name.
  auto project = load_cli_project(root);
  ASSERT_TRUE(project);
  EXPECT_EQ(project->name, "shop");
  EXPECT_TRUE(project->tests.empty());
  EXPECT_TRUE(project->invalid.empty());
  EXPECT_TRUE(project->config.warnings.empty());

  dir.write("shop/.velkor/config.json",
            R"({"project": "", "collections": {"smoke": {"name": "S", "tests": ["login"]}}})");
  // The collection names a test that has no file yet, which makes it a configuration failure and
  // not a usage one.
  const auto refused = load_cli_project(root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      config_failure(
          ".velkor/config.json: collections.smoke.tests: no saved test login in .velkor/tests/ "
          "(velkor-test list lists them)",
          std::string("fix .velkor/config.json (see docs/Velkor_Tests.md)")));

  // Adding the file is the only change, so the same configuration now loads.
  dir.write("shop/.velkor/tests/login.velkor.js", listed_test_file());
  auto named = load_cli_project(root);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "");  // an empty project name stays empty
  EXPECT_EQ(named->collections.size(), 1u);
}

TEST(ScanTestFiles, OrderNamesAndInvalidFiles) {
  TempDir dir;
  // The last two names do not end in .velkor.js and must appear in neither list. The others with
  // odd names do end in it, so they are reported as invalid and not skipped.
  for (const char* name : {"b.velkor.js", "a.velkor.js", "Bad.velkor.js", "-x.velkor.js",
                           ".velkor.js", "a.velkor.js.velkor.js", "notes.txt", "x.velkor.js.bak"})
    dir.write(name, listed_test_file());
  // 48 characters is the longest id accepted. One more is refused with the same message as a wrong
  // character.
  dir.write(std::string(48, 'l') + ".velkor.js", listed_test_file());
  dir.write(std::string(49, 'l') + ".velkor.js", listed_test_file());
  dir.write("noheader.velkor.js", "run();\n");
  fs::create_directory(dir.path() / "folder.velkor.js");
  fs::create_symlink(dir.path() / "a.velkor.js", dir.path() / "link.velkor.js");

  const auto scan = scan_test_files(dir.path());
  std::vector<std::string> ids;
  for (const auto& t : scan.tests) ids.push_back(t.test.meta.id);
  // The ids come from the file names, since every header here says "x", and they are sorted.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", std::string(48, 'l')}));
  std::vector<std::pair<std::string, std::string>> invalid;
  for (const auto& f : scan.invalid) invalid.emplace_back(f.file.filename().string(), f.error);
  const std::string bad_name =
      " is not a valid test file name: ids are lower-case letters, digits and -";
  // Sorted by file name in byte order: "-" before ".", then capitals, then lower-case letters.
  // Taking one suffix off "a.velkor.js.velkor.js" leaves "a.velkor.js", whose dots no id may have.
  // "-x" has only permitted characters but may not start with "-".
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"-x.velkor.js", "\"-x.velkor.js\"" + bad_name},
      {".velkor.js", "\".velkor.js\"" + bad_name},
      {"Bad.velkor.js", "\"Bad.velkor.js\"" + bad_name},
      {"a.velkor.js.velkor.js", "\"a.velkor.js.velkor.js\"" + bad_name},
      {"folder.velkor.js", "no saved test folder"},
      {"link.velkor.js", "\"link.velkor.js\" is a symlink: Velkor only reads a real test file"},
      {std::string(49, 'l') + ".velkor.js",
       std::string("\"").append(49, 'l').append(".velkor.js\"") + bad_name},
      {"noheader.velkor.js", "not a saved Velkor test: it must start with /* velkor-test {…} */"},
  };
  EXPECT_EQ(invalid, expected);
  // The entry keeps the path under the scanned folder, not just the name.
  EXPECT_EQ(scan.invalid[0].file, dir.path() / "-x.velkor.js");

  // A folder that does not exist gives an empty scan and no error, which lets a project without
  // saved tests load.
  const auto none = scan_test_files(dir.path() / "absent");
  EXPECT_TRUE(none.tests.empty() && none.invalid.empty());
}

// Approval needs readOnly itself plus one of two things: a human author or readOnlyApproved. So
// readOnly alone or with an agent as author is not enough, and the last case has both of the
// others but no readOnly.
TEST(ScanTestFiles, ReadOnlyStanding) {
  struct Case {
    std::string extra;
    bool approved;
  };
  const Case cases[] = {
      {"", false},
      {",\"readOnly\":true", false},
      {",\"readOnly\":true,\"author\":\"agent\"", false},
      {",\"readOnly\":true,\"author\":\"human\"", true},
      {",\"readOnly\":true,\"readOnlyApproved\":true", true},
      {",\"readOnlyApproved\":true,\"author\":\"human\"", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("t.velkor.js", listed_test_file(c.extra));
    const auto scan = scan_test_files(dir.path());
    // Standing never decides whether a test is listed: an unapproved one is still there, only
    // marked.
    ASSERT_EQ(scan.tests.size(), 1u) << c.extra;
    EXPECT_EQ(scan.tests[0].read_only_approved, c.approved) << c.extra;
  }
}

TEST(CredentialProblems, EachKindOfReference) {
  TempDir dir;
  fs::create_directory(dir.path() / ".velkor");
  // Covers each kind of value: plain text ("team", which can cause no problem), an environment
  // variable, a key in the local file and the OS keychain.
  dir.write(".velkor/config.json", R"({"credentials": {
      "admin": {"username": "root", "password": {"env": "VELKOR_TEST_LISTPROBE_PASSWORD"},
                "fields": {"team": "blue", "badge": {"local": "admin-badge"}}},
      "shop.v2": {"otpSecret": {"keychain": "shop-otp"}}}})");
  // The references use both kinds of quotes and spaces around the bracket. "admin" is used twice
  // but its problems must be listed once, and "ghost" is not declared at all.
  dir.write(
      ".velkor/tests/t.velkor.js",
      listed_test_file("",
                       "credential('admin'); credential(\"ghost\"); credential ( 'shop.v2' ); "
                       "credential('admin');"));
  auto project = load_cli_project(real_path(dir.path()));
  ASSERT_TRUE(project) << project.error().message;
  ASSERT_EQ(project->tests.size(), 1u);

  ::unsetenv("VELKOR_TEST_LISTPROBE_PASSWORD");
  const std::vector<std::string> expected = {
      "credential «admin».password needs the environment variable VELKOR_TEST_LISTPROBE_PASSWORD, "
      "which is not set",
      "credential «admin».badge: .velkor/secrets.local.json has no key \"admin-badge\"",
      "credential «ghost» is used by the test but not declared in .velkor/config.json",
      "credential «shop.v2».otpSecret is in the OS keychain ({\"keychain\": \"shop-otp\"}), which "
      "velkor-test "
      "cannot read: for CI use {\"env\": \"VELKOR_TEST_SHOP_V2_OTPSECRET\"} (set it as a CI "
      "secret) or "
      "{\"local\": \"shop-otp\"} in .velkor/secrets.local.json",
  };
  EXPECT_EQ(credential_problems(*project, project->tests[0]), expected);

  ::setenv("VELKOR_TEST_LISTPROBE_PASSWORD", "", 1);
  // A variable that is set but empty counts as not set, so all four problems remain.
  EXPECT_EQ(credential_problems(*project, project->tests[0]).size(), 4u);
  ::setenv("VELKOR_TEST_LISTPROBE_PASSWORD", "s", 1);
  dir.write(".velkor/secrets.local.json", R"({"admin-badge": ""})");
  // The variable now has a value and the local key exists, which leaves "ghost" and the keychain.
  // An empty local value is accepted, unlike an empty variable.
  EXPECT_EQ(credential_problems(*project, project->tests[0]).size(), 2u);
  dir.write(".velkor/secrets.local.json", "[]");
  // The password no longer fails, so the badge's problem moves to the front. A local file of the
  // wrong shape is reported through the reference that needs it.
  EXPECT_EQ(credential_problems(*project, project->tests[0])[0],
            "credential «admin».badge: .velkor/secrets.local.json must be a JSON object of "
            "{\"<key>\": \"<value>\"}");
  ::unsetenv("VELKOR_TEST_LISTPROBE_PASSWORD");
}

// The run masks what the credential check lets it read: the values of one rule, each once. A
// value of one or two characters is among them (the mask itself leaves such short values
// alone); an unset, empty or non-UTF-8 variable, a missing key and the keychain give nothing.
TEST(CollectRunSecrets, EveryValueTheCredentialCheckReads) {
  TempDir dir;
  // "b" is written before "a", and two of its references lead to the same value, so the order and
  // the removal of duplicates can both be seen in the result.
  dir.write(".velkor/config.json", R"({"credentials": {
      "b": {"password": {"env": "VELKOR_TEST_COLLECT_LONG"},
            "fields": {"short": {"env": "VELKOR_TEST_COLLECT_SHORT"},
                       "again": {"local": "same-as-long"}, "empty": {"local": "empty"},
                       "gone": {"local": "gone"}, "pin": {"local": "pin"},
                       "bad": {"env": "VELKOR_TEST_COLLECT_BAD"},
                       "blank": {"env": "VELKOR_TEST_COLLECT_BLANK"},
                       "unset": {"env": "VELKOR_TEST_COLLECT_UNSET"}}},
      "a": {"otpSecret": {"keychain": "otp"}, "password": {"local": "a-pass"}}}})");
  dir.write(".velkor/secrets.local.json",
            R"({"a-pass": "s3cr3t-a", "same-as-long": "long-secret", "empty": "", "pin": "7"})");
  ::setenv("VELKOR_TEST_COLLECT_LONG", "long-secret", 1);
  ::setenv("VELKOR_TEST_COLLECT_SHORT", "ab", 1);
  ::setenv("VELKOR_TEST_COLLECT_BAD", "\xff\xfe\xfd", 1);
  ::setenv("VELKOR_TEST_COLLECT_BLANK", "", 1);
  ::unsetenv("VELKOR_TEST_COLLECT_UNSET");
  auto project = load_cli_project(real_path(dir.path()));
  ASSERT_TRUE(project) << project.error().message;

  velkor::server::RunSecrets collected;
  collect_run_secrets(*project, collected);
  // Values follow the names, not the file: "a" first, then the password of "b" and its fields in
  // alphabetical order. "again" repeats the password's value and adds nothing, so "pin" and
  // "short" come next with "7" and "ab".
  EXPECT_EQ(collected.values(), (std::vector<std::string>{"s3cr3t-a", "long-secret", "7", "ab"}));
  // The check finds nothing against exactly these references: the ones collected, and the empty
  // local value, which is usable but masks nothing.
  const std::set<std::string> usable = {"a.password", "b.password", "b.short",
                                        "b.again",    "b.pin",      "b.empty"};
  velkor::project::LocalSecrets local(project->root);
  for (const auto& [name, credential] : project->config.credentials) {
    for (const auto& [field, ref] : velkor::project::credential_secret_refs(credential)) {
      const std::string where = name + "." + field;
      // check_cli_secret_ref() returns a problem or nothing, so the negation means usable. Of the
      // eleven references six are usable; "empty" is one of them although it added no value above.
      EXPECT_EQ(!check_cli_secret_ref(local, name, field, *ref), usable.contains(where)) << where;
    }
  }
  for (const char* name : {"VELKOR_TEST_COLLECT_LONG", "VELKOR_TEST_COLLECT_SHORT",
                           "VELKOR_TEST_COLLECT_BAD", "VELKOR_TEST_COLLECT_BLANK"})
    ::unsetenv(name);
}

TEST(SuggestedEnvVarName, MapsEveryCharacter) {
  EXPECT_EQ(suggested_env_var_name("admin", "password"), "VELKOR_TEST_ADMIN_PASSWORD");
  EXPECT_EQ(suggested_env_var_name("shop.v2", "otpSecret"), "VELKOR_TEST_SHOP_V2_OTPSECRET");
  // Replacement goes by character and not by byte: "ë" takes two bytes in UTF-8 but becomes one
  // underscore, and "-" gives the second. The space in the field name becomes one as well.
  EXPECT_EQ(suggested_env_var_name("zoë-1", "pin code"), "VELKOR_TEST_ZO__1_PIN_CODE");
}
