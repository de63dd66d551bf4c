#pragma once
// Request recents: the API calls a watched page made, remembered per origin by the host
// application so that they can be saved as requests. This program only reads them; their texts
// come from pages and are untrusted wherever they are shown.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.hpp"
#include "model/saved_request.hpp"

namespace velkor::model {

/// One remembered call.
struct Recent {
  SavedRequest request;
  std::vector<std::string> variables;  ///< names of the variables the request refers to
  std::optional<std::uint16_t> status;
  std::optional<std::uint64_t> ms;
  std::int64_t ts = 0;  ///< when the call was seen, milliseconds since the Unix epoch
  friend bool operator==(const Recent&, const Recent&) = default;
};
VELKOR_JSON_RECORD(Recent);

/// The calls of one origin, per endpoint key ("POST /api/orders/{id}").
struct RecentFile {
  std::uint32_t version = 1;
  std::string origin;
  std::map<std::string, std::vector<Recent>> endpoints;
  friend bool operator==(const RecentFile&, const RecentFile&) = default;
};
VELKOR_JSON_RECORD(RecentFile);

/// The largest recents file read (1 MiB and 4 KiB).
inline constexpr std::size_t recent_file_limit = 1052672;

/// The origin text a recents file is kept under: the URL's origin, or a text that is no URL
/// without its trailing "/".
std::string recent_origin_text(std::string_view origin);
/// "<16 hex digits>.json": the first 8 bytes of SHA-256 over the origin text.
std::string recent_file_name(std::string_view origin_text);

/// The file's calls; the empty recents file (no origin, no endpoints) when the path is not a
/// plain file (a link is not followed), is larger than the limit, is not UTF-8, does not read as
/// a recents file or has a version other than 1. Never fails.
RecentFile read_recent_file_from_json(const std::filesystem::path& path);

}  // namespace velkor::model
