#pragma once
// The animated PNG of a recorded test run: separate PNG frames joined into one APNG file that
// any browser plays. Frames are never decoded or compressed again: each frame's compressed
// image data is wrapped as it is into the animation's frame chunks, so every frame must share
// the first readable frame's header and palette; the others are left out and counted.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace velkor::apng {

/// One frame of the animation, in playing order.
struct ApngFrame {
  std::filesystem::path file;
  std::uint64_t delay_ms = 0;
};

/// What `write_apng` did.
struct ApngWritten {
  std::uint32_t frames = 0;   ///< frames in the file
  std::uint64_t skipped = 0;  ///< input frames left out
  std::uint64_t bytes = 0;    ///< size of the written file; 0 when it cannot be read back
};

/// One chunk kept as it is.
struct PngChunk {
  std::array<char, 4> type{};
  std::string data;
  bool operator==(const PngChunk&) const = default;
};

/// What the animation keeps of one PNG file.
struct PngParts {
  std::string header;                  ///< IHDR data, 13 bytes
  std::optional<std::string> palette;  ///< PLTE data
  /// Every IDAT's data, in order (at least one): views into the parsed bytes, which the caller
  /// keeps while it uses them, since frames are far larger than anything else kept.
  std::vector<std::string_view> image_data;
  /// Ancillary chunks before the first IDAT (acTL, fcTL and fdAT excepted), split by whether
  /// they came before or after PLTE: the PNG rules tie some of them to one side of it.
  std::vector<PngChunk> before_palette;
  std::vector<PngChunk> after_palette;
};

/// The kept parts of a PNG file; none for bytes that are not a usable PNG (no signature, a
/// chunk running past the end, no 13-byte IHDR, no IDAT). CRCs are not checked.
std::optional<PngParts> parse_png_parts(std::string_view bytes);

/// The 26 data bytes of an fcTL chunk: sequence, size, offset 0,0, the delay in milliseconds
/// kept within 10..60000 over 1000, dispose none, blend source.
std::array<unsigned char, 26> fctl_chunk_data(std::uint32_t sequence, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t delay_ms);

/// Writes the frames as an endlessly looping APNG at `output`, through a unique temporary
/// sibling that is removed on any failure (an existing output stays as it was). Frames that
/// cannot be read, are no PNG, or differ from the first readable frame's header or palette are
/// left out and counted, also when that is only found in the second pass (the frame count of
/// the file always matches the frames it holds). Errors: "no readable frame", "too many
/// frames", "chunk too large", or the I/O error's text. Blocking.
Result<ApngWritten> write_apng(const std::vector<ApngFrame>& frames,
                               const std::filesystem::path& output);

/// Reads one frame file's bytes, or none when it cannot be read.
using FrameReader = std::function<std::optional<std::string>(const std::filesystem::path&)>;

/// `write_apng` with the frame files read through `reader` (each file is read twice: once to
/// choose the frames, once to copy them).
Result<ApngWritten> write_apng_with(const std::vector<ApngFrame>& frames,
                                    const std::filesystem::path& output, const FrameReader& reader);

}  // namespace velkor::apng
