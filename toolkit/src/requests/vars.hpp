#pragma once
// The template engine of saved requests: {{name}} references in a request's url, query and
// header values, body and expectations, filled in, masked or listed by one forward scan.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/value_fwd.hpp"
#include "model/saved_request.hpp"
#include "util/result.hpp"

namespace velkor::requests {

/// Six bullets: the only form in which a secret value is shown or stored in rendered text.
inline constexpr std::string_view secret_mask = "\u2022\u2022\u2022\u2022\u2022\u2022";

/// Resolved values of a run's variables, and which of them are secrets.
struct ResolvedVars {
  std::map<std::string, std::string> values;
  std::set<std::string> secret_names;
};

/// Gives the value of a variable name, or nothing to leave its reference as written.
using VarLookup = std::function<std::optional<std::string>(std::string_view name)>;

/// A variable name: 1 to 65 bytes of ASCII letters, digits, "$", "-", "." and "_".
bool is_var_name(std::string_view name);

/// Replaces every well-formed reference ("{{", a name with optional white space around it,
/// "}}") by the lookup's value; an unknown name keeps its reference exactly as written, and a
/// malformed one keeps its braces (the scan resumes right behind them). Values put in are
/// never scanned again.
std::string substitute_vars(std::string_view text, const VarLookup& lookup);

std::optional<std::string> lookup_plain_var(const std::map<std::string, std::string>& values,
                                            std::string_view name);
/// The mask for a secret name, the value for another known name, nothing for an unknown one.
std::optional<std::string> lookup_masked_var(const ResolvedVars& vars, std::string_view name);
std::string render_vars(const std::map<std::string, std::string>& values, std::string_view text);
std::string render_vars_masked(const ResolvedVars& vars, std::string_view text);

/// Appends `name` unless the list holds it.
void collect_var_name(std::vector<std::string>& names, std::string_view name);
/// The names a text refers to, each once, in order of first use.
std::vector<std::string> referenced_names(std::string_view text);
void add_referenced_names(std::set<std::string>& names, std::string_view text);
/// True when the text refers to a name for which `matches` holds.
bool references_matching_var(std::string_view text,
                             const std::function<bool(std::string_view)>& matches);
/// True when the text is made of references and white space only (and holds at least one).
bool only_var_references(std::string_view text);

/// Calls `visit` for every string in the value: array elements in order, object member values
/// in key order (keys never).
void visit_json_strings(const json::Value& value,
                        const std::function<void(const std::string&)>& visit);

/// The names the expectations refer to: contains, the jsonPath equals and notEquals strings,
/// the header checks' texts.
std::set<std::string> referenced_expect_vars(const model::Expect& expect);
/// The names a request refers to in its url, query and header values, body and expectations.
std::set<std::string> referenced_request_vars(const model::SavedRequest& request);

/// The most run variables one call may pass, and the longest value (in characters).
inline constexpr std::size_t run_vars_limit = 50;
inline constexpr std::size_t run_var_chars_limit = 8192;

/// The run variables of a request tool's argument object (member "vars"): names of 1-64
/// letters, digits, ".", "_" and "-"; texts, numbers and booleans as text. Absent or null gives
/// none; the first fault is the message.
Result<std::map<std::string, std::string>> parse_run_vars(const json::Value& arguments);

}  // namespace velkor::requests
