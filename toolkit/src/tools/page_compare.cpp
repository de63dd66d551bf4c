#include "tools/page_compare.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "server/run_secrets.hpp"

namespace velkor::tools {
namespace {

// Whether a CSS selector, or any of a list of them, compares an attribute's value (every such
// operator holds "="): its answer tells a guess at a secret the page holds there.
bool compares_by_selector(const json::Value& selectors) {
  const auto compares = [](const json::Value& one) {
    return one.is_string() && one.get_ref<const std::string&>().find('=') != std::string::npos;
  };
  if (!selectors.is_array()) return compares(selectors);
  return std::any_of(selectors.begin(), selectors.end(), compares);
}

// Whether a locator names its element by a text the page shows, or by a CSS selector that
// compares an attribute's value: either answers a guess at a secret the page holds there.
bool compares_by_locator(const json::Value& locator) {
  if (!locator.is_object()) return false;
  for (const char* key : {"name", "text"}) {
    const auto it = locator.find(key);
    if (it != locator.end() && !it->is_null()) return true;
  }
  const auto css = locator.find("css");
  return css != locator.end() && css->is_string() && compares_by_selector(*css);
}

// How each op that may compare gives what it compares: a text or value checked whatever the
// arguments, a locator at the top of its arguments rather than under "locator", or CSS
// selectors of its own under these keys (a string or a list of them).
struct ComparingOp {
  std::string_view op;
  bool always;
  bool locator_at_top;
  std::array<std::string_view, 2> selectors;
};

constexpr ComparingOp kComparingOps[] = {
    {"verifyText", true, false, {}},
    {"verifyValue", true, false, {}},
    {"find", false, true, {}},
    {"verifyElement", false, true, {}},
    {"waitFor", false, true, {}},
    // The element a picture shows and the ones it covers.
    {"shotBegin", false, false, {"selector", "masks"}},
    // What a layout check skips: the findings left tell which elements matched.
    {"layoutCheck", false, false, {"ignore"}},
};

}  // namespace

const std::string_view kPageWorldComparisonRefusal =
    "refused: this browser has no isolated JS worlds, so Velkor's page library runs in the "
    "page's own world, where it is not given the run's secrets to compare the page's text with: "
    "name the element by css or ref instead";

bool compares_page_text(std::string_view op, const json::Value& args) {
  const ComparingOp* row = nullptr;
  for (const ComparingOp& each : kComparingOps)
    if (each.op == op) row = &each;
  if (row && row->always) return true;
  if (!args.is_object()) return false;
  // A wait for a text gives it where a find gives its locator's.
  if (row && row->locator_at_top) return compares_by_locator(args);
  if (row) {
    for (std::string_view key : row->selectors) {
      if (key.empty()) continue;
      const auto it = args.find(key);
      if (it != args.end() && compares_by_selector(*it)) return true;
    }
  }
  const auto locator = args.find("locator");
  return locator != args.end() && compares_by_locator(*locator);
}

Async<Result<json::Value>> run_page_op(const ToolContext& context, std::string tab_id,
                                       std::string op, json::Value args,
                                       std::chrono::milliseconds limit, pagelib::World world) {
  json::Value spellings = nullptr;
  if (context.secrets && compares_page_text(op, args))
    spellings = server::page_mask_spellings(*context.secrets);
  if (!spellings.is_null()) {
    auto ran_in = co_await context.host().page_library_world(tab_id);
    if (!ran_in) co_return fail(std::move(ran_in.error()));
    if (*ran_in != host::PageWorld::isolated)
      co_return fail(Error::Kind::refused, std::string(kPageWorldComparisonRefusal));
    args["secretSpellings"] = std::move(spellings);
    // Asked again after the call: should the world have changed since, the answer is refused.
    world = pagelib::World::isolated_only;
  }
  co_return co_await pagelib::run_library_op(context.host(), std::move(tab_id), std::move(op),
                                             std::move(args), limit, world);
}

}  // namespace velkor::tools
