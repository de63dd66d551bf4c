#include "model/summary.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto summary_json = json::record<Summary>(
    "Summary", json::field("steps", &Summary::steps), json::field("passed", &Summary::passed),
    json::field("failed", &Summary::failed), json::field("assertions", &Summary::assertions),
    json::field("assertionsFailed", &Summary::assertionsFailed),
    json::field("screenshots", &Summary::screenshots));

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Summary, summary_json)

}  // namespace velkor::model
