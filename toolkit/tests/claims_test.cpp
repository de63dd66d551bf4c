/*
 * Checks which tools count as reading a tab, and whether a tab claimed under one key may be used
 * by a caller with another key or none. The tests mostly pass the answer of is_read_only_tool to
 * tab_claim_refusal, which uses it to choose between a reading and a driving refusal, and gives no
 * text when the call may go on. call_only_reads also looks at the arguments, because one
 * layout_check can just measure a page while another changes it. The tests share no state: each
 * builds its own claim.
 */
#include "server/claims.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json/value_fwd.hpp"

namespace json = velkor::json;

using velkor::server::is_read_only_tool;
using velkor::server::tab_claim_refusal;
using velkor::server::TabClaim;

TEST(ReadOnlyTool, ExactNamesOnly) {
  const std::vector<std::string> read_only = {"find",
                                              "batch",
                                              "errors",
                                              "snapshot",
                                              "wait_for",
                                              "read_page",
                                              "list_tabs",
                                              "verify_url",
                                              "screenshot",
                                              "stream_wait",
                                              "layout_check",
                                              "verify_value",
                                              "error_detail",
                                              "streams_list",
                                              "snapshot_diff",
                                              "network_stats",
                                              "verify_element",
                                              "stream_messages",
                                              "network_requests",
                                              "page_performance",
                                              "console_messages",
                                              "verify_text_visible"};
  for (const auto& t : read_only) EXPECT_TRUE(is_read_only_tool(t)) << t;
  // Besides tools that act, the list holds near misses: another case, a trailing space, an empty
  // name and "verify_text", the start of a real name. A name that is not matched exactly counts as
  // driving.
  const std::vector<std::string> driving = {
      "click",  "type",        "select",       "press_key", "scroll",   "evaluate",
      "upload", "page_fetch",  "stream_send",  "navigate",  "back",     "forward",
      "reload", "hard_reload", "activate_tab", "close_tab", "Snapshot", "snapshot ",
      "",       "verify_text"};
  for (const auto& t : driving) EXPECT_FALSE(is_read_only_tool(t)) << t;
}

TEST(TabClaimRefusal, OwnerAndUnclaimedTabsPass) {
  const TabClaim claim{"key-a", "Mia"};
  for (const std::string tool : {"click", "snapshot", "close_tab"}) {
    // Without a claim nobody is refused, whether the caller has a key or not.
    EXPECT_EQ(tab_claim_refusal(std::nullopt, std::nullopt, is_read_only_tool(tool), tool, "t1"),
              std::nullopt);
    EXPECT_EQ(tab_claim_refusal(std::nullopt, "key-b", is_read_only_tool(tool), tool, "t1"),
              std::nullopt);
    // The owner may read, drive and close its tab. The match is on the key; the name in the claim
    // plays no part.
    EXPECT_EQ(tab_claim_refusal(claim, "key-a", is_read_only_tool(tool), tool, "t1"), std::nullopt);
  }
}

TEST(TabClaimRefusal, OtherSessionsAreRefusedWithTheirWording) {
  struct Case {
    // When the claim has no name, the parentheses after "another agent" are left out as well.
    std::optional<std::string> name;
    std::optional<std::string> caller;
    std::string tool;
    // The whole text is compared, since the caller is told what to do next: the reading refusal
    // also offers asking the person to share the tab, the driving refusal does not.
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Mia", "key-b", "screenshot",
       "tab t1 belongs to another agent (Mia), and the person has not shared it with you, so "
       "screenshot cannot read it. Open your own tab with open_tab, or ask the person to share "
       "this one in Velkor."},
      {std::nullopt, "key-b", "click",
       "tab t1 belongs to another agent: only the agent that opened it can drive it, so click is "
       "refused. Open your own tab with open_tab."},
      // Keys compare byte for byte.
      {std::nullopt, "KEY-A", "click",
       "tab t1 belongs to another agent: only the agent that opened it can drive it, so click is "
       "refused. Open your own tab with open_tab."},
      // A caller without an owner key owns nothing.
      {"Mia", std::nullopt, "type",
       "tab t1 belongs to another agent (Mia): only the agent that opened it can drive it, so "
       "type is refused. Open your own tab with open_tab."},
      {std::nullopt, std::nullopt, "snapshot",
       "tab t1 belongs to another agent, and the person has not shared it with you, so snapshot "
       "cannot read it. Open your own tab with open_tab, or ask the person to share this one in "
       "Velkor."},
  };
  for (const auto& c : cases) {
    // The owner key is the same in each case, so the differences come from the name, the caller
    // and the tool.
    const TabClaim claim{"key-a", c.name};
    EXPECT_EQ(tab_claim_refusal(claim, c.caller, is_read_only_tool(c.tool), c.tool, "t1"), c.want)
        << c.tool;
  }
}

TEST(TabClaimRefusal, LongTabIdsShowTheirFirst80Characters) {
  const TabClaim claim{"key-a", std::nullopt};
  const std::string id(100, 'x');
  const auto text = tab_claim_refusal(claim, "key-b", false, "click", id);
  ASSERT_TRUE(text);
  // rfind from position 0 can match only at the start, so this is a prefix test. " belongs" right
  // after the 80th x shows that the id is cut without an ellipsis.
  EXPECT_EQ(text->rfind("tab " + std::string(80, 'x') + " belongs", 0), 0u) << *text;

  // Characters, not bytes: 90 two-byte letters keep 80 of them, without a marker.
  std::string wide;
  // One letter of two bytes in UTF-8; 90 of them make 180 bytes.
  for (int i = 0; i < 90; ++i) wide += "\xC3\xA9";
  const auto wide_text = tab_claim_refusal(claim, "key-b", false, "click", wide);
  ASSERT_TRUE(wide_text);
  // The id starts after the 4 bytes of "tab ". 80 letters take 160 bytes, and the 161st must be
  // the space that follows, so no letter is split.
  EXPECT_EQ(wide_text->substr(4, 161), wide.substr(0, 160) + " ");
}

TEST(ReadOnlyTool, ALayoutCheckThatResizesOrDrawsActs) {
  using velkor::server::call_only_reads;
  // A null viewport and a false screenshot count as absent. The word "yes" is not the boolean
  // true, so it does not make the check draw.
  const std::pair<json::Value, bool> layout_calls[] = {
      {json::Value::object(), true},
      {json::Value{{"viewport", nullptr}, {"screenshot", false}}, true},
      {json::Value{{"screenshot", "yes"}}, true},
      {json::Value{{"viewport", "mobile"}}, false},
      {json::Value{{"viewport", {{"width", 400}, {"height", 800}}}}, false},
      {json::Value{{"screenshot", true}}, false},
  };
  for (const auto& [args, reads] : layout_calls)
    EXPECT_EQ(call_only_reads("layout_check", args), reads) << args.dump();
  // The arguments matter for layout_check but not here: a screenshot with a viewport still counts
  // as reading.
  EXPECT_TRUE(call_only_reads("screenshot", json::Value{{"viewport", "mobile"}}));
  EXPECT_FALSE(call_only_reads("click", json::Value::object()));
}
