#pragma once
// The program's own calls into the page library: the drain of what the library recorded, a
// look at the document, the cover a masked picture puts over the page and takes off again, the
// text of the page a test left, the doctor's probes. Their arguments are the program's alone and
// hold none of a test's text, so nothing in them compares the page with what a test gave: the
// run's secrets are not handed to the page and the world the call ran in is not asked. A call
// whose arguments hold anything a test gave goes through `tools::run_page_op` instead, which
// decides by the op and its arguments whether the page must be compared as masked.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// Runs `op` with the program's own `args` in the tab within `limit` (the rounds of the
/// browser's accessibility tree the library asks for included) and answers the op's value (null
/// when absent), the page's error text as the library gave it (never fenced: callers quote it
/// in their own words or only look at whether the call answered), or the host's failure with
/// its kind unchanged ("the page did not answer within {n} s" is `unanswered`).
[[nodiscard]] Async<Result<json::Value>> run_own_page_op(host::PageHost& host, std::string tab_id,
                                                         std::string op, json::Value args,
                                                         std::chrono::milliseconds limit);

}  // namespace velkor::pagelib
