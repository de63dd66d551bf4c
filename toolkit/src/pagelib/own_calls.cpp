#include "pagelib/own_calls.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/page_result.hpp"
#include "pagelib/pagelib.hpp"
#include "pagelib/tree_answers.hpp"

namespace velkor::pagelib {

Async<Result<json::Value>> run_own_page_op(host::PageHost& host, std::string tab_id, std::string op,
                                           json::Value args, std::chrono::milliseconds limit) {
  auto text = co_await call_agent_library(host, std::move(tab_id), std::move(op),
                                          page_op_args_text(args), limit);
  if (!text) co_return fail(std::move(text.error()));
  co_return parse_page_call_result(*text);
}

}  // namespace velkor::pagelib
