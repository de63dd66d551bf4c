#pragma once
// The small enumerations a run report carries, with the JSON names they are stored under.
#include <cstdint>
#include <string_view>

#include "json/record_fwd.hpp"

namespace velkor::model {

/// How far a run or a step got.
enum class RunStatus : std::uint8_t { running, passed, failed };
VELKOR_JSON_ENUM(RunStatus);
/// What a test run records.
enum class RecordMode : std::uint8_t { off, steps, actions, video };
VELKOR_JSON_ENUM(RecordMode);
/// How one property of a requested viewport was applied.
enum class EmulationState : std::uint8_t { emulated, resized, notEmulated };
VELKOR_JSON_ENUM(EmulationState);

/// The JSON name of each value ("running", "off", "notEmulated" ...).
std::string_view run_status_name(RunStatus status);
std::string_view record_mode_name(RecordMode mode);
std::string_view emulation_state_name(EmulationState state);

}  // namespace velkor::model
