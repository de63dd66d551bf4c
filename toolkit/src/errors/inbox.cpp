/*
 * Decides which errors are the same and gathers them into the groups of a tab. An event is reduced
 * to a signature of normalized text or folded URL, the signature is hashed into a group id, and
 * file_error_events uses that id to update or create a group in the TabInbox. The inbox's change
 * counter stamps each filing, and those stamps decide which group is evicted when the inbox is
 * full. error_group_ids computes the same ids without touching an inbox. The readers for kind
 * names, user actions and stack locations used while parsing a drain are here too.
 */
#include "errors/inbox.hpp"

#include <re2/re2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>

#include "json/value_fwd.hpp"
#include "pagedata/page_values.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::errors {

namespace {

// Indexed by the value of ErrorKind, so the order must follow the enum. error_kind_from_str also
// turns an index back into a kind.
constexpr std::string_view kKindNames[] = {"console", "exception", "rejection", "http",
                                           "network", "slow",      "resource"};
// Same order as ActionKind; parse_user_action casts the index to the enum.
constexpr std::string_view kActionNames[] = {"click", "submit", "key", "navigate"};

// Digits and white space are matched as Unicode classes, as the grouping rules read them. The
// hexadecimal patterns stand between word boundaries; RE2 only knows ASCII ones, so those are
// checked on the match instead (`replace_word_matches`).
struct Patterns {
  RE2 uuid{R"re((?i)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})re"};
  RE2 hex_number{R"re((?i)0x[0-9a-f]+)re"};
  RE2 long_hex{R"re((?i)[0-9a-f]{8,})re"};
  RE2 decimal{R"re(\p{Nd}+(?:\.\p{Nd}+)?)re"};
};

// Compiled once, on the first call, and shared by later ones, as building an RE2 costs far more
// than matching with it.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Replaces every match, left to right without overlap, by what `with` answers for it.
template <class F>
std::string replace_matches(std::string_view text, const RE2& re, F&& with) {
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    // The match points into `text` itself, so subtracting the two pointers gives its byte offset.
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += with(std::string_view(match.data(), match.size()));
    pos = start + match.size();
    // An empty match would leave `pos` where it is and repeat forever, so one byte is copied and
    // stepped over.
    if (match.empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// A word character as a Unicode-aware \w reads it: letters, marks, decimal digits, letter
// numbers, connector punctuation and the two joiners.
bool is_word_scalar(char32_t c) {
  if (c < 0x80) return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  // The joiners belong to the format category, which the switch below refuses, so they are
  // accepted first.
  if (c == 0x200C || c == 0x200D) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

// Whether a word boundary lies at byte `at` of the text (a scalar boundary): a word character
// on exactly one side of it.
bool word_boundary_at(std::string_view text, std::size_t at) {
  // Outside the text counts as no word character, so a match at the very start or end of the text
  // still has its boundary there.
  bool before = false;
  if (at > 0) {
    // Walks back over UTF-8 continuation bytes to the first byte of the previous character, which
    // next_scalar needs to decode it.
    std::size_t start = at - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    before = is_word_scalar(util::next_scalar(text, start));
  }
  bool after = false;
  if (at < text.size()) {
    std::size_t pos = at;
    after = is_word_scalar(util::next_scalar(text, pos));
  }
  return before != after;
}

// Replaces every match of a pattern that stands between word boundaries, left to right without
// overlap. The patterns begin and end with word characters and their runs are greedy, so a match
// that fails a boundary has no shorter form that passes; the search goes on after its first byte.
template <class F>
std::string replace_word_matches(std::string_view text, const RE2& re, F&& with) {
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  // `copied` marks the end of the text already written and `pos` where the search resumes. A
  // refused match moves only `pos`, so its bytes are still written later, with the next
  // replacement or the tail.
  std::size_t copied = 0;
  std::size_t pos = 0;
  while (pos < text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, &match, 1)) {
    const std::size_t start = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = start + match.size();
    if (match.empty() || !word_boundary_at(text, start) || !word_boundary_at(text, end)) {
      pos = start + 1;
      continue;
    }
    out.append(text.substr(copied, start - copied));
    out += with(std::string_view(match.data(), match.size()));
    copied = pos = end;
  }
  out.append(text.substr(copied));
  return out;
}

// Digits are matched in every script, as the location pattern reads them; the line and column
// readers take ASCII digits only, so a location written in others is skipped.
bool is_digit_scalar(char32_t c) {
  return util::is_decimal_digit(c);
}

// Views into the searched line, valid only as long as its text; first_stack_location copies what
// it keeps.
struct LocationMatch {
  std::string_view url;
  std::string_view line;
  std::string_view column;
};

// The first match in a line of "(https?|file)://URL:digits:digits" followed by ")", white space
// or the end, where the URL is the shortest run of characters other than white space, "(", ")"
// and "@" that makes a match (the leftmost start wins). Written out by hand: a stack line is
// read for every captured request and console line.
std::optional<LocationMatch> first_location_match(std::string_view line) {
  for (std::size_t start = 0; start < line.size(); ++start) {
    const std::string_view rest = line.substr(start);
    std::size_t scheme = 0;
    if (rest.starts_with("https://"))
      scheme = 8;
    else if (rest.starts_with("http://"))
      scheme = 7;
    else if (rest.starts_with("file://"))
      scheme = 7;
    else
      continue;
    std::size_t pos = start + scheme;
    std::size_t url_chars = 0;
    while (pos < line.size()) {
      // Try to end the URL here: ":digits:digits" and a terminator.
      if (url_chars > 0 && line[pos] == ':') {
        std::size_t p = pos + 1;
        const std::size_t line_start = p;
        while (p < line.size()) {
          // next_scalar moves the position it is given, so a copy is advanced and taken over only
          // if the character was a digit.
          std::size_t q = p;
          if (!is_digit_scalar(util::next_scalar(line, q))) break;
          p = q;
        }
        if (p > line_start && p < line.size() && line[p] == ':') {
          // Steps over the second colon. The line digits therefore end at col_start - 1, which the
          // length in the result relies on.
          const std::size_t col_start = ++p;
          while (p < line.size()) {
            std::size_t q = p;
            if (!is_digit_scalar(util::next_scalar(line, q))) break;
            p = q;
          }
          bool ends = p > col_start && p == line.size();
          if (p > col_start && p < line.size()) {
            std::size_t q = p;
            const char32_t next = util::next_scalar(line, q);
            ends = next == U')' || util::is_white_space(next);
          }
          if (ends)
            return LocationMatch{line.substr(start, pos - start),
                                 line.substr(line_start, col_start - 1 - line_start),
                                 line.substr(col_start, p - col_start)};
        }
      }
      std::size_t q = pos;
      const char32_t c = util::next_scalar(line, q);
      // None of these characters may stand in the URL, so this start is given up and the outer
      // loop looks for a later scheme.
      if (util::is_white_space(c) || c == U'(' || c == U')' || c == U'@') break;
      pos = q;
      ++url_chars;
    }
  }
  return std::nullopt;
}

// Yields at least one line, an empty one for empty text. A carriage return stays on its line; the
// callers trim it away.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// The whole text must be ASCII digits whose value fits 32 bits: 4294967296 gives none instead of
// wrapping round.
std::optional<std::uint32_t> read_u32(std::string_view digits) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool is_ascii_alnum_or_dash(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string before_query(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of("?#")));
}

// White space runs become one space; the ends are trimmed.
std::string collapse_white_space(std::string_view text) {
  text = util::trim_white_space(text);
  std::string out;
  std::size_t pos = 0;
  bool in_space = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = util::next_scalar(text, pos);
    if (util::is_white_space(c)) {
      // A space is only noted here and written before the next visible character, so a run of any
      // length yields one.
      in_space = true;
      continue;
    }
    if (in_space) out += ' ';
    in_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

// Reads the table without a range check, so `kind` must be one of the declared enumerators.
std::string_view error_kind_name(ErrorKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<ErrorKind> error_kind_from_str(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (kKindNames[i] == text) return static_cast<ErrorKind>(i);
  return std::nullopt;
}

// Relies on the enum's order: http is the first request kind and none but request kinds follow it.
bool is_request_kind(ErrorKind kind) {
  return kind >= ErrorKind::http;
}

std::string_view action_kind_name(ActionKind kind) {
  return kActionNames[static_cast<std::size_t>(kind)];
}

std::optional<UserAction> parse_user_action(const json::Value& entry, std::int64_t reference,
                                            std::int64_t now) {
  const json::Value* action = pagedata::member(entry, "action");
  if (!action || !action->is_object()) return std::nullopt;
  const std::string* kind = pagedata::text_member(*action, "kind");
  if (!kind) return std::nullopt;
  std::optional<ActionKind> parsed;
  for (std::size_t i = 0; i < std::size(kActionNames); ++i)
    if (kActionNames[i] == *kind) parsed = static_cast<ActionKind>(i);
  if (!parsed) return std::nullopt;
  UserAction out;
  out.kind = *parsed;
  out.ts = pagedata::page_time(pagedata::member(*action, "ts"), now);
  // The 50 ms allow for an action stamped slightly after the reference. With a reference of 10000,
  // actions from 5050 to 10050 are accepted: 10050 gives a lead of 0, 10051 gives -1 and is
  // refused, and 5049 gives 5001 and is refused.
  const std::int64_t lead = reference - out.ts + 50;
  if (lead < 0 || lead > 5000) return std::nullopt;
  if (const std::string* role = pagedata::text_member(*action, "role")) {
    // A role with any other character is dropped, but the action is kept without it.
    std::string cut = util::clip_text(*role, 32, false);
    if (std::all_of(cut.begin(), cut.end(), is_ascii_alnum_or_dash)) out.role = std::move(cut);
  }
  if (const std::string* label = pagedata::text_member(*action, "label"))
    out.label = util::clip_text(*label, 80, false);
  return out;
}

std::optional<PageFrame> first_stack_location(std::string_view text) {
  for (std::string_view line : split_lines(text)) {
    line = util::trim_white_space(line);
    const auto match = first_location_match(line);
    if (!match) continue;
    const auto row = read_u32(match->line);
    const auto column = read_u32(match->column);
    if (!row || *row == 0 || !column) continue;
    PageFrame frame;
    frame.url = std::string(match->url);
    frame.line = *row;
    frame.col = *column;
    return frame;
  }
  return std::nullopt;
}

// Makes messages that differ only in ids, numbers or spacing equal: "Item 42 took 12.5 ms" becomes
// "Item # took # ms". Only the first line that is not blank counts, cut to 300 characters before
// the patterns run.
std::string normalize_error_text(std::string_view text) {
  std::string_view first;
  for (std::string_view line : split_lines(text)) {
    if (!util::trim_white_space(line).empty()) {
      first = line;
      break;
    }
  }
  if (first.empty()) return {};
  std::string out(util::first_scalars(first, 300));
  const Patterns& p = patterns();
  const auto hash = [](std::string_view) { return std::string("#"); };
  // The order matters. The decimal pattern has no boundary check, so running it first would break
  // up the longer forms: "0x1f" would end as "#x#f" instead of "#". Likewise, a UUID must go as a
  // whole before its groups of eight or more digits are matched on their own.
  out = replace_word_matches(out, p.uuid, hash);
  out = replace_word_matches(out, p.hex_number, hash);
  out = replace_word_matches(out, p.long_hex, [](std::string_view match) {
    // Eight or more hex letters can also be an ordinary word, so a run without a digit, such as
    // "deadbeef", is left alone.
    const bool digit =
        std::any_of(match.begin(), match.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digit ? std::string("#") : std::string(match);
  });
  out = replace_matches(out, p.decimal, hash);
  return collapse_white_space(out);
}

// Replaces a path segment that looks like an id, so that one endpoint called with many ids makes
// one group. "42" folds, while "v2" and "order-2024" stay.
std::string fold_id_segment(std::string_view segment) {
  if (segment.empty()) return {};
  std::size_t digits = 0;
  bool hex_or_dash = true;
  for (char c : segment) {
    const bool digit = c >= '0' && c <= '9';
    if (digit) ++digits;
    if (!digit && !(c >= 'a' && c <= 'f') && !(c >= 'A' && c <= 'F') && c != '-')
      hex_or_dash = false;
  }
  const std::size_t bytes = segment.size();
  if (digits == bytes) return ":id";
  // Long runs of hex digits and dashes fold even without a decimal digit, as in
  // "deadbeefdeadbeef".
  if (bytes >= 16 && hex_or_dash) return ":id";
  // Longer mixed tokens fold when at least a third of their bytes are digits: of 25 bytes, 9
  // digits are enough (27 >= 25) and 8 are not (24 < 25).
  if (bytes >= 25 && 3 * digits >= bytes) return ":id";
  return std::string(segment);
}

// The key is the origin plus the folded path, without query or fragment, so
// "/orders/42/items?page=2" ends as "/orders/:id/items". A URL that does not parse is cut at its
// first "?" or "#" and kept to 200 characters.
std::string error_url_key(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed) return std::string(util::first_scalars(before_query(url), 200));
  std::string folded;
  if (parsed->path.starts_with('/')) {
    std::string_view rest = std::string_view(parsed->path).substr(1);
    bool first = true;
    for (;;) {
      const std::size_t slash = rest.find('/');
      // The slash goes before each segment but the first, and empty segments are kept, so "/a" and
      // "/a/" have different keys.
      if (!first) folded += '/';
      first = false;
      folded += fold_id_segment(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  return util::ascii_origin(*parsed) + "/" + folded;
}

// Two events belong together exactly when these texts are equal, and the ids are hashed from them,
// so a change of format here changes the ids. The status is part of an http signature: a 404 and a
// 500 of one URL form two groups.
std::string error_signature(const ErrorEvent& event) {
  const std::string method = event.request ? event.request->method : "GET";
  const std::string key = event.request ? error_url_key(event.request->url) : std::string();
  switch (event.kind) {
    case ErrorKind::http: {
      const unsigned status = event.request && event.request->status ? *event.request->status : 0;
      return "http|" + method + "|" + key + "|" + std::to_string(status);
    }
    case ErrorKind::network:
      return "network|" + method + "|" + key + "|network";
    case ErrorKind::slow:
      return "slow|" + method + "|" + key + "|slow";
    case ErrorKind::resource:
      return "resource|" + key + "|resource";
    case ErrorKind::console:
    case ErrorKind::exception:
    case ErrorKind::rejection:
      break;
  }
  std::string location;
  // The query is cut so that a changed version parameter on a script does not split a group. The
  // column is left out, so errors at different columns of one line can share a group.
  if (event.source)
    location = before_query(event.source->url) + ":" + std::to_string(event.source->line);
  return std::string(error_kind_name(event.kind)) + "|" + normalize_error_text(event.message) +
         "|" + location;
}

// Keeps the first 8 of the digest's 32 bytes, which makes 16 hexadecimal digits.
std::string error_group_id(const ErrorEvent& event) {
  const auto digest = util::sha256(error_signature(event));
  return util::hex_lower(std::span<const unsigned char>(digest.data(), 8));
}

// Gives one link per event, not per group, so an id can appear several times. Request kinds
// without a request are passed over.
ErrorLinks error_group_ids(const std::vector<ErrorEvent>& events) {
  ErrorLinks links;
  for (const ErrorEvent& event : events) {
    switch (event.kind) {
      case ErrorKind::http:
      case ErrorKind::network:
      case ErrorKind::slow:
        if (event.request)
          links.request_links.push_back(
              {event.request->method, event.request->url, event.ts, error_group_id(event)});
        break;
      case ErrorKind::resource:
        if (event.request)
          links.resource_links.push_back({event.request->url, error_group_id(event)});
        break;
      case ErrorKind::console:
      case ErrorKind::exception:
      case ErrorKind::rejection:
        links.console_links.push_back({event.ts, event.kind, error_group_id(event)});
        break;
    }
  }
  return links;
}

// Files the events in order and returns copies of the groups that changed and are still in the
// inbox, each once, ordered by last change. Events of groups A, B, A return B and then A, whose
// count has grown by 2.
std::vector<ErrorGroup> file_error_events(TabInbox& inbox, std::vector<ErrorEvent> events) {
  std::vector<std::string> touched;
  const auto untouch = [&touched](const std::string& id) {
    touched.erase(std::remove(touched.begin(), touched.end(), id), touched.end());
  };
  for (ErrorEvent& event : events) {
    std::string id = error_group_id(event);
    const std::uint64_t s = ++inbox.change_seq;
    // The occurrence is copied from the event before the code below moves the event's members into
    // the group.
    ErrorOccurrence occurrence;
    occurrence.ts = event.ts;
    occurrence.pageUrl = event.pageUrl;
    occurrence.message = std::string(util::first_scalars(event.message, 300));
    if (event.request) {
      occurrence.status = event.request->status;
      occurrence.durationMs = event.request->durationMs;
    }
    occurrence.action = event.action;

    auto found = inbox.groups.find(id);
    if (found != inbox.groups.end()) {
      ErrorGroup& group = found->second.group;
      ++group.count;
      group.seq = s;
      group.firstTs = std::min(group.firstTs, event.ts);
      // An event that arrives late still raises the count and can lower firstTs, but leaves the
      // latest details alone. On equal times the one filed later wins.
      if (event.ts >= group.lastTs) {
        group.lastTs = event.ts;
        group.request = std::move(event.request);
        group.message = std::move(event.message);
        group.pageUrl = std::move(event.pageUrl);
        group.stack = std::move(event.stack);
        group.action = std::move(event.action);
        // Keeps the stored frame when the place is unchanged, because it may already carry a
        // resolved source map location that a newly read frame lacks. A different column is
        // another place and replaces it.
        const bool same_place =
            group.source && event.source && group.source->url == event.source->url &&
            group.source->line == event.source->line && group.source->col == event.source->col;
        if (!same_place) group.source = std::move(event.source);
      }
    } else {
      // Makes room by evicting the group with the smallest seq, the one unchanged for longest,
      // whatever its times or count. If its error comes back, it starts a new group with a count
      // of 1.
      if (inbox.groups.size() >= kMaxGroups) {
        auto oldest = inbox.groups.begin();
        for (auto it = inbox.groups.begin(); it != inbox.groups.end(); ++it)
          if (it->second.group.seq < oldest->second.group.seq) oldest = it;
        // The evicted group may have changed earlier in this same call. Its id must leave
        // `touched`, or the final lookup with at() would throw; this comes before the erase, which
        // destroys the key being read.
        untouch(oldest->first);
        inbox.groups.erase(oldest);
      }
      ErrorGroup group;
      group.id = id;
      group.seq = s;
      group.kind = event.kind;
      group.message = std::move(event.message);
      group.count = 1;
      group.firstTs = event.ts;
      group.lastTs = event.ts;
      group.pageUrl = std::move(event.pageUrl);
      group.source = std::move(event.source);
      group.stack = std::move(event.stack);
      group.request = std::move(event.request);
      group.action = std::move(event.action);
      found = inbox.groups.emplace(id, TabInbox::Slot{std::move(group), {}}).first;
    }
    auto& occurrences = found->second.occurrences;
    // Drops the occurrence filed first, which need not be the one with the smallest time.
    if (occurrences.size() >= kMaxOccurrences) occurrences.pop_front();
    occurrences.push_back(std::move(occurrence));
    // Removing the id before adding it again keeps it unique and moves it to the end. `id` is
    // moved from on the next line, so nothing may use it after that.
    untouch(id);
    touched.push_back(std::move(id));
  }
  std::vector<ErrorGroup> changed;
  changed.reserve(touched.size());
  for (const std::string& id : touched) changed.push_back(inbox.groups.at(id).group);
  return changed;
}

}  // namespace velkor::errors
