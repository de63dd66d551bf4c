#pragma once
// A PNG picture encoded again to be small: the engine's fast encoding of a screenshot (light
// compression, one filter for every row) is two to six times the size of its default one. The
// picture is decoded row by row and written with zlib at the engine's own default level and the
// best of the five PNG filters for each row, with its header, palette and transparency as they
// were, so that it decodes to the very same pixels.
#include <optional>
#include <string>
#include <string_view>

namespace velkor::png {

/// The zlib level of the compact encoding: the one the engine's default encoding uses.
inline constexpr int kCompactLevel = 6;

/// The picture encoded compactly at `level` (1..9), or none when the bytes are kept as they are:
/// not a PNG that decodes whole, an interlaced one, one that carries any chunk besides its
/// header, palette, transparency and image data (a colour profile, text: what this encoder
/// would drop), or one that the new encoding does not make smaller. Blocking; thread-safe.
std::optional<std::string> compact_png(std::string_view png, int level = kCompactLevel);

}  // namespace velkor::png
