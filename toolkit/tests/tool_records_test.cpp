// Records in tool results: which keys each carries in the edge cases that decide them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "json/record.hpp"
#include "json/value.hpp"
#include "saved/project_info.hpp"
#include "tools/records.hpp"

namespace velkor::tools {
namespace {

// Collects names only, into a set, so a comparison fails on an extra key as well as on a missing
// one, whatever their order.
std::set<std::string> keys(const json::Value& object) {
  std::set<std::string> out;
  for (const auto& [key, value] : object.items()) out.insert(key);
  return out;
}

// Leaves the times, summary, totals and the optional parts at their defaults, so the tests can see
// which keys are written without being set.
model::RunBrief passed_run() {
  model::RunBrief brief;
  brief.id = "20261104-153012-login";
  brief.name = "Login";
  brief.status = model::RunStatus::passed;
  brief.dir = "/runs/x";
  brief.reportHtml = "/runs/x/report.html";
  brief.reportJson = "/runs/x/report.json";
  return brief;
}

TEST(ToolRecords, RunBriefs) {
  model::RunBrief brief = passed_run();
  // `stopped` and `ticket` are absent here, while the untouched totals and times still have their
  // keys.
  EXPECT_EQ(keys(value_of_run_brief(brief)),
            (std::set<std::string>{"dir", "durationMs", "id", "name", "reportHtml", "reportJson",
                                   "startedAt", "status", "summary", "totals"}));
  brief.stopped = true;
  // An empty ticket is still a ticket that was set: the key is written with an empty string, not
  // left out.
  brief.ticket = "";
  const json::Value stopped = value_of_run_brief(brief);
  EXPECT_EQ(stopped["stopped"], true);
  EXPECT_EQ(stopped["ticket"], "");
  // All six counters are written even when they are zero. The line break inside the raw string is
  // plain whitespace to the JSON parser.
  EXPECT_EQ(stopped["totals"], json::parse(R"({"assertions":0,"assertionsFailed":0,"failed":0,
      "passed":0,"screenshots":0,"steps":0})")
                                   .value());

  model::RunBrief failed = passed_run();
  failed.status = model::RunStatus::failed;
  // Longer than the line allows: 130 characters are cut to 120. The fraction is passed steps over
  // all steps, so 4 and 7 give 4/7.
  failed.name = std::string(130, 'n');
  failed.totals.passed = 4;
  failed.totals.steps = 7;
  failed.durationMs = 5230;
  EXPECT_EQ(format_test_run_line(failed),
            "20261104-153012-login failed 4/7 5230ms " + std::string(120, 'n'));
}

TEST(ToolRecords, StepParts) {
  model::Action action;
  action.tool = "click";
  // Only the tool is set, so these five keys are the ones an action carries at the least.
  EXPECT_EQ(keys(json::to_value(action)),
            (std::set<std::string>{"ms", "navigated", "ok", "tool", "ts"}));
  model::Point point;
  // JSON has no NaN, so the coordinate becomes null while its key stays.
  point.x = std::nan("");
  point.y = 2;
  json::Value holder = json::Value::object();
  put_point_field(holder, point);
  EXPECT_EQ(keys(holder["point"]), (std::set<std::string>{"vh", "vw", "x", "y"}));
  EXPECT_TRUE(holder["point"]["x"].is_null());
  // Written over the point already in the holder: an absent point replaces it with null and does
  // not leave the old one or remove the key.
  put_point_field(holder, std::nullopt);
  EXPECT_TRUE(holder["point"].is_null());

  // Empty evidence keeps its four keys, so a reader can go through the lists without first asking
  // whether they exist.
  const json::Value evidence = value_of_evidence(model::Evidence{});
  EXPECT_EQ(keys(evidence), (std::set<std::string>{"console", "errors", "notes", "screenshots"}));
  EXPECT_TRUE(evidence["errors"].empty());

  // The helpers add to one shared object. An absent assertion or evidence becomes null, but an
  // empty list of assertions becomes []. Comparing the whole object also shows that they write
  // nothing else.
  json::Value step = json::Value::object();
  put_failed_assertion_field(step, std::nullopt);
  put_evidence_field(step, std::nullopt);
  put_assertions_field(step, {});
  put_run_status_field(step, model::RunStatus::running);
  EXPECT_EQ(step, json::parse(R"({"assertions":[],"evidence":null,"failedAssertion":null,
      "status":"running"})")
                      .value());

  model::Assertion assertion;
  assertion.kind = "text";
  assertion.description = "shows Welcome";
  // A default assertion still reports `pass`; its other details have no key until they are set.
  EXPECT_EQ(keys(value_of_assertion(assertion)),
            (std::set<std::string>{"description", "kind", "pass", "ts"}));
  EXPECT_EQ(value_of_record_mode(model::RecordMode::actions), "actions");
  EXPECT_EQ(value_of_string_pairs({}), json::Value::array());
  // Pairs become two-element arrays rather than an object, which keeps their order.
  EXPECT_EQ(value_of_string_pairs({{"a", "1"}, {"b", "2"}}),
            json::parse(R"([["a","1"],["b","2"]])").value());
}

TEST(ToolRecords, LayoutAndPerformance) {
  // The status is not set here, so the "passed" checked below comes from the default.
  model::LayoutCheck passed;
  passed.viewport = "desktop";
  const json::Value check = value_of_layout_check(passed);
  EXPECT_EQ(keys(check),
            (std::set<std::string>{"errors", "findings", "rules", "status", "step", "total",
                                   "truncated", "ts", "viewport", "warnings"}));
  EXPECT_EQ(check["status"], "passed");
  // Copied so that only the status and rules differ from the passed check; a skipped check can
  // still list its rules.
  model::LayoutCheck skipped = passed;
  skipped.status = model::LayoutStatus::skipped;
  skipped.rules = {"overflow"};
  EXPECT_EQ(value_of_layout_check(skipped)["status"], "skipped");
  EXPECT_EQ(value_of_layout_check(skipped)["rules"].size(), 1u);

  model::ViewportSpec viewport;
  viewport.name = "phone";
  EXPECT_EQ(keys(value_of_viewport(viewport)),
            (std::set<std::string>{"dpr", "height", "name", "touch", "width"}));

  model::Vitals vitals;
  vitals.cls.status = model::VitalStatus::unsupported;
  vitals.lcp.status = model::VitalStatus::measured;
  vitals.lcp.value = 1200.5;
  vitals.lcp.rating = model::VitalRating::needs_improvement;
  const json::Value v = value_of_vitals(vitals);
  // Only a measured vital is checked for more than its status. `cls` is reduced to "unsupported",
  // and `fcp`, which was never touched, reads "pending" because that is the default.
  EXPECT_EQ(v["cls"], json::parse(R"({"status":"unsupported"})").value());
  EXPECT_EQ(v["fcp"], json::parse(R"({"status":"pending"})").value());
  // The rating is written with a hyphen, unlike the enum's underscore, so its text cannot be taken
  // from the C++ name.
  EXPECT_EQ(v["lcp"]["rating"], "needs-improvement");

  json::Value record = json::Value::object();
  put_perf_phase_field(record, model::PerfPhase::final);
  // This helper is given the key to write, while the two around it use fixed keys of their own.
  put_emulation_state_field(record, "size", model::EmulationState::notEmulated);
  put_measured_field(record, std::nullopt);
  EXPECT_EQ(record,
            json::parse(R"({"measured":null,"phase":"final","size":"notEmulated"})").value());
  // An untouched summary still writes all five keys, `restricted` among them.
  EXPECT_EQ(keys(value_of_resource_types({model::ResourceTypeSummary{}})[0]),
            (std::set<std::string>{"count", "decodedBytes", "initiatorType", "restricted",
                                   "transferBytes"}));
}

TEST(ToolRecords, ProjectParts) {
  saved::CredentialInfo credential;
  credential.name = "admin";
  // The two empty optionals at the end must leave no key behind: the expected object has only
  // `field`, `source` and `reference`.
  credential.fields.push_back({"password", "env", "VELKOR_TEST_PW", std::nullopt, std::nullopt});
  const json::Value credentials = saved::value_of_credentials({credential});
  EXPECT_EQ(
      credentials[0]["fields"][0],
      json::parse(R"({"field":"password","reference":"VELKOR_TEST_PW","source":"env"})").value());
  EXPECT_EQ(keys(credentials[0]), (std::set<std::string>{"fields", "name", "ready"}));

  project::CollectionConfig collection;
  collection.id = "smoke";
  collection.name = "Smoke";
  // With nothing but an id and a name, `tests` is still written, while the layout check and
  // viewports are left out.
  EXPECT_EQ(keys(saved::value_of_collections({collection})[0]),
            (std::set<std::string>{"id", "name", "tests"}));
  // Both optional parts are set before the second look, which then expects exactly two more keys
  // than the first.
  collection.layout_check = true;
  collection.viewports.push_back(model::ViewportSpec{});
  EXPECT_EQ(keys(saved::value_of_collections({collection})[0]),
            (std::set<std::string>{"id", "layoutCheck", "name", "tests", "viewports"}));

  // The base URL keeps its trailing slash and the origin has none; each is written as it was
  // given.
  EXPECT_EQ(
      saved::value_of_envs({saved::EnvInfo{"prod", "https://a/", "https://a", true}})[0],
      json::parse(R"({"baseUrl":"https://a/","name":"prod","origin":"https://a","protected":true})")
          .value());
  // The two flags are positional, first `exists` and then `ignored`; they differ here so that a
  // swap would be noticed.
  EXPECT_EQ(saved::value_of_secrets_file_state({true, false}),
            json::parse(R"({"exists":true,"ignored":false})").value());
}

}  // namespace
}  // namespace velkor::tools
