#pragma once
// Whether a script would be accepted by the sandbox, without running any of it: saved tests are
// refused before they are written when their script does not compile.
#include <optional>
#include <string>
#include <string_view>

namespace velkor::sandbox {

/// Compiles the script as the body of an async function in a fresh engine of its own (32 MiB,
/// 1 MiB of stack, 2 seconds) and runs nothing. None when it compiles; otherwise the reason,
/// for a syntax error "SyntaxError: {message} (line {n})" with the script's own line numbers.
std::optional<std::string> check_script_compiles(std::string_view script);

}  // namespace velkor::sandbox
