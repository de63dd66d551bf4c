#pragma once
// The guard around page-library calls whose answers must not come from the page: credential
// typing and values read in the page for typing (fromEval) need the isolated world, because
// in the page's own world the page sees what is typed and can forge the library's answers.
// Written against the page host, so that typing asks the same question on every host.
#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// Done when the tab's page-library calls run in the isolated world; pagelib's
/// kPageWorldRefusal when they run in the page's own world (or the host cannot tell). The
/// host's own failure ("no tab …") comes back unchanged. Checks before anything is typed.
Async<Result<Done>> require_isolated_world(host::PageHost& host, std::string tab_id);

/// One op of the page library in the tab through the host, for `run_library_op` when the
/// answer must not come from the page: its value, the page's error (fenced when it quotes page
/// content), the host's failure unchanged, or kPageWorldRefusal when the op needed the isolated
/// world (`evalValue` always, any op with World::isolated_only) and the call ran in the page's
/// own world. The world is asked after the call, which is when a host first learns it.
Async<Result<json::Value>> run_host_page_op(host::PageHost& host, std::string tab_id,
                                            std::string op, json::Value args,
                                            std::chrono::milliseconds limit,
                                            pagelib::World world = pagelib::World::any);

}  // namespace velkor::pagelib
