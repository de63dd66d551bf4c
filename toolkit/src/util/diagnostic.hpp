#pragma once
// Diagnostics that never fail a call: one line to the program's diagnostic log, a message that
// begins "vadidu: " followed by named fields (tab_id, error, script, tab, dropped) with their
// values quoted.
//
// "vadidu" is the tool library's own name. Its diagnostic events begin with it, and so do the
// few names it leaves where a page could meet them: the page library's isolated world
// ("velkor-vadidu"), the page key a host hands the capture script ("__velkor_vadidu_" and 16
// hex digits) and the first lines of the scripts it carries ("/*velkor-vadidu:pagelib*/"), so
// that none of them is taken for a name of the page's own. These texts are published as they
// are.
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
