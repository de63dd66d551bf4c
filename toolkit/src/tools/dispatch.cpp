/*
 * Takes a call that passed the gate through the last checks to its handler. call_tool tests the
 * tab claim first, then finds the table row, prepares the navigation or checks the error id, and
 * only then looks up and awaits the handler; the first refusal ends the call. The registry is a
 * vector parallel to the tool table, indexed by a row's offset from the table's start, so the
 * table must keep its place and order while the registry is in use.
 */
#include "tools/dispatch.hpp"

#include <fmt/format.h>

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <stdexcept>

#include "json/value_fwd.hpp"
#include "tools/args.hpp"
#include "util/urls.hpp"

namespace velkor::tools {
namespace {

constexpr std::size_t kErrorGroupIdChars = 16;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The navigation a navigation tool makes; none for every other tool.
Result<std::optional<host::NavAction>> nav_action_of(const ToolCall& call) {
  // There are three outcomes: an error for a refused address or tab, a navigation, or a successful
  // result holding nullopt, which means that the tool does not navigate. The caller has to test
  // the outer result before the inner optional.
  const std::string_view name = call.spec->name;
  if (name == "navigate") {
    if (call.tab && call.tab->kind == host::TabInfo::Kind::Streaming) {
      return fail("navigate is not available on streaming tabs: their URL is owned by Velkor");
    }
    auto url = required_str_arg(call.args, "url");
    if (!url) return fail(url.error());
    auto normalised = util::normalize_url_to_open(*url);
    if (!normalised) return fail(normalised.error());
    return host::NavAction::navigate(std::move(normalised->href));
  }
  if (name == "back") return host::NavAction::back();
  if (name == "forward") return host::NavAction::forward();
  if (name == "reload") return host::NavAction::reload();
  if (name == "hard_reload") return host::NavAction::hard_reload();
  return std::nullopt;
}

Result<Done> check_error_group_id(const json::Value& args) {
  auto id = required_str_arg(args, "id");
  if (!id) return fail(id.error());
  // The length test also stops an empty id, for which all_of would be true. Upper-case digits
  // pass, and the id is not rewritten to lower case.
  if (id->size() != kErrorGroupIdChars || !std::all_of(id->begin(), id->end(), is_hex_digit)) {
    return fail("not an error group id: ids are 16 hex digits, as errors lists them");
  }
  return Done{};
}

}  // namespace

ToolRegistry::ToolRegistry() : slots_(catalog::tool_table().size(), nullptr) {}

void ToolRegistry::add(std::string_view name, ToolHandler handler) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(name);
  // Both throws guard the slot: without a row there is no offset to index with, and a second
  // handler would silently replace the first.
  if (!row) throw std::logic_error(fmt::format("no tool {} in the tool table", name));
  ToolHandler& slot = slots_[static_cast<std::size_t>(row - catalog::tool_table().data())];
  if (slot) throw std::logic_error(fmt::format("the tool {} has two handlers", name));
  slot = handler;
}

bool ToolRegistry::owns(const catalog::ToolSpec& row) const {
  const auto table = catalog::tool_table();
  // std::less orders unrelated pointers too, where the built-in operators promise no result. The
  // test is on the address, so a copy of a row is not owned even when its contents are equal.
  return std::less_equal<>{}(table.data(), &row) &&
         std::less<>{}(&row, table.data() + table.size());
}

ToolHandler ToolRegistry::find(const catalog::ToolSpec& row) const {
  // The offset below has meaning only for a pointer into the table; for another row it could index
  // outside the slots.
  if (!owns(row)) return nullptr;
  return slots_[static_cast<std::size_t>(&row - catalog::tool_table().data())];
}

std::vector<std::string_view> unregistered_tools() {
  std::vector<std::string_view> names;
  // The rows must be bound by reference: a copied row would fail `owns` and be reported as
  // unregistered.
  for (const catalog::ToolSpec& row : catalog::tool_table()) {
    if (!tool_registry().find(row)) names.push_back(row.name);
  }
  return names;
}

TabPresence tab_presence_of(const std::optional<host::TabInfo>& tab) {
  if (!tab) return TabPresence::missing;
  return tab->kind == host::TabInfo::Kind::Streaming ? TabPresence::streaming
                                                     : TabPresence::browser;
}

bool tab_in_scope(catalog::TabScope scope, const host::TabInfo& tab) {
  return catalog::tab_scope_allows(scope, tab.kind == host::TabInfo::Kind::Browser, tab.shared);
}

std::optional<host::TabInfo> find_tab_info(const std::vector<host::TabInfo>& tabs,
                                           std::string_view tab_id) {
  // An empty id stands for a call without a tab, so it must not match an entry.
  if (tab_id.empty()) return std::nullopt;
  for (const host::TabInfo& tab : tabs) {
    if (tab.id == tab_id) return tab;
  }
  return std::nullopt;
}

Async<ToolResult> call_tool(ToolCall& call) {
  const catalog::ToolSpec& spec = *call.spec;
  if (spec.takes_tab) {
    // This runs before the argument checks, so a session that may not use the tab gets that
    // refusal even when its address is also bad.
    auto refusal = call.context.server().check_tab_claim(call.context.session_id, spec.name,
                                                         call.tab_id, &call.args);
    if (refusal) co_return fail(std::move(*refusal));
  }
  // Routing is by exact name; the gate hands over the table's own row, found at once.
  const catalog::ToolSpec* row =
      tool_registry().owns(spec) ? &spec : catalog::find_tool_spec(spec.name);
  // A spec that is a copy of a row still gets here by its name; null means that the table has no
  // such name.
  if (!row) co_return fail(fmt::format("{} is not implemented", spec.name));

  auto nav = nav_action_of(call);
  if (!nav) co_return fail(std::move(nav.error()));
  // Tools that do not navigate store nullopt here, which also clears any value the caller left in
  // the call.
  call.nav_action = std::move(*nav);
  if (spec.name == "error_detail") {
    if (auto checked = check_error_group_id(call.args); !checked) co_return fail(checked.error());
  }

  ToolHandler handler = tool_registry().find(*row);
  if (!handler) co_return fail(fmt::format("{} is not available in this build", spec.name));
  try {
    // The await has to stay inside the try block, so that an exception thrown after the handler
    // was suspended and resumed is caught as well.
    co_return co_await handler(call);
  } catch (const std::exception& e) {
    // A handler answers with values; a fault inside one still ends only this call.
    co_return fail(fmt::format("{} failed: {}", spec.name, e.what()));
  }
}

}  // namespace velkor::tools
