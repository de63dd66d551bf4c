#include "png/compact.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace velkor::png {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
// Bigger image-data chunks than libpng's 8 KiB: fewer chunk headers, the same zlib stream.
constexpr std::size_t kChunkBytes = 65536;

std::uint32_t read_u32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

// Whether every chunk is one that the encoder below carries over (and the chunks end at IEND,
// inside the bytes): anything else would be lost, or would need to be understood first.
bool only_carried_chunks(std::string_view png) {
  if (!png.starts_with(kSignature)) return false;
  std::size_t at = kSignature.size();
  while (at + 12 <= png.size()) {
    const auto* head = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::uint64_t length = read_u32(head);
    const std::string_view type = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) return false;
    if (type == "IEND") return true;
    if (type != "IHDR" && type != "PLTE" && type != "tRNS" && type != "IDAT") return false;
    at += 12 + length;
  }
  return false;
}

struct Coding {
  std::jmp_buf failed;
  std::string_view input;
  std::size_t read_at = 0;
  std::string* output = nullptr;
};

Coding& coding_of(png_structp png_ptr) {
  return *static_cast<Coding*>(png_get_io_ptr(png_ptr));
}

[[noreturn]] void on_error(png_structp png_ptr, png_const_charp) {
  std::longjmp(static_cast<Coding*>(png_get_error_ptr(png_ptr))->failed, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png_ptr, png_bytep data, png_size_t length) {
  Coding& coding = coding_of(png_ptr);
  if (length > coding.input.size() - coding.read_at) png_error(png_ptr, "truncated");
  std::memcpy(data, coding.input.data() + coding.read_at, length);
  coding.read_at += length;
}

void write_bytes(png_structp png_ptr, png_bytep data, png_size_t length) {
  bool appended = true;
  try {
    coding_of(png_ptr).output->append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    appended = false;
  }
  if (!appended) png_error(png_ptr, "out of memory");
}

void flush_bytes(png_structp) {}

// The re-encoding itself. libpng reports errors by a jump back here, so nothing in this frame
// that lives across the jump has a destructor, and the row buffer is the caller's.
bool recode(Coding& coding, std::vector<unsigned char>& row, int level) {
  png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &coding, on_error, on_warning);
  if (!reader) return false;
  png_infop read_info = png_create_info_struct(reader);
  png_structp writer =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &coding, on_error, on_warning);
  png_infop write_info = writer ? png_create_info_struct(writer) : nullptr;
  if (!read_info || !writer || !write_info) {
    png_destroy_read_struct(&reader, read_info ? &read_info : nullptr, nullptr);
    if (writer) png_destroy_write_struct(&writer, write_info ? &write_info : nullptr);
    return false;
  }
  if (setjmp(coding.failed) != 0) {
    png_destroy_read_struct(&reader, &read_info, nullptr);
    png_destroy_write_struct(&writer, &write_info);
    return false;
  }
  png_set_read_fn(reader, &coding, read_bytes);
  png_set_write_fn(writer, &coding, write_bytes, flush_bytes);
  png_read_info(reader, read_info);
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int depth = 0;
  int colour = 0;
  int interlace = 0;
  png_get_IHDR(reader, read_info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
  if (interlace != PNG_INTERLACE_NONE) png_error(reader, "interlaced");
  png_set_IHDR(writer, write_info, width, height, depth, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_colorp palette = nullptr;
  int colours = 0;
  if (png_get_PLTE(reader, read_info, &palette, &colours) != 0)
    png_set_PLTE(writer, write_info, palette, colours);
  png_bytep alpha = nullptr;
  int alphas = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(reader, read_info, &alpha, &alphas, &key) != 0)
    png_set_tRNS(writer, write_info, alpha, alphas, key);
  // libpng's own choice for filtered rows (Z_FILTERED) costs about 4% in size on screenshots,
  // and time too: zlib's default strategy with its largest memory level matches the engine's
  // default encoding within a percent.
  png_set_compression_level(writer, level);
  png_set_compression_strategy(writer, Z_DEFAULT_STRATEGY);
  png_set_compression_mem_level(writer, 9);
  png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_compression_buffer_size(writer, kChunkBytes);
  png_write_info(writer, write_info);
  row.resize(png_get_rowbytes(reader, read_info));
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(reader, row.data(), nullptr);
    png_write_row(writer, row.data());
  }
  png_read_end(reader, nullptr);
  png_write_end(writer, nullptr);
  png_destroy_read_struct(&reader, &read_info, nullptr);
  png_destroy_write_struct(&writer, &write_info);
  return true;
}

}  // namespace

std::optional<std::string> compact_png(std::string_view png, int level) {
  if (level < 1 || level > 9 || !only_carried_chunks(png)) return std::nullopt;
  std::string output;
  output.reserve(png.size() / 2);
  std::vector<unsigned char> row;
  Coding coding;
  coding.input = png;
  coding.output = &output;
  if (!recode(coding, row, level)) return std::nullopt;
  if (output.size() >= png.size()) return std::nullopt;
  return output;
}

}  // namespace velkor::png
