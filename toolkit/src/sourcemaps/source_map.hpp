#pragma once
// Source maps: finding a script's map reference, decoding an inline map, reading a map (regular
// or indexed, version 3) with the JSON reader and base64 VLQ decoding, and looking up the
// original location of a generated one. A map is validated whole when it is read; lookups
// decode its mappings again up to the asked line, so a decoded map costs no more memory than
// its text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error_records.hpp"
#include "util/result.hpp"

namespace velkor::sourcemaps {

/// The largest inline map, after decoding, that is read.
inline constexpr std::size_t kMaxInlineMapBytes = 5 * 1024 * 1024;

/// One regular map: its source names, the embedded contents of each source (when present) and
/// its mappings text.
struct RegularMap {
  std::vector<std::string> sources;
  std::vector<std::optional<std::string>> contents;
  std::string mappings;
};

/// A decoded map: one regular map, or the sections of an indexed one (each at its offset; a
/// section that only names its map by URL has none).
struct SourceMap {
  struct Section {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::optional<RegularMap> map;
  };
  std::optional<RegularMap> regular;
  std::vector<Section> sections;
};

/// Reads a map's bytes; the error says what is wrong with it.
[[nodiscard]] Result<SourceMap> decode_source_map(std::string_view bytes);

/// The source map reference at the end of a script (the last of the three markers wins), or none.
std::optional<std::string> source_map_urls(std::string_view script);

/// The bytes of a `data:` reference (base64 or form-encoded), or none.
std::optional<std::string> decode_inline_source_map(std::string_view reference);

/// The original location of a generated one (1-based line and column as an error names them;
/// column 0 counts as the first), or none.
std::optional<errors::MappedLocation> map_script_location(const SourceMap& map, std::uint32_t line,
                                                          std::uint32_t column);

/// Whether a URL is served over http(s) by this machine: localhost and its subdomains, .local
/// names, 127.x.x.x and ::1.
bool is_local_dev_url(std::string_view url);

/// The cache key of a script: its URL without the fragment.
std::string source_map_cache_key(std::string_view url);

}  // namespace velkor::sourcemaps
