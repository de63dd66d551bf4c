#pragma once
// The text a finished script hands back, read into the run's outcome. The wrapper builds it
// inside the engine ({"ok":true,"value":…} or {"ok":false,"error":…}), but with the script's own
// `JSON.stringify`, which a script can replace: the text is outside data like any page answer.
#include <cstddef>
#include <string_view>

#include "sandbox/records.hpp"

namespace velkor::sandbox {

/// A result whose JSON text is longer than this is not built into a value (a value takes up to
/// about 30 times its text): it is checked as the reader would read it, and its first
/// characters are kept, as the shown result is cut far below this anyway.
inline constexpr std::size_t kMaxParsedResultBytes = 2 * 1024 * 1024;

struct ScriptAnswer {
  ScriptOutcome outcome;
  /// The value is a JSON string holding the first `keep_chars` characters of a longer result's
  /// JSON text.
  bool cut = false;
};

/// Reads the answer text under the program's JSON rules (nesting at most 127 levels). A value
/// comes back as it is, or cut to its first `keep_chars` characters when its text passes
/// `max_parsed_bytes`. An error becomes an exception, or memory when the answer says the
/// script threw null (what the engine throws when it cannot even make the error) or when
/// `memory_refused` (the run's allocator refused a block at the limit): never by its words,
/// which the script chooses. A text that does not read fails with "the script result was not
/// valid JSON: {why}".
ScriptAnswer read_script_answer(std::string_view text, const ScriptLimits& limits,
                                bool memory_refused, std::size_t keep_chars,
                                std::size_t max_parsed_bytes = kMaxParsedResultBytes);

}  // namespace velkor::sandbox
