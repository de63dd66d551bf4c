#include "pagelib/page_world.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagelib/tree_rounds.hpp"

namespace velkor::pagelib {

Async<Result<Done>> require_isolated_world(host::PageHost& host, std::string tab_id) {
  auto world = co_await host.page_library_world(std::move(tab_id));
  if (!world) co_return fail(world.error());
  if (*world != host::PageWorld::isolated) co_return fail(std::string(pagelib::kPageWorldRefusal));
  co_return Done{};
}

Async<Result<json::Value>> run_host_page_op(host::PageHost& host, std::string tab_id,
                                            std::string op, json::Value args,
                                            std::chrono::milliseconds limit, pagelib::World world) {
  auto answer = co_await call_library_with_rounds(host, tab_id, op, std::move(args), limit);
  if (!answer) co_return pagelib::read_page_op_answer(op, fail(answer.error()), world);
  auto ran_in = co_await host.page_library_world(tab_id);
  if (!ran_in) co_return fail(ran_in.error());
  co_return pagelib::read_page_op_answer(
      op,
      pagelib::PageLibraryAnswer{std::move(answer->outcome), *ran_in == host::PageWorld::isolated},
      world);
}

}  // namespace velkor::pagelib
