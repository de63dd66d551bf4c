#pragma once
// The console tool's reading of its arguments and its answer: one line per console entry (or
// the whole entry with verbose), oldest first, with the cursor for polling (`nextSince`).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture/records.hpp"
#include "hub/hub.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::tools {

/// The parsed arguments of console_messages.
struct ConsoleQuery {
  hub::ConsoleFilter filter;  ///< levels, since, seq, limit (1 to 500, 100 by default)
  bool verbose = false;
};

/// Reads level, since, limit, seq and verbose; only a bad `level` fails.
Result<ConsoleQuery> console_query_args(const json::Value& args);
json::Value console_level_to_value(capture::ConsoleLevel level);
json::Value value_of_console_entry(const capture::ConsoleEntry& entry, bool verbose);
/// "{seq} {level}[/{kind}] {first line}[ @{source}[:{line}[:{column}]]]".
std::string format_console_line(const capture::ConsoleEntry& entry);

/// The answer's parts: the body text, the note and the value.
struct ConsoleAnswer {
  std::string label;
  std::string body;
  std::string note;
  json::Value value;
};
ConsoleAnswer console_answer(std::string_view tab_id,
                             const hub::LogPage<capture::ConsoleEntry>& page, bool verbose);

}  // namespace velkor::tools
