/*
 * Turns argument text into checked values and refuses what it does not know, so that a caller
 * never gets a silent default.
 */
#include "server/readers.hpp"

#include "runs/run_folders.hpp"
#include "util/unicode.hpp"

namespace velkor::server {

std::optional<model::RecordMode> parse_record_mode(std::string_view text) {
  if (text == "off" || text == "never") return model::RecordMode::off;
  if (text == "steps" || text == "always") return model::RecordMode::steps;
  if (text == "actions") return model::RecordMode::actions;
  if (text == "video") return model::RecordMode::video;
  return std::nullopt;
}

Result<std::string> parse_test_run_id_arg(std::string_view text) {
  // Surrounding blanks are ignored. An alias resolves to the run id it stands for, so callers
  // always go on with a real id.
  if (auto id = runs::resolve_run_id(util::trim_white_space(text))) return std::move(*id);
  return fail(
      "not a test run id: use an id from test_runs_list (like 20261104-153012-login) or the "
      "runId test_run returned");
}

}  // namespace velkor::server
