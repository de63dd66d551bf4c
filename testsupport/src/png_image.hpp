#pragma once
// PNG pictures made in code for tests and benchmarks (screenshots, recorded frames), and the
// pixels of the pictures a test took, to check what they show.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::testing {

/// An RGB PNG of `width` × `height` pixels: a gradient tinted by `seed`. With `noisy_row_every`
/// n > 0, every n-th row carries pseudo-random bits that do not compress, so that the file can be
/// made about as large as a real screenshot.
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0,
                     std::uint32_t noisy_row_every = 0);

/// A colour as three 8-bit channels.
struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<unsigned char> pixels;  ///< RGBA, row by row

  /// Whether the pixel is black (each channel at most 16).
  bool black_at(std::uint32_t x, std::uint32_t y) const;

  /// How many pixels are within `tolerance` of `colour` in each channel.
  std::size_t count_colour(Rgb colour, int tolerance) const;
};

/// The decoded picture, or none when the bytes are no complete PNG.
std::optional<RgbaImage> decode_png(std::string_view bytes);

/// Each frame of an animated PNG as a PNG file of its own (its frame's size, the animation's
/// other critical chunks); a PNG that is not animated is its own one frame. Nothing for bytes
/// that are no PNG or whose chunks run past the end.
std::vector<std::string> apng_frames(std::string_view bytes);

}  // namespace velkor::testing
