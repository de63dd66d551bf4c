#pragma once
// A small tmpfs mounted for one test, to meet a disk that is full or read-only for real.
// Mounting needs the right to: a test that cannot mount skips, saying why (`error`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace velkor::testing {

// A tmpfs of 1 MiB mounted on a folder for the life of the object; `error` says why not when
// mounting is not possible here.
class TmpfsMount {
 public:
  TmpfsMount(const std::filesystem::path& at, bool read_only) : at_(at) {
    std::filesystem::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, "size=1m") == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  bool remount_read_only() const {
    return ::mount("tmpfs", at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  const std::string& error() const { return error_; }

  // Fills the file system to its last byte, then gives `free_bytes` back.
  void fill(std::size_t free_bytes) const {
    const std::filesystem::path filler = at_ / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'x');
    off_t size = 0;
    for (;;) {
      const ssize_t n = ::write(fd, block.data(), block.size());
      if (n <= 0) break;
      size += n;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(
        ::ftruncate(
            fd, size > static_cast<off_t>(free_bytes) ? size - static_cast<off_t>(free_bytes) : 0),
        0);
    ::close(fd);
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string error_;
};

}  // namespace velkor::testing
