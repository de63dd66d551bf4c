/*
 * Runs the velkor-test command line against project folders and compares its exit code, standard
 * output and standard error with expected text. Projects come either from the fixture tree, whose
 * stored listings have a placeholder for the project root, or from temporary folders filled in by
 * the test itself. The list command is covered first; later tests also send broken projects
 * through run and doctor, so the three commands have to agree on the same message. Much of the
 * text is compared in full, so a reworded message has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace json = velkor::json;

using velkor::e2e::replace_all;
using velkor::e2e::run_velkor_test;
using velkor::testing::read_file;
using velkor::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const fs::path list_fixtures = VELKOR_E2E_FIXTURES;

// The stored listings hold @ROOT@ where the project's absolute path belongs, since that path
// differs between checkouts. Callers pass a canonical root: the program prints resolved paths, and
// an unresolved one would not match.
std::string expected_listing(const std::string& name, const fs::path& root) {
  return replace_all(read_file(list_fixtures / "expected" / name), "@ROOT@", root.string());
}

// The smallest header these tests use for a valid saved test, with id t and name T. It ends in a
// newline, so a script body can be appended directly.
const std::string header =
    "/* velkor-test {\"version\":1,\"id\":\"t\",\"name\":\"T\",\"createdAt\":1} */\n";

}  // namespace

// Three ways to name the same project must give one listing: no path from a subfolder, "." from
// inside the tests folder, and the path of a single test file from a working directory elsewhere.
// The last one shows that a file argument leads to its whole project rather than narrowing the
// listing.
TEST(ListCommand, TextListingOfTheShopFixtureFromAnyFolderInside) {
  const fs::path root = fs::canonical(list_fixtures / "shop");
  for (const auto& [args, cwd] : std::vector<std::pair<std::vector<std::string>, fs::path>>{
           {{"list"}, root / "src"},
           {{"list", "."}, root / ".velkor" / "tests"},
           {{"list", (root / ".velkor" / "tests" / "login.velkor.js").string()},
            fs::temp_directory_path()}}) {
    const auto run = run_velkor_test(args, cwd);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected_listing("shop-list.txt", root));
    // Nothing may reach standard error on success, even though the listing itself can carry
    // warnings.
    EXPECT_EQ(run.err, "");
  }
}

TEST(ListCommand, JsonDocumentOfTheShopFixture) {
  const fs::path root = fs::canonical(list_fixtures / "shop");
  const auto run = run_velkor_test({"list", root.string(), "--json"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, expected_listing("shop-list.json", root));
  // One newline in total means the document is a single line that ends with it, so a reader can
  // take it line by line.
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);

  // With the credential's variable set, that test's warning goes away.
  const auto with_env = run_velkor_test({"list", root.string(), "--json"}, std::nullopt,
                                        {"PATH=/usr/bin:/bin", "VELKOR_TEST_ADMIN_PASSWORD=x"});
  // Index 1 relies on the order of the tests in the fixture; a fixture test that sorts earlier
  // would shift it.
  const auto doc = json::Value::parse(with_env.out);
  EXPECT_TRUE(doc["tests"][1]["warnings"].empty());
}

// A project without tests is a success, not an error. In JSON the empty lists are still present as
// [] and the missing default env is null, so a consumer finds the same keys as in a full project.
TEST(ListCommand, EmptyProject) {
  const fs::path root = fs::canonical(list_fixtures / "empty");
  const auto text = run_velkor_test({"list", root.string()});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "empty (" + root.string() + ")\n0 tests\n");
  const auto json = run_velkor_test({"list", root.string(), "--json"});
  EXPECT_EQ(
      json.out,
      "{\"collections\":[],\"configWarnings\":[],\"defaultEnv\":null,\"envs\":[],\"invalid\":[],"
      "\"project\":{\"name\":\"empty\",\"root\":\"" +
          root.string() + "\"},\"schemaVersion\":1,\"tests\":[]}\n");
}

// No config.json is written, so the project takes its folder's name. The prefix velkor-test- is 12
// characters long: for a folder velkor-test-abc, substr(12) gives abc and the expected name is put
// together again. This also pins the prefix TempDir uses, and a name shorter than 12 characters
// would make substr throw.
TEST(ListCommand, OneTestCountsWithoutPlural) {
  TempDir dir;
  dir.write(".velkor/tests/t.velkor.js", header);
  const auto run = run_velkor_test({"list", dir.path().string()});
  EXPECT_EQ(run.out, "velkor-test-" + dir.path().filename().string().substr(12) + " (" +
                         fs::canonical(dir.path()).string() + ")\n  t  T\n1 test\n");
}

TEST(ListCommand, ConfigurationMistakesEndWithTheirMessageAndExitTwo) {
  const std::string hint = "hint: fix .velkor/config.json (see docs/Velkor_Tests.md)\n";
  const auto plain = run_velkor_test({"list", (list_fixtures / "bad-config").string(), "--json"});
  EXPECT_EQ(plain.exit_code, 2);
  // Even with --json a configuration mistake leaves standard output empty, so a consumer gets
  // either a whole document or nothing.
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err,
            "velkor-test: .velkor/config.json: credentials.\"admin\".password is plain text: "
            "secrets never go in "
            "config.json as text. Use {\"keychain\": \"<id>\"} (set the value in Velkor → Tests → "
            "Credentials), "
            "{\"env\": \"VELKOR_TEST_<NAME>\"} or {\"local\": \"<key>\"} "
            "(.velkor/secrets.local.json, which must be "
            "gitignored)\n" +
                hint);
  // The comparison above does not stop the test when it fails, so this check still reports on its
  // own if a changed message starts to quote the value.
  EXPECT_EQ(plain.err.find("hunter2"), std::string::npos);

  struct Case {
    std::string config;
    std::string message;  // after "velkor-test: "
  };
  // Each config is refused for a different reason: wrong top-level type, wrong field type, nesting
  // too deep, a user and password inside a URL, and settings for a test that does not exist. The
  // 300 nested arrays are well-formed JSON, so depth alone is at fault, and the error is reported
  // at column 128, long before the brackets start to close.
  const Case cases[] = {
      {"[1]", ".velkor/config.json: must be a JSON object"},
      {"{\"project\": 5}", ".velkor/config.json: project must be a string"},
      {std::string(300, '[') + std::string(300, ']'),
       ".velkor/config.json: not valid JSON: recursion limit exceeded at line 1 column 128"},
      {"{\"envs\": {\"s\": {\"baseUrl\": \"http://bob:pw@x.example\"}}}",
       ".velkor/config.json: envs.s.baseUrl must not carry a user or password: secrets never go in "
       "config.json as "
       "text. Use {\"keychain\": \"<id>\"} (set the value in Velkor → Tests → Credentials), "
       "{\"env\": "
       "\"VELKOR_TEST_<NAME>\"} or {\"local\": \"<key>\"} (.velkor/secrets.local.json, which must "
       "be gitignored)"},
      {"{\"tests\": {\"ghost\": {}}}",
       ".velkor/config.json: tests.ghost: no saved test ghost in .velkor/tests/ (velkor-test "
       "list lists them)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write(".velkor/config.json", c.config);
    const auto run = run_velkor_test({"list", dir.path().string()});
    // The label is cut to 40 characters because the nested case is 600 characters long; shorter
    // configs are shown whole.
    EXPECT_EQ(run.exit_code, 2) << c.config.substr(0, 40);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "velkor-test: " + c.message + "\n" + hint) << c.config.substr(0, 40);
  }

  // An editor's byte order mark is read past, as the test files' is.
  TempDir bom, big, invalid;
  // The brace after \xBF also ends the escape: a hex digit in that place would be read as part of
  // it.
  bom.write(".velkor/config.json", "\xEF\xBB\xBF{\"project\": \"Shop\"}");
  const auto bom_run = run_velkor_test({"list", bom.path().string()});
  EXPECT_EQ(bom_run.exit_code, 0) << bom_run.err;
  // The name Shop can only come from the file's project field, so this shows the config was parsed
  // and not skipped.
  EXPECT_TRUE(bom_run.out.starts_with("Shop (")) << bom_run.out;

  // One brace, 262144 spaces and one brace make 262146 bytes, two over the limit. The content is a
  // valid empty object, so size is the sole reason to refuse it.
  const fs::path big_file =
      big.write(".velkor/config.json", std::string("{").append(262144, ' ').append("}"));
  const auto big_run = run_velkor_test({"list", big.path().string()});
  EXPECT_EQ(big_run.exit_code, 2);
  EXPECT_EQ(big_run.err, "velkor-test: " + fs::canonical(big_file).string() +
                             " is larger than 262144 bytes\n" + hint);

  // \xC3 opens a two-byte UTF-8 sequence and needs a continuation byte from 80 to BF; \x28 is a
  // plain parenthesis, so the text is not valid UTF-8.
  const fs::path bad_file = invalid.write(".velkor/config.json", "{\"project\": \"\xC3\x28\"}");
  const auto utf8_run = run_velkor_test({"list", invalid.path().string()});
  EXPECT_EQ(utf8_run.exit_code, 2);
  EXPECT_EQ(utf8_run.err, "velkor-test: could not read " + fs::canonical(bad_file).string() +
                              ": stream did not contain valid UTF-8\n" + hint);
}

// The real project holds the files, and the three others each link to it at a different depth. A
// linked folder or config ends the command with exit 2, while a linked test file is listed as
// invalid and the command still succeeds.
TEST(ListCommand, SymbolicLinksWhereProjectFilesBelong) {
  TempDir real, linked_folder, linked_config, linked_test;
  real.write(".velkor/config.json", "{}");
  real.write(".velkor/tests/t.velkor.js", header);

  fs::create_directory_symlink(real.path() / ".velkor", linked_folder.path() / ".velkor");
  const auto folder = run_velkor_test({"list", linked_folder.path().string()});
  EXPECT_EQ(folder.exit_code, 2);
  // Only the part above the link is made canonical, and .velkor is joined afterwards. Resolving
  // the whole path would follow the link and give the real project's folder, not the one the
  // message names.
  EXPECT_EQ(folder.err,
            "velkor-test: " + (fs::canonical(linked_folder.path()) / ".velkor").string() +
                " is a symlink: Velkor only reads a real .velkor folder\n");

  fs::create_directory(linked_config.path() / ".velkor");
  fs::create_symlink(real.path() / ".velkor" / "config.json",
                     linked_config.path() / ".velkor" / "config.json");
  const auto config = run_velkor_test({"list", linked_config.path().string()});
  EXPECT_EQ(config.exit_code, 2);
  EXPECT_EQ(
      config.err,
      "velkor-test: " + (fs::canonical(linked_config.path()) / ".velkor" / "config.json").string() +
          " is a symlink: not read\nhint: fix .velkor/config.json (see docs/Velkor_Tests.md)\n");

  fs::create_directories(linked_test.path() / ".velkor" / "tests");
  fs::create_symlink(real.path() / ".velkor" / "tests" / "t.velkor.js",
                     linked_test.path() / ".velkor" / "tests" / "t.velkor.js");
  const auto test = run_velkor_test({"list", linked_test.path().string()});
  EXPECT_EQ(test.exit_code, 0);
  // The reason names the link, not a test that is missing.
  EXPECT_NE(test.out.find("t.velkor.js: \"t.velkor.js\" is a symlink: Velkor only reads a real "
                          "test file\n0 tests\n"),
            std::string::npos)
      << test.out;
}

TEST(ProjectFiles, ALinkedTestsFolderIsReadByNoCommand) {
  // The link leads out of the project to tests that would otherwise run with this project's
  // envs and credentials.
  TempDir outside, project;
  outside.write("tests/stolen.velkor.js", header);
  project.write(".velkor/config.json", "{}");
  // The config written just before has already created .velkor, the parent folder this link needs.
  fs::create_directory_symlink(outside.path() / "tests", project.path() / ".velkor" / "tests");
  const std::string message =
      (fs::canonical(project.path()) / ".velkor" / "tests").string() + " is a symlink: not read";

  const auto list = run_velkor_test({"list", project.path().string()});
  EXPECT_EQ(list.exit_code, 2);
  EXPECT_EQ(list.out, "");
  EXPECT_EQ(list.err, "velkor-test: " + message + "\n");

  const auto run = run_velkor_test({"run", project.path().string(), "--reporter", "json", "--out",
                                    (project.path() / "out").string()});
  EXPECT_EQ(run.exit_code, 2);
  const auto events = velkor::e2e::parse_event_lines(run.out);
  // A lone run_end, with no other event before it, shows the run was refused before any test
  // began. The count is asserted because events[0] is read next.
  ASSERT_EQ(events.size(), 1u) << run.out;
  EXPECT_EQ(events[0]["type"], "run_end");
  EXPECT_EQ(events[0]["error"]["message"], message);

  const auto doctor = run_velkor_test({"doctor", project.path().string(), "--json"});
  EXPECT_EQ(doctor.exit_code, 2);
  const auto checks = json::Value::parse(doctor.out)["checks"];
  ASSERT_GE(checks.size(), 2u) << doctor.out;
  EXPECT_EQ(checks[1]["level"], "fail");
  EXPECT_EQ(checks[1]["detail"], message);
  // The linked file's name must not appear either, which would show that doctor had looked through
  // the link.
  EXPECT_EQ(doctor.out.find("stolen"), std::string::npos);
}

// What a merge can leave in a project file: two copies of a key. Whichever file holds it, every
// command refuses the project before anything runs, naming the key and never a value.
TEST(ProjectFiles, AKeyWrittenTwiceIsRefusedByEveryCommand) {
  struct Case {
    std::string file;
    std::string text;
    std::string message;
    std::string hint;
  };
  const std::vector<Case> cases = {
      // The env that would win is not protected.
      {".velkor/config.json", R"({"envs": {
  "staging": {"baseUrl": "https://staging.example", "protected": true},
  "staging": {"baseUrl": "https://staging.example"}
}})",
       ".velkor/config.json: duplicate field `envs.staging` at line 3 column 11",
       "fix .velkor/config.json (see docs/Velkor_Tests.md)"},
      // The password that would win is not the one the test expects.
      {".velkor/secrets.local.json",
       R"({"shopper-pw": "old-Pass-2024", "shopper-pw": "new-Pass-2025"})",
       ".velkor/secrets.local.json: duplicate field `shopper-pw` at line 1 column 44",
       R"(fix .velkor/secrets.local.json: one JSON object of {"<key>": "<value>"}, each key once)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir project;
    project.write(".velkor/config.json",
                  R"({"envs": {"staging": {"baseUrl": "https://staging.example"}},
      "credentials": {"shopper": {"username": "ann", "password": {"local": "shopper-pw"}}}})");
    // In the first case this is the same path as the config just written, so the order matters:
    // the broken text has to replace the good one. In the second case the good config stays and
    // refers to the broken secrets file.
    project.write(c.file, c.text);
    project.write(".velkor/tests/t.velkor.js", header + "await velkor.goto('/');\n");

    const auto list = run_velkor_test({"list", project.path().string()});
    EXPECT_EQ(list.exit_code, 2);
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "velkor-test: " + c.message + "\nhint: " + c.hint + "\n");

    for (const char* reporter : {"json", "pretty"}) {
      SCOPED_TRACE(reporter);
      // Each reporter gets its own folder, so the check that it was not created cannot be affected
      // by the other run.
      const fs::path out = project.path() / (std::string("out-") + reporter);
      const auto run = run_velkor_test({"run", project.path().string(), "--env", "staging",
                                        "--reporter", reporter, "--out", out.string()});
      EXPECT_EQ(run.exit_code, 2);
      // Refused before the output folder is made, as every check of the project is.
      EXPECT_FALSE(fs::exists(out));
      const std::string shown = run.out + run.err;
      // Both passwords in the secrets case contain -Pass-, so one search covers the old and the
      // new value, on both output streams.
      EXPECT_EQ(shown.find("-Pass-"), std::string::npos) << shown;
      if (std::string(reporter) == "pretty") {
        EXPECT_NE(shown.find("error: " + c.message + "\nhint: " + c.hint + "\n"), std::string::npos)
            << shown;
        // The pretty output is not a stream of JSON lines, so the event checks below apply to the
        // json reporter alone.
        continue;
      }
      const auto events = velkor::e2e::parse_event_lines(run.out);
      ASSERT_EQ(events.size(), 1u) << run.out;
      EXPECT_EQ(events[0]["type"], "run_end");
      // The kind is config for a mistake in the secrets file too.
      EXPECT_EQ(events[0]["error"]["kind"], "config");
      EXPECT_EQ(events[0]["error"]["message"], c.message);
    }

    const auto doctor = run_velkor_test({"doctor", project.path().string(), "--json"});
    EXPECT_EQ(doctor.exit_code, 2);
    const auto checks = json::Value::parse(doctor.out)["checks"];
    ASSERT_GE(checks.size(), 2u) << doctor.out;
    EXPECT_EQ(checks[1]["name"], "config");
    EXPECT_EQ(checks[1]["level"], "fail");
    EXPECT_EQ(checks[1]["detail"], c.message);
    EXPECT_EQ(doctor.out.find("-Pass-"), std::string::npos);
  }
}

// A duplicate key in a header spoils that one test, not the project: the listing succeeds and
// gives the reason beside the file. Column 78 is counted from the header's opening brace, where
// the second "name" spans columns 73 to 78; the 15 characters of comment text before the brace are
// not included.
TEST(ProjectFiles, AKeyWrittenTwiceInATestHeaderIsNamed) {
  TempDir project;
  project.write(".velkor/config.json", R"({"credentials": {"admin": {"username": "ann",
    "password": {"local": "admin"}}}})");
  project.write(".velkor/secrets.local.json", R"({"admin": "the-pass"})");
  project.write(".velkor/tests/t.velkor.js",
                "/* velkor-test {\"version\":1,\"id\":\"t\",\"name\":\"T\",\"createdAt\":1,"
                "\"viewports\":[{\"name\":\"a\",\"name\":\"b\"}]} */\n");
  const auto list = run_velkor_test({"list", project.path().string()});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("t.velkor.js: the velkor-test header is not valid: duplicate field "
                          "`viewports[0].name` at line 1 column 78"),
            std::string::npos)
      << list.out;
}

// A path that does not exist is reported as it was typed, while a search without a path names the
// resolved starting folder. The second half needs a temporary folder with no .velkor in any folder
// above it, or the upward search would find a project.
TEST(ListCommand, NotAProject) {
  TempDir dir;
  const auto missing = run_velkor_test({"list", "no/such/dir"}, dir.path());
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err, "velkor-test: no/such/dir: No such file or directory\n");
  const auto none = run_velkor_test({"list"}, dir.path());
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_EQ(none.err,
            "velkor-test: no .velkor/ folder in " + fs::canonical(dir.path()).string() +
                " or any folder above it\nhint: run velkor-test inside a project with saved tests "
                "(<project>/.velkor/tests/*.velkor.js), or pass its path: velkor-test run "
                "path/to/project\n");
}
