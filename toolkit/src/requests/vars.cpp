/*
 * Finds {{name}} references in text, and either replaces them or collects their names. Both uses
 * share one scanner, so the names reported for a request are the ones a later substitution would
 * look up. The render functions differ only in their lookup: one writes plain values, the other
 * puts a mask over secret names. The last part reads the variables given with a call, under a
 * slightly stricter rule for names.
 */
#include "requests/vars.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '-' || c == '.' || c == '_';
}

// One forward pass over the text. For every well-formed reference `on_ref(name, inner)` says
// what to write (nothing: the reference as written); `out` is null when only names are wanted.
template <class OnRef>
void scan(std::string_view text, std::string* out, OnRef&& on_ref) {
  if (out) out->reserve(out->size() + text.size());
  std::string_view rest = text;
  while (true) {
    // Each turn drops at least the two opening braces from rest, so the loop ends for any input.
    const std::size_t open = rest.find("{{");
    if (open == std::string_view::npos) {
      if (out) out->append(rest);
      return;
    }
    if (out) out->append(rest.substr(0, open));
    const std::string_view after = rest.substr(open + 2);
    const std::size_t close = after.find("}}");
    // Without closing braces the opening pair is plain text and is copied out; "a {{b" comes back
    // unchanged.
    if (close == std::string_view::npos) {
      if (out) out->append("{{");
      rest = after;
      continue;
    }
    const std::string_view inner = after.substr(0, close);
    const std::string_view name = util::trim_white_space(inner);
    // Only the opening braces are skipped, not the text up to the close, so a reference further in
    // is still found: in "{{ x {{id}}" the first pair is copied and {{id}} is then replaced.
    // "{{{id}}}" stays as written, since "{id" is no name and no further "{{" follows.
    if (!is_var_name(name)) {
      if (out) out->append("{{");
      rest = after;
      continue;
    }
    std::optional<std::string> value = on_ref(name);
    if (out) {
      if (value) {
        out->append(*value);
      } else {
        // Uses inner and not the trimmed name, so an unknown "{{ id }}" keeps its blanks.
        out->append("{{").append(inner).append("}}");
      }
    }
    // Goes on behind the reference and never scans the value just written. A value that itself
    // holds "{{b}}" stays as text, so values cannot refer to each other in a circle.
    rest = after.substr(close + 2);
  }
}

}  // namespace

bool is_var_name(std::string_view name) {
  // With 65 bytes allowed, a 64-character name still fits with a "$" in front of it.
  if (name.empty() || name.size() > 65) return false;
  for (char c : name)
    if (!is_name_char(c)) return false;
  return true;
}

std::string substitute_vars(std::string_view text, const VarLookup& lookup) {
  std::string out;
  scan(text, &out, lookup);
  return out;
}

// No value and an empty value differ: a missing name leaves its reference in the text, while a
// name set to "" makes it vanish.
std::optional<std::string> lookup_plain_var(const std::map<std::string, std::string>& values,
                                            std::string_view name) {
  const auto it = values.find(std::string(name));
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> lookup_masked_var(const ResolvedVars& vars, std::string_view name) {
  // The secret test comes before the value lookup, or the secret's value would be written out. A
  // secret name without a value is masked as well.
  if (vars.secret_names.contains(std::string(name))) return std::string(secret_mask);
  return lookup_plain_var(vars.values, name);
}

std::string render_vars(const std::map<std::string, std::string>& values, std::string_view text) {
  return substitute_vars(text,
                         [&](std::string_view name) { return lookup_plain_var(values, name); });
}

std::string render_vars_masked(const ResolvedVars& vars, std::string_view text) {
  return substitute_vars(text,
                         [&](std::string_view name) { return lookup_masked_var(vars, name); });
}

// Keeps the order of first appearance and drops repeats: "{{b}} {{a}} {{b}}" gives b, a.
void collect_var_name(std::vector<std::string>& names, std::string_view name) {
  for (const auto& n : names)
    if (n == name) return;
  names.emplace_back(name);
}

std::vector<std::string> referenced_names(std::string_view text) {
  std::vector<std::string> names;
  scan(text, nullptr, [&](std::string_view name) -> std::optional<std::string> {
    collect_var_name(names, name);
    return std::nullopt;
  });
  return names;
}

void add_referenced_names(std::set<std::string>& names, std::string_view text) {
  for (auto& name : referenced_names(text)) names.insert(std::move(name));
}

bool references_matching_var(std::string_view text,
                             const std::function<bool(std::string_view)>& matches) {
  for (const auto& name : referenced_names(text))
    if (matches(name)) return true;
  return false;
}

bool only_var_references(std::string_view text) {
  // Text without a reference is turned away first, or an empty text would pass the test below.
  if (referenced_names(text).empty()) return false;
  std::string rest;
  // Returns an empty string and not nullopt, which would write the reference back. "{{a}} {{b}}"
  // leaves one blank and is true; "Bearer {{t}}" leaves a word and is false.
  scan(text, &rest, [](std::string_view) { return std::optional<std::string>(std::string()); });
  return util::trim_white_space(rest).empty();
}

void visit_json_strings(const json::Value& value,
                        const std::function<void(const std::string&)>& visit) {
  if (value.is_string()) {
    visit(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    // Iterating an object yields its values, so references in member names are not visited;
    // numbers, booleans and null are passed over too.
    for (const auto& item : value) visit_json_strings(item, visit);
  }
}

std::set<std::string> referenced_expect_vars(const model::Expect& expect) {
  std::set<std::string> names;
  const auto add = [&](const std::string& text) { add_referenced_names(names, text); };
  if (expect.contains) add(*expect.contains);
  for (const auto& check : expect.jsonPath) {
    if (check.equals) visit_json_strings(*check.equals, add);
    if (check.notEquals) visit_json_strings(*check.notEquals, add);
  }
  for (const auto& [_, check] : expect.headers) {
    if (check.contains) add(*check.contains);
    if (check.equals) add(*check.equals);
  }
  return names;
}

// Only values are scanned: names of query members, headers and form fields are skipped. The names
// used by the expectations are merged in at the end.
std::set<std::string> referenced_request_vars(const model::SavedRequest& request) {
  std::set<std::string> names;
  const auto add = [&](const std::string& text) { add_referenced_names(names, text); };
  add(request.url);
  for (const auto& [_, value] : request.query) add(value);
  for (const auto& [_, value] : request.headers) add(value);
  if (const auto* text = std::get_if<model::TextBody>(&request.body)) {
    add(text->text);
  } else if (const auto* doc = std::get_if<model::JsonBody>(&request.body)) {
    visit_json_strings(doc->json, add);
  } else if (const auto* form = std::get_if<model::FormBody>(&request.body)) {
    for (const auto& [_, value] : form->form) add(value);
  }
  names.merge(referenced_expect_vars(request.expect));
  return names;
}

namespace {

// Unlike is_var_name this refuses "$", so a call cannot set a variable such as $id, although a
// text may refer to one.
bool is_run_var_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<std::map<std::string, std::string>> parse_run_vars(const json::Value& arguments) {
  std::map<std::string, std::string> vars;
  // Absent or null vars mean no variables, not an error. Any other value that is not an object
  // fails, and the first bad member ends the parse without a partial map.
  if (!arguments.is_object()) return vars;
  const auto member = arguments.find("vars");
  if (member == arguments.end() || member->is_null()) return vars;
  if (!member->is_object()) return fail("vars must be an object of name: value");
  if (member->size() > run_vars_limit) return fail(fmt::format("at most {} vars", run_vars_limit));
  for (const auto& [name, value] : member->items()) {
    if (!is_run_var_name(name)) {
      return fail(fmt::format("{} is not a variable name (1-64 of letters, digits, . _ -)",
                              util::json_quote_string(name)));
    }
    std::string text;
    if (value.is_string()) {
      text = value.get<std::string>();
    } else if (value.is_boolean() || value.is_number()) {
      // Takes the JSON spelling: true becomes "true", and 1.50 becomes "1.5", since the number was
      // parsed before. A value whose exact digits matter must be given as text.
      text = value.dump();
    } else {
      return fail(fmt::format("var {} must be text, a number or true/false", name));
    }
    if (util::scalar_count(text) > run_var_chars_limit) {
      return fail(fmt::format("var {} is longer than {} characters", name, run_var_chars_limit));
    }
    vars.emplace(name, std::move(text));
  }
  return vars;
}

}  // namespace velkor::requests
