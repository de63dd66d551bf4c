#pragma once
// Reports built in code for the report tests: small, and each showing one kind of run.
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "model/report.hpp"

namespace velkor::testing {

inline model::Report passed_report() {
  model::Report r;
  r.id = "20261105-153012-login";
  r.name = "Login";
  r.status = model::RunStatus::passed;
  r.startedAt = 1793892612000;
  r.endedAt = 1793892613500;
  r.durationMs = 1500;
  r.tabId = "tab-1";
  r.record = model::RecordMode::steps;
  r.scriptRunId = "run-7";
  r.totals = {1, 1, 0, 1, 0, 1};
  model::Step step;
  step.index = 1;
  step.name = "Open the page";
  step.status = model::RunStatus::passed;
  step.startedAt = 1793892612000;
  step.endedAt = 1793892613000;
  step.durationMs = 1000;
  step.assertions.push_back({"text", "text \"Welcome\" is visible", true, "Welcome", std::nullopt,
                             "found in <h1>", 1793892612900});
  step.evidence.url = "http://127.0.0.1/login";
  step.evidence.title = "Login";
  step.evidence.screenshots.push_back({"01-step1.png", "final", true, 2048, 1793892613000});
  r.steps.push_back(step);
  return r;
}

inline model::Report failed_report() {
  model::Report r = passed_report();
  r.id = "20261105-153012-checkout";
  r.name = "Checkout";
  r.status = model::RunStatus::failed;
  r.totals = {2, 1, 1, 2, 1, 3};
  r.testId = "checkout";
  r.env = "staging";
  r.git = model::GitState{std::string(40, 'a'), true, 3u};
  model::Step step;
  step.index = 2;
  step.name = "Pay";
  step.status = model::RunStatus::failed;
  step.startedAt = 1793892613000;
  step.endedAt = 1793892614200;
  step.durationMs = 1200;
  step.error = "expected text \"Paid\"\nnot found";
  model::Assertion failed{"text",    "text \"Paid\" is visible", false,        "Paid",
                          "Pending", "waited 5000 ms",           1793892614100};
  step.failedAssertion = failed;
  step.assertions.push_back(failed);
  model::Action click;
  click.tool = "click";
  click.target = "role button name \"Pay\"";
  click.ok = true;
  click.ms = 120;
  click.ts = 1793892613100;
  click.caption = "click \xC2\xABPay\xC2\xBB";
  click.point = model::Point{412, 300, 800, 600, 100, 40, 362, 280};
  click.shot = "02-step2-click.png";
  step.actions.push_back(click);
  model::Action type;
  type.tool = "type";
  type.ok = false;
  type.ms = 30;
  type.error = "no element matches css \"#card\"";
  step.actions.push_back(type);
  step.evidence.url = "http://127.0.0.1/pay?x=1";
  step.evidence.screenshots.push_back(
      {"03-step2-failure.png", "failure", true, 4096, 1793892614200});
  model::NetEvidence net;
  net.total = 3;
  net.failed = 1;
  net.lines = {"POST /api/pay 502 12ms", "GET /app.js 200 3ms", "GET /style.css 200 2ms"};
  net.failing.push_back(
      json::Value{{"durationMs", 12.5},
                  {"error", nullptr},
                  {"method", "POST"},
                  {"requestBody", "{\"amount\":5}"},
                  {"requestHeaders",
                   json::Value::array({json::Value::array({"content-type", "application/json"})})},
                  {"responseBody", "bad gateway"},
                  {"responseHeaders", nullptr},
                  {"seq", 4},
                  {"status", 502},
                  {"url", "http://127.0.0.1/api/pay"}});
  step.evidence.network = net;
  step.evidence.console.push_back(
      {"error", "uncaught", "TypeError: x is undefined", "http://127.0.0.1/app.js:3:7"});
  step.evidence.console.push_back({"Error", std::nullopt, "odd level", std::nullopt});
  step.evidence.errors.push_back(
      {"e1", "http", 2, "POST /api/pay 502", "http://127.0.0.1/app.js:9:1", "click \"Pay\""});
  step.evidence.notes.push_back("console: the console tool group is off");
  r.steps.push_back(step);
  return r;
}

inline model::Report screenshots_report() {
  model::Report r = passed_report();
  r.id = "20261105-153012-gallery";
  r.name = "Gallery \"quoted\" \\ tab\t\x1b \xC3\xA9";
  r.record = model::RecordMode::video;
  r.client = "Velkor";
  r.totals.screenshots = 4;
  r.continueOnFailure = true;
  r.steps[0].evidence.screenshots.push_back(
      {"02-step1-hero.dom.txt", "hero", false, 512, 1793892612950});
  model::Action nav;
  nav.tool = "navigate";
  nav.target = "http://127.0.0.1/gallery";
  nav.ok = true;
  nav.ms = 80;
  nav.ts = 1793892612100;
  nav.navigated = true;
  nav.caption = "go to http://127.0.0.1/gallery";
  nav.shot = "03-step1-navigate.png";
  nav.guideShot = "04-step1-navigate-before.png";
  r.steps[0].actions.push_back(nav);
  model::Evidence ev;
  ev.screenshots.push_back({"00-test-overview.png", "overview", false, 1024, 1793892612001});
  ev.debug = json::Value{{"next", {"errors()"}}, {"sinceSeq", 3}};
  ev.errorDetails.push_back(
      json::Value{{"group", {{"id", "e1"}}}, {"samples", json::Value::array()}});
  r.evidence = ev;
  model::Video video;
  video.file = "recording.png";
  video.frames = {{"frames/000001.png", 1793892612250}, {"frames/000002.png", 1793892612500}};
  video.fps = 4;
  video.durationMs = 600;
  video.bytes = 2048;
  video.notes = {"1 frames skipped (different size)"};
  r.video = video;
  r.notes = {"locale not applied on this engine"};
  r.secretTyped = true;
  r.projectRootId = "0123456789abcdef";
  return r;
}

inline model::Report layout_perf_report() {
  model::Report r = passed_report();
  r.id = "20261105-153012-responsive";
  r.name = "Responsive";
  r.viewport = model::ViewportRun{{"mobile", 390, 844, 3, true, "Mozilla/5.0 (Phone)"}, {}};
  r.viewport->emulation.userAgent = model::EmulationState::notEmulated;
  r.viewport->emulation.measured = model::Measured{390, 844, 3};
  r.viewport->emulation.notes = {"this engine did not emulate the user agent (not supported)"};
  model::LayoutCheck check;
  check.status = model::LayoutStatus::failed;
  check.viewport = "mobile 390x844 @3x touch";
  check.rules = {"horizontal-overflow", "tap-target"};
  check.errors = 1;
  check.warnings = 1;
  check.total = 2;
  check.findings.push_back({"horizontal-overflow",
                            model::FindingSeverity::error,
                            "div.banner",
                            {0, 120, 420, 60},
                            check.viewport,
                            "wider than the viewport",
                            "max-width: 100%",
                            std::nullopt,
                            "Sale!"});
  check.findings.push_back({"tap-target",
                            model::FindingSeverity::warning,
                            "a.more",
                            {10, -4, 30, 30},
                            check.viewport,
                            "small tap target",
                            "min-height: 48px",
                            "button.close",
                            std::nullopt});
  check.measured = model::Measured{390, 844, 3};
  check.url = "http://127.0.0.1/";
  check.screenshot = "05-step1-layout.png";
  check.step = 1;
  check.ts = 1793892612800;
  r.layout.push_back(check);
  model::LayoutCheck skipped;
  skipped.status = model::LayoutStatus::skipped;
  skipped.viewport = "desktop 1440x900 @1x";
  skipped.reason = "not checked on this engine";
  skipped.invalidIgnore = {"div[", "::bad"};
  skipped.ts = 1793892612900;
  r.layout.push_back(skipped);
  model::PerfRecord perf;
  perf.seq = 12;
  perf.navId = 1;
  perf.url = "http://127.0.0.1/?q=1";
  perf.ts = 1793892612000;
  perf.updatedTs = 1793892613000;
  perf.phase = model::PerfPhase::loaded;
  perf.support = {true, true, true, true, true, true, false};
  model::NavTiming nav;
  nav.navType = "navigate";
  nav.dnsMs = 0.5;
  nav.waitMs = 12.25;
  nav.ttfbMs = 15;
  nav.domContentLoadedMs = 240.5;
  nav.loadMs = 1250;
  nav.transferBytes = 2048;
  nav.encodedBytes = 1800;
  nav.decodedBytes = 5000;
  nav.protocol = "http/1.1";
  perf.navigation = nav;
  perf.fpMs = 101.3;
  perf.vitals.ttfb = {model::VitalStatus::measured, 15, model::VitalRating::good};
  perf.vitals.fcp = {model::VitalStatus::measured, 1900, model::VitalRating::needs_improvement};
  perf.vitals.lcp = {model::VitalStatus::measured, 4200, model::VitalRating::poor};
  perf.vitals.cls = {model::VitalStatus::measured, 0.0001, model::VitalRating::good};
  perf.vitals.inp = {model::VitalStatus::pending, std::nullopt, std::nullopt};
  perf.lcpElement = "img http://127.0.0.1/hero.png";
  perf.interactions = 2;
  perf.longTasks = model::LongTasks{1, 75, 75, 25};
  perf.resources = {3, 30720, 61440, 1, {{"img", 2, 30000, 60000, 1}, {"script", 1, 720, 1440, 0}}};
  perf.id = "doc1";
  r.performance.push_back(perf);
  return r;
}

inline model::Report guide_report() {
  model::Report r = passed_report();
  r.id = "20261105-153012-guide";
  r.name = "Sign in guide";
  r.record = model::RecordMode::actions;
  model::GuideInfo guide;
  guide.md = "guide.md";
  guide.html = "guide.html";
  guide.lang = "es";
  guide.title = "C\xC3\xB3mo entrar";
  guide.stepTitles = {{"Open the page", "Abrir la p\xC3\xA1gina"}, {"Zeta", "\xC3\x9Altimo"}};
  guide.media = model::GuideMedia{"guide.mp4", "subtitles.vtt", "subtitles.srt", {"audio skipped"}};
  guide.pace = model::Pace{1200, 40, 6000};
  r.guide = guide;
  r.testId = "sign-in";
  r.ticket = "";
  r.stopped = true;
  r.error = "stopped by the user";
  r.status = model::RunStatus::failed;
  r.git = model::GitState{std::string(40, 'c'), false, 0u};
  return r;
}

}  // namespace velkor::testing
