#pragma once
// PNG pictures made in code for tests and benchmarks (screenshots, recorded frames).
#include <cstdint>
#include <string>

namespace velkor::testing {

/// An RGB PNG of `width` × `height` pixels: a gradient tinted by `seed`, with `noise` (0–255)
/// pseudo-random bits per channel mixed in to make the file as large as a real screenshot.
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0, std::uint8_t noise = 0);

}  // namespace velkor::testing
