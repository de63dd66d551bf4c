#pragma once
// PNG pictures made in code for tests and benchmarks (screenshots, recorded frames).
#include <cstdint>
#include <string>

namespace velkor::testing {

/// An RGB PNG of `width` × `height` pixels: a gradient tinted by `seed`. With `noisy_row_every`
/// n > 0, every n-th row carries pseudo-random bits that do not compress, so that the file can be
/// made about as large as a real screenshot.
std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 0,
                     std::uint32_t noisy_row_every = 0);

}  // namespace velkor::testing
