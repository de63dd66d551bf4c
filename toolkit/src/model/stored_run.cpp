/*
 * Converts a StoredRun to and from JSON by one table, stored_run_json, which the value writer and
 * both readers share. A second list of the same keys tells where a field stands in that order, and
 * the two have to agree.
 */
#include "model/stored_run.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto stored_run_json = json::record<StoredRun>(
    "StoredRun", json::field("version", &StoredRun::version),
    json::field("runId", &StoredRun::runId), json::field("requestId", &StoredRun::requestId),
    json::field("project", &StoredRun::project), json::field("name", &StoredRun::name),
    json::field("ticket", &StoredRun::ticket), json::field("at", &StoredRun::at),
    json::field("velkorVersion", &StoredRun::velkorVersion), json::field("git", &StoredRun::git),
    json::field("passed", &StoredRun::passed), json::field("headline", &StoredRun::headline),
    json::field("repeatLine", &StoredRun::repeatLine), json::field("curl", &StoredRun::curl),
    json::field("outcome", &StoredRun::outcome));

// Same keys in the same order as stored_run_json: the position is the answer of
// match_stored_run_field, so a field added, renamed or moved there needs the same change here.
constexpr std::string_view kFieldKeys[] = {
    "version",       "runId", "requestId", "project",  "name",       "ticket", "at",
    "velkorVersion", "git",   "passed",    "headline", "repeatLine", "curl",   "outcome"};

}  // namespace

VELKOR_JSON_RECORD_DEFINE(StoredRun, stored_run_json)

json::Value stored_run_to_value(const StoredRun& run) {
  return json::to_value(run);
}

Result<StoredRun> read_stored_run_from_json(std::string_view text) {
  return json::from_text<StoredRun>(text);
}

Result<StoredRun> read_stored_run_from_value(const json::Value& value) {
  return json::from_value<StoredRun>(value);
}

std::size_t match_stored_run_field(std::string_view key) {
  // The match is exact and case-sensitive: "git" gives 8, while "Git" runs through the list and
  // gives 14.
  for (std::size_t i = 0; i < std::size(kFieldKeys); ++i)
    if (kFieldKeys[i] == key) return i;
  return std::size(kFieldKeys);
}

std::string value_to_pretty_json(const json::Value& value) {
  return json::dump(value, json::Style::pretty);
}

}  // namespace velkor::model
