/*
 * Sorts a failed test step into a kind, picks a hint for that kind, and cuts out the part of the
 * page's text tree to show with it. classify_failure works from the error message and two flags,
 * and failure_hint and failure_kind_name take the kind it returns. dom_excerpt works apart from
 * them: it looks for the quoted text of the search and prints the lines around the first match, or
 * else the top of the tree. No function keeps state between calls.
 */
#include "failure_kind.hpp"

#include <algorithm>

#include "util/unicode.hpp"

namespace velkor::runner {
namespace {

// With excerpt_after, this makes 6 + 1 + 10 = 17 lines for a match far from both ends of the tree.
constexpr std::size_t excerpt_before = 6;
constexpr std::size_t excerpt_after = 10;
constexpr std::size_t excerpt_top_lines = 25;
// Counted in Unicode scalars, not bytes, over the finished excerpt with its two-character line
// prefixes.
constexpr std::size_t excerpt_max_chars = 2500;

constexpr const char* hint_timeout =
    "the step waited for something that never happened; raise --timeout-ms only if the app is "
    "just slow";
constexpr const char* hint_keychain =
    "velkor-test cannot read the OS keychain: a credential stored with {\"keychain\": "
    "\xE2\x80\xA6} "
    "only works in the Velkor app. For CI, reference it as {\"env\": \"VELKOR_TEST_<NAME>\"} (set "
    "the variable as a CI secret) or {\"local\": \"<key>\"} (.velkor/secrets.local.json, "
    "gitignored) in .velkor/config.json";
constexpr const char* hint_config =
    "check .velkor/config.json and the VELKOR_TEST_* variables / .velkor/secrets.local.json "
    "(velkor-test doctor)";
constexpr const char* hint_engine =
    "the browser stopped answering; run velkor-test doctor, or try the other engine";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](auto p) { return contains(text, p); });
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void trim_end(std::string& text) {
  while (!text.empty()) {
    // Steps back over at most three continuation bytes, since a UTF-8 sequence has at most four.
    // For a text ending in E3 80 80, start moves back two bytes to E3.
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && is_continuation(text[start])) --start;
    std::size_t end = start;
    // The scalar must end exactly where the text ends; a malformed tail fails this and is left as
    // it is.
    if (!util::is_white_space(util::next_scalar(text, end)) || end != text.size()) return;
    text.resize(start);
  }
}

// The views point into text, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b": a
// newline at the very end adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

}  // namespace

std::string_view failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::assertion:
      return "assertion";
    case FailureKind::action:
      return "action";
    case FailureKind::script:
      return "script";
    case FailureKind::timeout:
      return "timeout";
    case FailureKind::config:
      return "config";
    case FailureKind::engine:
      return "engine";
    case FailureKind::stopped:
      return "stopped";
  }
  // Reached when kind holds a value outside the enumerators.
  return "script";
}

// The order of the checks decides when a message fits several kinds: "timed out reading the
// keychain" is a timeout, not a config failure.
FailureKind classify_failure(std::string_view message, bool step_has_failing_action,
                             bool stopped_by_user) {
  // Only ASCII letters are lowered in this copy, so the phrases searched for below must be written
  // in lower case.
  std::string m(message);
  for (char& c : m)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (stopped_by_user || contains(m, "stopped by the user")) return FailureKind::stopped;
  if (contains_any(m, {"time ran out", "timed out", "did not stop after", "time limit"}))
    return FailureKind::timeout;
  if (contains(m, "keychain") ||
      (contains(m, "credential") && contains_any(m, {"not set", "not declare", "has no key"})) ||
      contains(m, "environment variable"))
    return FailureKind::config;
  if (contains_any(m, {"devtools connection", "the tab is gone"}) ||
      (contains(m, "did not answer") && contains(m, "browser")))
    return FailureKind::engine;
  // No phrase matched, so the step itself decides.
  return step_has_failing_action ? FailureKind::action : FailureKind::script;
}

std::optional<std::string> failure_hint(FailureKind kind, std::string_view message) {
  switch (kind) {
    case FailureKind::timeout:
      return hint_timeout;
    case FailureKind::config:
      return contains(message, "keychain") ? hint_keychain : hint_config;
    case FailureKind::engine:
      return hint_engine;
    default:
      return std::nullopt;
  }
}

// The quotes stay in the result: button "Save" gives "Save" with both marks, so a later search
// does not stop at a line with "Save as". An empty pair of quotes counts as no text.
std::optional<std::string> first_quoted_text(std::string_view text) {
  const std::size_t open = text.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::nullopt;
  return std::string(text.substr(open, close - open + 1));
}

std::string dom_excerpt(std::string_view dom_text, const std::optional<std::string>& search) {
  const auto lines = split_lines(dom_text);
  std::string out;
  std::optional<std::size_t> match;
  if (search) {
    if (const auto quoted = first_quoted_text(*search)) {
      const auto it = std::find_if(lines.begin(), lines.end(),
                                   [&](std::string_view l) { return contains(l, *quoted); });
      if (it != lines.end()) match = static_cast<std::size_t>(it - lines.begin());
    }
  }
  if (match) {
    const std::size_t from = *match >= excerpt_before ? *match - excerpt_before : 0;
    const std::size_t to = std::min(lines.size(), *match + excerpt_after + 1);
    for (std::size_t i = from; i < to; ++i) {
      out += i == *match ? "> " : "  ";
      out += lines[i];
      out += '\n';
    }
  } else {
    if (search) out += "(the target is not in the page's tree; its top:)\n";
    for (std::size_t i = 0; i < std::min(lines.size(), excerpt_top_lines); ++i) {
      out += "  ";
      out += lines[i];
      out += '\n';
    }
  }
  // The byte length of the kept scalars, so the resize below cannot cut a character in half.
  const std::size_t keep = util::first_scalars(out, excerpt_max_chars).size();
  if (keep < out.size()) {
    out.resize(keep);
    out += "\n\xE2\x80\xA6";
  }
  // A cut excerpt ends in the ellipsis, which is not white space, so this changes uncut ones.
  trim_end(out);
  return out;
}

}  // namespace velkor::runner
