#pragma once
// Reading the answer of the page library that runs in the page: every answer a call brings
// back is read here, whether it gives the op's outcome or asks for the browser's accessibility
// tree first.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "json/value_fwd.hpp"
#include "util/result.hpp"

namespace velkor::pagelib {

/// One answer of the library's `call`, read.
struct PageCallAnswer {
  /// The op's value (null when absent) or the page's error; for an answer that asks for a round
  /// of the tree, "the page library asks for the browser's accessibility tree (round {n})".
  Result<json::Value> outcome;
  /// The round of the browser's accessibility tree the library asks for instead of giving the
  /// op's outcome ({"axRound": n}, n at least 1), or 0 for an answer that gives it.
  std::uint64_t tree_round = 0;
};

/// {"ok":true,"value":v} gives v (null when absent); {"ok":false,"error":e} gives e clipped to
/// 500 characters ("failed" when e is not a string); an object without "ok" whose "axRound" is
/// a whole number of at least 1 asks for that round; anything else is
/// "the page returned a malformed result".
PageCallAnswer read_page_call_answer(std::string_view text);

/// The outcome of `read_page_call_answer`, for a caller that runs no rounds of the tree.
Result<json::Value> parse_page_call_result(std::string_view text);

}  // namespace velkor::pagelib
