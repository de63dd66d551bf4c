/*
 * Decides whether one tool call may run and words the refusal when it may not. gate_tool_call goes
 * from the widest condition to the narrowest and returns at the first that fails, so a later check
 * can lean on what an earlier one established. tool_gate_message then turns the verdict into an
 * Error by visiting the variant, with the shared wording kept in two small functions of its own.
 */
#include "tools/gate.hpp"

#include <fmt/format.h>

#include "util/unicode.hpp"

namespace velkor::tools {
namespace {

// Names and tab ids come from the call and are repeated in error texts, so both are cut before
// they enter a verdict.
constexpr std::size_t kShownNameChars = 64;
constexpr std::size_t kShownTabChars = 80;

// The opt-in groups say what switching them on would let an agent do.
std::string_view opt_in_sentence(std::string_view name) {
  if (name == "page_fetch") {
    return ". It is the opt-in Send requests group: the agent could send requests with the "
           "user's session to the shared tab's site";
  }
  if (name == "upload") {
    return ". It is the opt-in Upload files group: the agent could put files from the project "
           "folder into a page";
  }
  if (name == "stream_send") {
    return ". It is the opt-in Send to streams group: the agent could send messages on a "
           "page's open WebSocket, as if the page had";
  }
  // The empty view leaves the settings sentence to end at its closing parenthesis.
  return {};
}

}  // namespace

ToolGate gate_tool_call(const catalog::ToolSwitches& switches, std::string_view name,
                        std::optional<std::string_view> tab_id, TabPresence presence, bool shared) {
  if (!catalog::developer_mode_on(switches)) return gate::DeveloperModeOff{};
  const catalog::ToolSpec* row = catalog::find_tool_spec(name);
  // This return must come before the group check, which dereferences the row.
  if (!row) return gate::UnknownTool{std::string(util::first_scalars(name, kShownNameChars))};
  if (!catalog::group_is_on(switches, row->group)) {
    // The command line has no settings screen: its refusal names the option to pass instead.
    const catalog::GroupOption* option = switches.from == catalog::SwitchesFrom::command_line
                                             ? catalog::group_option(row->group)
                                             : nullptr;
    return gate::GroupOff{std::string(row->name), option ? option->option : std::string_view()};
  }
  // Presence and sharing are not looked at for a tool without a tab, so their values do not matter
  // there.
  if (!row->takes_tab) return gate::Allowed{row};
  // tab_scope_allows learns only whether the tab is a browser one; a missing tab would look like a
  // streaming one to it, so that case is tested first.
  if (presence == TabPresence::missing ||
      !catalog::tab_scope_allows(switches.tab_scope, presence == TabPresence::browser, shared)) {
    // A tab that does not exist and one outside the scope give the same verdict, so the refusal
    // does not reveal which it was.
    return gate::TabNotShared{
        std::string(util::first_scalars(tab_id.value_or(""), kShownTabChars))};
  }
  return gate::Allowed{row};
}

Error tool_gate_message(const ToolGate& verdict) {
  struct Message {
    Error operator()(const gate::DeveloperModeOff&) const {
      return Error(Error::Kind::refused, "Developer mode is off in Velkor");
    }
    Error operator()(const gate::UnknownTool& v) const {
      return Error(Error::Kind::refused, "unknown tool " + v.name);
    }
    Error operator()(const gate::GroupOff& v) const {
      if (!v.option.empty()) {
        return Error(Error::Kind::refused, fmt::format("the {} tool is turned off: {}", v.name,
                                                       started_without(v.option)));
      }
      return Error(
          Error::Kind::refused,
          fmt::format(
              "the {} tool is turned off by the user (Velkor \u2192 Settings \u2192 Developer){}",
              v.name, opt_in_sentence(v.name)));
    }
    Error operator()(const gate::TabNotShared& v) const { return tab_gone_error(v.tab_id); }
    // std::visit needs an overload for each alternative, so this one exists although callers must
    // not ask for it.
    Error operator()(const gate::Allowed&) const { return {}; }
  };
  return std::visit(Message{}, verdict);
}

std::string started_without(std::string_view option) {
  return fmt::format("this run was started without {}", option);
}

Error tab_gone_error(std::string_view tab_id) {
  return Error(Error::Kind::tab_gone,
               fmt::format("tab {} does not exist or is not shared with AI", tab_id));
}

}  // namespace velkor::tools
