#pragma once
// The click tool: the page library finds the element, brings it into view and says where to
// press and what covers it; the page host presses the real mouse there; the page confirms that
// the press arrived, or a synthetic click follows; then the tool watches for a navigation.
#include <string>

#include "json/value_fwd.hpp"
#include "tools/dispatch.hpp"

namespace velkor::tools {

/// Whether trusted input reached the page: up to 8 looks at the library's input probe, 40 ms
/// apart. True at once when the probe fails or answers another document (the input took the
/// page away), when no probe is armed, when the probe's `flag` is set, or when the host says
/// the tab is loading; false after the eighth look without a sign.
Async<bool> trusted_input_probe(ToolContext context, std::string tab_id, std::string expected_doc,
                                std::string flag);

/// What `trusted_input_probe` saw: whether the input arrived, and the probe's answer when the
/// flag was the sign (null when the sign was another: no probe, another document, loading).
struct ProbeOutcome {
  bool received = false;
  json::Value answer;
};
Async<ProbeOutcome> probe_trusted_input(ToolContext context, std::string tab_id,
                                        std::string expected_doc, std::string flag);

void register_click_tool(ToolRegistry& registry);

}  // namespace velkor::tools
