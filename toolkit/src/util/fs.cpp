#include "util/fs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>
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

FileReadError refused(FileReadRefusal refusal, int code) {
  return FileReadError{refusal, std::error_code(code, std::system_category())};
}

// The refusal for a file whose metadata reads `mode`, if it may not be read.
std::optional<FileReadError> refusal_for(mode_t mode) {
  if (S_ISLNK(mode)) return refused(FileReadRefusal::link, ELOOP);
  if (S_ISDIR(mode)) return refused(FileReadRefusal::folder, EISDIR);
  if (!S_ISREG(mode)) return refused(FileReadRefusal::not_regular, EINVAL);
  return std::nullopt;
}

std::error_code publish(const fs::path& tmp, const fs::path& target, Replace replace) {
  if (replace == Replace::yes) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return {errno, std::system_category()};
    return {};
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  if (errno != EINVAL && errno != ENOSYS) return {errno, std::system_category()};
  // A file system without the no-replace rename: a hard link is just as exclusive, and the
  // temporary name is then removed by the caller.
  if (::link(tmp.c_str(), target.c_str()) != 0) return {errno, std::system_category()};
  ::unlink(tmp.c_str());
  return {};
}

}  // namespace

std::string os_error_text(int err) {
  return std::error_code(err, std::system_category()).message();
}

Result<fs::path> create_temp_folder(std::string_view prefix) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  return create_temp_folder(prefix, base);
}

Result<fs::path> create_temp_folder(std::string_view prefix, const fs::path& base) {
  static constexpr char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name(prefix);
    for (const char c : random_bytes(6))
      name += kAlnum[static_cast<unsigned char>(c) % (sizeof kAlnum - 1)];
    const fs::path path = base / name;
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail("no unused folder name");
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
      bool dotted = false;
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) {
        dotted = dotted || *it == "." || *it == "..";
        canonical /= *it;
      }
      if (!dotted) return canonical;
      // The missing folders will be plain folders, so a "." or ".." among them means what it
      // says lexically. Taken as it stands, "new/../../x" would pass a check against a root and
      // then create folders outside it; a ".." can also climb back into existing folders whose
      // links must be followed, so the normal form is resolved again.
      fs::path normal = canonical.lexically_normal();
      if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
      return resolve_output_dir(normal);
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

std::expected<std::string, FileReadError> read_open_regular_file(int fd, std::uintmax_t max_bytes) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return std::unexpected(refused(FileReadRefusal::failed, errno));
  if (auto refusal = refusal_for(opened.st_mode)) return std::unexpected(*refusal);
  if (static_cast<std::uintmax_t>(opened.st_size) > max_bytes)
    return std::unexpected(refused(FileReadRefusal::too_large, EFBIG));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(opened.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(refused(FileReadRefusal::failed, errno));
    if (n == 0) return bytes;
    if (static_cast<std::uintmax_t>(n) > max_bytes - bytes.size())
      return std::unexpected(refused(FileReadRefusal::too_large, EFBIG));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

std::expected<std::string, FileReadError> read_regular_file(const fs::path& path,
                                                            std::uintmax_t max_bytes) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0)
    return std::unexpected(refused(FileReadRefusal::missing, errno));
  if (auto refusal = refusal_for(seen.st_mode)) return std::unexpected(*refusal);
  if (static_cast<std::uintmax_t>(seen.st_size) > max_bytes)
    return std::unexpected(refused(FileReadRefusal::too_large, EFBIG));

  // Opened without following a link and without waiting for a writer: a pipe swapped in after
  // the look above must not block the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(
        refused(err == ELOOP ? FileReadRefusal::link : FileReadRefusal::failed, err));
  }
  auto bytes = read_open_regular_file(fd, max_bytes);
  ::close(fd);
  return bytes;
}

std::string read_file_tail(const fs::path& path, std::uint64_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // One byte more than asked: when it is a line end, the tail begins with a whole line.
    const std::uint64_t from = size > max_bytes ? size - max_bytes - 1 : 0;
    text.resize(static_cast<std::size_t>(size - from));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n =
          ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (from > 0) {
      const auto lf = text.find('\n');
      text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
    }
  }
  ::close(fd);
  return text;
}

std::variant<AtomicFile, std::error_code> AtomicFile::create(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // A unique name per write: two writers of one target, or of report.json and report.html
  // side by side, never share a temporary file, and no existing file is ever deleted.
  // The name is cut so that the dot, the 16 random digits and the suffix still fit within the
  // system's limit for one name: a target of up to that limit must be writable too.
  constexpr std::size_t kTmpOverhead = 22;  // ".", ".", 16 hex digits and ".tmp"
  const std::string stem = target.filename().string().substr(0, NAME_MAX - kTmpOverhead);
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path tmp = folder / fmt::format(".{}.{}.tmp", stem, hex_lower(random_bytes(8)));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) return AtomicFile(target, std::move(tmp), fd);
    if (errno != EEXIST) return std::error_code(errno, std::system_category());
  }
  return std::make_error_code(std::errc::file_exists);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() {
  abandon();
}

void AtomicFile::abandon() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

std::error_code AtomicFile::write(std::string_view bytes) {
  return put(bytes, std::nullopt);
}

std::error_code AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  return put(bytes, offset);
}

std::error_code AtomicFile::put(std::string_view bytes, std::optional<std::uint64_t> offset) {
  if (done_ || fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const char* from = bytes.data() + written;
    const std::size_t left = bytes.size() - written;
    const ssize_t n = offset ? ::pwrite(fd_, from, left, static_cast<off_t>(*offset + written))
                             : ::write(fd_, from, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::error_code error = n < 0 ? std::error_code(errno, std::system_category())
                                          : std::make_error_code(std::errc::io_error);
      abandon();
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code AtomicFile::commit(Replace replace) {
  if (done_ || fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  std::error_code error;
  if (::close(std::exchange(fd_, -1)) != 0) error = {errno, std::system_category()};
  if (!error) error = publish(temporary_, target_, replace);
  if (error) {
    abandon();
    return error;
  }
  done_ = true;
  return {};
}

std::error_code write_file_atomic(const fs::path& target, std::string_view bytes, Replace replace) {
  auto created = AtomicFile::create(target);
  if (auto* error = std::get_if<std::error_code>(&created)) return *error;
  AtomicFile& file = std::get<AtomicFile>(created);
  if (auto error = file.write(bytes)) return error;
  return file.commit(replace);
}

}  // namespace velkor::util
