#pragma once
// A call into the agent library that lets it ask for the browser's accessibility tree: where
// the library's own reading of a page cannot see (a custom element sets its role, name and
// states through ElementInternals or hands them to a control in its shadow root), it answers
// with a round number instead of its result; the caller reads the tree for the elements of that
// round through the page host and runs the op again with the answers. Every caller of an agent
// op goes through here, so that the snapshot, the locators, the checks and the actions read
// such elements alike; a page without such elements runs each op once, as before.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// What the host's `call_page_library` answers, for one op of the agent library with the
/// argument object's JSON text: the library's JSON text, after as many rounds of the
/// accessibility tree as it asked for (each read by the host's `accessibility_nodes`), the runs
/// of the op together within `limit` ("the page did not answer within {n} s" past it); the
/// readings between them are bounded each by itself (`limit`, and at least 30 s) and count
/// against no run. A host that
/// cannot read the tree answers the library that it cannot, and the library reads alone. Reader ops
/// and argument texts that are not an object are passed on unchanged.
[[nodiscard]] Async<Result<std::string>> call_agent_library(host::PageHost& host,
                                                            std::string tab_id, std::string op,
                                                            std::string args_json,
                                                            std::chrono::milliseconds limit);

/// The round a library answer asks the tree for (its `axRound`), or 0 for any other answer.
std::uint64_t tree_round_asked(std::string_view answer);

/// The host's accessibility nodes as the library takes them back, one entry per node: null, or
/// {"ignored", "role", "internal" (a role in the engine's own words), "name", "value", "props"
/// (checked, pressed, selected, expanded, disabled, required, readonly, invalid, level)}, with
/// names and values cut to 1000 characters. A value that is not an array gives an empty array.
/// In a name, each run of two or more of the glyphs a browser draws a hidden field with (a
/// password's bullets, one a character) is the six-bullet mask.
json::Value tree_nodes_for_library(const json::Value& nodes);

}  // namespace velkor::pagelib
