/*
 * Turns the findings of a doctor run into rows and the rows into output. Probe outcomes are
 * appended to the caller's vector, one function folds the rows into an exit code, and the two
 * printers take that code as an argument, so it has to be worked out before either form is
 * printed. Nothing is kept between calls; both printers draw their level and area words from
 * constant tables indexed by enum values.
 */
#include "doctor/rows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "json/value_fwd.hpp"
#include "tools/records.hpp"
#include "util/text.hpp"

namespace velkor::doctor {
namespace {

constexpr std::string_view kProgramName = "velkor-test";
constexpr std::string_view kProgramVersion = VELKOR_VERSION;

struct LevelWords {
  std::string_view table;  ///< six characters, so that the names of all rows start in one column
  std::string_view json;
};
// Indexed by CheckLevel::Kind, so the entries must stay in the order ok = 0, warn = 1, fail = 2; a
// kind added without an entry would read past the end.
constexpr LevelWords kLevelWords[] = {{"  ok  ", "ok"}, {"  warn", "warn"}, {"  FAIL", "fail"}};

const LevelWords& words_of(CheckLevel::Kind kind) {
  return kLevelWords[static_cast<std::size_t>(kind)];
}

// Indexed by CheckArea in its declared order; both have to change together.
constexpr std::string_view kAreaNames[] = {"project", "credentials", "engine", "probe"};

}  // namespace

std::string_view check_area_name(CheckArea area) {
  return kAreaNames[static_cast<std::size_t>(area)];
}

void push_probe_check(std::vector<DoctorCheck>& rows, std::string name, Result<std::string> result,
                      ProbeSeverity severity) {
  DoctorCheck row;
  row.area = CheckArea::probe;
  row.name = std::move(name);
  if (result) {
    row.level = CheckLevel::ok();
    row.detail = std::move(*result);
  } else {
    row.level = severity == ProbeSeverity::fail ? CheckLevel::fail(3) : CheckLevel::warn();
    row.detail = std::move(result.error()).text();
  }
  rows.push_back(std::move(row));
}

std::uint8_t doctor_exit_code(const std::vector<DoctorCheck>& rows) {
  std::uint8_t code = 0;
  // Warnings are skipped, so a warn row beside fail(2) and fail(3) gives 3.
  for (const auto& row : rows)
    if (row.level.kind == CheckLevel::Kind::fail) code = std::max(code, row.level.exit_code);
  return code;
}

std::string print_doctor_table(const std::vector<DoctorCheck>& rows, std::uint8_t exit_code) {
  std::string out = fmt::format("{} {} doctor\n", kProgramName, kProgramVersion);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const DoctorCheck& row = rows[i];
    // Looks only at the row before, so rows must come grouped by area: project, engine, project
    // would print the project heading twice.
    if (i == 0 || rows[i - 1].area != row.area) {
      out += '\n';
      out += check_area_name(row.area);
      out += '\n';
    }
    out += words_of(row.level.kind).table;
    out += "  ";
    out += row.name;
    out += ": ";
    out += row.detail;
    out += '\n';
  }
  out += '\n';
  out +=
      exit_code == 0 ? std::string("ready") : "not ready (exit " + std::to_string(exit_code) + ")";
  // Details quote the project's files and the output of programs, shown in a terminal.
  return util::terminal_text(out);
}

std::string doctor_json_document(const std::vector<DoctorCheck>& rows, std::uint8_t exit_code) {
  json::Value checks = json::Value::array();
  for (const auto& row : rows) {
    json::Value object = json::Value::object();
    tools::put_str_field(object, "area", check_area_name(row.area));
    tools::put_str_field(object, "name", row.name);
    tools::put_str_field(object, "detail", row.detail);
    tools::put_str_field(object, "level", words_of(row.level.kind).json);
    checks.push_back(std::move(object));
  }
  // Each inner pair starts with a string, which makes the JSON library build an object from the
  // list and not an array.
  const json::Value document = {{"checks", std::move(checks)},
                                {"exitCode", exit_code},
                                {"runner", {{"name", kProgramName}, {"version", kProgramVersion}}},
                                {"schemaVersion", 1}};
  // Details quote paths and program output, which need not be UTF-8: the writer replaces what is
  // not.
  return json::dump(document);
}

}  // namespace velkor::doctor
