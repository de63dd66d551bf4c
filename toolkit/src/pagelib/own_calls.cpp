#include "pagelib/own_calls.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/tree_rounds.hpp"

namespace velkor::pagelib {

Async<Result<json::Value>> run_own_page_op(host::PageHost& host, std::string tab_id, std::string op,
                                           json::Value args, std::chrono::milliseconds limit) {
  auto answer = co_await call_library_with_rounds(host, std::move(tab_id), std::move(op),
                                                  std::move(args), limit);
  if (!answer) co_return fail(std::move(answer.error()));
  co_return std::move(answer->outcome);
}

}  // namespace velkor::pagelib
