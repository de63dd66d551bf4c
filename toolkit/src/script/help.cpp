#include "script/help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "script/function_names.hpp"
#include "script/result.hpp"
#include "toolkit_assets.hpp"
#include "util/unicode.hpp"

namespace velkor::script {
namespace {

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

// Texts carried as files keep a final line break for editors; the help glues them itself.
std::string_view asset_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string marker_without_blank(const catalog::ToolSwitches& switches, catalog::ToolGroup group) {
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

std::string limits_text(sandbox::TimeoutRange timeouts) {
  return fmt::format(
      "Limits per run: timeoutMs (default {}, max {}; the script is stopped, not asked), 200 tool "
      "calls, 64 MB of memory, 1 MB of stack, {} characters of result (longer results are cut and "
      "marked), 100 console lines. No network, no files, no timers (velkor.sleep is the only "
      "wait), nothing kept between runs.",
      timeouts.default_ms, timeouts.max_ms, kResultCutChars);
}

std::string general_listing(const catalog::ToolSwitches& switches) {
  std::string out(kHeader);
  for (const ScriptFunctionName& pair : script_function_names()) {
    if (pair.alias) continue;
    const catalog::ToolSpec* row = catalog::find_tool_spec(pair.tool);
    if (!row || row->traits.unlisted_in_help) continue;
    out += fmt::format("- {}() \u2192 {}: {}{}\n", pair.function, pair.tool,
                       first_sentence(row->description), group_off_marker(switches, row->group));
  }
  out += kHistoryLine;
  out += kAliases;
  out += kTestParagraphHead;
  out += group_off_marker(switches, catalog::ToolGroup::tests);
  out += kTestParagraphTail;
  return out;
}

std::string type_word(const json::Value& schema) {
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

std::string enum_list(const json::Value& schema) {
  if (!schema.is_object()) return {};
  const json::Value* values = nullptr;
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

std::string parameter_line(const catalog::ToolParam& param) {
  auto parsed = json::parse(param.schema);
  const json::Value schema = parsed ? std::move(*parsed) : json::Value(nullptr);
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

std::string function_help(std::string_view topic, const catalog::ToolSwitches& switches) {
  const std::string none = fmt::format("No function {}. velkor.help() lists them.", topic);
  const auto& names = script_function_names();
  auto pair = std::find_if(names.begin(), names.end(), [&](const ScriptFunctionName& p) {
    return p.function == topic || p.tool == topic;
  });
  if (pair == names.end()) return none;
  const catalog::ToolSpec* row = catalog::find_tool_spec(pair->tool);
  if (!row) return none;
  std::string out =
      fmt::format("velkor.{}(args) \u2192 the {} tool (group {}){}\n{}\nArguments:",
                  camel_case_tool_name(row->name), row->name, catalog::group_label(row->group),
                  group_off_marker(switches, row->group), row->description);
  if (row->params.empty()) out += " none";
  for (const catalog::ToolParam& param : row->params) out += parameter_line(param);
  out += "\n\nReturns: ";
  out += tool_returns_text(row->name);
  return out;
}

}  // namespace

std::string group_off_marker(const catalog::ToolSwitches& switches, catalog::ToolGroup group) {
  if (catalog::group_is_on(switches, group)) return {};
  return fmt::format(" [off: the user turned off the {} group]", catalog::group_label(group));
}

std::string_view tool_returns_text(std::string_view tool) {
  const catalog::ToolSpec* row = catalog::find_tool_spec(tool);
  if (row && !row->traits.script_returns.empty()) return row->traits.script_returns;
  return "the same object the tool returns";
}

std::string script_api_help(std::string_view topic, const catalog::ToolSwitches& switches,
                            sandbox::TimeoutRange timeouts) {
  const std::string_view t = util::trim_white_space(topic);
  if (t.empty()) return general_listing(switches);
  const std::string_view runs = asset_text(assets::script_help_test_runs_txt());
  if (t == "test" || t == "step" || t == "expect") {
    return marker_without_blank(switches, catalog::ToolGroup::tests) + std::string(runs);
  }
  if (t == "tests" || t == "saved" || t == "env" || t == "fill" || t == "credential" ||
      t == "credentials") {
    return marker_without_blank(switches, catalog::ToolGroup::tests) +
           std::string(asset_text(assets::script_help_saved_tests_txt())) + "\n\n" +
           std::string(runs);
  }
  if (t == "stream" || t == "streams") {
    return marker_without_blank(switches, catalog::ToolGroup::network) +
           std::string(asset_text(assets::script_help_streams_txt()));
  }
  if (t == "limits") return limits_text(timeouts);
  return function_help(t, switches);
}

}  // namespace velkor::script
