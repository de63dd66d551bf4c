// The tool gate: every refusal's text, the order of the checks, and the group switches.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "tools/gate.hpp"

namespace velkor::tools {
namespace {

// Only the group flags are touched; developer mode, tab scope and `from` keep their defaults. The
// tests that expect "allowed" lean on those defaults, so changing one of them shows up here first.
catalog::ToolSwitches all_on() {
  catalog::ToolSwitches s;
  for (auto& flag : s.switches) flag = 1;
  return s;
}

// Takes the switches by value, so the caller's set stays as it was. The numbers index the flag
// array directly and unchecked, so each must be a valid position in it.
catalog::ToolSwitches switches_without(catalog::ToolSwitches s, std::initializer_list<int> off) {
  for (int n : off) s.switches[n] = 0;
  return s;
}

// The defaults describe a shared browser tab, so a test that varies only the switches gets past
// the tab check. A refusal comes back as its full text, a pass as the word "allowed".
std::string verdict_text(const catalog::ToolSwitches& s, std::string_view name,
                         std::optional<std::string_view> tab = "t1",
                         TabPresence presence = TabPresence::browser, bool shared = true) {
  const ToolGate g = gate_tool_call(s, name, tab, presence, shared);
  return allowed_spec(g) ? "allowed" : tool_gate_message(g).text();
}

// Starts with a space because it is appended straight after the tool's name, as in "the click tool
// is turned off".
constexpr std::string_view kOff =
    " tool is turned off by the user (Velkor \u2192 Settings \u2192 Developer)";

// Callers decide on the kind; the text stays the sentence the user reads.
TEST(ToolGate, RefusalsCarryTheirKind) {
  const catalog::ToolSwitches s = all_on();
  // The tab's id is part of the text, while the kind is what lets a caller tell a vanished tab
  // from a tool that is turned off.
  const Error gone =
      tool_gate_message(gate_tool_call(s, "click", "t9", TabPresence::missing, false));
  EXPECT_EQ(gone.text(), "tab t9 does not exist or is not shared with AI");
  EXPECT_EQ(gone.kind, Error::Kind::tab_gone);
  // The helper takes plain positions, hence the cast; the tab here is present and shared, so the
  // switch alone causes the refusal.
  const Error off = tool_gate_message(
      gate_tool_call(switches_without(s, {static_cast<int>(catalog::Switch::interact)}), "click",
                     "t1", TabPresence::browser, true));
  EXPECT_EQ(off.kind, Error::Kind::refused);
  EXPECT_EQ(tab_gone_error("t2").text(), "tab t2 does not exist or is not shared with AI");

  // A kind travels with the error when it is passed on whole, and a plain text has none.
  const auto inner = []() -> Result<int> { return fail(tab_gone_error("t3")); };
  // Hands on the whole error. Handing on only its text would make a new error of kind `other`, as
  // `plain` below shows.
  const auto outer = [&]() -> Result<int> {
    auto r = inner();
    if (!r) return fail(r.error());
    return *r;
  };
  EXPECT_EQ(outer().error().kind, Error::Kind::tab_gone);
  EXPECT_EQ(outer().error().text(), "tab t3 does not exist or is not shared with AI");
  const Result<int> plain = fail("something else");
  EXPECT_EQ(plain.error().kind, Error::Kind::other);
  EXPECT_EQ(fail(Error::Kind::refused, "no").error().kind, Error::Kind::refused);
}

// Each row starts with every group on and turns off just the listed ones. A refused row shows the
// tool depends on those switches, an allowed row that it runs without them.
TEST(ToolGate, GroupSwitches) {
  struct Case {
    std::string_view tool;
    std::initializer_list<int> off;
    bool allowed;
  };
  // Some tools hang on two switches. `errors` runs with 3 or 4 off and is refused only when both
  // are, so either one is enough. `test_list` is refused when 12 or 13 is off, so it needs both,
  // while `run_script` needs 12 and ignores 13.
  const Case cases[] = {
      {"snapshot", {0}, false},
      {"snapshot", {1, 2, 3}, true},
      {"navigate", {1}, false},
      {"click", {2}, false},
      {"network_requests", {3}, false},
      {"console_messages", {4}, false},
      {"screenshot", {5}, false},
      {"evaluate", {6}, false},
      {"page_fetch", {7}, false},
      {"upload", {8}, false},
      {"stream_send", {9}, false},
      {"errors", {3}, true},
      {"errors", {4}, true},
      {"errors", {3, 4}, false},
      {"error_detail", {3, 4}, false},
      {"run_script", {13}, true},
      {"run_script", {12}, false},
      {"test_list", {12}, false},
      {"test_list", {13}, false},
      {"test_list", {10, 11, 14, 15}, true},
      {"services_list", {14}, false},
      {"request_list", {15}, false},
      {"close_tab", {10}, true},
      {"type", {11}, true},
  };
  for (const Case& c : cases) {
    const std::string got = verdict_text(switches_without(all_on(), c.off), c.tool);
    if (c.allowed) {
      EXPECT_EQ(got, "allowed") << c.tool;
    } else {
      // Compares only the beginning, because an opt-in group such as the one of `page_fetch` adds
      // a further sentence after this text.
      EXPECT_TRUE(got.starts_with("the " + std::string(c.tool) + std::string(kOff))) << got;
    }
  }
}

TEST(ToolGate, OffMessagesAndOptInSentences) {
  // Switches a settings screen set: the refusal names the screen, and an opt-in group says what
  // turning it on would let an agent do.
  const catalog::ToolSwitches screen = switches_without(all_on(), {7, 8, 9, 14});
  EXPECT_EQ(verdict_text(screen, "page_fetch"),
            "the page_fetch tool is turned off by the user (Velkor \u2192 Settings \u2192 "
            "Developer). It is the opt-in Send requests group: the agent could send requests "
            "with the user's session to the shared tab's site");
  EXPECT_EQ(verdict_text(screen, "upload"),
            "the upload tool is turned off by the user (Velkor \u2192 Settings \u2192 "
            "Developer). It is the opt-in Upload files group: the agent could put files from "
            "the project folder into a page");
  EXPECT_EQ(verdict_text(screen, "stream_send"),
            "the stream_send tool is turned off by the user (Velkor \u2192 Settings \u2192 "
            "Developer). It is the opt-in Send to streams group: the agent could send messages "
            "on a page's open WebSocket, as if the page had");
  // With both of its switches off, the tool still gets one plain sentence that names neither
  // group.
  EXPECT_EQ(verdict_text(switches_without(all_on(), {3, 4}), "errors"),
            "the errors tool is turned off by the user (Velkor \u2192 Settings \u2192 Developer)");
  EXPECT_EQ(verdict_text(screen, "services_list"),
            "the services_list tool is turned off by the user (Velkor \u2192 Settings \u2192 "
            "Developer)");
}

// The command line has no settings screen: a group one of its options turns on is refused
// naming that option, in words a stored report's reader can tell it by.
TEST(ToolGate, CommandLineRefusalsNameTheirOption) {
  // These switches start with the three groups below off, so no test step has to turn them off.
  const catalog::ToolSwitches cli = catalog::command_line_switches();
  EXPECT_EQ(cli.from, catalog::SwitchesFrom::command_line);
  const struct {
    std::string_view tool;
    std::string_view option;
  } cases[] = {
      {"page_fetch", "--allow-fetch"},
      {"upload", "--allow-upload"},
      {"stream_send", "--allow-stream-send"},
  };
  for (const auto& c : cases) {
    const std::string text = verdict_text(cli, c.tool);
    EXPECT_EQ(text, fmt::format("the {} tool is turned off: this run was started without {}",
                                c.tool, c.option));
    // Ties the end of the message to what `started_without` builds, so the two wordings cannot
    // drift apart.
    EXPECT_TRUE(text.ends_with(started_without(c.option))) << text;
    EXPECT_EQ(tool_gate_message(gate_tool_call(cli, c.tool, "t1", TabPresence::browser, true)).kind,
              Error::Kind::refused);
    const catalog::ToolSpec* row = catalog::find_tool_spec(c.tool);
    // These two stop the test on null, since the lines after them dereference the row and its
    // option.
    ASSERT_NE(row, nullptr);
    ASSERT_NE(catalog::group_option(row->group), nullptr) << c.tool;
    EXPECT_EQ(catalog::group_option(row->group)->option, c.option);
  }
  // Given its option, the group runs; a group no option turns on keeps the settings wording.
  catalog::ToolSwitches allowed = cli;
  // Changes the copy only; `cli` must stay as it was for the `services_list` check that follows.
  allowed.set(catalog::Switch::upload, true);
  EXPECT_EQ(verdict_text(allowed, "upload"), "allowed");
  EXPECT_EQ(verdict_text(cli, "services_list"),
            "the services_list tool is turned off by the user (Velkor \u2192 Settings \u2192 "
            "Developer)");
  // The null is the reason `services_list` keeps the settings wording above although its switches
  // come from the command line.
  EXPECT_EQ(catalog::group_option(catalog::ToolGroup::services), nullptr);
}

// Any value but 1 counts as off, so a stray 2 or 255 does not open the tools. An unknown name gets
// the same answer as a known one, which shows the mode is checked before the name is looked up.
TEST(ToolGate, DeveloperModeComesFirstAndMustBeExactlyOne) {
  for (std::uint8_t mode : {0, 2, 255}) {
    catalog::ToolSwitches s = all_on();
    s.developer_mode = mode;
    EXPECT_EQ(verdict_text(s, "no_such_tool"), "Developer mode is off in Velkor");
    EXPECT_EQ(verdict_text(s, "list_tabs"), "Developer mode is off in Velkor");
  }
}

// The limit counts characters, not bytes: seventy two-byte letters come back as 64 letters, which
// is 128 bytes. A cut at 64 bytes would leave 32 letters. Names also match by case, so `List_tabs`
// is unknown.
TEST(ToolGate, UnknownNamesAreCutAt64Characters) {
  const std::string seventy(70, 'x');
  EXPECT_EQ(verdict_text(all_on(), seventy), "unknown tool " + std::string(64, 'x'));
  std::string letters;
  for (int i = 0; i < 70; ++i) letters += "\u0142";  // ł, two bytes each
  std::string cut;
  for (int i = 0; i < 64; ++i) cut += "\u0142";
  EXPECT_EQ(verdict_text(all_on(), letters), "unknown tool " + cut);
  EXPECT_EQ(verdict_text(all_on(), "List_tabs"), "unknown tool List_tabs");
}

TEST(ToolGate, TabScopeAndMissingTabs) {
  using catalog::TabScope;
  // A number past every_tab, as a newer host may store, counts as every tab.
  const auto wider = static_cast<TabScope>(7);
  struct Case {
    TabScope scope;
    TabPresence presence;
    bool shared;
    bool allowed;
  };
  // The narrowest scope needs a browser tab that is also shared; the middle one drops the sharing
  // condition but still refuses streaming tabs; the widest takes both kinds. A missing tab is
  // refused under each of them, even when `shared` is true.
  const Case cases[] = {
      {TabScope::shared_browser_tabs, TabPresence::browser, true, true},
      {TabScope::shared_browser_tabs, TabPresence::browser, false, false},
      {TabScope::shared_browser_tabs, TabPresence::streaming, true, false},
      {TabScope::browser_tabs, TabPresence::browser, false, true},
      {TabScope::browser_tabs, TabPresence::streaming, true, false},
      {TabScope::every_tab, TabPresence::streaming, false, true},
      {TabScope::every_tab, TabPresence::browser, false, true},
      {wider, TabPresence::streaming, false, true},
      {TabScope::shared_browser_tabs, TabPresence::missing, true, false},
      {TabScope::browser_tabs, TabPresence::missing, true, false},
      {TabScope::every_tab, TabPresence::missing, true, false},
      {wider, TabPresence::missing, true, false},
  };
  for (const Case& c : cases) {
    catalog::ToolSwitches s = all_on();
    s.tab_scope = c.scope;
    const std::string got = verdict_text(s, "click", "tab-1", c.presence, c.shared);
    // One sentence serves every refusal, so the caller cannot tell a tab that is there but not
    // shared from one that does not exist.
    EXPECT_EQ(got, c.allowed ? "allowed" : "tab tab-1 does not exist or is not shared with AI")
        << int(c.scope) << " " << int(c.presence) << " " << c.shared;
  }
  // No tab id leaves the id empty: two blanks after the first word.
  EXPECT_EQ(verdict_text(all_on(), "click", std::nullopt, TabPresence::missing),
            "tab  does not exist or is not shared with AI");
  // A tab id is cut at 80 characters, a longer limit than the 64 for tool names.
  EXPECT_EQ(verdict_text(all_on(), "click", std::string(100, '7'), TabPresence::missing),
            "tab " + std::string(80, '7') + " does not exist or is not shared with AI");
}

// The narrowest scope with a missing, unshared tab would refuse `click`; these tools pass because
// the tab check is skipped for them altogether.
TEST(ToolGate, ToolsWithoutATabIgnoreTabArguments) {
  for (std::string_view tool : {"list_tabs", "run_script", "test_list", "open_tab"}) {
    catalog::ToolSwitches s = all_on();
    s.tab_scope = catalog::TabScope::shared_browser_tabs;
    EXPECT_EQ(verdict_text(s, tool, "nope", TabPresence::missing, false), "allowed") << tool;
  }
}

TEST(ToolGate, AllowedCarriesTheTableRow) {
  const ToolGate g = gate_tool_call(all_on(), "verify_url", "t", TabPresence::browser, true);
  // Needed before the comparison: if both lookups gave null, the two pointers would be equal and
  // the test would pass.
  ASSERT_NE(allowed_spec(g), nullptr);
  // Compares addresses, so the gate must return the table's own row and not a copy. The registry
  // finds no handler for a spec that merely has the same name.
  EXPECT_EQ(allowed_spec(g), catalog::find_tool_spec("verify_url"));
}

}  // namespace
}  // namespace velkor::tools
