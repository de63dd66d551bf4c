#include "model/request_recents.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json/record.hpp"
#include "urls.hpp"
#include "util/digest.hpp"
#include "util/text.hpp"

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

// The whole file when it is a plain file within the limit; nothing otherwise.
std::optional<std::string> read_plain_file(const std::filesystem::path& path, std::size_t limit) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::size_t>(st.st_size) > limit) return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit + 1, '\0');
  std::size_t got = 0;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (ok && got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok || got > limit) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace

VELKOR_JSON_RECORD_DEFINE(Recent, recent_json)
VELKOR_JSON_RECORD_DEFINE(RecentFile, recent_file_json)

std::string recent_origin_text(std::string_view origin) {
  if (auto url = urls::parse_url(origin)) return urls::url_origin(*url);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return std::string(origin);
}

std::string recent_file_name(std::string_view origin_text) {
  const auto digest = util::sha256(origin_text);
  return util::hex_lower(std::span(digest.data(), 8)) + ".json";
}

RecentFile read_recent_file_from_json(const std::filesystem::path& path) {
  const RecentFile empty{1, "", {}};
  auto text = read_plain_file(path, recent_file_limit);
  if (!text || !util::is_valid_utf8(*text)) return empty;
  auto file = json::from_text<RecentFile>(*text);
  if (!file || file->version != 1) return empty;
  return std::move(*file);
}

}  // namespace velkor::model
