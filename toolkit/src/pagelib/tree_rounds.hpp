#pragma once
// The rounds of the browser's accessibility tree inside one call of the page library: where the
// library's own reading of a page cannot see (a custom element sets its role, name and states
// through ElementInternals or hands them to a control in its shadow root), it answers with a
// round of its own instead of the op's outcome; the caller reads the tree for the elements of
// that round through the page host and runs the op again with the answers. Every call of an
// agent op goes through here, so that the snapshot, the locators, the checks and the actions
// read such elements alike; a page without such elements runs each op once.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/page_result.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// Runs one op of the page library with `args` through the host's `call_page_library` and reads
/// its answer, after as many rounds of the accessibility tree as the library asked for (each read
/// by the host's `accessibility_nodes`): the runs of the op together within `limit` ("the page did
/// not answer within {n} s" past it); the readings between them are bounded each by itself
/// (`limit`, and at least 30 s) and count against no run. The caller's word that it can answer
/// (`axAsk`) and the answers (`axRound`, `axNodes`, or `axOff` from a host that cannot read the
/// tree, and the library reads alone) are set on the arguments. Reader ops and arguments that are
/// not an object run once as they are. Fails with the host's failure; the answer read otherwise
/// (a library that still asks after the last round gives that round's answer).
[[nodiscard]] Async<Result<PageCallAnswer>> call_library_with_rounds(
    host::PageHost& host, std::string tab_id, std::string op, json::Value args,
    std::chrono::milliseconds limit);

/// The host's accessibility nodes as the library takes them back, one entry per node: null, or
/// {"ignored", "role", "internal" (a role in the engine's own words), "name", "value", "props"
/// (checked, pressed, selected, expanded, disabled, required, readonly, invalid, level)}, with
/// names and values cut to 1000 characters. A value that is not an array gives an empty array.
/// In a name, each run of two or more of the glyphs a browser draws a hidden field with (a
/// password's bullets, one a character) is the six-bullet mask.
json::Value tree_nodes_for_library(const json::Value& nodes);

}  // namespace velkor::pagelib
