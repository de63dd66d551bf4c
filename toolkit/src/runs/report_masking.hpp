#pragma once
// The copy of a report that may leave the process: the run's secrets hidden in every text.
#include <string>
#include <vector>

#include "model/report.hpp"

namespace velkor::runs {

/// A copy of `report` in which every text at any depth (texts of the report and of its parts,
/// whichever field holds them, list elements, map keys, strings and member names inside carried
/// JSON) has each known value of 3 or more characters replaced by "••••••" and then passes the
/// pattern redaction. Enumerations, numbers, flags and the records' own member names are copied
/// unchanged, so the copy always reads back; the run's `id` is kept as it is, since it names the
/// run's folder. Never fails; the input is not changed.
model::Report mask_report_secrets(const model::Report& report,
                                  const std::vector<std::string>& secrets);

}  // namespace velkor::runs
