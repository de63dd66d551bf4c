#include "model/request_history.hpp"

#include "json/record.hpp"

namespace velkor::model {
namespace {

constexpr auto entry_json = json::record<RequestHistoryEntry>(
    "RequestHistoryEntry", json::field("runId", &RequestHistoryEntry::runId),
    json::field("requestId", &RequestHistoryEntry::requestId).defaulted(),
    json::field("project", &RequestHistoryEntry::project).defaulted(),
    json::field("name", &RequestHistoryEntry::name),
    json::field("env", &RequestHistoryEntry::env).defaulted(),
    json::field("at", &RequestHistoryEntry::at),
    json::field("status", &RequestHistoryEntry::status).defaulted(),
    json::field("ms", &RequestHistoryEntry::ms).defaulted(),
    json::field("passed", &RequestHistoryEntry::passed),
    json::field("repeats", &RequestHistoryEntry::repeats),
    json::field("gitHead", &RequestHistoryEntry::gitHead).defaulted());

const json::Value* pointer(const json::Value& root, const char* path) {
  const json::Value* at = &root;
  std::string_view rest = path;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the "/"
    const std::size_t end = rest.find('/');
    const std::string key(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (!at->is_object()) return nullptr;
    const auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(RequestHistoryEntry, entry_json)

std::string write_request_history_entry_json(const RequestHistoryEntry& entry) {
  return json::to_text(entry);
}

Result<RequestHistoryEntry> read_request_history_line(std::string_view line) {
  return json::from_text<RequestHistoryEntry>(line);
}

RequestHistoryEntry request_history_entry_for_run(const StoredRun& run) {
  RequestHistoryEntry entry;
  entry.runId = run.runId;
  entry.requestId = run.requestId;
  entry.project = run.project;
  entry.name = run.name;
  entry.at = run.at;
  entry.passed = run.passed;
  if (run.git) entry.gitHead = run.git->head;
  if (const auto* env = pointer(run.outcome, "/env"); env && env->is_string())
    entry.env = env->get<std::string>();
  if (const auto* status = pointer(run.outcome, "/response/status");
      status && status->is_number_integer()) {
    const bool fits = status->is_number_unsigned()
                          ? status->get<std::uint64_t>() < 65536
                          : status->get<std::int64_t>() >= 0 && status->get<std::int64_t>() < 65536;
    if (fits) entry.status = static_cast<std::uint16_t>(status->get<std::int64_t>());
  }
  if (const auto* median = pointer(run.outcome, "/stats/stats/median");
      median && median->is_number())
    entry.ms = median->get<double>();
  if (const auto* samples = pointer(run.outcome, "/samples"); samples && samples->is_array())
    entry.repeats = samples->size();
  return entry;
}

}  // namespace velkor::model
