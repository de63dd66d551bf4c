/*
 * Judges a call on a tab from its tool, arguments and owner keys alone, without state or locking.
 * The catalog row answers first whether the tool reads, and the arguments can only narrow that
 * answer. In the refusal, `read_only` picks the wording and never decides whether the call is
 * refused.
 */
#include "server/claims.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "catalog/table.hpp"
#include "json/value_fwd.hpp"
#include "util/unicode.hpp"

namespace velkor::server {
namespace {

constexpr std::size_t shown_tab_chars = 80;

}  // namespace

bool is_read_only_tool(std::string_view tool) {
  // A tool without a row counts as one that changes the page, the stricter answer.
  const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
  return row && row->traits.read_only;
}

bool call_only_reads(std::string_view tool, const json::Value& args) {
  if (!is_read_only_tool(tool)) return false;
  if (tool != "layout_check" || !args.is_object()) return true;
  const auto viewport = args.find("viewport");
  const auto screenshot = args.find("screenshot");
  const bool resizes = viewport != args.end() && !viewport->is_null();
  // Only the JSON boolean true counts: {"screenshot": "yes"} still reads, as does {"viewport":
  // null}.
  const bool draws = screenshot != args.end() && *screenshot == true;
  return !resizes && !draws;
}

std::optional<std::string> tab_claim_refusal(const std::optional<TabClaim>& claim,
                                             const std::optional<std::string>& caller_owner_key,
                                             bool read_only, std::string_view tool,
                                             std::string_view tab_id) {
  if (!claim) return std::nullopt;
  if (caller_owner_key && *caller_owner_key == claim->owner) return std::nullopt;
  const std::string owner =
      claim->name ? fmt::format("another agent ({})", *claim->name) : "another agent";
  // Only the message is shortened; ownership was settled above without the tab id.
  const std::string_view tab = util::first_scalars(tab_id, shown_tab_chars);
  if (read_only) {
    return fmt::format(
        "tab {} belongs to {}, and the person has not shared it with you, so {} cannot read it. "
        "Open your own tab with open_tab, or ask the person to share this one in Velkor.",
        tab, owner, tool);
  }
  return fmt::format(
      "tab {} belongs to {}: only the agent that opened it can drive it, so {} is refused. "
      "Open your own tab with open_tab.",
      tab, owner, tool);
}

}  // namespace velkor::server
