#include "tools/records.hpp"

#include <fmt/format.h>

#include "json/record.hpp"
#include "json/value_fwd.hpp"
#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

constexpr std::size_t kRunLineNameChars = 120;

}  // namespace

json::Value value_of_run_brief(const model::RunBrief& brief) {
  return json::to_value(brief);
}
json::Value value_of_assertion(const model::Assertion& assertion) {
  return json::to_value(assertion);
}
json::Value value_of_evidence(const model::Evidence& evidence) {
  return json::to_value(evidence);
}
json::Value value_of_run_status(model::RunStatus status) {
  return model::run_status_name(status);
}
json::Value value_of_record_mode(model::RecordMode mode) {
  return model::record_mode_name(mode);
}

json::Value value_of_string_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  json::Value list = json::Value::array();
  for (const auto& [name, value] : pairs) list.push_back(json::Value::array({name, value}));
  return list;
}

void put_str_field(json::Value& object, std::string_view key, std::string_view text) {
  object[std::string(key)] = std::string(text);
}
void put_run_status_field(json::Value& object, model::RunStatus status) {
  object["status"] = value_of_run_status(status);
}
void put_failed_assertion_field(json::Value& object,
                                const std::optional<model::Assertion>& assertion) {
  object["failedAssertion"] = json::to_value(assertion);
}
void put_assertions_field(json::Value& object, const std::vector<model::Assertion>& list) {
  object["assertions"] = json::to_value(list);
}
void put_evidence_field(json::Value& object, const std::optional<model::Evidence>& evidence) {
  object["evidence"] = json::to_value(evidence);
}
void put_guide_field(json::Value& object, const std::optional<model::GuideInfo>& guide) {
  object["guide"] = json::to_value(guide);
}
void put_media_field(json::Value& object, const std::optional<model::GuideMedia>& media) {
  object["media"] = json::to_value(media);
}
void put_pace_field(json::Value& object, const std::optional<model::Pace>& pace) {
  object["pace"] = json::to_value(pace);
}
void put_point_field(json::Value& object, const std::optional<model::Point>& point) {
  object["point"] = json::to_value(point);
}
void put_actions_field(json::Value& object, const std::vector<model::Action>& actions) {
  object["actions"] = json::to_value(actions);
}
void put_errors_field(json::Value& object, const std::vector<model::ErrorLine>& errors) {
  object["errors"] = json::to_value(errors);
}

std::string format_test_run_line(const model::RunBrief& brief) {
  return fmt::format("{} {} {}/{} {}ms {}", brief.id, model::run_status_name(brief.status),
                     brief.totals.passed, brief.totals.steps, brief.durationMs,
                     util::first_scalars(brief.name, kRunLineNameChars));
}

json::Value value_of_layout_check(const model::LayoutCheck& check) {
  return json::to_value(check);
}
void put_measured_field(json::Value& object, const std::optional<model::Measured>& measured) {
  object["measured"] = json::to_value(measured);
}
json::Value value_of_viewport(const model::ViewportSpec& viewport) {
  return json::to_value(viewport);
}
void put_emulation_state_field(json::Value& object, std::string_view key,
                               model::EmulationState state) {
  object[std::string(key)] = model::emulation_state_name(state);
}
json::Value value_of_vitals(const model::Vitals& vitals) {
  return json::to_value(vitals);
}
json::Value value_of_resource_types(const std::vector<model::ResourceTypeSummary>& types) {
  return json::to_value(types);
}
json::Value value_of_perf_phase(model::PerfPhase phase) {
  return model::perf_phase_name(phase);
}
void put_perf_phase_field(json::Value& object, model::PerfPhase phase) {
  object["phase"] = value_of_perf_phase(phase);
}

}  // namespace velkor::tools
