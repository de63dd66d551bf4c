#pragma once
// report.json: the Report record as pretty JSON text and as a JSON value, and back.
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "model/report.hpp"
#include "util/result.hpp"

namespace velkor::model {

/// The text of report.json: two-space pretty layout, keys in declared order, absent optionals,
/// empty `performance`/`layout`/`notes` and false `stopped`/`secretTyped` left out.
std::string write_report_json(const Report& report);

/// Reads a whole report.json (object or array form, only whitespace after it). Errors carry
/// " at line L column C".
Result<Report> read_report_from_json(std::string_view text);

/// The report as a JSON value (objects keep their keys sorted).
json::Value report_to_value(const Report& report);

/// Reads a report from a JSON value under the same rules; errors carry no position.
Result<Report> read_report_from_value(const json::Value& value);

/// The JSON value form of a guide record (used by run briefs).
json::Value guide_info_to_value(const GuideInfo& guide);

}  // namespace velkor::model
