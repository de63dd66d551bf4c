#pragma once
// Recognising a .docx that a guide export wrote, by the mark in its extended properties, while
// reading only a bounded part of the file (never inflating anything).
#include <cstdint>
#include <string_view>

namespace velkor::guide_office {

enum class DocxOrigin : std::uint8_t { yes, no, unreadable };

/// Reads at most the last 65557 bytes, a central directory of at most 1 MiB and a stored
/// "docProps/app.xml" of at most 4096 bytes through `fd` (pread), and answers whether that part
/// holds "<Application>Velkor guide_export</Application>".
DocxOrigin docx_written_by_export(int fd, std::uint64_t size);

/// The little-endian 32-bit number at `pos` (the buffer holds 4 bytes from there).
std::uint32_t zip_u32_at(std::string_view buffer, std::size_t pos);

}  // namespace velkor::guide_office
