#include "model/report_enums.hpp"

namespace velkor::model {

VELKOR_JSON_ENUM_DEFINE(RunStatus, "running", "passed", "failed")
VELKOR_JSON_ENUM_DEFINE(RecordMode, "off", "steps", "actions", "video")
VELKOR_JSON_ENUM_DEFINE(EmulationState, "emulated", "resized", "notEmulated")

std::string_view run_status_name(RunStatus status) {
  return json::enum_name(status);
}
std::string_view record_mode_name(RecordMode mode) {
  return json::enum_name(mode);
}
std::string_view emulation_state_name(EmulationState state) {
  return json::enum_name(state);
}

}  // namespace velkor::model
