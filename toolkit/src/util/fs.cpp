#include "util/fs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "util/digest.hpp"
#include "util/text.hpp"

namespace velkor::util {
namespace fs = std::filesystem;
namespace {

std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  if (p.has_root_directory()) out.emplace_back("/");
  for (const auto& part : p.relative_path()) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

fs::path canonical_or_given(const fs::path& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return fs::path(buf);
}

std::string project_root_id(const fs::path& folder) {
  // Paths on Linux are bytes; a name that is not UTF-8 is digested in its lossy form so
  // that every program sharing the id's stores computes the same text.
  const std::string text = utf8_lossy(canonical_or_given(folder).string());
  const auto digest = sha256(text);
  return hex_lower(std::span(digest.data(), 8));
}

bool same_path(const fs::path& a, const fs::path& b) {
  return components(canonical_or_given(a)) == components(canonical_or_given(b));
}

Result<fs::path> resolve_output_dir(const fs::path& dir) {
  std::vector<fs::path> set_aside;
  fs::path current = dir;
  while (true) {
    std::error_code ec;
    fs::path canonical = fs::canonical(current, ec);
    if (!ec) {
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) canonical /= *it;
      return canonical;
    }
    std::error_code exists_ec;
    if (fs::symlink_status(current, exists_ec).type() != fs::file_type::not_found && !exists_ec) {
      return fail(
          fmt::format("{} cannot be resolved (a dangling or looping symlink); remove it or choose "
                      "another folder",
                      utf8_lossy(current.native())));
    }
    fs::path parent = current.parent_path();
    if (current.filename().empty() || parent == current) {
      return fail(fmt::format("{} cannot be resolved", utf8_lossy(dir.native())));
    }
    set_aside.push_back(current.filename());
    current = parent;
  }
}

bool path_lies_inside(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

std::error_code write_file_atomic(const fs::path& target, std::string_view bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A unique name per write: two writers of one target, or of report.json and report.html
  // side by side, never share a temporary file, and no existing file is ever deleted.
  std::string tmp_name;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp_name = fmt::format(".{}.{}.tmp", target.filename().string(), hex_lower(random_bytes(8)));
    fd = ::open((folder / tmp_name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0644);
    if (fd < 0 && errno != EEXIST) return {errno, std::system_category()};
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  const fs::path tmp = folder / tmp_name;

  std::error_code error;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = {errno, std::system_category()};
      break;
    }
    if (n == 0) {
      error = std::make_error_code(std::errc::io_error);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && !error) error = {errno, std::system_category()};
  if (!error && ::rename(tmp.c_str(), target.c_str()) != 0) error = {errno, std::system_category()};
  if (error) ::unlink(tmp.c_str());
  return error;
}

}  // namespace velkor::util
