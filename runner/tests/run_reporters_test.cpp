// The run's event lines and the three reporters fed by hand-made events: the exact JSON line
// of each shape that matters, the pretty text without colours, junit.xml's counts, names and
// escaping, and the run_end of a run that failed as a whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "run/events.hpp"
#include "run/final_masking.hpp"
#include "run/json_reporter.hpp"
#include "run/junit_reporter.hpp"
#include "run/pretty_reporter.hpp"
#include "run/reporters.hpp"
#include "run/text_masking.hpp"
#include "scoped_env.hpp"
#include "secret_pieces.hpp"
#include "server/replays.hpp"
#include "temp_dir.hpp"
#include "util/text.hpp"

namespace velkor::run {
namespace {

namespace fs = std::filesystem;

TestEnd failed_end() {
  TestEnd e;
  e.test_id = "login";
  e.name = "Log in";
  e.status = TestStatus::failed;
  e.duration_ms = 1234;
  e.steps = {StepOutcome{"open", std::nullopt, 1, 20, false},
             StepOutcome{"submit", "boom", 2, 30, true}};
  FailureDetails f;
  f.kind = FailureKind::assertion;
  f.message = "expected <b> & more";
  f.step = 2;
  f.step_name = "submit";
  f.at = "login.velkor.js:7:11";
  f.expected = "Welcome";
  f.failing_requests = {{"GET", "http://x/api", std::nullopt}};
  e.failure = f;
  e.report_html = "/out/login/report.html";
  return e;
}

TEST(RunEvents, LinesKeepTheirKeyOrderAndLeaveOutWhatIsAbsent) {
  struct Case {
    Event event;
    std::string line;
  };
  TestEnd passed;
  passed.test_id = "a";
  passed.name = "A";
  TestStart start;
  start.test_id = "a";
  start.name = "A\x07\"/é";
  start.file = "/p/a.velkor.js";
  start.index = 1;
  start.total = 2;
  start.viewport =
      EventViewport{model::ViewportSpec{"mobile", 390, 844, 2, true, std::nullopt}, std::nullopt};
  RunEnd failed_run;
  failed_run.status = RunEndStatus::error;
  failed_run.exit_code = 2;
  failed_run.error = RunEndError{RunErrorKind::usage, "bad", std::nullopt};
  const std::vector<Case> cases = {
      {passed,
       R"({"schemaVersion":1,"ts":7,"type":"test_end","testId":"a","name":"A","status":"passed","durationMs":0,"steps":[]})"},
      {start,
       "{\"schemaVersion\":1,\"ts\":7,\"type\":\"test_start\",\"testId\":\"a\",\"name\":"
       "\"A\\u0007\\\"/é\","
       "\"file\":\"/p/a.velkor.js\",\"index\":1,\"total\":2,\"viewport\":{\"name\":\"mobile\","
       "\"width\":390,\"height\":844,\"dpr\":2.0,\"touch\":true}}"},
      {failed_run,
       R"({"schemaVersion":1,"ts":7,"type":"run_end","status":"error","exitCode":2,"totals":{"tests":0,"passed":0,"failed":0,"skipped":0,"errors":0},"durationMs":0,"error":{"kind":"usage","message":"bad"}})"},
      {StepEnd{"a", 2, "s", true, 5, "e", std::nullopt, "es"},
       R"({"schemaVersion":1,"ts":7,"type":"step_end","testId":"a","step":2,"name":"s","status":"failed","durationMs":5,"error":"e","lang":"es"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_event_line(c.event, 7), c.line);

  const auto failure = json::Value::parse(format_event_line(failed_end(), 1))["failure"];
  EXPECT_EQ(failure["failingRequests"],
            json::Value::parse(R"([{"method":"GET","url":"http://x/api"}])"));
  EXPECT_FALSE(failure.contains("console"));
  // The place in the test's file follows the step it failed in.
  const auto ordered = nlohmann::ordered_json::parse(format_event_line(failed_end(), 1));
  std::vector<std::string> keys;
  for (const auto& item : ordered["failure"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "message", "step", "stepName", "at", "expected",
                                            "failingRequests"}));
}

TEST(RunReporters, PrettyTextWithoutColour) {
  std::ostringstream out;
  auto pretty = make_pretty_reporter(out, false, false);
  TestStart start;
  start.test_id = "login";
  pretty->event(0, start);
  pretty->event(0, StepEnd{"login", 1, "open", false, 3, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(out.str(), "");  // progress lines only on a terminal

  pretty->event(0, failed_end());
  EXPECT_EQ(out.str(),
            " FAIL  login  Log in  (2 steps, 1.2 s)\n"
            "        step 2 «submit»: expected <b> & more\n"
            "          at         login.velkor.js:7:11\n"
            "          expected   Welcome\n"
            "          request    GET http://x/api failed\n"
            "          report     /out/login/report.html\n");

  out.str("");
  TestEnd skipped;
  skipped.test_id = "b";
  skipped.name = "B";
  skipped.status = TestStatus::skipped;
  skipped.skip_reason = "--bail: login did not pass";
  skipped.lang = "es";
  pretty->event(0, skipped);
  EXPECT_EQ(out.str(), " SKIP  b [es]  B\n        --bail: login did not pass\n");

  out.str("");
  RunEnd passed_run;
  passed_run.totals = {1, 1, 0, 0, 0};
  passed_run.duration_ms = 2000;
  pretty->event(0, passed_run);
  EXPECT_EQ(out.str(), "\n1 test: 1 passed · 2.0 s\n\n");

  out.str("");
  RunEnd error_run;
  error_run.status = RunEndStatus::error;
  error_run.totals = {1, 0, 0, 0, 1};
  error_run.duration_ms = 850;
  error_run.error = RunEndError{RunErrorKind::engine, "no browser", "install one"};
  pretty->event(0, error_run);
  EXPECT_EQ(out.str(),
            "\n1 test: 0 passed, 1 errors · 850 ms\nerror: no browser\nhint: install one\n");
}

TEST(RunReporters, ColourOnlyOnATerminalThatWantsIt) {
  struct Case {
    bool terminal;
    std::optional<std::string> no_colour;
    std::optional<std::string> term;
    bool colour;
  };
  for (const auto& c : std::vector<Case>{
           {true, std::nullopt, "xterm-256color", true},
           {false, std::nullopt, "xterm-256color", false},
           {true, std::nullopt, std::nullopt, true},
           {true, "", "xterm", true},  // an empty NO_COLOR is no NO_COLOR
           {true, "1", "xterm", false},
           {true, "\xff", "xterm", false},  // on whatever its value
           {true, std::nullopt, "dumb", false},
           {true, std::nullopt, "", true},
       }) {
    velkor::testing::ScopedEnv no_colour("NO_COLOR", c.no_colour);
    velkor::testing::ScopedEnv term("TERM", c.term);
    EXPECT_EQ(use_colour(c.terminal), c.colour)
        << c.terminal << " " << c.no_colour.value_or("(unset)") << " "
        << c.term.value_or("(unset)");
  }
}

TEST(RunReporters, DurationsAndEscapes) {
  for (const auto& [ms, text] : std::vector<std::pair<std::uint64_t, std::string>>{
           {0, "0 ms"}, {999, "999 ms"}, {1000, "1.0 s"}, {1999, "1.9 s"}, {61234, "61.2 s"}})
    EXPECT_EQ(format_duration(ms), text);
  EXPECT_EQ(util::xml_escape("a&<>\"'\x07\tz\xEF\xBF\xBF"), "a&amp;&lt;&gt;&quot;&apos;\tz");
}

TEST(RunReporters, JunitDocumentOfARun) {
  testing::TempDir dir;
  auto junit = make_junit_reporter(dir.path() / "out");
  RunStart start;
  start.project_name = "shop";
  start.engine.kind = "cdp";
  start.engine.product = "Chrome/1";
  junit->event(0, start);
  TestStart ts;
  ts.test_id = "login";
  ts.file = "/p/login.velkor.js";
  junit->event(0, ts);
  junit->event(0, failed_end());
  TestEnd skipped;
  skipped.test_id = "b";
  skipped.name = "B";
  skipped.status = TestStatus::skipped;
  junit->event(0, skipped);
  auto written = junit->finish();
  ASSERT_TRUE(std::holds_alternative<fs::path>(written));
  EXPECT_EQ(
      testing::read_file(std::get<fs::path>(written)),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites name=\"velkor-test\" tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"1\" "
      "time=\"1.234\">\n"
      "  <testsuite name=\"shop\" tests=\"2\" failures=\"1\" errors=\"0\" skipped=\"1\" "
      "time=\"1.234\" timestamp=\"1970-01-01T00:00:00Z\">\n"
      "    <properties>\n"
      "      <property name=\"engine\" value=\"cdp Chrome/1\"/>\n"
      "    </properties>\n"
      "    <testcase classname=\"shop\" name=\"login: Log in\" time=\"1.234\" "
      "file=\"/p/login.velkor.js\">\n"
      "      <failure message=\"expected &lt;b&gt; &amp; more\" type=\"assertion\">step 2 "
      "«submit»\n"
      "expected &lt;b&gt; &amp; more\nat: login.velkor.js:7:11\nexpected: Welcome\nrequest: GET "
      "http://x/api failed\n"
      "</failure>\n"
      "      <system-out>report: /out/login/report.html</system-out>\n"
      "    </testcase>\n"
      "    <testcase classname=\"shop\" name=\"b: B\" time=\"0.000\">\n"
      "      <skipped message=\"skipped\"/>\n"
      "    </testcase>\n"
      "  </testsuite>\n"
      "</testsuites>\n");

  // A folder that cannot be made: an error text, and no file.
  dir.write("file", "x");
  auto blocked = make_junit_reporter(dir.path() / "file" / "out");
  auto error = blocked->finish();
  ASSERT_TRUE(std::holds_alternative<std::string>(error));
  EXPECT_TRUE(std::get<std::string>(error).starts_with("could not create "));
}

// A secret a later test types is masked in the junit.xml case of an earlier test that showed
// it: the file is written with the run's set as it is at the end; the test's own locator text
// stays as it was written.
TEST(RunReporters, JunitIsMaskedWithTheRunsFinalSecrets) {
  testing::TempDir dir;
  auto secrets = std::make_shared<server::RunSecrets>();
  auto junit = make_junit_reporter(dir.path() / "out", secrets);
  TestEnd shown = failed_end();
  shown.failure->message =
      "no visible element matches role=button name~\"Password\": document \"Settings (key "
      "Key-Zr8Qw2Lm5Tx9)\"";
  shown.failure->dom_excerpt = "- heading \"Key-Zr8Qw2Lm5Tx9\"";
  junit->event(0, shown);
  secrets->add("Key-Zr8Qw2Lm5Tx9");
  secrets->add("Password-7Qm2Vx9L");
  auto written = junit->finish();
  ASSERT_TRUE(std::holds_alternative<fs::path>(written));
  const std::string xml = testing::read_file(std::get<fs::path>(written));
  EXPECT_EQ(testing::leaked_piece(xml, {"Key-Zr8Qw2Lm5Tx9"}), std::nullopt) << xml;
  EXPECT_NE(xml.find("name~&quot;Password&quot;"), std::string::npos) << xml;
  EXPECT_NE(xml.find("Settings (key \xE2\x80\xA2"), std::string::npos) << xml;
}

// When the run ends, a test's report, its pages, its final page text and its DOM snapshots, and
// those of its other runs inside its folder, are written again with the run's final set.
TEST(RunFinalMasking, ATestsFolderIsWrittenAgainWithTheFinalSecrets) {
  testing::TempDir dir;
  const std::string key = "Key-Zr8Qw2Lm5Tx9";
  model::Report report;
  report.id = "20261104-153012-later";
  report.name = "later";
  report.error = "document \"Settings (key " + key + ")\"";
  dir.write("later/report.json", model::write_report_json(report));
  dir.write("later/final.dom.txt", "- document \"Settings (key " + key + ")\"");
  dir.write("later/01-step1-final.dom.txt", "- text \"" + key + "\"");
  dir.write("later/20261104-153000-later/report.json", model::write_report_json(report));
  dir.write("later/notes.txt", key);
  EXPECT_EQ(mask_test_folder_again(dir.path() / "later", {key}), std::nullopt);
  for (const char* file : {"report.json", "report.html", "final.dom.txt", "01-step1-final.dom.txt",
                           "20261104-153000-later/report.json"}) {
    const std::string text = testing::read_file(dir.path() / "later" / file);
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_EQ(testing::leaked_piece(text, {key}), std::nullopt) << file << ": " << text;
  }
  // Only the files the run writes are its to write again.
  EXPECT_EQ(testing::read_file(dir.path() / "later" / "notes.txt"), key);
}

// Only a folder written before the run's set of secrets last grew is written again: one that
// was written with every secret of the set holds none of them unmasked.
TEST(RunFinalMasking, OnlyTheFoldersWrittenBeforeTheSetGrewAreWrittenAgain) {
  testing::TempDir dir;
  const std::string key = "Key-Zr8Qw2Lm5Tx9";
  const std::string shown = "- text \"" + key + "\"";
  for (const char* test : {"earlier", "later"})
    dir.write(std::string(test) + "/final.dom.txt", shown);
  EXPECT_EQ(
      mask_test_folders_again({{dir.path() / "earlier", 0}, {dir.path() / "later", 1}}, {key}),
      std::nullopt);
  const std::string earlier = testing::read_file(dir.path() / "earlier" / "final.dom.txt");
  EXPECT_EQ(testing::leaked_piece(earlier, {key}), std::nullopt) << earlier;
  EXPECT_EQ(testing::read_file(dir.path() / "later" / "final.dom.txt"), shown);
}

TEST(RunReporters, ARunThatFailsAsAWholeEndsWithOneRunEnd) {
  struct Case {
    runner::RunFailure failure;
    std::string kind;
  };
  using Kind = runner::RunFailure::Kind;
  // The kind is the one the failure was made with, whatever its words quote.
  for (const auto& c : std::vector<Case>{
           {{"bad .velkor/config.json", std::nullopt, 3, Kind::engine}, "engine"},
           {{"bad .velkor/config.json", std::nullopt, 2, Kind::config}, "config"},
           {{"--test X", "h", 2, Kind::usage}, "usage"},
           {runner::usage_failure("/home/a/config.json/x: No such file or directory"), "usage"},
           {runner::config_failure("envs.local.baseUrl must be a string URL"), "config"}}) {
    std::ostringstream out, err;
    auto list = make_reporters({cli::ReporterKind::json, cli::ReporterKind::pretty}, "/nowhere",
                               ReporterStreams{&out, &err, false, false});
    emit_run_error(*list, c.failure, std::chrono::steady_clock::now(), std::nullopt);
    const auto event = json::Value::parse(out.str());
    EXPECT_EQ(event["error"]["kind"], c.kind);
    EXPECT_EQ(event["exitCode"], c.failure.exit_code);
    EXPECT_FALSE(event.contains("out"));
    EXPECT_NE(err.str().find("error: " + c.failure.message), std::string::npos);
  }
}

// Each evidence without its screenshot becomes a warning of the test that says where and why,
// the step's name masked; other notes stay in the report.
TEST(RunReporters, EveryMissingScreenshotIsAWarning) {
  model::Report report;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    model::Step step;
    step.index = i;
    step.name = i == 2 ? "pay with s3cret-card" : "step";
    if (i != 3) step.evidence.notes = {"screenshot unavailable: the screenshot timed out"};
    report.steps.push_back(step);
  }
  report.steps[2].evidence.notes = {"network: the network tool group is off"};
  report.evidence = model::Evidence{};
  report.evidence->notes = {"screenshot unavailable: the tab is gone"};
  EXPECT_EQ(missing_screenshot_warnings(report, {"s3cret-card"}),
            (std::vector<std::string>{
                "step 1 «step»: screenshot unavailable: the screenshot timed out",
                "step 2 «pay with ••••••»: screenshot unavailable: the screenshot timed out",
                "the test: screenshot unavailable: the tab is gone"}));
}

// Every text of a failure is masked with the run's secrets, the page's address and the failing
// requests' ones among them: a form sent with GET puts a password there.
TEST(RunReporters, AFailureHidesTheSecretsInEveryText) {
  FailureDetails f = *failed_end().failure;
  const std::string pw = "Ab%&+ /=?#@:";
  const std::string in_address = "Ab%25%26%2B+%2F%3D%3F%23%40%3A";
  f.message = "no " + pw;
  f.step_name = "sign in as " + pw;
  f.url = "http://x/welcome?pw=" + in_address;
  f.title = "Signing in with " + pw;
  f.failing_requests = {{"GET", "http://x/api?pw=" + in_address, 500}};
  redact_failure(f, {pw});
  const std::string mask =
      "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
  EXPECT_EQ(f.message, "no " + mask);
  EXPECT_EQ(f.step_name, "sign in as " + mask);
  EXPECT_EQ(f.url, "http://x/welcome?pw=" + mask);
  EXPECT_EQ(f.title, "Signing in with " + mask);
  EXPECT_EQ(f.failing_requests[0].url, "http://x/api?pw=" + mask);
}

// What the page said is scrubbed by its words, the console line it captured scrubbed once
// already; the test's own texts read as written, in the message too.
TEST(RunReporters, AFailureScrubsWhatThePageSaidAndKeepsTheTestsWords) {
  FailureDetails f = *failed_end().failure;
  f.expected = "password=set";
  f.target = "css=#summary[data-k=\"token=abc\"]";
  f.actual = "name=Ada password=hunter2xyz api_key=Zq7rT2mK9vLp";
  f.message =
      "expected text \"password=set\" of css=#summary[data-k=\"token=abc\"], found "
      "\"name=Ada password=hunter2xyz\"";
  f.dom_excerpt = "- text \"password=hunter2xyz api_key=Zq7rT2mK9vLp\"";
  f.console = {{"log", "saved with password=[redacted]", std::nullopt}};
  for (const std::vector<std::string>& secrets :
       {std::vector<std::string>{}, std::vector<std::string>{"Kx9-pass-word-77"}}) {
    FailureDetails r = f;
    redact_failure(r, secrets);
    EXPECT_EQ(r.expected, "password=set");
    EXPECT_EQ(r.target, f.target);
    EXPECT_EQ(r.actual, "name=Ada password=[redacted] api_key=[redacted]");
    EXPECT_EQ(r.dom_excerpt, "- text \"password=[redacted] api_key=[redacted]\"");
    EXPECT_EQ(r.message,
              "expected text \"password=set\" of css=#summary[data-k=\"token=abc\"], found "
              "\"name=Ada password=[redacted]\"");
    EXPECT_EQ(r.console[0].text, "saved with password=[redacted]");
  }
}

// A secret whose beginning is a word of a test's id ("wrong-" of "wrong-password") leaves the
// id, the report's place and the pictures' paths whole in junit.xml; the free text is masked.
TEST(RunReporters, JunitWritesTheRunsOwnNamesAndPathsAsTheyAre) {
  testing::TempDir dir;
  auto secrets = std::make_shared<server::RunSecrets>();
  secrets->add("wrong-password");
  auto junit = make_junit_reporter(dir.path() / "out", secrets);
  TestEnd end = failed_end();
  end.test_id = "fail-wrong-text";
  end.name = "Home page greets the visitor";
  end.report_html = "/out/fail-wrong-text/report.html";
  end.failure->screenshot = "/out/fail-wrong-text/final.png";
  end.failure->dom_snapshot = "/out/fail-wrong-text/final.dom.txt";
  end.failure->actual = "typed wrong-password here";
  model::LayoutCheck layout;
  layout.viewport = "phone";
  layout.screenshot = "/out/fail-wrong-text/layout-phone.png";
  end.layout.push_back(layout);
  junit->event(0, end);
  auto written = junit->finish();
  ASSERT_TRUE(std::holds_alternative<fs::path>(written));
  const std::string xml = testing::read_file(std::get<fs::path>(written));
  for (const char* whole :
       {"name=\"fail-wrong-text: Home page greets the visitor\"",
        "report: /out/fail-wrong-text/report.html", "screenshot: /out/fail-wrong-text/final.png\n",
        "dom snapshot: /out/fail-wrong-text/final.dom.txt\n",
        "layout screenshot: /out/fail-wrong-text/layout-phone.png"})
    EXPECT_NE(xml.find(whole), std::string::npos) << whole << " in\n" << xml;
  EXPECT_EQ(xml.find("wrong-password"), std::string::npos) << xml;
  EXPECT_NE(xml.find("actual: typed \xE2\x80\xA2"), std::string::npos) << xml;
}

}  // namespace
}  // namespace velkor::run
