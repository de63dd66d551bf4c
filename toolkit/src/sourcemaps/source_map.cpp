/*
 * Takes a script from its text to original positions: source_map_urls picks out the reference,
 * decode_inline_source_map turns a data: reference into bytes, decode_source_map turns bytes into
 * a SourceMap, and map_script_location asks that map for a position. Reading and lookup share one
 * walker over the mappings text, so both apply the same rules. Positions count from 0 in the maps
 * and the walker, and from 1 in the arguments and results of map_script_location.
 */
#include "sourcemaps/source_map.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "json/value.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"
#include "util/unicode.hpp"
#include "util/urls.hpp"

namespace velkor::sourcemaps {

namespace {

constexpr std::size_t kScanTail = 65536;
constexpr std::string_view kMarkers[] = {
    "//# sourceMappingURL=", "//@ sourceMappingURL=", "/*# sourceMappingURL="};

// One mapping segment as the decoder walks the mappings text.
struct Token {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // False for a one-field segment, which covers generated code without an original; the three
  // fields below then stay 0 and mean nothing.
  bool has_source = false;
  std::int64_t source = 0;
  std::int64_t original_line = 0;
  std::int64_t original_column = 0;
};

// Walks the segments of a mappings text in order, keeping the running values.
class MappingWalker {
 public:
  // Holds a view, so the text must outlive the walker.
  explicit MappingWalker(std::string_view text) : text_(text) {}

  // The next segment, none at the end, or an error for a malformed segment.
  Result<std::optional<Token>> next() {
    while (pos_ < text_.size() && (text_[pos_] == ';' || text_[pos_] == ',')) {
      if (text_[pos_] == ';') {
        ++line_;
        column_ = 0;
      }
      ++pos_;
    }
    if (pos_ >= text_.size()) return std::optional<Token>();
    std::int64_t fields[5] = {};
    int count = 0;
    while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != ';') {
      // Tested before the store below, so a sixth value cannot land past the array.
      if (count == 5) return fail("a mapping segment has more than 5 fields");
      auto value = vlq();
      if (!value) return fail(value.error());
      fields[count++] = *value;
    }
    // One field is a generated column alone, four add the source, original line and original
    // column, and five add a name index, which is decoded and dropped.
    if (count != 1 && count != 4 && count != 5)
      return fail("a mapping segment has " + std::to_string(count) + " fields");
    column_ += fields[0];
    if (column_ < 0 || column_ > std::numeric_limits<std::uint32_t>::max())
      return fail("a mapping's generated column is out of range");
    Token token;
    token.line = line_;
    token.column = static_cast<std::uint32_t>(column_);
    if (count >= 4) {
      // A one-field segment leaves these sums alone, so the next segment with a source is relative
      // to the last one that had one. The upper bound of the source index is left to lookup.
      source_ += fields[1];
      original_line_ += fields[2];
      original_column_ += fields[3];
      if (source_ < 0 || original_line_ < 0 || original_column_ < 0)
        return fail("a mapping's original position is out of range");
      token.has_source = true;
      token.source = source_;
      token.original_line = original_line_;
      token.original_column = original_column_;
    }
    return std::optional<Token>(token);
  }

 private:
  // Each digit carries five bits, lowest group first, and 32 marks that more follow; the lowest
  // bit of the total is the sign. "gB" is 32 then 1: 0 | 1 << 5 = 32, halved to 16. "hB" totals 33
  // and gives -16.
  Result<std::int64_t> vlq() {
    std::uint64_t value = 0;
    int shift = 0;
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == ',' || text_[pos_] == ';')
        return fail("a VLQ value ends early at offset " + std::to_string(pos_));
      const int digit = util::base64_digit(text_[pos_]);
      if (digit < 0) return fail("bad base64 VLQ character at offset " + std::to_string(pos_));
      ++pos_;
      // Shifts 0 to 30 pass, so a value has at most seven digits and 35 bits; the shift below
      // stays inside 64 bits and the negation cannot overflow.
      if (shift > 32) return fail("a VLQ value is too large at offset " + std::to_string(pos_));
      value |= static_cast<std::uint64_t>(digit & 31) << shift;
      shift += 5;
      if ((digit & 32) == 0) break;
    }
    const auto magnitude = static_cast<std::int64_t>(value >> 1);
    return (value & 1) ? -magnitude : magnitude;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 0;
  std::int64_t column_ = 0;
  std::int64_t source_ = 0;
  std::int64_t original_line_ = 0;
  std::int64_t original_column_ = 0;
};

Result<RegularMap> read_regular(const json::Value& map) {
  const auto version = map.find("version");
  if (version == map.end() || !version->is_number() || version->get<double>() != 3)
    return fail("the source map is not version 3");
  const auto mappings = map.find("mappings");
  if (mappings == map.end() || !mappings->is_string())
    return fail("the source map has no mappings text");
  RegularMap out;
  const auto sources = map.find("sources");
  if (sources != map.end()) {
    if (!sources->is_array()) return fail("the source map's sources are not a list");
    // An entry that is not a string becomes an empty name instead of being skipped, because the
    // mappings refer to sources by index.
    for (const json::Value& source : *sources)
      out.sources.push_back(source.is_string() ? source.get<std::string>() : std::string());
  }
  const auto contents = map.find("sourcesContent");
  // Kept as long as sources, since lookup checks an index against sources and then uses it on both
  // lists.
  out.contents.resize(out.sources.size());
  if (contents != map.end() && contents->is_array()) {
    for (std::size_t i = 0; i < out.sources.size() && i < contents->size(); ++i)
      if ((*contents)[i].is_string()) out.contents[i] = (*contents)[i].get<std::string>();
  }
  out.mappings = mappings->get<std::string>();
  // Validated whole now, so that a lookup never meets a malformed segment.
  MappingWalker walker(out.mappings);
  for (;;) {
    auto token = walker.next();
    if (!token) return fail(token.error());
    if (!*token) break;
  }
  return out;
}

std::uint32_t to_u32(std::int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<std::uint32_t>::max())
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Picks the last position at or before the asked one, in line and column order. With segments at
// columns 0, 10 and 20, column 15 picks 10; a line without a segment that early falls back to an
// earlier line.
std::optional<errors::MappedLocation> lookup(const RegularMap& map, std::uint32_t line,
                                             std::uint32_t column) {
  MappingWalker walker(map.mappings);
  std::optional<Token> best;
  for (;;) {
    auto token = walker.next();
    if (!token || !*token) break;
    const Token& t = **token;
    // Lines only grow along the walk, so nothing later can fit. Columns may go backwards through
    // negative differences, hence the continue below instead of a break.
    if (t.line > line) break;
    if (t.line == line && t.column > column) continue;
    if (!best || t.line > best->line || (t.line == best->line && t.column > best->column)) best = t;
  }
  // When the nearest segment has no source the answer is none; an earlier segment with a source is
  // not tried.
  if (!best || !best->has_source) return std::nullopt;
  if (best->source >= static_cast<std::int64_t>(map.sources.size())) return std::nullopt;
  const auto index = static_cast<std::size_t>(best->source);
  errors::MappedLocation out;
  out.source = util::clip_text(map.sources[index], 300, false);
  out.line = to_u32(best->original_line + 1);
  out.column = to_u32(best->original_column + 1);
  if (map.contents[index]) {
    const std::string& text = *map.contents[index];
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      std::string_view one = std::string_view(text).substr(start, end - start);
      if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
      lines.push_back(one);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    const std::int64_t original = best->original_line;
    std::vector<std::string> context;
    for (std::int64_t i = std::max<std::int64_t>(0, original - 1); i <= original + 1; ++i)
      if (i < static_cast<std::int64_t>(lines.size()))
        context.push_back(util::clip_text(lines[static_cast<std::size_t>(i)], 300, false));
    if (!context.empty()) out.context = std::move(context);
  }
  out.first_context_line = out.line <= 1 ? 1 : out.line - 1;
  return out;
}

}  // namespace

Result<SourceMap> decode_source_map(std::string_view bytes) {
  auto parsed = ::velkor::json::parse(bytes);
  if (!parsed) return fail("the source map is not valid JSON: " + parsed.error().text());
  const json::Value& value = *parsed;
  if (!value.is_object()) return fail("the source map is not a JSON object");
  SourceMap out;
  const auto sections = value.find("sections");
  // A sections key decides the form even beside a mappings text, so a decoded map has either
  // regular or sections filled.
  if (sections == value.end()) {
    auto regular = read_regular(value);
    if (!regular) return fail(regular.error());
    out.regular = std::move(*regular);
    return out;
  }
  if (!sections->is_array()) return fail("the source map's sections are not a list");
  for (const json::Value& section : *sections) {
    // An entry that is not an object gets end() here and fails the first test below, before offset
    // is dereferenced.
    const auto offset = section.is_object() ? section.find("offset") : section.end();
    if (!section.is_object() || offset == section.end() || !offset->is_object())
      return fail("a source map section has no offset");
    const auto line = offset->find("line");
    const auto column = offset->find("column");
    if (line == offset->end() || column == offset->end() || !line->is_number_unsigned() ||
        !column->is_number_unsigned())
      return fail("a source map section's offset is not a line and a column");
    SourceMap::Section part;
    part.line = to_u32(line->get<std::int64_t>());
    part.column = to_u32(column->get<std::int64_t>());
    const auto map = section.find("map");
    // A section without a map is still stored, so that positions in its range get no answer
    // instead of one from the section before it.
    if (map != section.end()) {
      if (!map->is_object() || map->contains("sections"))
        return fail("a source map section's map is not a regular map");
      auto regular = read_regular(*map);
      if (!regular) return fail(regular.error());
      part.map = std::move(*regular);
    }
    out.sections.push_back(std::move(part));
  }
  return out;
}

std::optional<std::string> source_map_urls(std::string_view script) {
  // A cut tail is moved back over UTF-8 continuation bytes to start on the first byte of a
  // character.
  std::size_t from = script.size() > kScanTail ? script.size() - kScanTail : 0;
  while (from > 0 && (static_cast<unsigned char>(script[from]) & 0xC0) == 0x80) --from;
  const std::string_view tail = script.substr(from);
  std::size_t best = std::string_view::npos;
  std::size_t best_len = 0;
  for (std::string_view marker : kMarkers) {
    const std::size_t at = tail.rfind(marker);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at;
      best_len = marker.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  const std::string_view rest = tail.substr(best + best_len);
  std::size_t pos = 0;
  std::size_t end = rest.size();
  while (pos < rest.size()) {
    const std::size_t start = pos;
    const char32_t c = util::next_scalar(rest, pos);
    if (c == U'*' || util::is_white_space(c)) {
      end = start;
      break;
    }
  }
  if (end == 0) return std::nullopt;
  return std::string(rest.substr(0, end));
}

std::optional<std::string> decode_inline_source_map(std::string_view reference) {
  if (!reference.starts_with("data:")) return std::nullopt;
  const std::size_t comma = reference.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = reference.substr(5, comma - 5);
  const std::string_view body = reference.substr(comma + 1);
  // The header is what stands between "data:" and the first comma, and base64 counts only as its
  // last parameter.
  if (header.ends_with(";base64")) return util::base64_decode(util::trim_white_space(body));
  return util::form_field_value(body);
}

std::optional<errors::MappedLocation> map_script_location(const SourceMap& map, std::uint32_t line,
                                                          std::uint32_t column) {
  if (line == 0) return std::nullopt;
  std::uint32_t row = line - 1;
  std::uint32_t col = column == 0 ? 0 : column - 1;
  if (map.regular) return lookup(*map.regular, row, col);
  const SourceMap::Section* holder = nullptr;
  for (const auto& section : map.sections) {
    // The last fitting section in list order wins, which relies on the ascending offsets the
    // format requires.
    if (section.line < row || (section.line == row && section.column <= col)) holder = &section;
  }
  if (!holder || !holder->map) return std::nullopt;
  // A section's column offset applies to its first line alone, so this test needs the row before
  // it is made relative. For a section at row 10, column 5, position (10, 8) becomes (0, 3) and
  // (12, 8) becomes (2, 8). The choice of holder ensures that neither subtraction goes below 0.
  if (row == holder->line) col -= holder->column;
  row -= holder->line;
  return lookup(*holder->map, row, col);
}

bool is_local_dev_url(std::string_view url) {
  auto parsed = util::parse_url(url);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  switch (parsed->host_kind) {
    case util::HostKind::domain: {
      const std::string host = util::ascii_lower(parsed->host);
      // The leading dots keep a name such as "notlocalhost" from matching.
      return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local");
    }
    case util::HostKind::ipv4:
      return parsed->host.starts_with("127.");
    case util::HostKind::ipv6:
      return parsed->host == "[::1]";
    default:
      return false;
  }
}

std::string source_map_cache_key(std::string_view url) {
  // Without a '#', find gives npos and the whole URL is kept. The query stays in the key:
  // "a.js?v=2#x" gives "a.js?v=2".
  return std::string(url.substr(0, url.find('#')));
}

}  // namespace velkor::sourcemaps
