#include "model/request_recents.hpp"

#include "json/record.hpp"
#include "util/digest.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/urls.hpp"

namespace velkor::model {
namespace {

// "status" and "ms" may be null but not left off an array of a remembered call.
constexpr auto recent_json = json::record<Recent>(
    "Recent", json::field("request", &Recent::request),
    json::field("variables", &Recent::variables), json::field("status", &Recent::status),
    json::field("ms", &Recent::ms), json::field("ts", &Recent::ts));

constexpr auto recent_file_json = json::record<RecentFile>(
    "RecentFile", json::field("version", &RecentFile::version),
    json::field("origin", &RecentFile::origin), json::field("endpoints", &RecentFile::endpoints));

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Recent, recent_json)
VELKOR_JSON_RECORD_DEFINE(RecentFile, recent_file_json)

std::string recent_origin_text(std::string_view origin) {
  if (auto url = util::parse_url(origin)) return util::url_origin(*url);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

std::string recent_file_name(std::string_view origin_text) {
  const auto digest = util::sha256(origin_text);
  return util::hex_lower(std::span(digest.data(), 8)) + ".json";
}

RecentFile read_recent_file_from_json(const std::filesystem::path& path) {
  const RecentFile empty{1, "", {}};
  auto text = util::read_regular_file(path, recent_file_limit);
  if (!text || !util::is_valid_utf8(*text)) return empty;
  auto file = json::from_text<RecentFile>(*text);
  if (!file || file->version != 1) return empty;
  return std::move(*file);
}

}  // namespace velkor::model
