/*
 * Tells whether a .docx carries the export's mark by walking the ZIP structure from its back end.
 * The end record in the file's tail locates the central directory, the directory locates
 * docProps/app.xml, and that entry's bytes are searched for the mark. Sizes and offsets taken from
 * the file are checked against a limit or the file size before they steer a read. A failed read or
 * a missing end record gives unreadable, while a file that is merely something else gives no.
 */
#include "guide_office/recognition.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/text.hpp"

namespace velkor::guide_office {
namespace {

constexpr std::uint64_t kTail = 65557;  // end record plus the longest archive comment
constexpr std::uint64_t kMaxDirectory = 1048576;
constexpr std::uint64_t kMaxAppXml = 4096;
constexpr std::string_view kAppXml = "docProps/app.xml";
constexpr std::string_view kMark = "<Application>Velkor guide_export</Application>";

// Loops because pread may deliver fewer bytes than asked. Reaching the end of the file before n
// bytes counts as failure, so on true the buffer holds exactly n bytes.
bool read_at(int fd, std::uint64_t offset, std::size_t n, std::string& out) {
  out.assign(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

std::uint16_t u16_at(std::string_view b, std::size_t pos) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[pos]) |
                                    static_cast<unsigned char>(b[pos + 1]) << 8);
}

}  // namespace

std::uint32_t zip_u32_at(std::string_view b, std::size_t pos) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[pos + 3])) << 24;
}

// The size must be the file's real length, since the tail's offset and the bounds checks all rest
// on it.
DocxOrigin docx_written_by_export(int fd, std::uint64_t size) {
  if (size < 22) return DocxOrigin::no;
  const std::uint64_t tail_len = std::min(size, kTail);
  std::string tail;
  if (!read_at(fd, size - tail_len, static_cast<std::size_t>(tail_len), tail)) {
    return DocxOrigin::unreadable;
  }
  std::size_t end_record = std::string::npos;
  // Searches backwards, so the signature nearest the end wins. The size check above keeps the
  // start from wrapping below zero, and the break at 0 does the same for the unsigned counter.
  for (std::size_t pos = tail.size() - 22;; --pos) {
    if (zip_u32_at(tail, pos) == 0x06054b50) {
      end_record = pos;
      break;
    }
    if (pos == 0) break;
  }
  if (end_record == std::string::npos) return DocxOrigin::unreadable;
  const std::uint16_t count = u16_at(tail, end_record + 10);
  const std::uint64_t dir_size = zip_u32_at(tail, end_record + 12);
  const std::uint64_t dir_offset = zip_u32_at(tail, end_record + 16);
  // Both numbers are 32-bit values held in 64 bits, so their sum cannot wrap.
  if (dir_size > kMaxDirectory || dir_offset + dir_size > size) return DocxOrigin::no;

  std::string dir;
  if (!read_at(fd, dir_offset, static_cast<std::size_t>(dir_size), dir)) {
    return DocxOrigin::unreadable;
  }
  std::size_t pos = 0;
  for (std::uint32_t n = 0; n < count; ++n) {
    // The subtraction cannot wrap, because pos is checked against the directory's size after each
    // skipped entry.
    if (dir.size() - pos < 46 || zip_u32_at(dir, pos) != 0x02014b50) return DocxOrigin::no;
    const std::size_t name_len = u16_at(dir, pos + 28);
    const std::size_t extra_len = u16_at(dir, pos + 30);
    const std::size_t comment_len = u16_at(dir, pos + 32);
    if (pos + 46 + name_len > dir.size()) return DocxOrigin::unreadable;
    if (std::string_view(dir).substr(pos + 46, name_len) != kAppXml) {
      pos += 46 + name_len + extra_len + comment_len;
      if (pos > dir.size()) return DocxOrigin::no;
      continue;
    }
    const std::uint16_t method = u16_at(dir, pos + 10);
    const std::uint64_t compressed = zip_u32_at(dir, pos + 20);
    const std::uint64_t entry_size = zip_u32_at(dir, pos + 24);
    const std::uint64_t local = zip_u32_at(dir, pos + 42);
    if (method != 0 || entry_size > kMaxAppXml || compressed != entry_size ||
        local + entry_size + 30 > size) {
      return DocxOrigin::no;
    }
    std::string header;
    if (!read_at(fd, local, 30, header)) return DocxOrigin::unreadable;
    // The local header has its own name and extra lengths, which may differ from the directory's,
    // so the data's start is computed from these.
    const std::uint64_t data_at = local + 30 + u16_at(header, 26) + u16_at(header, 28);
    if (zip_u32_at(header, 0) != 0x04034b50 || data_at + entry_size > size) return DocxOrigin::no;
    std::string content;
    if (!read_at(fd, data_at, static_cast<std::size_t>(entry_size), content)) {
      return DocxOrigin::unreadable;
    }
    return util::utf8_lossy(content).find(kMark) != std::string::npos ? DocxOrigin::yes
                                                                      : DocxOrigin::no;
  }
  return DocxOrigin::no;
}

}  // namespace velkor::guide_office
