#pragma once
// The run_script tool (a script run in the sandbox against the project and env it names), with
// what it shares with the saved-test tools: the longest script it runs and test_save saves, and
// how a script run answers as a tool, which test_run answers with too.
#include <cstddef>

#include "tools/dispatch.hpp"

namespace velkor::script {
struct ScriptRunOutput;
}

namespace velkor::savedexec {

/// The longest script, in characters.
inline constexpr std::size_t kMaxScriptChars = 100000;

/// What a script run answers as a tool: its result under the run's label, and the short
/// failure text beside it for a script that failed.
tools::ToolOutput script_output_to_tool(script::ScriptRunOutput out);

/// Binds run_script to its row.
void register_script_tool(tools::ToolRegistry& registry);

}  // namespace velkor::savedexec
