/*
 * Turns free text such as titles, wiki paths and attachment names into names that can be used for
 * files and pages, and builds merged name lists and comparison keys. A document title passes
 * through clean_document_title, then title_file_stem, and the resulting stem is tested by
 * is_instruction_file_name. check_guide_document_title runs that chain but returns only success or
 * an error, so code that needs the checked stem has to repeat the same two steps. parse_wiki_path
 * uses title_file_stem for its segments, without the cleaning step. No state is kept between
 * calls, so results depend on the arguments alone.
 */
#include "guide_export/names.hpp"

#include <fmt/format.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"

namespace velkor::guide_export {
namespace {

// Both limits apply to the encoded stem, and either can be the one that bites: 80 three-byte
// characters already fill 240 bytes, while plain ASCII stops at 235 characters.
constexpr std::size_t kMaxStemChars = 235;
constexpr std::size_t kMaxStemBytes = 240;
constexpr std::size_t kMaxWikiLevels = 12;

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// One character of a title on its way to a stem; `dash` marks the dashes the first step put in
// for characters a file name cannot hold (they are written as they are, not encoded).
struct StemChar {
  char32_t c;
  bool dash;
};

// A typed hyphen is escaped because a bare "-" stands for a space or a replaced character: "a b"
// becomes "a-b" but "a-b" becomes "a%2Db", so the two titles get different stems. "a/b" and "a b"
// do share one.
std::string encode_char(const StemChar& ch) {
  if (ch.dash || ch.c == ' ') return "-";
  switch (ch.c) {
    case '"':
      return "%22";
    case '%':
      return "%25";
    case '*':
      return "%2A";
    case '-':
      return "%2D";
    case ':':
      return "%3A";
    case '<':
      return "%3C";
    case '>':
      return "%3E";
    case '?':
      return "%3F";
    case '|':
      return "%7C";
    default: {
      std::string out;
      util::append_scalar(out, ch.c);
      return out;
    }
  }
}

// Only the part before the first dot counts, in any ASCII case, since Windows reserves "CON.txt"
// as well as "con". "com1" to "com9" match; "com0" and "com10" do not.
bool is_reserved_device_name(std::string_view encoded) {
  const std::string head = util::ascii_lower(encoded.substr(0, encoded.find('.')));
  static constexpr std::string_view kNames[] = {"con", "prn", "aux", "nul"};
  for (auto name : kNames)
    if (head == name) return true;
  if (head.size() == 4 && (head.starts_with("com") || head.starts_with("lpt"))) {
    return head[3] >= '1' && head[3] <= '9';
  }
  return false;
}

bool trims_from_stem(char32_t c) {
  return c == '.' || util::is_white_space(c);
}

}  // namespace

// Control characters become spaces before the trim, so those at the ends vanish too. The second
// trim is needed because the cut at 200 characters can land just after a space.
std::string clean_document_title(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = util::next_scalar(text, pos);
    util::append_scalar(spaced, is_control(c) ? U' ' : c);
  }
  const std::string_view trimmed = util::trim_white_space(spaced);
  return std::string(util::trim_white_space(util::first_scalars(trimmed, 200)));
}

// Returns nothing when only dots and white space remain, so ".." can never become a stem. Dashes
// put in for replaced characters survive the trim: "/" yields "-".
std::optional<std::string> title_file_stem(std::string_view title) {
  std::vector<StemChar> chars;
  for (std::size_t pos = 0; pos < title.size();) {
    const char32_t c = util::next_scalar(title, pos);
    const bool dash = is_control(c) || c == '#' || c == '/' || c == '\\';
    chars.push_back({dash ? U'-' : c, dash});
  }
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && !chars[begin].dash && trims_from_stem(chars[begin].c)) ++begin;
  while (end > begin && !chars[end - 1].dash && trims_from_stem(chars[end - 1].c)) --end;
  if (begin == end) return std::nullopt;

  std::vector<std::string> encoded;
  encoded.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) encoded.push_back(encode_char(chars[i]));
  // Character and byte counts of every prefix, so that each shorter try costs no re-encoding.
  std::vector<std::size_t> char_sum(encoded.size() + 1, 0);
  std::vector<std::size_t> byte_sum(encoded.size() + 1, 0);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    char_sum[i + 1] = char_sum[i] + util::scalar_count(encoded[i]);
    byte_sum[i + 1] = byte_sum[i] + encoded[i].size();
  }
  std::size_t n = encoded.size();
  // Looks for the longest prefix that fits, dropping whole title characters from the end, so
  // neither an escape such as "%2D" nor a multi-byte character is ever split.
  while (n > 0) {
    if (char_sum[n] <= kMaxStemChars && byte_sum[n] <= kMaxStemBytes) {
      std::string stem;
      stem.reserve(byte_sum[n] + 1);
      for (std::size_t i = 0; i < n; ++i) stem += encoded[i];
      // "con" becomes "con-". The extra dash can push a stem at the limit over it, hence the
      // second check, after which the loop tries a shorter prefix.
      if (is_reserved_device_name(stem)) stem += '-';
      if (util::scalar_count(stem) <= kMaxStemChars && stem.size() <= kMaxStemBytes) return stem;
    }
    // Shortening may expose a dot or space at the new end, so the end is trimmed again; the index
    // is offset by `begin` because the counts start at the first kept character.
    --n;
    while (n > 0 && !chars[begin + n - 1].dash && trims_from_stem(chars[begin + n - 1].c)) --n;
  }
  return std::nullopt;
}

// Expects a stem from title_file_stem, whose escaped hyphen is turned back first; otherwise
// "copilot%2Dinstructions" would not match the list. The part before the first dot is also
// compared, so "README.v2" matches.
bool is_instruction_file_name(std::string_view stem) {
  std::string lowered = util::lowercase_full(stem);
  util::replace_all(lowered, "%2d", "-");
  const std::string_view head = std::string_view(lowered).substr(0, lowered.find('.'));
  static constexpr std::string_view kNames[] = {
      "agent",   "agents",   "claude",    "gemini",       "readme",
      "license", "security", "changelog", "contributing", "copilot-instructions"};
  for (auto name : kNames)
    if (lowered == name || head == name) return true;
  return lowered.ends_with(".instructions") || lowered.ends_with(".prompt");
}

Result<void> check_guide_document_title(std::string_view title) {
  const std::string cleaned = clean_document_title(title);
  const auto stem = title_file_stem(cleaned);
  if (!stem) {
    return fail(fmt::format("{} leaves nothing usable as a file name; give the document a title",
                            util::quote_name(title)));
  }
  if (is_instruction_file_name(*stem)) {
    return fail(fmt::format(
        "the title {} would create {}.docx or .html, a file name that tools read as instructions "
        "or that a repository keeps for itself; give the document another title",
        util::quote_name(cleaned), *stem));
  }
  return {};
}

// Empty segments are skipped, so "/a//b/" gives the levels "a" and "b", and they do not count
// towards the maximum. A segment of dots alone, such as "..", is an error. An absent path gives an
// empty list.
Result<std::vector<std::string>> parse_wiki_path(const std::optional<std::string>& text) {
  std::vector<std::string> levels;
  if (!text) return levels;
  std::string_view rest(*text);
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view piece = util::trim_white_space(rest.substr(0, slash));
    if (!piece.empty()) {
      auto stem = title_file_stem(piece);
      if (!stem) {
        return fail(
            fmt::format("wikiPath segment {} is not a valid page title", util::quote_name(piece)));
      }
      levels.push_back(std::move(*stem));
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (levels.size() > kMaxWikiLevels) {
    return fail(fmt::format("wikiPath has {} levels; at most {}", levels.size(), kMaxWikiLevels));
  }
  return levels;
}

// The first four digest bytes give eight hex digits, so files with the same name but different
// content normally get different names.
std::string attachment_file_name(std::string_view prefix, std::string_view data,
                                 std::string_view file_name) {
  const auto digest = util::sha256(data);
  std::vector<std::string> tail;
  for (std::size_t pos = 0; pos < file_name.size();) {
    const char32_t c = util::next_scalar(file_name, pos);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    tail.push_back(keep ? std::string(1, static_cast<char>(c)) : "-");
  }
  std::string kept;
  // Keeps the last 120 characters rather than the first, so the file extension survives. Kept
  // characters are all ASCII, making this 120 bytes at most.
  for (std::size_t i = tail.size() > 120 ? tail.size() - 120 : 0; i < tail.size(); ++i)
    kept += tail[i];
  return fmt::format("{}-{}-{}", prefix, util::hex_lower(std::span(digest.data(), 4)), kept);
}

// Existing lines keep their order, blank ones included, and missing names follow at the end. Added
// names join the searched list, so a name given twice is appended once. The output uses "\n"
// throughout its line ends.
std::string merge_order_lines(std::string_view existing, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < existing.size()) {
    auto lf = existing.find('\n', start);
    const std::size_t stop = lf == std::string_view::npos ? existing.size() : lf;
    std::string_view line = existing.substr(start, stop - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  for (const auto& name : names) {
    if (std::find(lines.begin(), lines.end(), name) == lines.end()) lines.push_back(name);
  }
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string title_compare_key(std::string_view text) {
  const std::string input(text);
  // utf8proc_NFC needs a terminated string, hence the copy in `input`, and returns malloc'd memory
  // that must be released with free, or null on failure.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfc(
      utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(input.c_str())), &std::free);
  // Text that is not UTF-8 is compared as its lossy form, normalised the same way.
  if (!nfc) {
    const std::string lossy = util::utf8_lossy(text);
    nfc.reset(utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(lossy.c_str())));
    if (!nfc) return util::lowercase_full(lossy);
  }
  return util::lowercase_full(reinterpret_cast<const char*>(nfc.get()));
}

// Runs of other characters collapse into one dash: "Hello, World!" gives "hello-world". A title
// without ASCII letters or digits gives "guide", so the result is never empty, but different
// titles can share a slug.
std::string page_slug(std::string_view title) {
  std::string slug;
  for (std::size_t pos = 0; pos < title.size();) {
    char32_t c = util::next_scalar(title, pos);
    if (c >= 'A' && c <= 'Z') c += 32;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';
    }
  }
  auto trim_dashes = [](std::string& s) {
    while (!s.empty() && s.back() == '-') s.pop_back();
    const auto first = s.find_first_not_of('-');
    s.erase(0, first == std::string::npos ? s.size() : first);
  };
  trim_dashes(slug);
  // Cutting by bytes is fine as the slug is pure ASCII; the cut can leave a dash at the end, so
  // the trim runs again.
  if (slug.size() > 40) slug.resize(40);
  trim_dashes(slug);
  return slug.empty() ? "guide" : slug;
}

}  // namespace velkor::guide_export
