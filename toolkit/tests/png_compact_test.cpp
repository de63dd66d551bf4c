// A picture encoded again compactly: every colour type and bit depth decodes to the very same
// samples with the same header, palette and transparency, in fewer bytes; what the encoder
// cannot carry over exactly, or cannot make smaller, is left as it is.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png/compact.hpp"
#include "png_image.hpp"

namespace velkor::png {
namespace {

// Big-endian, as PNG stores its numbers. shift is signed so that the loop can end at -8.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// The checksum covers the type and the data but not the length, so the two are joined before crc32
// runs. A chunk without data still takes 12 bytes: length, type and CRC, four each.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::uint32_t get_u32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // bits above it. Four bytes must be there from at on.
  for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 8;
  int colour = 2;
  std::string palette;  ///< PLTE data
  std::string alpha;    ///< tRNS data
  std::string extra;    ///< a whole chunk put before the image data
  // Goes into the header only: the rows are still laid out from top to bottom, not in passes.
  int interlace = 0;
};

Picture make_picture(std::uint32_t width, std::uint32_t height, int depth, int colour,
                     std::string palette = {}, std::string alpha = {}) {
  Picture p;
  p.width = width;
  p.height = height;
  p.depth = depth;
  p.colour = colour;
  p.palette = std::move(palette);
  p.alpha = std::move(alpha);
  return p;
}

int channels_of(int colour) {
  switch (colour) {
    case 0:
    case 3:
      return 1;
    case 4:
      return 2;
    case 2:
      return 3;
    default:
      return 4;
  }
}

// Adding 7 rounds up to whole bytes: 257 pixels of a 4-bit palette are 1028 bits, and 1035 / 8
// gives 129 bytes. samples_of and decode_samples both take their row length from here, so they
// agree.
std::size_t row_bytes(const Picture& p) {
  return (static_cast<std::size_t>(p.width) * channels_of(p.colour) * p.depth + 7) / 8;
}

// The samples of each row, unfiltered: a pattern of flat runs, steps and a little noise, as a
// page's picture has.
std::vector<std::string> samples_of(const Picture& p) {
  std::vector<std::string> rows;
  // The sequence restarts at each call, so equal pictures get equal rows and a test may call this
  // again instead of keeping them.
  std::uint32_t state = 7;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    std::string row(row_bytes(p), '\0');
    for (std::size_t x = 0; x < row.size(); ++x) {
      state = state * 1664525u + 1013904223u;
      const bool noise = (state >> 24) < 8;
      // About one byte in 32 is noise. The others form runs of 24 bytes that step by 40, with 8
      // more for each 16 rows: byte 50 of row 20 is 2 * 40 + 1 * 8 = 88.
      row[x] = static_cast<char>(noise ? state >> 16 : ((x / 24) * 40 + (y / 16) * 8) & 0xFF);
    }
    // A palette picture only uses the indices its palette has.
    if (p.colour == 3) {
      const std::size_t entries = p.palette.size() / 3;
      for (auto& c : row) {
        const auto byte = static_cast<unsigned char>(c);
        std::uint8_t kept = 0;
        // Below 8 bits a byte holds several indices, so each is cut out, reduced and put back in
        // place. With depth 4 and 4 entries 0x5A becomes 0x12: 10 % 4 = 2 and 5 % 4 = 1. The
        // palette must have an entry, or the remainder would divide by zero.
        for (int shift = 0; shift < 8; shift += p.depth) {
          const unsigned mask = (1u << p.depth) - 1;
          kept |= static_cast<std::uint8_t>((((byte >> shift) & mask) % entries) << shift);
        }
        c = static_cast<char>(kept);
      }
    }
    // The bits past the last pixel of a row are no pixels: an encoder leaves them 0.
    const std::size_t bits = static_cast<std::size_t>(p.width) * channels_of(p.colour) * p.depth;
    // 1333 one-bit pixels leave 5 bits in the last byte; the low byte of 0xFF00 >> 5 is 0xF8,
    // which keeps the top five. With a remainder of 0 the last byte is full and the mask would
    // clear it, hence the condition.
    if (bits % 8 != 0) row.back() = static_cast<char>(row.back() & (0xFF00 >> (bits % 8)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A PNG as a fast encoder writes it: no filter, zlib at its lowest level.
std::string encode_fast(const Picture& p, const std::vector<std::string>& rows) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, p.width);
  put_u32(header, p.height);
  header += static_cast<char>(p.depth);
  header += static_cast<char>(p.colour);
  header += std::string(2, '\0');
  header += static_cast<char>(p.interlace);
  put_chunk(out, "IHDR", header);
  if (!p.palette.empty()) put_chunk(out, "PLTE", p.palette);
  if (!p.alpha.empty()) put_chunk(out, "tRNS", p.alpha);
  out += p.extra;
  std::string raw;
  for (const auto& row : rows) raw += '\0' + row;
  // compressBound allows for the worst case; compress2 then sets size to the length it wrote, and
  // packed is cut to that.
  uLongf size = compressBound(raw.size());
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
  packed.resize(size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

struct Decoded {
  std::string header;
  std::string palette;
  std::string alpha;
  std::vector<std::string> rows;
};

// The header, palette, transparency and unfiltered rows of a PNG, read without libpng.
std::optional<Decoded> decode_samples(std::string_view png) {
  Decoded out;
  std::string packed;
  // Starts after the eight signature bytes and ends when less than an empty chunk's 12 bytes
  // remain. CRCs are passed over, not checked.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = get_u32(png, at);
    const std::string_view type = png.substr(at + 4, 4);
    const std::string data(png.substr(at + 8, length));
    if (type == "IHDR") out.header = data;
    if (type == "PLTE") out.palette = data;
    if (type == "tRNS") out.alpha = data;
    // The image data is one zlib stream that may be split over several chunks, so the parts are
    // joined before inflating.
    if (type == "IDAT") packed += data;
    at += 12 + length;
  }
  if (out.header.size() != 13) return std::nullopt;
  Picture p;
  p.width = get_u32(out.header, 0);
  p.height = get_u32(out.header, 4);
  p.depth = static_cast<unsigned char>(out.header[8]);
  p.colour = static_cast<unsigned char>(out.header[9]);
  const std::size_t stride = row_bytes(p);
  // Filters look back one pixel, but at least one byte: 16-bit RGB with alpha gives 4 * 16 / 8 =
  // 8, a 4-bit palette 4 / 8 = 0, raised to 1.
  const std::size_t bpp = std::max<std::size_t>(1, channels_of(p.colour) * p.depth / 8);
  uLongf size = (stride + 1) * p.height;
  std::string raw(size, '\0');
  // uncompress lowers size when the stream holds less than the header promises, so comparing sizes
  // catches data that is short yet returns Z_OK.
  if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                 reinterpret_cast<const Bytef*>(packed.data()), packed.size()) != Z_OK ||
      size != raw.size())
    return std::nullopt;
  std::string previous(stride, '\0');
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const int filter = static_cast<unsigned char>(raw[y * (stride + 1)]);
    std::string row = raw.substr(y * (stride + 1) + 1, stride);
    for (std::size_t x = 0; x < stride; ++x) {
      // The row is rebuilt in place from left to right, so a is already a decoded byte. The first
      // row has zeros above it.
      const int a = x >= bpp ? static_cast<unsigned char>(row[x - bpp]) : 0;
      const int b = static_cast<unsigned char>(previous[x]);
      const int c = x >= bpp ? static_cast<unsigned char>(previous[x - bpp]) : 0;
      int add = 0;
      if (filter == 1) add = a;
      if (filter == 2) add = b;
      if (filter == 3) add = (a + b) / 2;
      if (filter == 4) {
        // The neighbour nearest to the estimate wins, ties going to a, then b. With a = 10, b = 20
        // and c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is added.
        const int estimate = a + b - c;
        const int pa = std::abs(estimate - a);
        const int pb = std::abs(estimate - b);
        const int pc = std::abs(estimate - c);
        add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
      row[x] = static_cast<char>(static_cast<unsigned char>(row[x]) + add);
    }
    // Copied first, because the move on the next line leaves row without its bytes.
    previous = row;
    out.rows.push_back(std::move(row));
  }
  return out;
}

TEST(CompactPng, EveryKindOfPictureKeepsItsSamplesInFewerBytes) {
  const std::string grey_palette =
      std::string("\x00\x00\x00\x80\x80\x80\xff\xff\xff\x20\x40\x60", 12);
  const struct Case {
    const char* name;
    Picture picture;
  } cases[] = {
      {"a screenshot's RGB", make_picture(1280, 96, 8, 2)},
      // Large enough to be compressed in bands side by side, joined into one stream.
      {"a whole screen in RGB with alpha", make_picture(1280, 720, 8, 6)},
      {"RGB with alpha", make_picture(300, 80, 8, 6)},
      {"16-bit grey", make_picture(200, 60, 16, 0)},
      {"16-bit RGB with alpha", make_picture(120, 40, 16, 6)},
      {"grey with alpha", make_picture(200, 60, 8, 4)},
      {"1-bit grey", make_picture(1333, 300, 1, 0)},
      {"a 4-bit palette with transparency",
       make_picture(257, 64, 4, 3, grey_palette, std::string("\x00\x80", 2))},
      {"an 8-bit palette", make_picture(64, 64, 8, 3, grey_palette)},
      {"an RGB colour made transparent",
       make_picture(100, 50, 8, 2, "", std::string("\0\0\0\0\0\0", 6))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fast = encode_fast(c.picture, samples_of(c.picture));
    const auto compact = compact_png(fast);
    ASSERT_TRUE(compact);
    EXPECT_LT(compact->size(), fast.size());
    const auto before = decode_samples(fast);
    const auto after = decode_samples(*compact);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->header, before->header);
    EXPECT_EQ(after->palette, before->palette);
    EXPECT_EQ(after->alpha, before->alpha);
    EXPECT_TRUE(after->rows == before->rows);
    // A compact picture is no smaller again.
    EXPECT_FALSE(compact_png(*compact));
  }
}

TEST(CompactPng, APictureItCannotCarryOverExactlyIsKept) {
  const Picture plain = make_picture(200, 50, 8, 2);
  const std::string fast = encode_fast(plain, samples_of(plain));
  // Shows that the plain picture can be made smaller, so a refusal below comes from what its case
  // changes.
  ASSERT_TRUE(compact_png(fast));
  std::string gamma;
  put_chunk(gamma, "gAMA", std::string("\x00\x00\xb1\x8f", 4));
  std::string text;
  // The length is given because the text holds a zero byte: 7 + 1 + 12 = 20.
  put_chunk(text, "tEXt", std::string("Comment\0made by hand", 20));
  Picture with_gamma = plain;
  with_gamma.extra = gamma;
  Picture with_text = plain;
  with_text.extra = text;
  Picture interlaced = plain;
  interlaced.interlace = 1;
  std::string bad_crc = fast;
  // Counting from the end, the end chunk takes 12 bytes and the image chunk's CRC 4, so this is
  // the first of the zlib stream's last four bytes, its own checksum. Neither checksum matches
  // afterwards.
  bad_crc[bad_crc.size() - 20] ^= 0x55;  // inside the image data
  const struct Case {
    const char* name;
    std::string bytes;
    // Cases that name no level get the default; the last two pass the good picture with a level
    // that must be refused.
    int level = kCompactLevel;
  } cases[] = {
      {"a colour space chunk", encode_fast(with_gamma, samples_of(with_gamma))},
      {"a text chunk", encode_fast(with_text, samples_of(with_text))},
      {"an interlaced picture", encode_fast(interlaced, samples_of(plain))},
      {"cut short", fast.substr(0, fast.size() / 2)},
      {"no end chunk", fast.substr(0, fast.size() - 12)},
      {"a damaged image", bad_crc},
      {"no PNG", "GIF89a not a png at all"},
      {"nothing", ""},
      {"level 0", fast, 0},
      {"level 10", fast, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(compact_png(c.bytes, c.level));
  }
}

// The pictures the tests make stand in for the engine's: they decode to the same pixels.
TEST(CompactPng, ATestPictureDecodesToTheSamePixels) {
  const std::string made = testing::make_png(640, 200, 3, 9);
  const auto compact = compact_png(made);
  ASSERT_TRUE(compact);
  const auto before = testing::decode_png(made);
  const auto after = testing::decode_png(*compact);
  ASSERT_TRUE(before && after);
  EXPECT_TRUE(before->pixels == after->pixels);
}

}  // namespace
}  // namespace velkor::png
