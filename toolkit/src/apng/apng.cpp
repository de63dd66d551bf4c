/*
 * Takes PNG files apart into chunks and writes their compressed image data out again under new
 * chunk heads and CRCs. write_apng_with parses the frames twice: the first pass settles the
 * reference and the frame count to announce, the second copies the image data. Output runs through
 * ChunkWriter's buffer into an AtomicFile, so the buffer must be flushed before the count is
 * patched and the file committed. Image data is held as views into the one file read last, so no
 * view may be used after the next read.
 */
#include "apng/apng.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <variant>

#include "util/fs.hpp"

namespace velkor::apng {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
constexpr std::uint64_t kMinDelayMs = 10;
// The upper bound still fits the 16 bits that fcTL has for the delay.
constexpr std::uint64_t kMaxDelayMs = 60000;
constexpr std::uint16_t kDelayDenominator = 1000;
constexpr std::size_t kWriteBuffer = 8192;
// A chunk states its length in four bytes, so a larger one could not be described.
constexpr std::uint64_t kMaxChunkData = std::numeric_limits<std::uint32_t>::max();
// A frame larger than this is no screenshot this program took.
constexpr std::uint64_t kMaxFrameFile = 512ull << 20;
// Where acTL's frame count sits: after the signature, IHDR (8 + 13 + 4) and acTL's own head.
constexpr std::uint64_t kFrameCountOffset = 8 + 25 + 8;

// PNG numbers are big-endian: the bytes 00 00 03 20 give 800. The caller makes sure that four
// bytes exist from `at`. Reading them as unsigned char keeps values above 0x7f from turning
// negative.
std::uint32_t read_u32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

void put_u32(unsigned char* out, std::uint32_t value) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

std::string u32_text(std::uint32_t value) {
  unsigned char out[4];
  put_u32(out, value);
  return std::string(reinterpret_cast<const char*>(out), 4);
}

bool is_type(std::string_view type, std::string_view name) {
  return type == name;
}

// Output through one fixed buffer; data larger than the buffer goes to the file directly.
class ChunkWriter {
 public:
  explicit ChunkWriter(util::AtomicFile& file) : file_(file) { buffer_.reserve(kWriteBuffer); }

  // Whatever is buffered goes out before larger data, which keeps the bytes in order. With 8000
  // bytes buffered, 200 more would make 8200, over 8192, so the buffer is flushed and then takes
  // the 200.
  std::error_code raw(std::string_view bytes) {
    if (buffer_.size() + bytes.size() <= kWriteBuffer) {
      buffer_.append(bytes);
      return {};
    }
    if (auto error = flush()) return error;
    if (bytes.size() >= kWriteBuffer) return file_.write(bytes);
    buffer_.append(bytes);
    return {};
  }

  std::error_code flush() {
    if (buffer_.empty()) return {};
    auto error = file_.write(buffer_);
    // Emptied even when the write failed: the bytes are not tried again, so a caller has to stop
    // at the first error.
    buffer_.clear();
    return error;
  }

  /// One chunk: length, type, the data pieces in order, and the CRC of type and data.
  Result<void> chunk(std::string_view type, std::initializer_list<std::string_view> pieces) {
    // Summed in 64 bits, so the sum does not wrap before it is compared with the 32-bit limit.
    std::uint64_t length = 0;
    for (std::string_view piece : pieces) length += piece.size();
    if (length > kMaxChunkData) return fail("chunk too large");
    auto crc = crc32(0L, Z_NULL, 0);
    // The CRC leaves out the length field. Four bytes are read whatever the view's size, so `type`
    // must have exactly four.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), 4);
    for (std::string_view piece : pieces) {
      // zlib's crc32 takes a 32-bit length; a chunk's data fits one by the check above.
      crc =
          crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
    }
    // After the first error the later pieces are skipped, and that first error is the one
    // returned.
    std::error_code error = raw(u32_text(static_cast<std::uint32_t>(length)));
    if (!error) error = raw(type);
    for (std::string_view piece : pieces) {
      if (!error) error = raw(piece);
    }
    if (!error) error = raw(u32_text(static_cast<std::uint32_t>(crc)));
    if (error) return fail(error.message());
    return {};
  }

 private:
  util::AtomicFile& file_;
  std::string buffer_;
};

std::optional<std::string> read_frame_file(const fs::path& file) {
  auto bytes = util::read_regular_file(file, kMaxFrameFile);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The 13 header bytes hold size, bit depth, colour type and interlacing, which an APNG states once
// for all its frames. After an 800x600 reference an 800x601 frame is therefore refused, and so is
// a frame with a palette when the reference has none.
bool same_image_kind(const PngParts& frame, const PngParts& reference) {
  return frame.header == reference.header && frame.palette == reference.palette;
}

}  // namespace

std::optional<PngParts> parse_png_parts(std::string_view bytes) {
  if (bytes.size() <= 7 || !bytes.starts_with(kSignature)) return std::nullopt;
  // Twenty bytes are the signature plus the smallest chunk (length, type and CRC), so the first
  // round of the loop reads within bounds.
  if (bytes.size() <= 19) return std::nullopt;
  PngParts parts;
  bool header_seen = false;
  bool palette_seen = false;
  std::size_t at = 8;
  while (true) {
    const std::uint64_t length = read_u32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    // The 12 covers length, type and CRC. As `length` is 64 bits wide, even a field of 0xffffffff
    // cannot wrap the sum on a 64-bit or 32-bit build.
    if (at + 12 + length > bytes.size()) return std::nullopt;
    const std::string_view data = bytes.substr(at + 8, static_cast<std::size_t>(length));
    if (is_type(type, "IHDR")) {
      // An IHDR of any other length is passed over, and without a valid one the file is refused at
      // the end.
      if (length == 13) {
        parts.header.assign(data);
        header_seen = true;
      }
    } else if (is_type(type, "IDAT")) {
      parts.image_data.emplace_back(data);
    } else if (is_type(type, "PLTE")) {
      parts.palette.emplace(data);
      palette_seen = true;
    } else if (is_type(type, "IEND")) {
      break;
    } else if (is_type(type, "acTL") || is_type(type, "fcTL") || is_type(type, "fdAT")) {
      // The frames' own animation chunks never carry over.
    } else if (type[0] >= 'a' && type[0] <= 'z' && parts.image_data.empty()) {
      // A lower-case first letter marks an ancillary chunk. Unknown critical chunks, and ancillary
      // ones after the first IDAT, are dropped.
      PngChunk chunk;
      std::copy(type.begin(), type.end(), chunk.type.begin());
      chunk.data.assign(data);
      (palette_seen ? parts.after_palette : parts.before_palette).push_back(std::move(chunk));
    }
    at += 12 + static_cast<std::size_t>(length);
    // Fewer than 12 bytes cannot hold another chunk, and reading on would leave the buffer. A file
    // that stops without IEND is still accepted if it has a header and image data.
    if (bytes.size() - at < 12) break;
  }
  if (!header_seen || parts.image_data.empty()) return std::nullopt;
  return parts;
}

std::array<unsigned char, 26> fctl_chunk_data(std::uint32_t sequence, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t delay_ms) {
  std::array<unsigned char, 26> out{};
  put_u32(&out[0], sequence);
  put_u32(&out[4], width);
  put_u32(&out[8], height);
  // x and y offsets stay 0.
  const auto delay = static_cast<std::uint16_t>(std::clamp(delay_ms, kMinDelayMs, kMaxDelayMs));
  // The delay is a fraction of a second. 70000 is held at 60000 before it is narrowed to 16 bits,
  // where it would wrap to 4464, and is stored as ea 60 over 03 e8, or 60 seconds.
  out[20] = static_cast<unsigned char>(delay >> 8);
  out[21] = static_cast<unsigned char>(delay);
  out[22] = static_cast<unsigned char>(kDelayDenominator >> 8);
  out[23] = static_cast<unsigned char>(kDelayDenominator & 0xff);
  // Dispose none, blend source: every frame is a whole picture.
  out[24] = 0;
  out[25] = 0;
  return out;
}

Result<ApngWritten> write_apng(const std::vector<ApngFrame>& frames, const fs::path& output) {
  return write_apng_with(frames, output, read_frame_file);
}

Result<ApngWritten> write_apng_with(const std::vector<ApngFrame>& frames, const fs::path& output,
                                    const FrameReader& reader) {
  // `bytes` holds the file that the parts' image data points into.
  auto read_frame = [&reader](const fs::path& file,
                              std::optional<std::string>& bytes) -> std::optional<PngParts> {
    bytes = reader(file);
    if (!bytes) return std::nullopt;
    return parse_png_parts(*bytes);
  };
  std::optional<std::string> bytes;
  ApngWritten written;
  // First pass: the reference and which frames match it; no image data is kept.
  std::optional<PngParts> reference;
  std::vector<std::size_t> accepted;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::optional<PngParts> parts = read_frame(frames[i].file, bytes);
    if (!parts || (reference && !same_image_kind(*parts, *reference))) {
      ++written.skipped;
      continue;
    }
    if (!reference) {
      // The reference outlives this round, but its views point into `bytes`, which the next read
      // replaces.
      parts->image_data.clear();
      reference = std::move(parts);
    }
    // Indices are kept because the second pass needs the frame's delay as well as its file.
    accepted.push_back(i);
  }
  if (!reference) return fail("no readable frame");
  if (accepted.size() > std::numeric_limits<std::uint32_t>::max()) return fail("too many frames");
  // IHDR starts with width and height, four bytes each; the parser only lets 13-byte headers
  // through.
  const std::uint32_t width = read_u32(reference->header, 0);
  const std::uint32_t height = read_u32(reference->header, 4);

  auto created = util::AtomicFile::create(output);
  if (auto* error = std::get_if<std::error_code>(&created)) return fail(error->message());
  util::AtomicFile& file = std::get<util::AtomicFile>(created);
  ChunkWriter out(file);

  if (auto error = out.raw(kSignature)) return fail(error.message());
  if (auto r = out.chunk("IHDR", {reference->header}); !r) return fail(r.error());
  const auto announced = static_cast<std::uint32_t>(accepted.size());
  // The second number is the play count, where 0 means looping without end.
  const std::string actl = u32_text(announced) + u32_text(0);
  if (auto r = out.chunk("acTL", {actl}); !r) return fail(r.error());
  for (const PngChunk& chunk : reference->before_palette) {
    if (auto r = out.chunk(std::string_view(chunk.type.data(), 4), {chunk.data}); !r)
      return fail(r.error());
  }
  if (reference->palette) {
    if (auto r = out.chunk("PLTE", {*reference->palette}); !r) return fail(r.error());
  }
  for (const PngChunk& chunk : reference->after_palette) {
    if (auto r = out.chunk(std::string_view(chunk.type.data(), 4), {chunk.data}); !r)
      return fail(r.error());
  }

  // Second pass: each accepted frame is read again, one at a time, and wrapped as it is.
  std::uint32_t sequence = 0;
  // Counts frames really written. It decides who gets IDAT, so if the first accepted frame has
  // vanished, the next usable one takes its place.
  std::uint32_t in_file = 0;
  for (std::size_t index : accepted) {
    std::optional<PngParts> parts = read_frame(frames[index].file, bytes);
    if (!parts || !same_image_kind(*parts, *reference)) {
      // Changed or gone since the first pass: left out like any other unusable frame.
      ++written.skipped;
      continue;
    }
    // fcTL and fdAT share one counter. Two frames with one IDAT each give fcTL 0, IDAT, fcTL 1,
    // fdAT 2. A skipped frame never gets here, so it leaves no gap in the numbers.
    const auto fctl = fctl_chunk_data(sequence++, width, height, frames[index].delay_ms);
    const std::string_view fctl_text(reinterpret_cast<const char*>(fctl.data()), fctl.size());
    if (auto r = out.chunk("fcTL", {fctl_text}); !r) return fail(r.error());
    for (std::string_view data : parts->image_data) {
      if (in_file == 0) {
        // The first frame stays in plain IDAT chunks, which carry no sequence number, so a viewer
        // without APNG support shows it as a still image.
        if (auto r = out.chunk("IDAT", {data}); !r) return fail(r.error());
        continue;
      }
      const std::string number = u32_text(sequence++);
      if (auto r = out.chunk("fdAT", {number, data}); !r) return fail(r.error());
    }
    ++in_file;
  }
  if (in_file == 0) return fail("no readable frame");
  if (auto r = out.chunk("IEND", {}); !r) return fail(r.error());
  // A short file may still sit wholly in the buffer, and the patch below needs its target bytes to
  // be in the file already.
  if (auto error = out.flush()) return fail(error.message());
  if (in_file != announced) {
    // acTL was written before the frames; it must name the frames that are really there.
    const std::string count = u32_text(in_file) + u32_text(0);
    // The CRC covers the count, so both are replaced together: 12 bytes from offset 41, holding
    // frame count, play count and CRC. With 5 frames announced and 4 written, the 5 becomes a 4.
    auto crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>("acTL"), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(count.data()), 8);
    if (auto error =
            file.write_at(kFrameCountOffset, count + u32_text(static_cast<std::uint32_t>(crc)))) {
      return fail(error.message());
    }
  }
  if (auto error = file.commit()) return fail(error.message());
  written.frames = in_file;
  std::error_code size_error;
  const auto size = fs::file_size(output, size_error);
  written.bytes = size_error ? 0 : size;
  return written;
}

}  // namespace velkor::apng
