#include "script/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "script/function_names.hpp"
#include "script/result.hpp"
#include "toolkit_assets.hpp"
#include "util/unicode.hpp"

namespace velkor::script {
namespace {

constexpr std::uint8_t kTestsGroup = 12;
constexpr std::uint8_t kNetworkGroup = 3;

constexpr std::string_view kHeader =
    "velkor.* \u2014 every function is async and takes the same argument object as the MCP tool "
    "it mirrors (tabId may be left out when run_script got one; a bare string is taken as tabId). "
    "Results are parsed objects. A refused or failed call throws an Error.\n";

constexpr std::string_view kHistoryLine =
    "- back(), forward(), reload(), hardReload() \u2192 back, forward, reload, hard_reload: go "
    "through the tab's history or reload it (hardReload skips the cache) and wait for the page to "
    "load.\n";

constexpr std::string_view kAliases =
    "Aliases: network = networkRequests, console = consoleMessages, verifyText = "
    "verifyTextVisible, fill = type, fetch(url, init), request(id|{from}, {env, vars, repeat, "
    "expect}) (API requests, velkor.help('request')), upload({locator, paths}), "
    "streams.list/messages/wait/send (velkor.help('streams')). Also: velkor.call(toolName, args), "
    "velkor.sleep(ms) (max 10000), console.log(...) (in logs), velkor.help('<function>') for its "
    "arguments, velkor.help('limits').\n";

constexpr std::string_view kTestParagraphHead = "Test runs";
constexpr std::string_view kTestParagraphTail =
    ": velkor.test(name, fn, {tabId, continueOnFailure, record, guide}), velkor.step(name, fn), "
    "velkor.expect.visible/hidden/text/url/request/noErrors/layout, velkor.screenshot({name}) "
    "\u2014 a report with evidence per step. velkor.help('test').\n"
    "Saved tests and credentials: velkor.env(), velkor.url(path), velkor.credential(name), "
    "velkor.fill({locator, credential, field}); "
    "testSave/testList/testGet/testDelete/testOpenInVelkor/velkorProjectInfo/collectionsList/"
    "testHistory/testRunExport mirror their tools (test_run, collection_run, guide_export: tools "
    "only). velkor.help('tests').";

// Tools the general listing leaves out: they have a line of their own (history), a topic, or
// belong to the saved-test paragraph.
constexpr std::array<std::string_view, 35> kUnlisted = {"back",
                                                        "forward",
                                                        "reload",
                                                        "hard_reload",
                                                        "upload",
                                                        "page_fetch",
                                                        "request_run",
                                                        "streams_list",
                                                        "stream_messages",
                                                        "stream_wait",
                                                        "stream_send",
                                                        "close_tab",
                                                        "activate_tab",
                                                        "test_save",
                                                        "test_list",
                                                        "test_get",
                                                        "test_run",
                                                        "test_delete",
                                                        "test_history",
                                                        "test_run_export",
                                                        "guide_export",
                                                        "test_open_in_velkor",
                                                        "velkor_project_info",
                                                        "collections_list",
                                                        "collection_run",
                                                        "task_create",
                                                        "task_list",
                                                        "task_get",
                                                        "task_update",
                                                        "task_delete",
                                                        "services_list",
                                                        "request_list",
                                                        "request_save",
                                                        "request_history",
                                                        "request_evidence"};

constexpr std::array<std::string_view, 6> kAliasNames = {"network", "console", "verifyText",
                                                         "fill",    "fetch",   "request"};

struct Returns {
  std::string_view tool;
  std::string_view text;
};

constexpr Returns kReturns[] = {
    {"list_tabs", "{tabs:[{id, title, url, kind, shared, active, profile}]}"},
    {"snapshot", "{text, note}: the tree as text, refs inline ([ref=e12])"},
    {"snapshot_diff", "{text, note}: the tree as text, refs inline ([ref=e12])"},
    {"screenshot",
     "{taken, bytes}: images cannot pass through a script; call the screenshot tool to see one"},
    {"errors",
     "{groups:[{id, kind, count, message, action?:{kind,label,role?}, at?, "
     "request?:{method,url,status?,durationMs?}}], nextSeq, hidden}"},
    {"upload",
     "{uploaded:[{name, size, type}], bytes, pageHolds, ref, target, next, navigated, "
     "acceptNote?}: the files are attached, not sent; "
     "velkor.upload({locator:{css:'input[type=file]'}, paths:['shot.png']})"},
    {"page_fetch",
     "{status, ok, method, url, headers, body?, truncated?, bodyNote?, redirected?, statusText?, "
     "durationMs?}: a text body, redacted, at most 1 MB"},
    {"stream_wait",
     "{matched, stream?, message?, waitedMs, nextSince}; matched is false (not an error) on a "
     "timeout; match.regex is RE2 syntax (no lookbehind, no backreferences); "
     "velkor.expect.stream(match, {streamId, timeoutMs}) records it as an assertion"},
    {"stream_send",
     "{sent, stream, n, type, size, initiator: 'agent'}: the message goes out on the page's own "
     "WebSocket"},
    {"request_run",
     "{status, ok, ms, size, headers:{name: value}, body, expects:[{check, pass, detail}], "
     "headline, repeat?, runId, request, response, samples, stats, error?}: ok = it answered and "
     "every assertion held; body is redacted text; velkor.request('orders/create-order', {env: "
     "'local', repeat: 5}) or velkor.request({from: 'curl \u2026'})"},
    {"test_run_get",
     "the run: {id, name, status, totals, summary, reportHtml, reportJson, dir, record, "
     "steps:[\u2026], video?}; a screenshot cannot pass through a script (call test_run_get "
     "directly with includeScreenshot)"},
    {"streams_list",
     "{streams:[{id, kind: websocket|eventsource|fetch, url, state, messages, sent, received, "
     "next, canSend}], note}"},
    {"request_list", "{requests:[{id, name, method, url, ticket, transport, expect}]}"},
    {"test_runs_list",
     "{runs:[{id, name, status, startedAt, durationMs, "
     "totals:{steps,passed,failed,assertions,assertionsFailed,screenshots}, summary (markdown), "
     "error?, dir, reportHtml, reportJson}], dir}"},
    {"stream_messages",
     "{messages:[{n, ts, dir: in|out|meta, type, size, data?, hex?, initiator?}], nextSince, "
     "more}"},
    {"request_history",
     "{runs:[{runId, requestId?, name, env?, at, status?, ms?, passed, repeats, gitHead?}]}"},
    {"test_run_export",
     "{dir, reportHtml, files, bytes, warnings}: the exported folder, its report.html and the "
     "copied file names"},
    {"network_requests",
     "{entries:[{seq, kind, method, url, status, durationMs, size, initiator, failed, error?}], "
     "nextSince}; fields/verbose add headers, timing, bodies"},
    {"console_messages",
     "{messages:[{seq, level, kind?, text, source?, line?, column?}], nextSince}; verbose adds "
     "stack and ts"},
    {"page_performance",
     "{record: {id, navId, seq, url, ts, phase, support, navigation?, "
     "vitals:{ttfb,fcp,lcp,cls,inp:{status, value?, rating?}}, lcpElement?, interactions, "
     "longTasks?, resources, memory?} | null, history:[{navId, ts, vitals, loadMs?, \u2026}], "
     "comparison:[{metric, value, median, previousLoads, deltaPct, verdict}], documents:[{navId, "
     "seq, url, ts, phase}]}"},
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Texts carried as files keep a final line break for editors; the help glues them itself.
std::string_view asset_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string marker_without_blank(const tools::ToolSwitches& switches, std::uint8_t group) {
  std::string marker = group_off_marker(switches, group);
  if (!marker.empty() && marker.front() == ' ') marker.erase(0, 1);
  return marker;
}

std::string_view first_sentence(std::string_view description) {
  for (std::size_t i = 0; i + 1 < description.size(); ++i) {
    if (description[i] == '.' && description[i + 1] == ' ') return description.substr(0, i + 1);
  }
  return description;
}

std::string limits_text(TimeoutRange timeouts) {
  return fmt::format(
      "Limits per run: timeoutMs (default {}, max {}; the script is stopped, not asked), 200 tool "
      "calls, 64 MB of memory, 1 MB of stack, {} characters of result (longer results are cut and "
      "marked), 100 console lines. No network, no files, no timers (velkor.sleep is the only "
      "wait), nothing kept between runs.",
      timeouts.default_ms, timeouts.max_ms, kResultCutChars);
}

std::string general_listing(const tools::ToolSwitches& switches) {
  std::string out(kHeader);
  for (const ScriptFunctionName& pair : script_function_names()) {
    if (contains(kAliasNames, pair.function) || contains(kUnlisted, pair.tool)) continue;
    const tools::ToolSpec* row = tools::find_tool_spec(pair.tool);
    if (!row) continue;
    out += fmt::format("- {}() \u2192 {}: {}{}\n", pair.function, pair.tool,
                       first_sentence(row->description), group_off_marker(switches, row->group));
  }
  out += kHistoryLine;
  out += kAliases;
  out += kTestParagraphHead;
  out += group_off_marker(switches, kTestsGroup);
  out += kTestParagraphTail;
  return out;
}

std::string type_word(const nlohmann::json& schema) {
  if (!schema.is_object()) return "any";
  auto type = schema.find("type");
  if (type != schema.end() && type->is_string()) return type->get<std::string>();
  if (type != schema.end() && type->is_array()) {
    std::string joined;
    for (const auto& item : *type) {
      if (!item.is_string()) continue;
      if (!joined.empty()) joined += '|';
      joined += item.get<std::string>();
    }
    if (!joined.empty()) return joined;
  }
  if (schema.contains("anyOf")) return "string|array";
  return "any";
}

std::string enum_list(const nlohmann::json& schema) {
  if (!schema.is_object()) return {};
  const nlohmann::json* values = nullptr;
  if (auto e = schema.find("enum"); e != schema.end() && e->is_array()) {
    values = &*e;
  } else if (auto items = schema.find("items"); items != schema.end() && items->is_object()) {
    if (auto ie = items->find("enum"); ie != items->end() && ie->is_array()) values = &*ie;
  }
  if (!values) return {};
  std::string joined;
  for (const auto& v : *values) {
    if (!v.is_string()) continue;
    if (!joined.empty()) joined += ", ";
    joined += v.get<std::string>();
  }
  return " one of " + joined;
}

std::string parameter_line(const tools::ToolParam& param) {
  auto parsed = json::parse(param.schema);
  const nlohmann::json schema = parsed ? std::move(*parsed) : nlohmann::json(nullptr);
  std::string line = fmt::format("\n- {}: {}", param.name, type_word(schema));
  if (param.required)
    line += param.name == "tabId" ? " (required unless run_script got one)" : " (required)";
  line += enum_list(schema);
  if (schema.is_object()) {
    if (auto d = schema.find("description"); d != schema.end() && d->is_string()) {
      line += " \u2014 " + d->get<std::string>();
    }
  }
  return line;
}

std::string function_help(std::string_view topic, const tools::ToolSwitches& switches) {
  const std::string none = fmt::format("No function {}. velkor.help() lists them.", topic);
  const auto& names = script_function_names();
  auto pair = std::find_if(names.begin(), names.end(), [&](const ScriptFunctionName& p) {
    return p.function == topic || p.tool == topic;
  });
  if (pair == names.end()) return none;
  const tools::ToolSpec* row = tools::find_tool_spec(pair->tool);
  if (!row) return none;
  std::string out =
      fmt::format("velkor.{}(args) \u2192 the {} tool (group {}){}\n{}\nArguments:",
                  camel_case_tool_name(row->name), row->name, tools::group_label(row->group),
                  group_off_marker(switches, row->group), row->description);
  if (row->params.empty()) out += " none";
  for (const tools::ToolParam& param : row->params) out += parameter_line(param);
  out += "\n\nReturns: ";
  out += tool_returns_text(row->name);
  return out;
}

}  // namespace

std::string group_off_marker(const tools::ToolSwitches& switches, std::uint8_t group) {
  if (tools::group_is_on(switches, group)) return {};
  return fmt::format(" [off: the user turned off the {} group]", tools::group_label(group));
}

std::string_view tool_returns_text(std::string_view tool) {
  for (const Returns& r : kReturns) {
    if (r.tool == tool) return r.text;
  }
  return "the same object the tool returns";
}

std::string script_api_help(std::string_view topic, const tools::ToolSwitches& switches,
                            TimeoutRange timeouts) {
  const std::string_view t = util::trim_white_space(topic);
  if (t.empty()) return general_listing(switches);
  const std::string_view runs = asset_text(assets::script_help_test_runs_txt());
  if (t == "test" || t == "step" || t == "expect") {
    return marker_without_blank(switches, kTestsGroup) + std::string(runs);
  }
  if (t == "tests" || t == "saved" || t == "env" || t == "fill" || t == "credential" ||
      t == "credentials") {
    return marker_without_blank(switches, kTestsGroup) +
           std::string(asset_text(assets::script_help_saved_tests_txt())) + "\n\n" +
           std::string(runs);
  }
  if (t == "stream" || t == "streams") {
    return marker_without_blank(switches, kNetworkGroup) +
           std::string(asset_text(assets::script_help_streams_txt()));
  }
  if (t == "limits") return limits_text(timeouts);
  return function_help(t, switches);
}

}  // namespace velkor::script
