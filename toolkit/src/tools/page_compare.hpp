#pragma once
// The one door from a tool to the page library. Some calls compare the page with text a caller
// gives: the checks, the wait for a text, the count and the finds of a locator, and a CSS
// selector that compares an attribute's value, wherever a test gives one (a locator, the element
// a screenshot shows or covers, what a layout check skips). A test must never learn a secret by
// guessing it, one letter at a time, from what such a comparison answers; so, in a run that holds
// secrets, each compares the page as masked with them, in the same spellings every output is
// masked in, and a right guess is answered as a wrong one is (a selector that compares an
// attribute holding one is refused). Every call of a tool, a screenshot, a layout check or the
// test executor goes through this door, which tells a comparison from another call by its op
// and arguments, so that no caller chooses by hand; only the program's own calls, whose
// arguments hold nothing a test gave, take the other door (`pagelib::run_own_page_op`).
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "tools/dispatch.hpp"
#include "util/result.hpp"

namespace velkor::tools {

/// The refusal of a comparison in a run that holds secrets, on a browser whose page library
/// runs in the page's own world: the secrets are never handed to a world the page shares.
extern const std::string_view kPageWorldComparisonRefusal;

/// Whether the op compares the page's text with text in its arguments: a text check or a value
/// check, a wait for a text, or a locator that names an element by its name or text, or by a
/// CSS selector that compares an attribute's value (at the top of the arguments for `find`,
/// `verifyElement` and `waitFor`, else under "locator"), or such a selector of a screenshot's
/// (`shotBegin`'s "selector" and "masks") or of a layout check's ("ignore").
bool compares_page_text(std::string_view op, const json::Value& args);

/// Runs `op` with `args` in the tab as `pagelib::run_library_op` does, the way every call that
/// may hold a test's text reaches the page library. When the op compares the page and the
/// context holds secrets, the library is given their spellings (`project::page_mask_spellings`)
/// as "secretSpellings" and compares the page as masked with them; that needs the isolated world,
/// and in the page's own world the call is refused (kPageWorldComparisonRefusal, kind `refused`)
/// whatever the text compared. The host's failure to tell the world comes back unchanged. Otherwise
/// the op runs as it is.
[[nodiscard]] Async<Result<json::Value>> run_page_op(const ToolContext& context, std::string tab_id,
                                                     std::string op, json::Value args,
                                                     std::chrono::milliseconds limit,
                                                     pagelib::World world = pagelib::World::any);

}  // namespace velkor::tools
