#include "model/run_brief.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto run_brief_json = json::record<RunBrief>(
    "RunBrief", json::field("id", &RunBrief::id), json::field("name", &RunBrief::name),
    json::field("status", &RunBrief::status), json::field("startedAt", &RunBrief::startedAt),
    json::field("durationMs", &RunBrief::durationMs), json::field("totals", &RunBrief::totals),
    json::field("summary", &RunBrief::summary), json::field("error", &RunBrief::error).defaulted(),
    json::field("testId", &RunBrief::testId).defaulted(),
    json::field("ticket", &RunBrief::ticket).defaulted(),
    json::field("env", &RunBrief::env).defaulted(),
    json::field("stopped", &RunBrief::stopped).defaulted().omit_false(),
    json::field("dir", &RunBrief::dir), json::field("reportHtml", &RunBrief::reportHtml),
    json::field("reportJson", &RunBrief::reportJson),
    json::field("guide", &RunBrief::guide).defaulted());

}  // namespace

VELKOR_JSON_RECORD_DEFINE(RunBrief, run_brief_json)

}  // namespace velkor::model
