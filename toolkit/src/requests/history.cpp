#include "requests/history.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>

#include "util/fs.hpp"
#include "util/text.hpp"

namespace velkor::requests {
namespace fs = std::filesystem;
namespace {

// An open history file held under an exclusive lock. A compaction replaces the file by a new
// one, so a lock taken on a file that is no longer at the path is dropped and taken again.
class LockedFile {
 public:
  LockedFile(const fs::path& path, int flags) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      fd_ = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd_ < 0) {
        error_ = errno;
        return;
      }
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        close();
        return;
      }
      struct stat held {
      }, current{};
      if (::fstat(fd_, &held) == 0 && ::lstat(path.c_str(), &current) == 0 &&
          held.st_dev == current.st_dev && held.st_ino == current.st_ino)
        return;
      close();
    }
    error_ = EAGAIN;
  }
  ~LockedFile() { close(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  int fd() const { return fd_; }
  int error() const { return error_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int error_ = 0;
};

std::vector<model::RequestHistoryEntry> entries_of(std::string_view text) {
  std::vector<model::RequestHistoryEntry> entries;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!util::is_valid_utf8(line)) continue;
    if (auto entry = model::read_request_history_line(line)) entries.push_back(std::move(*entry));
  }
  return entries;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::vector<model::RequestHistoryEntry> read_request_history_file(const fs::path& path) {
  auto text = util::read_regular_file(path, std::numeric_limits<std::uintmax_t>::max());
  if (!text) return {};
  return entries_of(*text);
}

Result<void> append_request_history_entry(const fs::path& path,
                                          const model::RequestHistoryEntry& entry) {
  const auto failure = [](std::string cause) {
    return fail("could not write the history: " + std::move(cause));
  };
  std::string line = model::write_request_history_entry_json(entry);
  line += '\n';
  std::error_code made;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), made);
  if (made) return failure(made.message());

  LockedFile file(path, O_RDWR | O_APPEND | O_CREAT);
  if (file.fd() < 0) return failure(util::os_error_text(file.error()));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return failure(util::os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  const off_t before = st.st_size;
  if (before > 0) {
    char last = '\n';
    if (::pread(file.fd(), &last, 1, before - 1) == 1 && last != '\n') line.insert(0, 1, '\n');
  }
  if (!write_all(file.fd(), line)) {
    const int error = errno;
    // A part of a line would join the next one; what was written is taken back.
    if (::ftruncate(file.fd(), before) != 0) {
      // The torn rest stays; the reader skips it.
    }
    return failure(util::os_error_text(error));
  }
  return {};
}

Result<void> compact_request_history(const fs::path& path,
                                     const std::set<std::string>& removed_run_ids) {
  LockedFile file(path, O_RDONLY);
  if (file.fd() < 0) {
    if (file.error() == ENOENT) return {};
    return fail(util::os_error_text(file.error()));
  }
  auto text = util::read_open_regular_file(file.fd(), std::numeric_limits<std::uintmax_t>::max());
  if (!text) {
    if (text.error().refusal == util::FileReadRefusal::failed)
      return fail(text.error().error.message());
    return fail("not a regular file");
  }
  std::string kept;
  kept.reserve(text->size());
  for (const auto& entry : entries_of(*text)) {
    if (removed_run_ids.contains(entry.runId)) continue;
    kept += model::write_request_history_entry_json(entry);
    kept += '\n';
  }
  // Written while the old file is still locked: an append waiting for the lock finds the new
  // file at the path and takes its lock instead.
  if (const auto error = util::write_file_atomic(path, kept)) return fail(error.message());
  return {};
}

}  // namespace velkor::requests
