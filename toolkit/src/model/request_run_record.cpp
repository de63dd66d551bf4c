#include "model/request_run_record.hpp"

#include "json/value.hpp"

namespace velkor::model {
namespace {

json::Value f64(double value) {
  return json::number_value({.kind = json::Number::Kind::floating, .f = value});
}

json::Value optional_f64(const std::optional<double>& value) {
  return value ? f64(*value) : json::Value();
}

json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}

json::Value header_pairs(const std::vector<HeaderPair>& headers) {
  json::Value out = json::Value::array();
  for (const auto& [name, value] : headers) out.push_back(json::Value::array({name, value}));
  return out;
}

json::Value texts(const std::vector<std::string>& list) {
  json::Value out = json::Value::array();
  for (const auto& text : list) out.push_back(text);
  return out;
}

}  // namespace

json::Value response_record_to_value(const std::optional<ResponseRecord>& response) {
  if (!response) return json::Value();
  json::Value out = json::Value::object();
  out["status"] = response->status;
  out["headers"] = header_pairs(response->headers);
  out["body"] = optional_text(response->body);
  out["binary"] = response->binary;
  out["truncated"] = response->truncated;
  out["size"] = response->size;
  out["redirected"] = response->redirected;
  out["location"] = optional_text(response->location);
  out["remote_ip"] = optional_text(response->remote_ip);
  return out;
}

json::Value request_timings_to_value(const RequestTimings& timings) {
  json::Value out = json::Value::object();
  out["dns_ms"] = optional_f64(timings.dns_ms);
  out["ttfb_ms"] = optional_f64(timings.ttfb_ms);
  out["download_ms"] = optional_f64(timings.download_ms);
  out["total_ms"] = f64(timings.total_ms);
  return out;
}

json::Value repeat_stats_to_value(const std::optional<RepeatStats>& stats) {
  if (!stats) return json::Value();
  json::Value inner = json::Value::object();
  inner["n"] = stats->stats.n;
  inner["min"] = f64(stats->stats.min);
  inner["median"] = f64(stats->stats.median);
  inner["p95"] = f64(stats->stats.p95);
  inner["max"] = f64(stats->stats.max);
  json::Value out = json::Value::object();
  out["stats"] = std::move(inner);
  out["failed"] = stats->failed;
  out["cold_extra_ms"] = optional_f64(stats->cold_extra_ms);
  return out;
}

json::Value request_samples_to_value(const std::vector<RequestSample>& samples) {
  json::Value out = json::Value::array();
  for (const auto& sample : samples) {
    json::Value item = json::Value::object();
    item["ms"] = f64(sample.ms);
    item["status"] = sample.status ? json::Value(*sample.status) : json::Value();
    item["ok"] = sample.ok;
    item["error"] = optional_text(sample.error);
    item["timings"] = request_timings_to_value(sample.timings);
    out.push_back(std::move(item));
  }
  return out;
}

json::Value expect_results_to_value(const std::vector<ExpectResult>& results) {
  json::Value out = json::Value::array();
  for (const auto& result : results)
    out.push_back({{"check", result.check}, {"pass", result.pass}, {"detail", result.detail}});
  return out;
}

json::Value request_run_record_to_value(const RequestRunRecord& record) {
  json::Value request = json::Value::object();
  request["method"] = record.request.method;
  request["url"] = record.request.url;
  request["path"] = record.request.path;
  request["headers"] = header_pairs(record.request.headers);
  request["body"] = optional_text(record.request.body);

  json::Value out = json::Value::object();
  out["request"] = std::move(request);
  out["env"] = optional_text(record.env);
  out["transport"] = transport_to_value(record.transport);
  out["target"] = record.target;
  out["secret_vars"] = texts(record.secret_vars);
  out["samples"] = request_samples_to_value(record.samples);
  out["response"] = response_record_to_value(record.response);
  out["timings"] = record.timings ? request_timings_to_value(*record.timings) : json::Value();
  out["stats"] = repeat_stats_to_value(record.stats);
  out["expects"] = expect_results_to_value(record.expects);
  out["error"] = optional_text(record.error);
  out["confirmed"] = record.confirmed;
  out["notes"] = texts(record.notes);
  return out;
}

void write_outcome_field_json(json::Writer& writer, const json::Value& outcome) {
  writer.key("outcome");
  json::write_value(writer, outcome);
}

}  // namespace velkor::model
