/*
 * Formats a message and its named fields as one spdlog line, and can point the process's default
 * logger at standard error.
 */
#include "util/diagnostic.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "util/text.hpp"

namespace velkor::util {

void emit_diagnostic(DiagnosticLevel level, std::string_view message,
                     std::initializer_list<DiagnosticField> fields) {
  const auto spd_level =
      level == DiagnosticLevel::debug ? spdlog::level::debug : spdlog::level::warn;
  if (!spdlog::should_log(spd_level)) return;
  std::string line(message);
  for (const auto& field : fields) {
    line += ' ';
    line.append(field.name);
    line += '=';
    line += json_quote_string(field.value);
  }
  // Passed as an argument, not as the format string, so braces in a value print literally.
  spdlog::log(spd_level, "{}", line);
}

// Call it once: spdlog throws when a logger name is already registered.
void log_to_standard_error() {
  auto logger = spdlog::stderr_color_mt("velkor");
  logger->set_level(spdlog::default_logger()->level());
  spdlog::set_default_logger(std::move(logger));
}

}  // namespace velkor::util
