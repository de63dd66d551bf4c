#include "tools/page_compare.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "project/masking.hpp"

namespace velkor::tools {
namespace {

bool names_by_text(const json::Value& locator) {
  if (!locator.is_object()) return false;
  for (const char* key : {"name", "text"}) {
    const auto it = locator.find(key);
    if (it != locator.end() && !it->is_null()) return true;
  }
  return false;
}

}  // namespace

const std::string_view kPageWorldComparisonRefusal =
    "refused: this browser has no isolated JS worlds, so Velkor's page library runs in the "
    "page's own world, where it is not given the run's secrets to compare the page's text with: "
    "name the element by css or ref instead";

bool compares_page_text(std::string_view op, const json::Value& args) {
  if (op == "verifyText" || op == "verifyValue") return true;
  if (!args.is_object()) return false;
  // These take their locator's keys, or the text waited for, at the top of their arguments.
  if (op == "find" || op == "verifyElement" || op == "waitFor") return names_by_text(args);
  const auto locator = args.find("locator");
  return locator != args.end() && names_by_text(*locator);
}

Async<Result<json::Value>> run_comparing_page_op(const ToolContext& context, std::string tab_id,
                                                 std::string op, json::Value args,
                                                 std::chrono::milliseconds limit,
                                                 pagelib::World world) {
  json::Value spellings = nullptr;
  if (context.secrets && compares_page_text(op, args))
    spellings = project::page_mask_spellings(context.secrets->values());
  if (!spellings.is_null()) {
    auto ran_in = co_await context.host().page_library_world(tab_id);
    if (!ran_in) co_return fail(std::move(ran_in.error()));
    if (*ran_in != host::PageWorld::isolated)
      co_return fail(Error::Kind::refused, std::string(kPageWorldComparisonRefusal));
    args["secretSpellings"] = std::move(spellings);
    // Asked again after the call: should the world have changed since, the answer is refused.
    world = pagelib::World::isolated_only;
  }
  co_return co_await pagelib::run_page_op(context.host(), std::move(tab_id), std::move(op),
                                          std::move(args), limit, world);
}

}  // namespace velkor::tools
