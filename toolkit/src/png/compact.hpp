#pragma once
// A PNG picture encoded again to be small: the engine's fast encoding of a screenshot (light
// compression, one filter for every row) is two to six times the size of its default one. The
// picture is decoded and written with zlib at the engine's own default level and, for each row,
// the PNG filter libpng would choose (the smallest sum), with its header, palette and
// transparency as they were, so that it decodes to the very same pixels. A large picture is
// compressed in bands of rows side by side, on up to eight of the cores the process may use,
// joined into one stream as one compressor would have written it: a run waits for its last
// picture as it ends.
#include <optional>
#include <string>
#include <string_view>

namespace velkor::png {

/// The zlib level of the compact encoding: the one the engine's default encoding uses.
inline constexpr int kCompactLevel = 6;

/// The picture encoded compactly at `level` (1..9), or none when the bytes are kept as they are:
/// not a PNG that decodes whole, an interlaced one, one that carries any chunk besides its
/// header, palette, transparency and image data (a colour profile, text: what this encoder
/// would drop), or one that the new encoding does not make smaller. Blocking (on up to eight
/// threads, the caller's among them); thread-safe.
std::optional<std::string> compact_png(std::string_view png, int level = kCompactLevel);

}  // namespace velkor::png
