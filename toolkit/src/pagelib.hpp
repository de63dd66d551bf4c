#pragma once
// Calls into the agent library that runs in every page: the call protocol the page host
// runs, the tool side of one op (`run_page_op`), and the fence around page-written text.
// Written against a narrow "call the page library" function so that it does not depend on
// the page host's interface.
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace velkor::pagelib {

/// One call as the page host runs it: an asynchronous function of the parameters `op` and
/// `args` whose body is `function_body`, in the tab's isolated agent world.
struct PageLibraryCall {
  std::string_view tab_id;
  std::string_view function_body;
  std::string_view op;
  std::string_view args_json;
  std::chrono::milliseconds limit;
};

/// The host's answer: the JSON text the function returned, and whether it ran in the
/// isolated world (false when the engine has none and the page's own world was used).
struct PageLibraryAnswer {
  std::string text;
  bool isolated_world = true;
};

/// The page host's call; its failure texts ("no tab …", "the page did not answer within
/// {n} s", "the page returned nothing", DevTools errors) are passed on unchanged.
using CallPageLibrary = std::function<Result<PageLibraryAnswer>(const PageLibraryCall&)>;

/// The agent library's source as the program carries it (opens with "/*velkor-vadidu:agent*/").
std::string_view agent_library_source();

/// True for the three ops the reader bundle serves (readerDetect, readerText, readerExtract).
bool is_reader_op(std::string_view op);

/// The function body of a call: the library's source, a line feed and its entry line
/// ("return await globalThis.__velkorDev.call(op, args);", or for reader ops
/// "return globalThis.__velkorReader.call(op, args);").
std::string page_call_body(std::string_view source, bool reader);

/// Where a call may run. Values the page reads for typing and typed credentials must come
/// from the isolated world: in the page's own world the page can forge the library's answers.
enum class World { any, isolated_only };

/// What a tab's page library is reached through.
struct PageLibrary {
  CallPageLibrary call;
  std::string_view agent_source = agent_library_source();
  std::string_view reader_source;  ///< the reader bundle's source, for the reader ops
};

/// The refusal when a call that needs the isolated world ran in the page's own world.
extern const std::string_view kPageWorldRefusal;

/// Runs `op` with `args` (written as compact JSON) in the tab within `limit` and answers the
/// op's value (null when absent), unvalidated: every member is page data the caller checks.
/// A page error that quotes page content (it holds "[ref=" or a double quote) comes back
/// fenced; other errors and the host's own failures come back unchanged. `evalValue` always
/// needs the isolated world; with World::isolated_only any op does.
[[nodiscard]] Result<nlohmann::json> run_page_op(const PageLibrary& library,
                                                 std::string_view tab_id, std::string_view op,
                                                 const nlohmann::json& args,
                                                 std::chrono::milliseconds limit,
                                                 World world = World::any);

/// The compact JSON text `run_page_op` sends as the op's arguments.
std::string page_op_args_text(const nlohmann::json& args);

/// The second half of `run_page_op`, for a caller that makes the page call itself (an
/// asynchronous page host): the host's failure unchanged, the page-world refusal, the op's
/// value, or the page's error (fenced when it quotes page content).
[[nodiscard]] Result<nlohmann::json> read_page_op_answer(std::string_view op,
                                                         Result<PageLibraryAnswer> answer,
                                                         World world = World::any);

/// `text` wrapped as untrusted data written by a web page, between markers that carry a
/// fresh 12-hex-digit nonce; markers the page wrote itself are defused.
std::string fence_untrusted_page_text(std::string_view label, std::string_view text);

}  // namespace velkor::pagelib
