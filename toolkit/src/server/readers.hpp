#pragma once
// Readers of the arguments that several tool groups take alike: a recording mode and the id
// of a test run.
#include <optional>
#include <string>
#include <string_view>

#include "model/report_enums.hpp"
#include "util/result.hpp"

namespace velkor::server {

/// "off"/"never" off, "steps"/"always" steps, "actions", "video"; exact. None otherwise.
std::optional<model::RecordMode> parse_record_mode(std::string_view text);

/// The run id a caller names (trimmed): a run id as it is, else the run remembered under that
/// alias; otherwise "not a test run id: use an id from test_runs_list (like
/// 20261104-153012-login) or the runId test_run returned".
[[nodiscard]] Result<std::string> parse_test_run_id_arg(std::string_view text);

}  // namespace velkor::server
