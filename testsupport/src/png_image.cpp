#include "png_image.hpp"

#include <png.h>

#include <stdexcept>
#include <vector>

namespace velkor::testing {

std::string make_png(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                     std::uint32_t noisy_row_every) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("could not make a PNG");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("could not make a PNG");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))
            ->append(reinterpret_cast<const char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(width) * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const bool noisy = noisy_row_every != 0 && y % noisy_row_every == 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t jitter[3] = {0, 0, 0};
      if (noisy) {
        state = state * 1664525u + 1013904223u;
        jitter[0] = static_cast<std::uint8_t>((state >> 8) & 1);
        jitter[1] = static_cast<std::uint8_t>((state >> 16) & 1);
        jitter[2] = static_cast<std::uint8_t>((state >> 24) & 1);
      }
      row[x * 3] = static_cast<png_byte>(((x + seed * 37) & 0xFF) ^ jitter[0]);
      row[x * 3 + 1] = static_cast<png_byte>(((y + seed * 11) & 0xFF) ^ jitter[1]);
      row[x * 3 + 2] = static_cast<png_byte>(((x ^ y ^ seed) & 0xFF) ^ jitter[2]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace velkor::testing
