#pragma once
// The full account of one request run. It is never stored in its typed form: it becomes a JSON
// value whose keys, nesting and types other parts read by key or JSON pointer ("/response/status",
// "/stats/stats/median", "/stats/failed", "samples" …), so every field is always written, null
// when it holds nothing.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/saved_request.hpp"

namespace velkor::model {

using HeaderPair = std::pair<std::string, std::string>;

/// The request as it was sent, secret values already masked.
struct SentRequest {
  std::string method;
  std::string url;
  std::string path;  ///< without query or fragment
  std::vector<HeaderPair> headers;
  std::optional<std::string> body;
};

struct ResponseRecord {
  std::uint16_t status = 0;
  std::vector<HeaderPair> headers;  ///< in received order
  std::optional<std::string> body;
  bool binary = false;
  bool truncated = false;
  std::uint64_t size = 0;
  bool redirected = false;  ///< a redirect that was reported, not followed
  std::optional<std::string> location;
  std::optional<std::string> remote_ip;
};

/// Milliseconds; a non-finite time is written as null.
struct RequestTimings {
  std::optional<double> dns_ms;
  std::optional<double> ttfb_ms;
  std::optional<double> download_ms;
  double total_ms = 0;
};

/// One send.
struct RequestSample {
  double ms = 0;
  std::optional<std::uint16_t> status;
  bool ok = false;
  std::optional<std::string> error;
  RequestTimings timings;
};

struct TimingStats {
  std::uint64_t n = 0;
  double min = 0;
  double median = 0;
  double p95 = 0;
  double max = 0;
};

struct RepeatStats {
  TimingStats stats;
  std::uint64_t failed = 0;
  std::optional<double> cold_extra_ms;
};

struct ExpectResult {
  std::string check;
  bool pass = false;
  std::string detail;
};

struct RequestRunRecord {
  SentRequest request;
  std::optional<std::string> env;
  Transport transport = Transport::automatic;
  std::string target;
  std::vector<std::string> secret_vars;
  std::vector<RequestSample> samples;
  std::optional<ResponseRecord> response;
  std::optional<RequestTimings> timings;
  std::optional<RepeatStats> stats;
  std::vector<ExpectResult> expects;
  std::optional<std::string> error;
  bool confirmed = false;
  std::vector<std::string> notes;
};

/// The record as a JSON object: every field under its snake_case name, null for nothing, header
/// pairs as two-element arrays, keys sorted at every level. Never fails.
json::Value request_run_record_to_value(const RequestRunRecord& record);

json::Value response_record_to_value(const std::optional<ResponseRecord>& response);
json::Value request_timings_to_value(const RequestTimings& timings);
json::Value repeat_stats_to_value(const std::optional<RepeatStats>& stats);
json::Value request_samples_to_value(const std::vector<RequestSample>& samples);
json::Value expect_results_to_value(const std::vector<ExpectResult>& results);

/// Writes the member "outcome" with `outcome` in compact form into the object `writer` has open.
void write_outcome_field_json(json::Writer& writer, const json::Value& outcome);

}  // namespace velkor::model
