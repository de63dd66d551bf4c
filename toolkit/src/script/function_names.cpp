#include "script/function_names.hpp"

#include <algorithm>

#include "catalog/table.hpp"
#include "util/text.hpp"

namespace velkor::script {

std::string camel_case_tool_name(std::string_view tool) {
  std::string out;
  out.reserve(tool.size());
  bool upper_next = false;
  for (char c : tool) {
    if (c == '_') {
      upper_next = true;
      continue;
    }
    if (upper_next && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper_next = false;
    out.push_back(c);
  }
  return out;
}

const std::vector<ScriptFunctionName>& script_function_names() {
  static const std::vector<ScriptFunctionName> names = [] {
    std::vector<ScriptFunctionName> list;
    for (const catalog::ToolSpec& row : catalog::tool_table()) {
      if (row.name == "run_script") continue;
      list.push_back({camel_case_tool_name(row.name), row.name});
    }
    for (const catalog::ToolSpec& row : catalog::tool_table()) {
      if (!row.traits.script_alias.empty())
        list.push_back({std::string(row.traits.script_alias), row.name, true});
    }
    return list;
  }();
  return names;
}

std::string script_function_names_json() {
  std::vector<ScriptFunctionName> sorted = script_function_names();
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.function < b.function; });
  std::string out = "{";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // When two pairs share a function name the later one in the list wins.
    if (i + 1 < sorted.size() && sorted[i + 1].function == sorted[i].function) continue;
    if (out.size() > 1) out += ',';
    out += util::json_quote_string(sorted[i].function);
    out += ':';
    out += util::json_quote_string(sorted[i].tool);
  }
  out += '}';
  return out;
}

}  // namespace velkor::script
