// The doctor's own rows: the project and credential checks on small projects, the engine rows
// with stand-in programs, and the version question put to a program.
#include <gtest/gtest.h>

#include "doctor/command.hpp"
#include "fixtures/engine_env.hpp"
#include "temp_dir.hpp"
#include "test_runtime.hpp"

namespace velkor::doctor {
namespace {
namespace fs = std::filesystem;
using testing::env_of;
using testing::TempDir;
using namespace std::chrono_literals;

const std::string header =
    "/* velkor-test {\"version\":1,\"id\":\"ID\",\"name\":\"T\",\"createdAt\":1} */\n";

// Works on a copy of the header, so the shared constant keeps its placeholder. The search is
// case-sensitive: it passes over the lower-case key "id" and finds the upper-case value, so
// test_file("ok") holds "id":"ok".
std::string test_file(const std::string& id) {
  std::string text = header;
  text.replace(text.find("ID"), 2, id);
  return text;
}

// The first line lets the system run the file through sh, and the permissions step makes it
// executable. A file written with dir.write alone gets neither, which is how plain.txt below
// stands for something that cannot be run.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

DoctorCheck check(CheckArea area, std::string name, CheckLevel level, std::string detail) {
  return DoctorCheck{area, std::move(name), level, std::move(detail)};
}

TEST(DoctorVersion, FirstNonBlankLineOfStdoutElseStderr) {
  struct Case {
    std::string out, err;
    std::optional<std::string> line;
  };
  // Ten characters over the limit: the matching case expects the line cut to 120.
  const std::string long_line(130, 'v');
  // The chosen line is trimmed at both ends, and trimming also covers \r and the three-byte em
  // space of the last case. Bytes that are not UTF-8 are replaced one by one: \xff\xfe gives two
  // replacement characters, not one.
  const std::vector<Case> cases = {
      {"Chromium 120.0 \n", "", "Chromium 120.0"},
      {"\n  \n\t lightpanda 1 \r\nsecond\n", "", "lightpanda 1"},
      {"", "only on stderr\n", "only on stderr"},
      {"out\n", "err\n", "out"},
      {" \n\n", "err\n", std::nullopt},  // stdout is not empty, so stderr is not read
      {"", "", std::nullopt},
      {long_line, "", std::string(120, 'v')},
      {"\xff\xfe v1", "", "\xEF\xBF\xBD\xEF\xBF\xBD v1"},
      {"\xE2\x80\x83wide space\xE2\x80\x83\n", "", "wide space"},
  };
  for (const auto& c : cases) EXPECT_EQ(version_line(c.out, c.err), c.line) << c.out << c.err;
}

TEST(DoctorVersion, AskingAProgram) {
  TempDir dir;
  testing::Runtime rt;
  // Waits for the answer on the shared runtime, so the cases run one after another and the time
  // measured below belongs to the hanging program alone.
  const auto versions = [&](const fs::path& program, std::vector<std::string> args) {
    return rt.run(read_program_version(program, std::move(args)));
  };
  EXPECT_EQ(versions(script(dir, "args", "echo \"v $1\"; exit 3"), {"--version"}),
            "v --version");  // the exit status does not matter
  EXPECT_EQ(versions(script(dir, "err", "echo 'on stderr' >&2"), {}), "on stderr");
  EXPECT_EQ(versions(script(dir, "quiet", "exit 0"), {}), std::nullopt);
  // A file that cannot be started and a path that does not exist both give an empty answer, the
  // same as a program that prints nothing, so a caller needs no separate error path.
  EXPECT_EQ(versions(dir.write("plain.txt", "not a program"), {}), std::nullopt);
  EXPECT_EQ(versions(dir.path() / "missing", {}), std::nullopt);

  // A program that does not end is given 5 s, then killed.
  const auto marker = dir.path() / "still-running";
  const auto start = std::chrono::steady_clock::now();
  // The script prints a usable line before it hangs, yet the answer is empty: output gathered
  // before the time limit is dropped. With exec, sleep takes the place of the shell instead of
  // running as its child.
  EXPECT_EQ(versions(script(dir, "hang", "echo early; exec sleep 30"), {marker.string()}),
            std::nullopt);
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound leaves 100 ms of slack under the 5 s limit. The upper one allows for a slow
  // machine but stays well below the 30 s sleep, so waiting for the program to end by itself would
  // fail here.
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(testing::processes_end_within((dir.path() / "hang").string(), 5s));
}

TEST(DoctorProjectChecks, NoProjectGivesOneFailRowWithItsHint) {
  TempDir dir;
  // The search climbs through the parent folders, so this test needs a temporary folder with no
  // .velkor in any folder above it.
  const auto rows = doctor_project_checks(dir.path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "project");
  EXPECT_EQ(rows[0].level, CheckLevel::fail(2));
  // The message holds the resolved path, so the expected text is made with canonical too;
  // otherwise a temporary folder reached through a symbolic link would not match.
  EXPECT_EQ(rows[0].detail,
            "no .velkor/ folder in " + fs::canonical(dir.path()).string() +
                " or any folder above it — run velkor-test inside a project with saved tests "
                "(<project>/.velkor/tests/*.velkor.js), or pass its path: velkor-test run "
                "path/to/project");
}

TEST(DoctorProjectChecks, ARefusedConfigurationEndsWithItsMessageAlone) {
  TempDir dir;
  // Valid JSON of the wrong shape: envs is a number where the other tests give an object. The
  // checks stop at the config row, so two rows come back and there is no tests row.
  dir.write(".velkor/config.json", "{\"envs\": 3}");
  const auto rows = doctor_project_checks(dir.path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].level, CheckLevel::ok());
  EXPECT_EQ(rows[1].name, "config");
  EXPECT_EQ(rows[1].level, CheckLevel::fail(2));
  EXPECT_TRUE(rows[1].detail.starts_with(".velkor/config.json: ")) << rows[1].detail;
  EXPECT_EQ(rows[1].detail.find("hint"), std::string::npos);
  // The missing-project row joins its advice to the message with this dash, so its absence shows
  // that no advice was added here.
  EXPECT_EQ(rows[1].detail.find(" — "), std::string::npos);
}

TEST(DoctorProjectChecks, TestCountsAndInvalidFiles) {
  struct Case {
    std::vector<std::string> ids;
    std::string detail;
    CheckLevel level;
  };
  // No tests is a warning rather than a failure, and one test takes the singular "test".
  const std::vector<Case> cases = {
      {{}, "0 saved tests in .velkor/tests", CheckLevel::warn()},
      {{"a"}, "1 saved test in .velkor/tests", CheckLevel::ok()},
      {{"a", "b"}, "2 saved tests in .velkor/tests", CheckLevel::ok()},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Made by hand because the case without ids writes no file; without the folder that case would
    // end in the missing-project row instead.
    fs::create_directories(dir.path() / ".velkor");
    for (const auto& id : c.ids) dir.write(".velkor/tests/" + id + ".velkor.js", test_file(id));
    const auto rows = doctor_project_checks(dir.path());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], check(CheckArea::project, "config", CheckLevel::ok(), "no envs"));
    EXPECT_EQ(rows[2], check(CheckArea::project, "tests", c.level, c.detail));
  }

  TempDir dir;
  dir.write(".velkor/tests/ok.velkor.js", test_file("ok"));
  // The id inside the file is a proper lower-case one, so it is the capital letter in the file
  // name that gets this file refused.
  dir.write(".velkor/tests/Bad.velkor.js", test_file("bad"));
  dir.write(".velkor/tests/broken.velkor.js", "no header");
  const auto rows = doctor_project_checks(dir.path());
  ASSERT_EQ(rows.size(), 5u);
  // Refused files are left out of the count: three files are present and one is counted. The other
  // two get a row each after this one.
  EXPECT_EQ(rows[2].detail, "1 saved test in .velkor/tests");
  EXPECT_EQ(rows[3],
            check(CheckArea::project, "test file Bad.velkor.js", CheckLevel::fail(2),
                  "\"Bad.velkor.js\" is not a valid test file name: ids are lower-case letters, "
                  "digits and -"));
  EXPECT_EQ(rows[4].name, "test file broken.velkor.js");
  EXPECT_EQ(rows[4].level, CheckLevel::fail(2));
}

TEST(DoctorProjectChecks, EnvsWarningsAndCredentials) {
  TempDir dir;
  // Both lists are written out of order on purpose: b stands before a and zed before amy, while
  // the rows expect them sorted. The field "note" is a plain value, not a reference, so it gets no
  // credential row.
  dir.write(".velkor/config.json", R"({
    "envs": {"b": {"baseUrl": "http://b.test"}, "a": {"baseUrl": "https://a.test/x"}},
    "credentials": {
      "zed": {"password": {"env": "VELKOR_TEST_ZED"}},
      "amy": {"password": {"keychain": "amy-pw"}, "otpSecret": {"local": "amy-otp"},
              "fields": {"pin": {"local": "pin"}, "note": "plain"}}
    },
    "extra": true
  })");
  // Holds pin but not amy-otp, so one local reference resolves and the other is reported as a
  // missing key.
  dir.write(".velkor/secrets.local.json", R"({"pin": "1234"})");
  dir.write(".gitignore", ".velkor/secrets.local.json\n");
  const auto rows = doctor_project_checks(dir.path());
  ASSERT_GE(rows.size(), 3u);
  // The unknown key alone turns this row into a warning; the envs are still listed. The address of
  // b gains a closing slash, so addresses are shown in normalised form.
  EXPECT_EQ(rows[1], check(CheckArea::project, "config", CheckLevel::warn(),
                           "envs: a https://a.test/x, b http://b.test/; unknown key \"extra\" "
                           "ignored"));
  // Skips the project, config and tests rows; the size check above keeps this start within the
  // vector.
  const std::vector<DoctorCheck> credentials(rows.begin() + 3, rows.end());
  // References that cannot be resolved here are warnings, not failures. The zed row expects
  // VELKOR_TEST_ZED to be unset where the tests run, since no environment is passed in. Entries
  // under "fields" are named without that level: amy.pin, not amy.fields.pin.
  const std::vector<DoctorCheck> expected = {
      check(CheckArea::credentials, "credential amy.password", CheckLevel::warn(),
            "credential «amy».password is in the OS keychain ({\"keychain\": \"amy-pw\"}), which "
            "velkor-test cannot read: for CI use {\"env\": \"VELKOR_TEST_AMY_PASSWORD\"} (set it "
            "as a CI secret) or {\"local\": \"amy-pw\"} in .velkor/secrets.local.json"),
      check(CheckArea::credentials, "credential amy.otpSecret", CheckLevel::warn(),
            "credential «amy».otpSecret: .velkor/secrets.local.json has no key \"amy-otp\""),
      check(CheckArea::credentials, "credential amy.pin", CheckLevel::ok(),
            "local reference resolves here"),
      check(CheckArea::credentials, "credential zed.password", CheckLevel::warn(),
            "credential «zed».password needs the environment variable VELKOR_TEST_ZED, which is "
            "not set"),
      check(CheckArea::credentials, ".velkor/secrets.local.json", CheckLevel::ok(),
            "exists and is gitignored"),
  };
  EXPECT_EQ(credentials, expected);
  // Only whether a secret is there is told, never its value.
  for (const auto& row : rows) EXPECT_EQ(row.detail.find("1234"), std::string::npos);

  // The secrets file stays as it was, so the change from ok to fail comes from the missing ignore
  // rule alone.
  fs::remove(dir.path() / ".gitignore");
  const auto exposed = doctor_project_checks(dir.path());
  EXPECT_EQ(exposed.back(),
            check(CheckArea::credentials, ".velkor/secrets.local.json", CheckLevel::fail(2),
                  "exists but is NOT ignored by git: add .velkor/secrets.local.json to "
                  ".gitignore"));
  fs::remove(dir.path() / ".velkor" / "secrets.local.json");
  // Without a secrets file there is nothing to expose, so its row disappears instead of turning
  // ok.
  EXPECT_NE(doctor_project_checks(dir.path()).back().name, ".velkor/secrets.local.json");
}

TEST(DoctorEngineChecks, AnEngineThatIsNotFound) {
  // Chromium's usual install path is always looked at, so only the lite engine can be missing
  // on a machine with Chromium.
  testing::Runtime rt;
  TempDir dir;
  // PATH holds just the empty temporary folder and the override names no file, so neither way
  // leads to Lightpanda.
  const auto env =
      env_of({{"PATH", dir.path().string()}, {"VELKOR_LIGHTPANDA", "/no/such/lightpanda"}});
  auto checks = rt.run(doctor_engine_checks(engine::EngineKind::Lite, std::nullopt, env));
  EXPECT_FALSE(checks.plan);
  ASSERT_EQ(checks.rows.size(), 4u);
  EXPECT_EQ(checks.rows[0], check(CheckArea::engine, "environment", CheckLevel::warn(),
                                  "VELKOR_LIGHTPANDA=/no/such/lightpanda is not a file"));
  EXPECT_EQ(checks.rows[1], check(CheckArea::engine, "lite (Lightpanda)", CheckLevel::warn(),
                                  "not found: put `lightpanda` on PATH or set VELKOR_LIGHTPANDA "
                                  "(https://lightpanda.io; AGPL-3.0, run as a separate process)"));
  // The same missing program is a warning in its own row but a failure here, because the lite
  // engine was asked for by name. Row 2, about Chromium, is not compared: it depends on the
  // machine.
  EXPECT_EQ(checks.rows[3],
            check(CheckArea::engine, "run would use", CheckLevel::fail(3),
                  "the lite engine needs Lightpanda, which was not found "
                  "(VELKOR_LIGHTPANDA=/no/such/lightpanda is not a file) — install Lightpanda "
                  "(https://lightpanda.io) and put `lightpanda` on PATH or set "
                  "VELKOR_LIGHTPANDA=/path/to/lightpanda; or use --engine cdp"));
}

TEST(DoctorEngineChecks, ProgramsWithTheirVersionsAndTheChoice) {
  testing::Runtime rt;
  TempDir dir;
  // Echoes its first argument, so "(lightpanda version)" in the expected row shows that the
  // program is asked with the word version.
  const auto lightpanda = script(dir, "bin/lightpanda", "echo \"lightpanda $1\"");
  // Runs but prints nothing: the row stays ok and says that the version is unknown.
  const auto chrome = script(dir, "chrome", "exit 0");
  const auto env =
      env_of({{"PATH", (dir.path() / "bin").string()}, {"VELKOR_CHROME", chrome.string()}});
  // With no engine named and both present, lite is chosen. There are three rows, not four, because
  // VELKOR_CHROME names a real file and so brings no environment warning.
  auto checks = rt.run(doctor_engine_checks(std::nullopt, std::nullopt, env));
  const std::vector<DoctorCheck> expected = {
      check(CheckArea::engine, "lite (Lightpanda)", CheckLevel::ok(),
            lightpanda.string() + " (lightpanda version)"),
      check(CheckArea::engine, "cdp (Chrome/Chromium/Edge)", CheckLevel::ok(),
            chrome.string() + " (version unknown)"),
      check(CheckArea::engine, "run would use", CheckLevel::ok(), "lite: " + lightpanda.string())};
  EXPECT_EQ(checks.rows, expected);
  ASSERT_TRUE(checks.plan);
  EXPECT_TRUE(std::holds_alternative<engine::LaunchLightpanda>(*checks.plan));

  auto cdp = rt.run(doctor_engine_checks(engine::EngineKind::Cdp, std::nullopt, env));
  EXPECT_EQ(cdp.rows.back().detail, "cdp: launch " + chrome.string());
}

TEST(DoctorEngineChecks, CdpUrlForms) {
  testing::Runtime rt;
  TempDir dir;
  const auto env = env_of({{"PATH", dir.path().string()}});
  struct Case {
    std::optional<engine::EngineKind> kind;
    std::string url;
    DoctorCheck url_row;
    DoctorCheck choice_row;
  };
  const auto url_row = [](CheckLevel level, std::string detail) {
    return check(CheckArea::engine, "--cdp-url", level, std::move(detail));
  };
  const auto choice_row = [](CheckLevel level, std::string detail) {
    return check(CheckArea::engine, "run would use", level, std::move(detail));
  };
  // The ws addresses are not contacted, so they are ok with no browser behind them. An https
  // address fails in both rows with the same text. In the third case user and password are dropped
  // and the token's value becomes [redacted] in percent-encoded form, while mode=1 stays. In the
  // last, the address is fine by itself and the clash with lite shows in the choice row alone.
  const std::vector<Case> cases = {
      {std::nullopt, "ws://127.0.0.1:9/devtools/browser/x",
       url_row(CheckLevel::ok(), "ws://127.0.0.1:9/devtools/browser/x (reached when running)"),
       choice_row(CheckLevel::ok(), "cdp: connect to --cdp-url")},
      {std::nullopt, "https://127.0.0.1:9",
       url_row(CheckLevel::fail(2),
               "--cdp-url https://127.0.0.1:9: TLS endpoints are not supported; use ws:// or "
               "http:// (e.g. through an SSH tunnel)"),
       choice_row(CheckLevel::fail(2),
                  "--cdp-url https://127.0.0.1:9: TLS endpoints are not supported; use ws:// or "
                  "http:// (e.g. through an SSH tunnel)")},
      {std::nullopt, "ws://user:pw@127.0.0.1:9/x?token=abc&mode=1",
       url_row(CheckLevel::ok(),
               "ws://127.0.0.1:9/x?token=%5Bredacted%5D&mode=1 (reached when running)"),
       choice_row(CheckLevel::ok(), "cdp: connect to --cdp-url")},
      {engine::EngineKind::Lite, "ws://127.0.0.1:9/x",
       url_row(CheckLevel::ok(), "ws://127.0.0.1:9/x (reached when running)"),
       choice_row(CheckLevel::fail(2),
                  "--cdp-url drives an existing browser: it goes with --engine cdp, not lite")},
  };
  for (const auto& c : cases) {
    auto checks = rt.run(doctor_engine_checks(c.kind, c.url, env));
    ASSERT_EQ(checks.rows.size(), 4u) << c.url;
    // Rows 0 and 1 are left out, as they tell which engines this machine has.
    EXPECT_EQ(checks.rows[2], c.url_row);
    EXPECT_EQ(checks.rows[3], c.choice_row);
  }
}

}  // namespace
}  // namespace velkor::doctor
