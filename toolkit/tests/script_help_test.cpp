// velkor.help(): the general listing, the topics, and one function's help from the tool table.
#include <gtest/gtest.h>

#include "catalog/table.hpp"
#include "savedexec/time_limit.hpp"
#include "script/help.hpp"
#include "toolkit_assets.hpp"

namespace velkor {
namespace {

using script::script_api_help;

// Hands back a separate value on each call, so a test can zero a switch in its own copy while the
// next call still starts from the command line's defaults.
catalog::ToolSwitches cli() {
  return catalog::command_line_switches();
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.starts_with(prefix);
}
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST(ScriptHelp, BlankTopicsGiveTheGeneralListing) {
  const std::string listing = script_api_help("", cli());
  // ASCII blanks and the multi-byte spaces U+00A0, U+3000 and U+2028 must both count as an empty
  // topic. A trim that knew only ASCII would look up the second string as a name.
  EXPECT_EQ(script_api_help("  \n\t", cli()), listing);
  EXPECT_EQ(script_api_help("\u00a0\u3000\u2028", cli()), listing);
  EXPECT_TRUE(starts_with(listing, "velkor.* \u2014 every function is async"));
  // The newline at both ends pins the whole entry: a marker added after the description, or a
  // changed last word, makes the search fail.
  EXPECT_TRUE(
      contains(listing,
               "\n- listTabs() \u2192 list_tabs: List the open browser tabs you may use: id, "
               "title, url, kind, whether the person shared it and which is active.\n"));
  EXPECT_TRUE(contains(
      listing,
      "\n- back(), forward(), reload(), hardReload() \u2192 back, forward, reload, hard_reload:"));
  EXPECT_TRUE(contains(listing, "\nAliases: network = networkRequests,"));
  EXPECT_TRUE(contains(listing, "\nTest runs: velkor.test(name, fn,"));
  EXPECT_TRUE(listing.ends_with("velkor.help('tests')."));
  // Listed and left-out tools.
  for (std::string_view listed :
       {"snapshotDiff()", "devtoolsShow()", "testRunGet()", "errorDetail()"}) {
    EXPECT_TRUE(contains(listing, std::string("- ") + std::string(listed))) << listed;
  }
  // The leading "- " limits the search to entries of the list. The bare word network does appear
  // in the listing, on the Aliases line checked above, so searching without the dash would fail
  // wrongly.
  for (std::string_view left :
       {"- upload()", "- pageFetch()", "- fetch()", "- network()", "- testSave()", "- closeTab()",
        "- requestRun()", "- runScript()"}) {
    EXPECT_FALSE(contains(listing, left)) << left;
  }
  // The page-fetch group is off on the command line, but page_fetch is not listed anyway; a tool
  // of a group that is off carries the marker.
  catalog::ToolSwitches no_console = cli();
  // Index 4 is the console group, as the marker expected below shows. Turning a group off keeps
  // its entries in the listing and appends the marker before the line's newline.
  no_console.switches[4] = 0;
  EXPECT_TRUE(contains(script_api_help("", no_console),
                       "- consoleMessages() \u2192 console_messages: The console of a tab, newest "
                       "limit matches listed oldest first: {messages:[{seq, level, text, source?, "
                       "line?}], nextSince}. [off: the user turned off the console group]\n"));
}

TEST(ScriptHelp, Topics) {
  // Takes the first nine characters of the real help text and stops the test if they are not "Test
  // runs", because many cases below recognise that text by this opening alone.
  const std::string runs(assets::script_help_test_runs_txt().substr(0, 9));
  ASSERT_EQ(runs, "Test runs");
  struct Case {
    std::string topic;
    std::string start;
  };
  // Topic words win over function names: fill is also an alias of type, yet it gives the
  // saved-tests text. Other aliases resolve to the main function, so network is answered as
  // networkRequests. Lookup is case-sensitive, which is why Test is unknown while test is a topic,
  // and run_script is refused in both spellings. Surrounding blanks, Unicode ones included, are
  // dropped before the lookup.
  const std::vector<Case> cases = {
      {"test", "Test runs"},
      {" step ", "Test runs"},
      {"\u00a0step\u2003", "Test runs"},
      {"\u00a0type\u00a0", "velkor.type(args) \u2192 the type tool (group interact)\n"},
      {"expect", "Test runs"},
      {"tests", "Saved tests"},
      {"fill", "Saved tests"},
      {"credentials", "Saved tests"},
      {"streams", "Streams:"},
      {"stream", "Streams:"},
      {"limits",
       "Limits per run: timeoutMs (default 30000, max 120000; the script is stopped, not asked), "
       "200 tool calls, 64 MB of memory, 1 MB of stack, 20000 characters of result"},
      {"Test", "No function Test. velkor.help() lists them."},
      {"run_script", "No function run_script. velkor.help() lists them."},
      {"runScript", "No function runScript. velkor.help() lists them."},
      {"type", "velkor.type(args) \u2192 the type tool (group interact)\n"},
      {"network",
       "velkor.networkRequests(args) \u2192 the network_requests tool (group network)\n"},
      {"request",
       "velkor.requestRun(args) \u2192 the request_run tool (group requests) [off: the user turned "
       "off the requests group]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(starts_with(script_api_help(c.topic, cli()), c.start))
        << c.topic << ":\n"
        << script_api_help(c.topic, cli());
  }
  // The fill topic joins two texts: the loop above saw it open with "Saved tests", and the
  // test-run text must follow after one blank line.
  EXPECT_TRUE(contains(script_api_help("fill", cli()), "\n\nTest runs"));
  EXPECT_EQ(script_api_help("limits", cli()).back(), '.');
  // A saved test's replay allows other time limits than run_script, and says so.
  EXPECT_TRUE(starts_with(script_api_help("limits", cli(), savedexec::kReplayTimeouts),
                          "Limits per run: timeoutMs (default 120000, max 600000; the script is "
                          "stopped, not asked)"));
}

TEST(ScriptHelp, MarkersOfGroupsThatAreOff) {
  catalog::ToolSwitches off = cli();
  // The switches in this copy stay off as the test goes on, so later checks run with this group
  // off as well.
  off.switches[13] = 0;  // tests
  // For a topic the marker stands in front of the text with no space or newline between, whereas a
  // function's help carries it at the end of its first line.
  EXPECT_TRUE(starts_with(script_api_help("test", off),
                          "[off: the user turned off the tests group]Test runs"));
  EXPECT_TRUE(starts_with(script_api_help("tests", off),
                          "[off: the user turned off the tests group]Saved tests"));
  // Group 13 is still off here, yet the streams text names only the network group, so a topic
  // reports its own group and not everything that is off.
  off.switches[3] = 0;
  EXPECT_TRUE(starts_with(script_api_help("streams", off),
                          "[off: the user turned off the network group]Streams"));

  catalog::ToolSwitches s = cli();
  // Nothing was changed in this copy: the upload group is already off in the command line's
  // defaults.
  EXPECT_TRUE(starts_with(script_api_help("upload", s),
                          "velkor.upload(args) \u2192 the upload tool (group upload) [off: the "
                          "user turned off the upload group]\n"));
  s.switches[3] = 0;  // network off, console on: errors still on
  // The newline directly after the closing bracket is what proves that no marker was added.
  EXPECT_TRUE(
      starts_with(script_api_help("errors", s),
                  "velkor.errors(args) \u2192 the errors tool (group console or network)\n"));
  // The errors tool belongs to two groups and is off only when both are. With 3 at zero and 4 on
  // there was no marker; now both are zero and the marker names the pair.
  s.switches[4] = 0;
  EXPECT_TRUE(starts_with(script_api_help("errors", s),
                          "velkor.errors(args) \u2192 the errors tool (group console or network) "
                          "[off: the user turned off the console or network group]\n"));
}

TEST(ScriptHelp, FunctionHelpListsParametersAndReturns) {
  // Functions can be asked for by script name, as here, or by tool name, as with layout_check
  // below.
  const std::string console = script_api_help("consoleMessages", cli());
  EXPECT_TRUE(contains(console,
                       "\nArguments:\n- tabId: string (required unless run_script got one) \u2014 "
                       "A tab id from list_tabs\n- level: string|array \u2014 "));
  EXPECT_TRUE(contains(
      console, "\n- limit: integer \u2014 Keep the newest this many matches (default 100)"));
  // Checking the end of the text also proves that the Returns part comes last, after the
  // arguments.
  EXPECT_TRUE(
      console.ends_with("\n\nReturns: {messages:[{seq, level, kind?, text, source?, line?, "
                        "column?}], nextSince}; verbose adds stack and ts"));

  const std::string layout = script_api_help("layout_check", cli());
  EXPECT_TRUE(contains(layout,
                       "\n- rules: array one of horizontal-overflow, overlap, text-clipped, "
                       "offscreen, tap-target, small-text \u2014 Only these rules (default all)"));
  // This tool shows the general sentence in its Returns part, where consoleMessages above spells
  // out a shape.
  EXPECT_TRUE(layout.ends_with("\n\nReturns: the same object the tool returns"));

  const std::string navigate = script_api_help("navigate", cli());
  EXPECT_TRUE(contains(navigate, "\n- url: string (required) \u2014 The http(s) address to load"));
  // A parameter that accepts several types lists them joined by a bar, in the same way as the
  // level argument above.
  EXPECT_TRUE(
      contains(script_api_help("devtools_show", cli()), "\n- requestId: string|integer \u2014"));

  const std::string stats = script_api_help("networkStats", cli());
  EXPECT_TRUE(contains(stats,
                       "Per-endpoint latency for a tab: count, errors, p50/p95/max duration (ms), "
                       "bytes. Ids in paths are folded to :id.\nArguments:\n- tabId"));
  // Patterns people bring from other engines fail to compile; the help names what is missing.
  EXPECT_TRUE(contains(script_api_help("stream_wait", cli()),
                       "match.regex is RE2 syntax (no lookbehind, no backreferences)"));
}

}  // namespace
}  // namespace velkor
