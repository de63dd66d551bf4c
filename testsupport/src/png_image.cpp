/*
 * Writes synthetic PNGs, decodes PNGs to RGBA for pixel checks, and splits animated PNGs into
 * standalone ones. Writing and decoding go through libpng, while the splitter walks the chunks
 * itself and rebuilds each frame with a fresh signature, lengths and checksums. Its output is
 * again plain PNG bytes, which the decoder here can take. Failure is reported differently by
 * direction: writing throws, reading returns an empty result.
 */
#include "png_image.hpp"

#include <png.h>
#include <zlib.h>

#include <cstdlib>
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
  // With no error handler given, libpng reports a failure in the calls below by jumping back here,
  // where the structs are freed before the throw.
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
  // Unsigned arithmetic wraps, so the same arguments give the same noise on every run; seed 0
  // starts from 1.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Zero is tested first because it would otherwise be a divisor; with 4, rows 0, 4 and 8 are
    // noisy.
    const bool noisy = noisy_row_every != 0 && y % noisy_row_every == 0;
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t jitter[3] = {0, 0, 0};
      if (noisy) {
        state = state * 1664525u + 1013904223u;
        jitter[0] = static_cast<std::uint8_t>((state >> 8) & 1);
        jitter[1] = static_cast<std::uint8_t>((state >> 16) & 1);
        jitter[2] = static_cast<std::uint8_t>((state >> 24) & 1);
      }
      // The jitter flips only the lowest bit, so a channel moves by at most 1: x = 5 with seed 1
      // gives 42, or 43 when flipped.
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

bool RgbaImage::black_at(std::uint32_t x, std::uint32_t y) const {
  // Four bytes a pixel: in a picture 10 wide, x = 2, y = 1 starts at byte 48. The caller keeps x
  // and y inside the picture, and alpha plays no part.
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
  return pixels[at] <= 16 && pixels[at + 1] <= 16 && pixels[at + 2] <= 16;
}

std::size_t RgbaImage::count_colour(Rgb colour, int tolerance) const {
  const auto near = [tolerance](unsigned char channel, std::uint8_t want) {
    return std::abs(static_cast<int>(channel) - static_cast<int>(want)) <= tolerance;
  };
  std::size_t count = 0;
  for (std::size_t at = 0; at + 3 < pixels.size(); at += 4) {
    if (near(pixels[at], colour.r) && near(pixels[at + 1], colour.g) &&
        near(pixels[at + 2], colour.b))
      ++count;
  }
  return count;
}

std::optional<RgbaImage> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Set between the two read calls: the format decides both the buffer size computed below and the
  // layout libpng converts the pixels to.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";

std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The length counts the data alone, while the checksum covers type and data, hence the start mark
// after the length. The typed pointer is taken once both are appended, since growing the string
// may move its buffer.
void append_chunk(std::string& png, std::string_view type, std::string_view data) {
  const auto put = [&png](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((value >> shift) & 0xFF);
  };
  put(static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.append(type);
  png.append(data);
  const auto* typed = reinterpret_cast<const Bytef*>(png.data() + start);
  put(static_cast<std::uint32_t>(crc32(0, typed, static_cast<uInt>(png.size() - start))));
}

// One frame's PNG: the header with the frame's size, the palette, the image data.
std::string frame_png(std::string header, std::string_view frame_control,
                      const std::optional<std::string>& palette, std::string_view data) {
  // Bytes 4 to 11 of an fcTL hold the frame's width and height, laid out as in the first 8 bytes
  // of IHDR, so they are copied over unconverted. An empty control keeps the animation's own size.
  if (frame_control.size() >= 12) header.replace(0, 8, frame_control.substr(4, 8));
  std::string png(kPngSignature);
  append_chunk(png, "IHDR", header);
  if (palette) append_chunk(png, "PLTE", *palette);
  append_chunk(png, "IDAT", data);
  append_chunk(png, "IEND", "");
  return png;
}

}  // namespace

std::vector<std::string> apng_frames(std::string_view bytes) {
  if (!bytes.starts_with(kPngSignature)) return {};
  std::string header;
  std::optional<std::string> palette;
  std::vector<std::string> frames;
  std::string control;  // the fcTL of the frame being read, empty before the first
  std::string data;
  bool animated = false;
  // Does nothing without image data, so an fcTL that comes ahead of the first IDAT adds no empty
  // frame.
  const auto close_frame = [&] {
    if (!data.empty()) frames.push_back(frame_png(header, control, palette, data));
    data.clear();
  };
  // The 12 bytes are a chunk's length, type and checksum; requiring them here keeps the
  // subtraction below from wrapping. An IHDR at 8 with length 13 puts the next chunk at 33.
  for (std::size_t at = kPngSignature.size(); at + 12 <= bytes.size();) {
    const std::uint32_t length = big_endian(bytes, at);
    if (length > bytes.size() - at - 12) return {};
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string_view chunk = bytes.substr(at + 8, length);
    at += 12 + static_cast<std::size_t>(length);
    if (type == "IHDR") header = chunk;
    if (type == "PLTE") palette = std::string(chunk);
    if (type == "acTL") animated = true;
    if (type == "fcTL") {
      // The finished frame is closed before the control is replaced, because it still needs its
      // own size.
      close_frame();
      control = chunk;
    }
    if (type == "IDAT") data.append(chunk);
    // The first four bytes of an fdAT are a sequence number; the rest is what an IDAT would hold.
    if (type == "fdAT" && chunk.size() > 4) data.append(chunk.substr(4));
    if (type == "IEND") break;
  }
  close_frame();
  if (!animated) return {std::string(bytes)};
  return frames;
}

}  // namespace velkor::testing
