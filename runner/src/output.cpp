#include "output.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velkor::cli {

std::optional<std::error_code> DescriptorOutput::failure() const {
  const int error = error_.load();
  if (error == 0 || error == EPIPE) return std::nullopt;
  return std::error_code(error, std::generic_category());
}

void DescriptorOutput::write_all(const char* data, std::size_t size) {
  while (size > 0 && error_.load() == 0) {
    const ssize_t wrote = ::write(fd_, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write of nothing to a regular file means no room: the same failure as ENOSPC.
      error_.store(wrote < 0 ? errno : ENOSPC);
      return;
    }
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

bool DescriptorOutput::drain() {
  write_all(held_.data(), used_);
  used_ = 0;
  return error_.load() == 0;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type ch) {
  if (used_ == held_.size()) drain();
  if (!traits_type::eq_int_type(ch, traits_type::eof()) && error_.load() == 0)
    held_[used_++] = traits_type::to_char_type(ch);
  // The writer never sees a failure: it is kept here for the program's end, and the stream
  // stays usable so that every writer behaves the same whatever happened before.
  return traits_type::not_eof(ch);
}

std::streamsize DescriptorOutput::xsputn(const char* data, std::streamsize size) {
  const auto count = static_cast<std::size_t>(size);
  if (error_.load() != 0) return size;
  if (used_ + count <= held_.size()) {
    std::memcpy(held_.data() + used_, data, count);
    used_ += count;
    return size;
  }
  if (drain()) write_all(data, count);
  return size;
}

int DescriptorOutput::sync() {
  drain();
  return 0;
}

std::string output_failure_message(std::error_code error) {
  return "could not write to standard output: " + error.message();
}

}  // namespace velkor::cli
