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

namespace {

// The members that name the run's own things: its ids and the files it wrote.
const std::set<std::string> kOwnNames = {
    "id",   "testId",    "env",        "scriptRunId", "tabId", "projectRootId", "file", "mp4",
    "shot", "guideShot", "screenshot", "md",          "html",  "video",         "vtt",  "srt"};

// The paths to the strings of `value` that hold `what`, each with the member it is under.
void find_holders(const json::Value& value, const std::string& what, const std::string& at,
                  const std::string& member,
                  std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_string()) {
    if (value.get<std::string>().find(what) != std::string::npos) out.emplace_back(at, member);
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items())
      find_holders(item, what, at + "." + key, key, out);
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      find_holders(value[i], what, at + "[" + std::to_string(i) + "]", member, out);
  }
}

}  // namespace

// Whatever field a text stands in, masking finds it: the secret is planted in every string of
// a report that has every part, and afterwards only the run's own ids and the names of the
// files it wrote still hold it, each of them whole.
TEST(ReportMasking, NoTextIsLeftOut) {
  json::Value value = json::to_value(everything());
  plant(value, "hunter2");
  auto planted = model::read_report_from_value(value);
  ASSERT_TRUE(planted) << planted.error().text();
  planted->id = "20261105-153012-hunter2";
  std::vector<std::pair<std::string, std::string>> before;
  find_holders(json::to_value(*planted), "hunter2", "", "", before);
  ASSERT_GT(before.size(), 100u);
  const json::Value masked = json::to_value(mask_report_secrets(*planted, {"hunter2"}));
  std::vector<std::pair<std::string, std::string>> after;
  find_holders(masked, "hunter2", "", "", after);
  std::set<std::string> kept;
  for (const auto& [at, member] : after) {
    EXPECT_TRUE(kOwnNames.contains(member)) << at << " is not the run's own name";
    kept.insert(member);
  }
  for (const char* member : {"id", "testId", "env", "file", "shot", "screenshot", "md"})
    EXPECT_TRUE(kept.contains(member)) << member << " was masked";
  EXPECT_EQ(masked.at("id"), "20261105-153012-hunter2");
  EXPECT_EQ(masked.at("testId"), "hunter2 t");
}

// What a check found on the page is scrubbed by its words as the page's other texts are; what
// the test expected reads as it wrote it.
TEST(ReportMasking, WhatACheckFoundIsScrubbedByItsWords) {
  auto r = failed_report();
  model::Assertion check;
  check.kind = "text";
  check.expected = "password=set";
  check.actual = "name=Ada password=unset language=fr";
  r.failedAssertion = check;
  r.steps[1].assertions.push_back(check);
  for (const std::vector<std::string>& secrets :
       {std::vector<std::string>{}, std::vector<std::string>{"hunter2"}}) {
    const auto masked = mask_report_secrets(r, secrets);
    for (const auto& a : {*masked.failedAssertion, masked.steps[1].assertions.back()}) {
      EXPECT_EQ(a.actual, "name=Ada password=[redacted] language=fr");
      EXPECT_EQ(a.expected, "password=set");
    }
    EXPECT_EQ(mask_report_secrets(masked, secrets), masked) << "masked twice reads alike";
  }
}
