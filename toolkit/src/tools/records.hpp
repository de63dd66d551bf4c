#pragma once
// The records of the system as tool results carry them: test runs and their briefs, assertions,
// actions, evidence, layout checks, viewports, vitals and resource summaries. Every record is
// written from its declared form (json/record.hpp): keys sorted, an optional member without a
// value left out, counts and times as integers, measures as floating point (a float that is
// not finite becomes null). A helper that writes a nested record under a fixed key writes null
// when the record is absent; a helper replaces a member of the same key.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/assertion.hpp"
#include "model/evidence.hpp"
#include "model/guide_info.hpp"
#include "model/layout_check.hpp"
#include "model/perf_record.hpp"
#include "model/point.hpp"
#include "model/report_enums.hpp"
#include "model/run_brief.hpp"
#include "model/step.hpp"
#include "model/summary.hpp"
#include "model/viewport_run.hpp"

namespace velkor::tools {

// --- test runs
// ------------------------------------------------------------------------------------

json::Value value_of_run_brief(const model::RunBrief& brief);
json::Value value_of_assertion(const model::Assertion& assertion);
json::Value value_of_evidence(const model::Evidence& evidence);
/// "running", "passed" or "failed".
json::Value value_of_run_status(model::RunStatus status);
/// "off", "steps", "actions" or "video".
json::Value value_of_record_mode(model::RecordMode mode);
/// [[name, value], …] in list order; [] for none.
json::Value value_of_string_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

void put_str_field(json::Value& object, std::string_view key, std::string_view text);
void put_run_status_field(json::Value& object, model::RunStatus status);  ///< "status"
/// "failedAssertion": the assertion, or null.
void put_failed_assertion_field(json::Value& object,
                                const std::optional<model::Assertion>& assertion);
void put_assertions_field(json::Value& object, const std::vector<model::Assertion>& list);
/// "evidence": the evidence, or null.
void put_evidence_field(json::Value& object, const std::optional<model::Evidence>& evidence);
/// "guide", "media", "pace", "point": the record, or null.
void put_guide_field(json::Value& object, const std::optional<model::GuideInfo>& guide);
void put_media_field(json::Value& object, const std::optional<model::GuideMedia>& media);
void put_pace_field(json::Value& object, const std::optional<model::Pace>& pace);
void put_point_field(json::Value& object, const std::optional<model::Point>& point);
void put_actions_field(json::Value& object, const std::vector<model::Action>& actions);
void put_errors_field(json::Value& object, const std::vector<model::ErrorLine>& errors);

/// The line test_runs_list shows for a run: "{id} {status} {passed}/{steps} {ms}ms {name}",
/// the name cut to its first 120 characters.
std::string format_test_run_line(const model::RunBrief& brief);

// --- layout and performance
// -----------------------------------------------------------------------

json::Value value_of_layout_check(const model::LayoutCheck& check);
/// "measured": the measure, or null.
void put_measured_field(json::Value& object, const std::optional<model::Measured>& measured);
json::Value value_of_viewport(const model::ViewportSpec& viewport);
/// "emulated", "resized" or "notEmulated" under the key the caller names.
void put_emulation_state_field(json::Value& object, std::string_view key,
                               model::EmulationState state);
json::Value value_of_vitals(const model::Vitals& vitals);
/// The `byType` list.
json::Value value_of_resource_types(const std::vector<model::ResourceTypeSummary>& types);
/// "loading", "loaded" or "final".
json::Value value_of_perf_phase(model::PerfPhase phase);
void put_perf_phase_field(json::Value& object, model::PerfPhase phase);  ///< "phase"

}  // namespace velkor::tools
