#pragma once
// The doctor's result: one row per finding (area, name, level, detail), the exit code that the
// failed rows ask for, and the two printed forms, a table for people and one JSON line for
// programs.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::doctor {

/// The group a row belongs to; the table shows a heading per run of one area.
enum class CheckArea : std::uint8_t { project, credentials, engine, probe };

/// "project", "credentials", "engine" or "probe".
std::string_view check_area_name(CheckArea area);

/// ok, warn or fail; a fail carries the exit code it asks for.
struct CheckLevel {
  enum class Kind : std::uint8_t { ok = 0, warn = 1, fail = 2 };
  Kind kind = Kind::ok;
  std::uint8_t exit_code = 0;  ///< only for a fail

  static CheckLevel ok() { return {Kind::ok, 0}; }
  static CheckLevel warn() { return {Kind::warn, 0}; }
  static CheckLevel fail(std::uint8_t exit_code) { return {Kind::fail, exit_code}; }
  bool operator==(const CheckLevel&) const = default;
};

/// One row of the result.
struct DoctorCheck {
  CheckArea area = CheckArea::project;
  std::string name;
  CheckLevel level;
  std::string detail;
  bool operator==(const DoctorCheck&) const = default;
};

/// How a failed probe row counts: as a warning, or as a failure that asks for exit code 3.
enum class ProbeSeverity : std::uint8_t { warn = 0, fail = 1 };

/// Appends a probe row: ok with the text when `result` passed, else warn or fail (exit code 3)
/// by the severity, with the failure text as the detail.
void push_probe_check(std::vector<DoctorCheck>& rows, std::string name, Result<std::string> result,
                      ProbeSeverity severity);

/// The largest exit code among the fail rows; 0 when none failed. Warnings never count.
std::uint8_t doctor_exit_code(const std::vector<DoctorCheck>& rows);

/// The table: a title line, the rows under a heading per area, and "ready" or
/// "not ready (exit {code})" last, without a final line feed.
std::string print_doctor_table(const std::vector<DoctorCheck>& rows, std::uint8_t exit_code);

/// The one-line JSON document of --json (keys sorted, no white space), without a line feed.
std::string doctor_json_document(const std::vector<DoctorCheck>& rows, std::uint8_t exit_code);

}  // namespace velkor::doctor
