#include "testexec/page_calls.hpp"

#include <boost/asio/awaitable.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/pagelib.hpp"
#include "pagelib/tree_answers.hpp"

namespace velkor::testexec {

Async<Result<json::Value>> run_page_op(tools::ToolContext session, std::string tab, std::string op,
                                       json::Value args, std::chrono::milliseconds limit) {
  auto answer = co_await pagelib::call_agent_library(session.host(), tab, op,
                                                     pagelib::page_op_args_text(args), limit);
  if (!answer) co_return fail(answer.error());
  co_return pagelib::read_page_op_answer(op, pagelib::PageLibraryAnswer{std::move(*answer), true});
}

}  // namespace velkor::testexec
