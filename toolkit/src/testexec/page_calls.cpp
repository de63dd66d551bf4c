/*
 * Forwards one page operation to the comparing call of the tools layer, handing over the tab,
 * operation and arguments by move and returning its result unchanged.
 */
#include "testexec/page_calls.hpp"

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "tools/page_compare.hpp"

namespace velkor::testexec {

Async<Result<json::Value>> run_page_op(tools::ToolContext session, std::string tab, std::string op,
                                       json::Value args, std::chrono::milliseconds limit) {
  co_return co_await tools::run_comparing_page_op(session, std::move(tab), std::move(op),
                                                  std::move(args), limit);
}

}  // namespace velkor::testexec
