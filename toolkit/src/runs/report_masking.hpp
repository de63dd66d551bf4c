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
/// unchanged, so the copy always reads back. The run's own names are kept as they are (its ids,
/// which name its folder and match its events, and the names of the files it wrote). What the
/// page said (what a check found, and an error or a check's message, less the test's own texts
/// they quote) is scrubbed by its words too ("password=[redacted]"). Never fails; the input is
/// not changed.
model::Report mask_report_secrets(const model::Report& report,
                                  const std::vector<std::string>& secrets);

/// The test's own texts a report records, which a message may quote beside what the page said:
/// each check's description and expected text, and each action's target.
std::vector<std::string> test_words(const model::Report& report);

}  // namespace velkor::runs
