#include "model/report.hpp"

#include "json/record.hpp"
#include "model/report_json.hpp"

namespace velkor::model {
namespace {

constexpr auto report_json = json::record<Report>(
    "Report", json::field("version", &Report::version), json::field("id", &Report::id),
    json::field("name", &Report::name), json::field("status", &Report::status),
    json::field("startedAt", &Report::startedAt),
    json::field("endedAt", &Report::endedAt).defaulted(),
    json::field("durationMs", &Report::durationMs),
    json::field("tabId", &Report::tabId).defaulted(),
    json::field("continueOnFailure", &Report::continueOnFailure),
    json::field("record", &Report::record), json::field("totals", &Report::totals),
    json::field("summary", &Report::summary).defaulted(),
    json::field("error", &Report::error).defaulted(),
    json::field("failedAssertion", &Report::failedAssertion).defaulted(),
    json::field("assertions", &Report::assertions).defaulted(),
    json::field("steps", &Report::steps), json::field("evidence", &Report::evidence).defaulted(),
    json::field("video", &Report::video).defaulted(),
    json::field("scriptRunId", &Report::scriptRunId),
    json::field("client", &Report::client).defaulted(),
    json::field("testId", &Report::testId).defaulted(),
    json::field("ticket", &Report::ticket).defaulted(),
    json::field("env", &Report::env).defaulted(),
    json::field("stopped", &Report::stopped).defaulted().omit_false(),
    json::field("performance", &Report::performance).defaulted().omit_empty(),
    json::field("viewport", &Report::viewport).defaulted(),
    json::field("layout", &Report::layout).defaulted().omit_empty(),
    json::field("guide", &Report::guide).defaulted(), json::field("git", &Report::git).defaulted(),
    json::field("projectRootId", &Report::projectRootId).defaulted(),
    json::field("notes", &Report::notes).defaulted().omit_empty(),
    json::field("secretTyped", &Report::secretTyped).defaulted().omit_false());

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Report, report_json)

std::string write_report_json(const Report& report) {
  return json::to_text(report, json::Style::pretty);
}

Result<Report> read_report_from_json(std::string_view text) {
  return json::from_text<Report>(text);
}

json::Value report_to_value(const Report& report) {
  return json::to_value(report);
}

Result<Report> read_report_from_value(const json::Value& value) {
  return json::from_value<Report>(value);
}

json::Value guide_info_to_value(const GuideInfo& guide) {
  return json::to_value(guide);
}

}  // namespace velkor::model
