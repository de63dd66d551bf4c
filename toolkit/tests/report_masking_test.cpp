#include "runs/report_masking.hpp"

#include <gtest/gtest.h>

#include <set>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "model/report_json.hpp"
#include "report_samples.hpp"

using namespace velkor;
using runs::mask_report_secrets;
using velkor::testing::failed_report;

namespace {
const std::string kMask =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
}

TEST(ReportMasking, NothingToHideGivesAnEqualReport) {
  auto r = failed_report();
  EXPECT_EQ(mask_report_secrets(r, {}), r);
  EXPECT_EQ(mask_report_secrets(r, {"zz", ""}), r);
}

TEST(ReportMasking, ShortValuesStayAndEveryOccurrenceGoes) {
  auto r = failed_report();
  r.name = "ab abc abcabc";
  auto masked = mask_report_secrets(r, {"ab"});
  EXPECT_EQ(masked.name, "ab abc abcabc");
  masked = mask_report_secrets(r, {"abc"});
  EXPECT_EQ(masked.name, "ab " + kMask + " " + kMask + kMask);
  EXPECT_EQ(r.name, "ab abc abcabc");  // the input is untouched
}

TEST(ReportMasking, NumbersFlagsAndEnumerationsAreNeverTouched) {
  auto r = failed_report();
  r.durationMs = 1200;
  r.steps[1].error = "took 1200 ms";
  r.continueOnFailure = true;
  r.secretTyped = true;
  // "ail" is inside the status name "failed"; "tep" inside the record mode "steps".
  auto masked = mask_report_secrets(r, {"1200", "ail", "tep"});
  EXPECT_EQ(masked.durationMs, 1200u);
  EXPECT_EQ(masked.steps[1].durationMs, 1200u);
  EXPECT_EQ(masked.steps[1].error, "took " + kMask + " ms");
  EXPECT_EQ(masked.status, model::RunStatus::failed);
  EXPECT_EQ(masked.record, model::RecordMode::steps);
  EXPECT_EQ(masked.steps[1].status, model::RunStatus::failed);
  EXPECT_EQ(masked.totals, r.totals);
  EXPECT_TRUE(masked.continueOnFailure && masked.secretTyped);
  EXPECT_EQ(masked.steps.size(), r.steps.size());
  EXPECT_EQ(masked.steps[1].actions.size(), r.steps[1].actions.size());
}

// The id names the run's folder; masking it would leave report.json pointing nowhere.
TEST(ReportMasking, TheRunIdStaysWhileTheNameIsMasked) {
  auto r = failed_report();
  r.name = "checkout for hunter2";
  r.id = "20261105-153012-checkout-for-hunter2";
  auto masked = mask_report_secrets(r, {"hunter2"});
  EXPECT_EQ(masked.id, r.id);
  EXPECT_EQ(masked.name, "checkout for " + kMask);
}

// A secret typed into a field whose value the page carried as an object key must not survive
// as that key.
TEST(ReportMasking, CarriedJsonHidesMemberNamesAndValues) {
  auto r = failed_report();
  auto& failing = r.steps[1].evidence.network->failing[0];
  failing["hunter2"] = "hunter2 again";
  r.steps[1].evidence.debug = json::Value{{"tabId", "t"}, {"typed", {{"hunter2", 1}}}};
  r.steps[1].evidence.errorDetails.push_back(json::Value::array({"hunter2"}));
  auto masked = mask_report_secrets(r, {"hunter2"});
  const auto& out = masked.steps[1].evidence.network->failing[0];
  EXPECT_FALSE(out.contains("hunter2"));
  EXPECT_EQ(out.at(kMask), kMask + " again");
  EXPECT_EQ(masked.steps[1].evidence.debug->at("typed").at(kMask), 1);
  EXPECT_EQ(masked.steps[1].evidence.errorDetails[0][0], kMask);
}

TEST(ReportMasking, PatternRedactionRunsOnEveryText) {
  auto r = failed_report();
  r.steps[1].actions[0].detail = "Authorization: Bearer abcdefghijklmnopqrstuvwxyz0123456789";
  auto masked = mask_report_secrets(r, {});
  EXPECT_EQ(masked.steps[1].actions[0].detail->find("abcdefghijklmnop"), std::string::npos);
}

TEST(ReportMasking, GuideStepTitleKeysAreMasked) {
  auto r = failed_report();
  r.guide = model::GuideInfo{};
  r.guide->md = "guide.md";
  r.guide->html = "guide.html";
  r.guide->lang = "en";
  r.guide->stepTitles["log in as hunter2"] = "Log in";
  auto masked = mask_report_secrets(r, {"hunter2"});
  ASSERT_EQ(masked.guide->stepTitles.size(), 1u);
  EXPECT_EQ(masked.guide->stepTitles.begin()->first, "log in as " + kMask);
}

namespace {

// Every part of a report at once.
model::Report everything() {
  model::Report r = velkor::testing::screenshots_report();
  model::Report layout = velkor::testing::layout_perf_report();
  model::Report guide = velkor::testing::guide_report();
  r.steps.push_back(velkor::testing::failed_report().steps[1]);
  r.layout = layout.layout;
  r.performance = layout.performance;
  r.viewport = layout.viewport;
  r.guide = guide.guide;
  r.git = guide.git;
  r.error = "error";
  r.failedAssertion = r.steps[1].failedAssertion;
  r.assertions = r.steps[0].assertions;
  r.ticket = "T-1";
  r.env = "staging";
  r.testId = "t";
  return r;
}

bool is_enumeration_name(const std::string& s) {
  static const std::set<std::string> names = {
      "running", "passed",   "failed",  "off",         "steps",   "actions",
      "video",   "emulated", "resized", "notEmulated", "loading", "loaded",
      "final",   "measured", "pending", "unsupported", "good",    "needs-improvement",
      "poor",    "skipped",  "error",   "warning"};
  return names.contains(s);
}

void plant(json::Value& v, const std::string& secret) {
  if (v.is_string()) {
    if (!is_enumeration_name(v.get<std::string>())) v = secret + " " + v.get<std::string>();
  } else if (v.is_array() || v.is_object()) {
    for (auto& item : v) plant(item, secret);
  }
}

}  // namespace

// Whatever field a text stands in, masking finds it: the secret is planted in every string of
// a report that has every part, and only the run's id may still hold it afterwards.
TEST(ReportMasking, NoTextIsLeftOut) {
  json::Value value = json::to_value(everything());
  plant(value, "hunter2");
  auto planted = model::read_report_from_value(value);
  ASSERT_TRUE(planted) << planted.error().text();
  planted->id = "20261105-153012-hunter2";
  std::string before = model::write_report_json(*planted);
  std::size_t planted_count = 0;
  for (auto pos = before.find("hunter2"); pos != std::string::npos;
       pos = before.find("hunter2", pos + 1))
    ++planted_count;
  ASSERT_GT(planted_count, 100u);
  std::string after = model::write_report_json(mask_report_secrets(*planted, {"hunter2"}));
  std::size_t first = after.find("hunter2");
  EXPECT_NE(first, std::string::npos);
  EXPECT_EQ(after.find("hunter2", first + 1), std::string::npos) << after;
  EXPECT_NE(after.find("\"id\": \"20261105-153012-hunter2\""), std::string::npos);
}
