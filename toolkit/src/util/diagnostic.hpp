#pragma once
// Diagnostics that never fail a call: one line to the program's diagnostic log, a message that
// begins "vadidu: " followed by named fields (tab_id, error, script, tab, dropped) with their
// values quoted.
#include <initializer_list>
#include <string>
#include <string_view>

namespace velkor::util {

enum class DiagnosticLevel { debug, warning };

struct DiagnosticField {
  std::string_view name;
  std::string value;
};

void emit_diagnostic(DiagnosticLevel level, std::string_view message,
                     std::initializer_list<DiagnosticField> fields);

/// Sends every diagnostic and log line of the process to standard error, for a program whose
/// standard output is a stream of records that a log line would break.
void log_to_standard_error();

}  // namespace velkor::util
