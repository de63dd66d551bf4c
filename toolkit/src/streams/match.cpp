/*
 * Parses a match argument once and then tests messages against it. parse_stream_match checks the
 * keys, compiles the regex and splits the path up front, so message_matches only has to answer yes
 * or no. The conditions present must all hold; for a path, data_document finds JSON in the data,
 * walk follows the steps, and json_values_equal compares the result. Failures travel as Result
 * texts, and the path helpers return empty ones because parse_json_path words the message.
 */
#include "streams/match.hpp"

#include <re2/re2.h>

#include <charconv>

#include "cdp/stream_fields.hpp"
#include "json/value.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::streams {

namespace {

constexpr std::size_t kMaxTextChars = 2000;
constexpr std::size_t kMaxPatternChars = 500;
constexpr std::size_t kShownKeyChars = 20;
constexpr std::size_t kShownPathChars = 60;
constexpr std::size_t kDescribedChars = 60;
constexpr std::size_t kRegexErrorChars = 200;

constexpr const char* kMatchRequired = "match is required: {text}, {regex} or {jsonPath, equals?}";

// The first `n` characters of a text, quoted for a message.
std::string quoted_head(std::string_view text, std::size_t n) {
  return util::quote_name(util::first_scalars(text, n));
}

// Spaces around the number and one plus sign are accepted, so "[ +2 ]" is 2. The plus is removed
// by hand because from_chars does not take it. A minus sign, a fraction or a number beyond 64 bits
// fails.
Result<std::uint64_t> index_step(std::string_view content) {
  content = util::trim_white_space(content);
  if (!content.empty() && content.front() == '+') content.remove_prefix(1);
  if (content.empty()) return fail("");
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(content.data(), content.data() + content.size(), value);
  // Checking the end as well refuses "2x", which from_chars would read as 2.
  if (error != std::errc() || end != content.data() + content.size()) return fail("");
  return value;
}

// Reads one step per turn: "$.a['b-c'][0]" loses its '$' and gives "a", "b-c" and 0. A lone "$" or
// an empty text gives no steps, which stands for the whole document.
Result<std::vector<PathStep>> path_steps(std::string_view text) {
  text = util::trim_white_space(text);
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  std::vector<PathStep> steps;
  const auto key_end = [&](std::size_t from) {
    const std::size_t end = text.find_first_of(".[", from);
    return end == std::string_view::npos ? text.size() : end;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '.') {
      const std::size_t end = key_end(pos + 1);
      // An empty dotted key is refused, as in "$..a" or a trailing dot.
      if (end == pos + 1) return fail("");
      steps.emplace_back(std::string(text.substr(pos + 1, end - pos - 1)));
      pos = end;
    } else if (c == '[') {
      const std::size_t close = text.find(']', pos + 1);
      if (close == std::string_view::npos) return fail("");
      const std::string_view content = text.substr(pos + 1, close - pos - 1);
      // The size test keeps a single quote character from serving as both quotes. A quoted number
      // stays a key: ['0'] names a member, [0] an element.
      if (content.size() >= 2 && content.front() == content.back() &&
          (content.front() == '\'' || content.front() == '"')) {
        steps.emplace_back(std::string(content.substr(1, content.size() - 2)));
      } else {
        auto index = index_step(content);
        if (!index) return fail("");
        steps.emplace_back(*index);
      }
      pos = close + 1;
    } else if (steps.empty() && pos == 0) {
      // A key without a leading dot is accepted only at the very start, as in "a.b"; after a
      // bracket, as in "[0]b", it is an error.
      const std::size_t end = key_end(0);
      steps.emplace_back(std::string(text.substr(0, end)));
      pos = end;
    } else {
      return fail("");
    }
  }
  return steps;
}

Result<std::shared_ptr<const re2::RE2>> compile_pattern(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_max_mem(kRegexMemoryLimit);
  options.set_log_errors(false);
  // Shared ownership lets copies of a StreamMatch use one compiled pattern.
  auto compiled = std::make_shared<const re2::RE2>(pattern, options);
  if (compiled->ok()) return compiled;
  if (compiled->error_code() == re2::RE2::ErrorPatternTooLarge)
    return fail(regex_error_text("Compiled regex exceeds size limit of " +
                                 std::to_string(kRegexMemoryLimit) + " bytes."));
  return fail(regex_error_text(compiled->error()));
}

// The JSON document a message's data holds: the whole data when it is an object or array,
// else the first "data:" line whose rest is JSON (the form of an event stream's lines).
std::optional<json::Value> data_document(std::string_view data) {
  const std::string_view trimmed = util::trim_white_space(data);
  // Data that is a bare number or string is not taken as a document here, though after "data:" any
  // JSON value is. If the parse fails, the lines are still tried.
  if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) {
    if (auto doc = velkor::json::parse(trimmed)) return std::move(*doc);
  }
  std::size_t start = 0;
  // Lines are parsed one by one and not joined. Given "data: [DONE]" and then "data: {"a":1}", the
  // first is not JSON, so the second is the document.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('\n', start);
    if (end == std::string_view::npos) end = trimmed.size();
    std::string_view line = trimmed.substr(start, end - start);
    if (end < trimmed.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("data:")) {
      if (auto doc = velkor::json::parse(util::trim_white_space(line.substr(5))))
        return std::move(*doc);
    }
    if (end == trimmed.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// The result points into doc, which must outlive it. A null pointer means a missing step or one of
// the wrong type, such as a key on an array; a JSON null that was found is a valid pointer.
const json::Value* walk(const json::Value& doc, const std::vector<PathStep>& steps) {
  const json::Value* at = &doc;
  for (const PathStep& step : steps) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (!at->is_object()) return nullptr;
      const auto it = at->find(*key);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else {
      const std::uint64_t index = std::get<std::uint64_t>(step);
      if (!at->is_array() || index >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(index)];
    }
  }
  return at;
}

enum class NumberKind { non_negative, negative, fractional };

NumberKind number_kind(const json::Value& n) {
  if (n.is_number_float()) return NumberKind::fractional;
  if (n.is_number_unsigned()) return NumberKind::non_negative;
  // A signed value can still be non-negative when it was built in code, and it must then equal the
  // same unsigned number.
  return n.get<std::int64_t>() < 0 ? NumberKind::negative : NumberKind::non_negative;
}

// Reading both sides in their shared kind keeps large integers exact: 9007199254740992 and
// 9007199254740993 differ here but would be equal as doubles.
bool scalars_equal(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    const NumberKind kind = number_kind(a);
    if (kind != number_kind(b)) return false;
    switch (kind) {
      case NumberKind::fractional:
        return a.get<double>() == b.get<double>();
      case NumberKind::negative:
        return a.get<std::int64_t>() == b.get<std::int64_t>();
      case NumberKind::non_negative:
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
  }
  return a == b;
}

}  // namespace

bool json_values_equal(const json::Value& a, const json::Value& b) {
  // An explicit stack: data and arguments may nest deeper than a thread's stack allows.
  std::vector<std::pair<const json::Value*, const json::Value*>> pending = {{&a, &b}};
  while (!pending.empty()) {
    // Copies the pair of pointers, since pop_back destroys the element.
    const auto [x, y] = pending.back();
    pending.pop_back();
    // Numbers are exempt from the type test because signed and unsigned integers have different
    // types yet may be equal; scalars_equal settles them.
    if (x->is_number() != y->is_number()) return false;
    if (!x->is_number() && x->type() != y->type()) return false;
    if (x->is_array()) {
      if (x->size() != y->size()) return false;
      for (std::size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
    } else if (x->is_object()) {
      if (x->size() != y->size()) return false;
      // With equal sizes, finding every key of x in y proves that the key sets are the same,
      // whatever their order.
      for (auto it = x->begin(); it != x->end(); ++it) {
        const auto other = y->find(it.key());
        if (other == y->end()) return false;
        pending.emplace_back(&*it, &*other);
      }
    } else if (!scalars_equal(*x, *y)) {
      return false;
    }
  }
  return true;
}

std::string regex_error_text(std::string_view engine_error) {
  return "match.regex is not a valid regular expression: " +
         util::clip_text(engine_error, kRegexErrorChars, false);
}

Result<std::vector<PathStep>> parse_json_path(std::string_view path) {
  auto steps = path_steps(path);
  if (!steps)
    return fail("jsonPath " + quoted_head(path, kShownPathChars) +
                " is not a path such as $.a.b[0] or $['a-b']");
  // Counted after parsing, so a long path that is also malformed gets the malformed message.
  if (steps->size() > kMaxJsonPathSteps) return fail("jsonPath is too deep");
  return steps;
}

Result<StreamMatch> parse_stream_match(const json::Value* match) {
  if (!match || !match->is_object()) return fail(kMatchRequired);
  // Unknown keys are refused first, so a misspelt "jsonpath" is reported instead of silently
  // loosening the match.
  for (auto it = match->begin(); it != match->end(); ++it) {
    const std::string& key = it.key();
    if (key != "text" && key != "regex" && key != "jsonPath" && key != "equals")
      return fail("unknown match key " + quoted_head(key, kShownKeyChars) +
                  ": use text, regex, jsonPath, equals");
  }
  StreamMatch parsed;
  // A null value counts as absent, so {text: null} alone ends at the "at least one of" refusal.
  if (const json::Value* text = cdp::member(*match, "text"); text && !text->is_null()) {
    const std::string* t = text->get_ptr<const std::string*>();
    // get_ptr gives null for a value that is not a string, so one test covers type and length. The
    // length counts characters, not bytes.
    if (!t || t->empty() || util::scalar_count(*t) > kMaxTextChars)
      return fail("match.text must be a string of 1 to 2000 characters");
    parsed.text = *t;
  }
  if (const json::Value* regex = cdp::member(*match, "regex"); regex && !regex->is_null()) {
    const std::string* pattern = regex->get_ptr<const std::string*>();
    if (!pattern || pattern->empty() || util::scalar_count(*pattern) > kMaxPatternChars)
      return fail("match.regex must be a string of 1 to 500 characters");
    auto compiled = compile_pattern(*pattern);
    if (!compiled) return fail(compiled.error());
    parsed.regex = std::move(*compiled);
  }
  if (const json::Value* path = cdp::member(*match, "jsonPath"); path && !path->is_null()) {
    const std::string* text = path->get_ptr<const std::string*>();
    if (!text) return fail("match.jsonPath must be a string");
    auto steps = parse_json_path(*text);
    if (!steps) return fail(steps.error());
    parsed.json_path = std::move(*steps);
  }
  // A null here is dropped too: with jsonPath "$.a" it asks only that the member exists.
  if (const json::Value* equals = cdp::member(*match, "equals"); equals && !equals->is_null())
    parsed.equals = *equals;
  // A path of no steps still counts as present, so "$" with equals compares the whole document.
  if (parsed.equals && !parsed.json_path) return fail("match.equals needs match.jsonPath");
  if (!parsed.text && !parsed.regex && !parsed.json_path)
    return fail("match needs at least one of text, regex, jsonPath");
  return parsed;
}

bool message_matches(const StreamMatch& match, const json::Value& message) {
  const std::string* data = cdp::string_member(message, "data");
  if (!data) return false;
  if (match.text && data->find(*match.text) == std::string::npos) return false;
  // The pattern may match anywhere in the data; it needs ^ and $ to cover all of it.
  if (match.regex && !re2::RE2::PartialMatch(*data, *match.regex)) return false;
  if (match.json_path) {
    const auto doc = data_document(*data);
    if (!doc) return false;
    // found points into doc, so doc has to live until the comparison is done.
    const json::Value* found = walk(*doc, *match.json_path);
    if (!found) return false;
    if (match.equals && !json_values_equal(*found, *match.equals)) return false;
  }
  return true;
}

std::string describe_stream_match(const StreamMatch& match) {
  std::string out;
  const auto part = [&](std::string text) {
    if (!out.empty()) out += " and ";
    out += text;
  };
  if (match.text)
    part("text " + util::quote_name(util::clip_text(*match.text, kDescribedChars, false)));
  if (match.regex)
    part("regex " +
         util::quote_name(util::clip_text(match.regex->pattern(), kDescribedChars, false)));
  // The path is named without its steps, and equals is not mentioned.
  if (match.json_path) part("jsonPath");
  return out;
}

}  // namespace velkor::streams
