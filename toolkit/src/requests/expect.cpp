/*
 * Checks the form of a request's expectations, judges a response against them and words the
 * outcome. The path syntax is read in parse_json_path alone, which serves both validate_expect and
 * resolve_json_path, so a path that passes validation also parses when a body is judged.
 * evaluate_expectations does not rely on that validation having run: a path that does not parse,
 * or a body that is not JSON, becomes failed rows instead of an abort. Nothing is kept between
 * calls, but the pointer resolve_json_path answers points into the root it was given and must not
 * outlive it.
 */
#include "requests/expect.hpp"

#include <fmt/format.h>

#include <bit>
#include <charconv>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "redact/redact.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::requests {
namespace {

std::string unsupported_path(std::string_view path) {
  return fmt::format(
      "jsonPath {} is not supported: use $, .key, ['key'] and [n] only (no wildcards, filters "
      "or ..)",
      util::quote_name(path));
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

// Scans left to right with `i` at the start of a step, so each pass consumes one whole step or
// refuses the path. "$" alone gives no segments and means the root; "$.items[0]['a.b']" gives
// "items", 0 and "a.b".
Result<std::vector<JsonPathSegment>> parse_json_path(std::string_view path) {
  if (path.empty() || path.front() != '$')
    return fail(fmt::format("jsonPath {} must start with $", util::quote_name(path)));
  std::vector<JsonPathSegment> segments;
  std::size_t i = 1;
  while (i < path.size()) {
    if (path[i] == '.') {
      const std::size_t start = i + 1;
      std::size_t end = path.find_first_of(".[", start);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view key = path.substr(start, end - start);
      // An empty key is what "$.", "$..a" and "$.[0]" leave here. A member name holding one of the
      // listed characters is still reachable in quotes, as in "$['a b']".
      if (key.empty() || key.find_first_of("*?()@, ") != std::string_view::npos)
        return fail(unsupported_path(path));
      segments.emplace_back(std::string(key));
      i = end;
      continue;
    }
    if (path[i] != '[') return fail(unsupported_path(path));
    // The first ']' ends the step even inside quotes: "['a]b']" leaves "'a", which the
    // closing-quote test below refuses.
    const std::size_t close = path.find(']', i + 1);
    if (close == std::string_view::npos) return fail(unsupported_path(path));
    const std::string_view inside = path.substr(i + 1, close - i - 1);
    if (inside.empty()) return fail(unsupported_path(path));
    const char quote = inside.front();
    if (quote == '\'' || quote == '"') {
      // The size test matters for a lone quote, which is its own front and back; without it the
      // length `size() - 2` below would wrap around.
      if (inside.size() < 2 || inside.back() != quote) return fail(unsupported_path(path));
      const std::string_view key = inside.substr(1, inside.size() - 2);
      // There are no escapes in this dialect, so a backslash is refused rather than taken
      // literally. "['']" passes and names the empty member.
      if (key.find(quote) != std::string_view::npos || key.find('\\') != std::string_view::npos)
        return fail(unsupported_path(path));
      segments.emplace_back(std::string(key));
    } else {
      for (char c : inside)
        if (!is_ascii_digit(c)) return fail(unsupported_path(path));
      std::size_t index = 0;
      const auto [end, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), index);
      // Only digits get this far, so what fails here is an index too large for std::size_t.
      // Leading zeros are accepted: "[007]" is index 7.
      if (ec != std::errc() || end != inside.data() + inside.size())
        return fail(unsupported_path(path));
      segments.emplace_back(index);
    }
    i = close + 1;
  }
  return segments;
}

Result<void> validate_status_item(const model::StatusItem& item) {
  if (const auto* code = std::get_if<std::uint16_t>(&item)) {
    if (*code >= 100 && *code <= 599) return {};
    return fail(fmt::format("expect.status {} is not an HTTP status", *code));
  }
  const std::string& text = std::get<std::string>(item);
  // The size is compared first, which keeps the three index reads in range.
  const bool is_class = text.size() == 3 && text[0] >= '1' && text[0] <= '5' &&
                        (text[1] == 'x' || text[1] == 'X') && (text[2] == 'x' || text[2] == 'X');
  if (is_class) return {};
  return fail(fmt::format("expect.status {} is not a status class: use 2xx, 3xx, 4xx or 5xx",
                          util::quote_name(text)));
}

Result<void> validate_expect(const model::Expect& expect) {
  if (expect.status) {
    if (const auto* one = std::get_if<model::StatusItem>(&*expect.status)) {
      if (auto ok = validate_status_item(*one); !ok) return ok;
    } else {
      const auto& list = std::get<std::vector<model::StatusItem>>(*expect.status);
      if (list.empty()) return fail("expect.status list is empty");
      for (const auto& item : list)
        if (auto ok = validate_status_item(item); !ok) return ok;
    }
  }
  for (const auto& check : expect.jsonPath) {
    if (auto parsed = parse_json_path(check.path); !parsed) return fail(parsed.error());
    // Tests whether a value was given, not what it is, so an `equals` of null or false counts as
    // an assertion.
    const bool has_value = check.equals || check.notEquals;
    // True only for an explicit false; an absent `exists` does not equal false. exists:true
    // together with a value is allowed.
    if (check.exists == false && has_value)
      return fail(
          fmt::format("jsonPath {}: exists:false cannot be combined with equals or notEquals",
                      util::quote_name(check.path)));
    if (!check.exists && !has_value)
      return fail(fmt::format("jsonPath {} asserts nothing: add exists, equals or notEquals",
                              util::quote_name(check.path)));
  }
  for (const auto& [name, check] : expect.headers) {
    if (!check.contains && !check.equals)
      return fail(fmt::format("expect.headers.{} asserts nothing: add contains or equals", name));
  }
  return {};
}

namespace {

bool is_status_class(std::string_view text) {
  return text.size() == 3 && text[0] >= '1' && text[0] <= '5' &&
         (text[1] == 'x' || text[1] == 'X') && (text[2] == 'x' || text[2] == 'X');
}

// Turns a single item into a list of one, so matching and labelling need only one loop.
std::vector<model::StatusItem> status_items(const model::StatusSpec& spec) {
  if (const auto* one = std::get_if<model::StatusItem>(&spec)) return {*one};
  return std::get<std::vector<model::StatusItem>>(spec);
}

std::string compact_json(const json::Value& value) {
  // Indent -1 keeps the text on one line. The replace handler puts U+FFFD in place of invalid
  // UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// The name a path's value sits under decides whether its string may be shown.
std::string last_path_name(std::string_view path) {
  // Works on the path's text without parsing it: "$.user['token']" is cut after the "[", and
  // stripping quotes and the bracket leaves "token".
  const std::size_t cut = path.find_last_of(".[");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  auto strip = [](char c) { return c == '"' || c == '\'' || c == ']'; };
  while (!name.empty() && strip(name.front())) name.remove_prefix(1);
  while (!name.empty() && strip(name.back())) name.remove_suffix(1);
  return std::string(name);
}

}  // namespace

std::string no_decimals(double value) {
  return fmt::format("{:.0f}", value);
}

bool status_item_matches(const model::StatusItem& item, std::uint16_t status) {
  if (const auto* code = std::get_if<std::uint16_t>(&item)) return *code == status;
  const std::string& text = std::get<std::string>(item);
  // The class test guards texts that were never validated: "" or "20x" matches nothing. For "4xx"
  // and 404, 404 / 100 and '4' - '0' are both 4.
  return is_status_class(text) && status / 100 == text[0] - '0';
}

bool status_spec_matches(const model::StatusSpec& spec, std::uint16_t status) {
  for (const auto& item : status_items(spec)) {
    if (status_item_matches(item, status)) return true;
  }
  return false;
}

std::string status_item_label(const model::StatusItem& item) {
  if (const auto* code = std::get_if<std::uint16_t>(&item)) return std::to_string(*code);
  return util::ascii_lower(std::get<std::string>(item));
}

// Three outcomes to tell apart: an error for a path that does not parse, a null pointer for a path
// that leads nowhere, and a real pointer for a value found, even when that value is JSON null.
Result<const json::Value*> resolve_json_path(const json::Value& root, std::string_view path) {
  auto segments = parse_json_path(path);
  if (!segments) return fail(std::move(segments.error()));
  const json::Value* at = &root;
  for (const auto& segment : *segments) {
    if (const auto* key = std::get_if<std::string>(&segment)) {
      // A key applied to anything but an object leads nowhere; it is not an error.
      if (!at->is_object()) return nullptr;
      auto it = at->find(*key);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else {
      const std::size_t index = std::get<std::size_t>(segment);
      // The kind must be tested before the size, since a scalar reports size 1 and would let index
      // 0 through. The bound must hold too, because the const operator[] below does not check it.
      if (!at->is_array() || index >= at->size()) return nullptr;
      at = &(*at)[index];
    }
  }
  return at;
}

bool json_values_equal(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    if (a.type() == b.type()) {
      // Same kind, same bits: equal (a NaN equals a NaN of the same bits).
      if (a.is_number_unsigned() && a.get<std::uint64_t>() == b.get<std::uint64_t>()) return true;
      // is_number_integer is true for unsigned numbers as well, hence the exclusion before reading
      // as signed.
      if (a.is_number_integer() && !a.is_number_unsigned() &&
          a.get<std::int64_t>() == b.get<std::int64_t>()) {
        return true;
      }
      if (a.is_number_float() && std::bit_cast<std::uint64_t>(a.get<double>()) ==
                                     std::bit_cast<std::uint64_t>(b.get<double>())) {
        return true;
      }
    }
    // Numbers of different kinds meet here: integer 1 and float 1.0 become the same double. So do
    // 0.0 and -0.0, which are equal although their bits differ.
    return a.get<double>() == b.get<double>();
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Recursing instead of using == on the whole array applies the number rule above at every
      // depth.
      if (!json_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object() && b.is_object()) {
    // Equal sizes plus every key of `a` found in `b` means the same key set. Without this test
    // {"a":1} would equal {"a":1,"b":2}.
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      auto other = b.find(key);
      if (other == b.end() || !json_values_equal(value, *other)) return false;
    }
    return true;
  }
  // Left for strings, booleans, nulls and values of different kinds; the string "1" never equals
  // the number 1.
  return a == b;
}

std::string json_preview(const json::Value& value) {
  const std::string text = compact_json(value);
  // The limit counts characters of the JSON text, including a string's own quotes, so a cut cannot
  // split a UTF-8 sequence.
  if (util::scalar_count(text) <= 60) return text;
  return std::string(util::first_scalars(text, 60)) + "…";
}

std::string describe_found_value(std::string_view path, const json::Value* found) {
  if (!found) return "missing";
  if (found->is_null()) return "got null";
  if (found->is_boolean()) return found->get<bool>() ? "got true" : "got false";
  if (found->is_number()) return fmt::format("got {}", compact_json(*found));
  // Arrays and objects are told by size alone, so strings nested in them do not reach the text.
  if (found->is_array()) return fmt::format("got an array of {}", found->size());
  if (found->is_object()) return fmt::format("got an object with {} keys", found->size());
  const std::string& text = found->get_ref<const std::string&>();
  const std::size_t chars = util::scalar_count(text);
  const int rule = redact::key_rule(last_path_name(path));
  // Any one of these reasons withholds the string and leaves only its length: 41 characters or
  // more, a suspicious look, or the name it sits under.
  if (chars > 40 || redact::looks_secret(text) || rule == 1 || rule == 2) {
    return fmt::format("got a string of {} characters", chars);
  }
  // At most 40 characters get here, yet JSON escapes can still lengthen the text past the
  // preview's limit of 60.
  return fmt::format("got {}", json_preview(*found));
}

// Names the rows of a check when there was no value to judge. The order and number match the rows
// evaluate_expectations makes otherwise, so a body that is not JSON does not change how many rows
// a run has.
std::vector<std::string> json_path_assertion_names(const model::JsonPathCheck& check) {
  std::vector<std::string> names;
  if (check.exists) names.emplace_back("exists");
  if (check.equals) names.emplace_back("equals");
  if (check.notEquals) names.emplace_back("not equals");
  return names;
}

namespace {

// The labels of a status check's items, in their order, between `separator`.
std::string status_labels(const model::StatusSpec& spec, std::string_view separator) {
  std::string labels;
  for (const auto& item : status_items(spec)) {
    if (!labels.empty()) labels += separator;
    labels += status_item_label(item);
  }
  return labels;
}

}  // namespace

// Goes through all the checks without stopping at a failure. A check gives one row per assertion,
// so a path with both `exists` and `equals` adds two.
std::vector<model::ExpectResult> evaluate_expectations(const model::Expect& expect,
                                                       const ResponseView& response) {
  std::vector<model::ExpectResult> rows;
  if (expect.status) {
    rows.push_back({"status " + status_labels(*expect.status, " or "),
                    status_spec_matches(*expect.status, response.status),
                    fmt::format("got {}", response.status)});
  }
  if (expect.maxMs) {
    // Compares the unrounded time, and the limit itself passes. With a limit of 500, 500.3 ms
    // fails although its detail reads "got 500 ms".
    rows.push_back({fmt::format("time <= {} ms", *expect.maxMs),
                    static_cast<double>(*expect.maxMs) >= response.elapsed_ms,
                    fmt::format("got {} ms", no_decimals(response.elapsed_ms))});
  }
  if (expect.contains) {
    // Byte for byte and case-sensitive; an empty text is found in every body, even an empty one.
    const bool found = response.body.find(*expect.contains) != std::string_view::npos;
    rows.push_back({"body contains text", found, found ? "found" : "not found in the body"});
  }
  if (!expect.jsonPath.empty()) {
    // The program's reader: a body is JSON here exactly when it is JSON everywhere else (one
    // nested past its limit is not).
    const auto parsed = json::parse(response.body);
    // A failed parse is carried as a discarded value, so the body is parsed once and each check
    // below tests for it.
    const json::Value body = parsed ? *parsed : json::Value(json::Value::value_t::discarded);
    for (const auto& check : expect.jsonPath) {
      // exists:false fails here too: a body that could not be read does not prove that a member is
      // absent.
      if (body.is_discarded()) {
        for (const auto& name : json_path_assertion_names(check)) {
          rows.push_back({check.path + " " + name, false, "the body is not JSON"});
        }
        continue;
      }
      auto found = resolve_json_path(body, check.path);
      if (!found) {
        for (const auto& name : json_path_assertion_names(check)) {
          rows.push_back({check.path + " " + name, false, found.error().text()});
        }
        continue;
      }
      const json::Value* value = *found;
      // The outer test asks whether the assertion was made, the inner one which way. A member
      // holding null counts as present.
      if (check.exists) {
        const char* detail = value ? "present" : "missing";
        if (*check.exists) {
          rows.push_back({check.path + " exists", value != nullptr, detail});
        } else {
          rows.push_back({check.path + " does not exist", value == nullptr, detail});
        }
      }
      if (check.equals) {
        rows.push_back({check.path + " equals " + json_preview(*check.equals),
                        value && json_values_equal(*value, *check.equals),
                        describe_found_value(check.path, value)});
      }
      // A missing value passes this assertion, while it fails `equals`. Adding exists:true to the
      // same check requires the member to be there as well.
      if (check.notEquals) {
        rows.push_back({check.path + " not equals " + json_preview(*check.notEquals),
                        !value || !json_values_equal(*value, *check.notEquals),
                        describe_found_value(check.path, value)});
      }
    }
  }
  for (const auto& [name, check] : expect.headers) {
    const std::string* value = nullptr;
    for (const auto& [header, text] : response.headers) {
      // Names are compared without regard to ASCII case, and the first match in received order is
      // the one judged; later headers of the same name are not looked at.
      if (util::ascii_lower(header) == util::ascii_lower(name)) {
        value = &text;
        break;
      }
    }
    // The detail tells presence only, which keeps the received header value out of the row.
    const char* detail = value ? "header present" : "header missing";
    if (check.contains) {
      // `contains` ignores ASCII case on both sides, while `equals` below needs the exact text:
      // "JSON" is contained in "application/json" but does not equal "json".
      const bool pass = value && util::ascii_lower(*value).find(
                                     util::ascii_lower(*check.contains)) != std::string::npos;
      rows.push_back({fmt::format("header {} contains {}", name, util::quote_name(*check.contains)),
                      pass, detail});
    }
    if (check.equals) {
      rows.push_back({fmt::format("header {} equals {}", name, util::quote_name(*check.equals)),
                      value && *value == *check.equals, detail});
    }
  }
  return rows;
}

std::string expect_summary(const model::Expect& expect) {
  std::vector<std::string> parts;
  if (expect.status) {
    parts.push_back(status_labels(*expect.status, "|"));
  }
  if (expect.maxMs) parts.push_back(fmt::format("<{}ms", *expect.maxMs));
  if (expect.contains) parts.emplace_back("contains");
  // Counts the checks, not their assertions, so this number can be lower than the rows
  // evaluate_expectations gives. Paths, header names and expected values are left out of the
  // summary.
  if (!expect.jsonPath.empty()) parts.push_back(fmt::format("jsonPath×{}", expect.jsonPath.size()));
  if (!expect.headers.empty()) parts.push_back(fmt::format("headers×{}", expect.headers.size()));
  std::string summary;
  for (const auto& part : parts) {
    if (!summary.empty()) summary += ',';
    summary += part;
  }
  return summary;
}

std::string request_summary_line(std::string_view id, const model::SavedRequest& request) {
  std::string line = fmt::format("{} {} {}", id, request.method, request.url);
  if (auto summary = expect_summary(request.expect); !summary.empty()) {
    line += " expect=";
    line += summary;
  }
  return line;
}

}  // namespace velkor::requests
