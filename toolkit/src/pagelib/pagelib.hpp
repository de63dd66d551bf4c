#pragma once
// Calls into the page library that runs in every page: the call protocol the page host
// runs, one op with its answer read (`run_library_op`, over the page host's `call_page_library`),
// and the fence around page-written text. These are the low-level calls: outside this module
// the program reaches the library through two doors only, `tools::run_page_op` for a call that
// may hold a test's text and `run_own_page_op` (pagelib/own_calls.hpp) for the program's own;
// a source rule refuses any other way in.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "host/page_host.hpp"
#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// The page library's source as the program carries it (opens with "/*velkor-vadidu:pagelib*/").
std::string_view page_library_source();

/// The reader bundle as the program carries it: the reader library, its readerable check and
/// the reader entry that defines globalThis.__velkorReader, joined in that order.
std::string_view reader_bundle_source();

/// True for the three ops the reader bundle serves (readerDetect, readerText, readerExtract).
bool is_reader_op(std::string_view op);

/// The function body of a call: the library's source, a line feed and its entry line
/// ("return await globalThis.__velkorDev.call(op, args);", or for reader ops
/// "return globalThis.__velkorReader.call(op, args);").
std::string page_call_body(std::string_view source, bool reader);

/// What the entry alone answers in a world that does not hold the library.
extern const std::string_view kPageLibraryAbsent;

/// The entry line alone, for a world that already holds the library (the library is installed
/// in every new document, and sending it whole made the page parse it again on every call):
/// `kPageLibraryAbsent` in a world without it.
std::string_view library_entry_body();

/// The body that gives the host the elements the library set aside for round `round` of the
/// accessibility tree (`treeElements(round)`), or null in a world without the library.
std::string tree_elements_body(std::uint64_t round);

/// The body that gives the host the nodes the library's last press went down through
/// (`pressPath()`), or null in a world without the library.
std::string_view press_path_body();

/// Where a call may run. Values the page reads for typing and typed credentials must come
/// from the isolated world: in the page's own world the page can forge the library's answers.
enum class World { any, isolated_only };

/// The refusal when a call that needs the isolated world ran in the page's own world.
extern const std::string_view kPageWorldRefusal;

/// Runs `op` with `args` (written as compact JSON) in the tab through the page host's
/// `call_page_library` within `limit`, and answers the op's value (null when absent),
/// unvalidated: every member is page data the caller checks and clamps. A page error that
/// quotes page content (it holds "[ref=" or a double quote) comes back fenced; other errors and
/// the host's own failures ("no tab …", "the page did not answer within {n} s", "the page
/// returned nothing", DevTools errors) come back unchanged. An op that needs the isolated
/// world (`evalValue` always, any op with World::isolated_only) also asks the host which world
/// the call ran in, and gives kPageWorldRefusal when it was the page's own.
[[nodiscard]] Async<Result<json::Value>> run_library_op(host::PageHost& host, std::string tab_id,
                                                        std::string op, json::Value args,
                                                        std::chrono::milliseconds limit,
                                                        World world = World::any);

/// The compact JSON text `run_library_op` sends as the op's arguments.
std::string page_op_args_text(const json::Value& args);

/// The host's answer, read: the op's value or the page's error, and whether the call ran in the
/// isolated world (false when the engine has none and the page's own world was used).
struct PageLibraryAnswer {
  Result<json::Value> outcome;
  bool isolated_world = true;
};

/// The second half of `run_library_op`: the host's failure unchanged, the page-world refusal, the
/// op's value, or the page's error (fenced when it quotes page content).
[[nodiscard]] Result<json::Value> read_page_op_answer(std::string_view op,
                                                      Result<PageLibraryAnswer> answer,
                                                      World world = World::any);

/// `text` wrapped as untrusted data written by a web page, between markers that carry a
/// fresh 12-hex-digit nonce; markers the page wrote itself are defused.
std::string fence_untrusted_page_text(std::string_view label, std::string_view text);

}  // namespace velkor::pagelib
