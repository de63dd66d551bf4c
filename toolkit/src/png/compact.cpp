#include "png/compact.hpp"

#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace velkor::png {
namespace {

constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
// The image data is written in chunks of this size: fewer chunk headers than libpng's 8 KiB.
constexpr std::size_t kChunkBytes = 65536;
// A band of rows is compressed on a thread of its own once the picture is this large: a
// screenshot's 2.5 MB of samples take about 60 ms on one core, and each test's end waits for
// its last picture. Eight bands where the cores allow: a textured 1280 × 657 page took 31 ms
// in four and 26 in eight (the decoding before them, 10 ms, is one stream and stays serial).
constexpr std::size_t kBandBytes = 256 * 1024;
constexpr unsigned kMaxBands = 8;
constexpr std::size_t kWindow = 32768;
// Above this many bytes of samples a picture is kept as it is rather than held in memory whole.
constexpr std::size_t kMaxSampleBytes = 256u << 20;

std::uint32_t read_u32(const unsigned char* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out += type;
  out += data;
  put_u32(out, static_cast<std::uint32_t>(crc32(
                   0, reinterpret_cast<const Bytef*>(out.data() + start), out.size() - start)));
}

// The chunks that are carried over as they are: the header, the palette, the transparency.
struct Carried {
  std::string_view header;
  std::string_view palette;
  std::string_view alpha;
};

// The carried chunks, when every chunk is one of them or image data (and the chunks end at
// IEND, inside the bytes): anything else would be lost, or would need to be understood first.
std::optional<Carried> carried_chunks(std::string_view png) {
  if (!png.starts_with(kSignature)) return std::nullopt;
  Carried carried;
  std::size_t at = kSignature.size();
  while (at + 12 <= png.size()) {
    const auto* head = reinterpret_cast<const unsigned char*>(png.data() + at);
    const std::uint64_t length = read_u32(head);
    const std::string_view type = png.substr(at + 4, 4);
    if (length > png.size() - at - 12) return std::nullopt;
    const std::string_view data = png.substr(at + 8, length);
    if (type == "IEND") return carried.header.size() == 13 ? std::optional(carried) : std::nullopt;
    if (type == "IHDR") {
      carried.header = data;
    } else if (type == "PLTE") {
      carried.palette = data;
    } else if (type == "tRNS") {
      carried.alpha = data;
    } else if (type != "IDAT") {
      return std::nullopt;
    }
    at += 12 + length;
  }
  return std::nullopt;
}

// The picture's samples, row after row, as its decoder gives them.
struct Samples {
  std::uint32_t height = 0;
  std::size_t stride = 0;  ///< bytes of one row
  std::size_t bpp = 1;     ///< bytes of one pixel, at least 1: what a filter looks back
  std::vector<unsigned char> rows;
};

struct Reading {
  std::jmp_buf failed;
  std::string_view input;
  std::size_t at = 0;
};

[[noreturn]] void on_error(png_structp png_ptr, png_const_charp) {
  std::longjmp(static_cast<Reading*>(png_get_error_ptr(png_ptr))->failed, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png_ptr, png_bytep data, png_size_t length) {
  Reading& reading = *static_cast<Reading*>(png_get_io_ptr(png_ptr));
  if (length > reading.input.size() - reading.at) png_error(png_ptr, "truncated");
  std::memcpy(data, reading.input.data() + reading.at, length);
  reading.at += length;
}

// The decoding itself. libpng reports errors by a jump back here, so nothing in this frame that
// lives across the jump has a destructor, and the samples are the caller's.
bool decode(Reading& reading, Samples& samples) {
  png_structp reader =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, on_error, on_warning);
  if (!reader) return false;
  png_infop info = png_create_info_struct(reader);
  if (!info) {
    png_destroy_read_struct(&reader, nullptr, nullptr);
    return false;
  }
  if (setjmp(reading.failed) != 0) {
    png_destroy_read_struct(&reader, &info, nullptr);
    return false;
  }
  png_set_read_fn(reader, &reading, read_bytes);
  png_read_info(reader, info);
  if (png_get_interlace_type(reader, info) != PNG_INTERLACE_NONE) png_error(reader, "interlaced");
  samples.height = png_get_image_height(reader, info);
  samples.stride = png_get_rowbytes(reader, info);
  const std::size_t bits =
      std::size_t{png_get_channels(reader, info)} * png_get_bit_depth(reader, info);
  samples.bpp = std::max<std::size_t>(1, bits / 8);
  if (samples.stride == 0 || samples.height > kMaxSampleBytes / samples.stride)
    png_error(reader, "too large");
  samples.rows.resize(samples.stride * samples.height);
  for (png_uint_32 y = 0; y < samples.height; ++y)
    png_read_row(reader, samples.rows.data() + y * samples.stride, nullptr);
  png_read_end(reader, nullptr);
  png_destroy_read_struct(&reader, &info, nullptr);
  return true;
}

// The Paeth predictor of a byte from its left (a), upper (b) and upper left (c) neighbours.
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Writes the row filtered with `type` (after which a row's bytes are what is compressed);
// `above` is the row before, all zero for the first. Each filter is a loop of its own, which
// the compiler turns into vector code.
void filter_row(int type, const unsigned char* row, const unsigned char* above, std::size_t stride,
                std::size_t bpp, unsigned char* out) {
  const std::size_t lead = std::min(bpp, stride);
  switch (type) {
    case 1:
      std::memcpy(out, row, lead);
      for (std::size_t x = lead; x < stride; ++x) out[x] = row[x] - row[x - bpp];
      return;
    case 2:
      for (std::size_t x = 0; x < stride; ++x) out[x] = row[x] - above[x];
      return;
    case 3:
      for (std::size_t x = 0; x < lead; ++x) out[x] = row[x] - (above[x] >> 1);
      for (std::size_t x = lead; x < stride; ++x)
        out[x] = row[x] - static_cast<unsigned char>((row[x - bpp] + above[x]) >> 1);
      return;
    case 4:
      for (std::size_t x = 0; x < lead; ++x) out[x] = row[x] - above[x];
      for (std::size_t x = lead; x < stride; ++x)
        out[x] = static_cast<unsigned char>(row[x] - paeth(row[x - bpp], above[x], above[x - bpp]));
      return;
    default:
      std::memcpy(out, row, stride);
      return;
  }
}

// The five filters' sums for one row: the sum of the filtered bytes read as signed, the measure
// by which libpng (and the engine) choose a row's filter, the smallest winning. One pass over
// the row for all five: trying each filter in turn read it five times, and most of storing a
// picture went to that.
std::array<std::uint64_t, 5> filter_sums(const unsigned char* row, const unsigned char* above,
                                         std::size_t stride, std::size_t bpp) {
  const auto magnitude = [](int residue) {
    return static_cast<unsigned>(std::abs(static_cast<std::int8_t>(residue)));
  };
  std::array<std::uint64_t, 5> sums{};
  const std::size_t lead = std::min(bpp, stride);
  for (std::size_t x = 0; x < lead; ++x) {
    // Left of the first pixel, a and c are zero: Sub keeps the byte, Paeth predicts from above.
    sums[0] += magnitude(row[x]);
    sums[1] += magnitude(row[x]);
    sums[2] += magnitude(row[x] - above[x]);
    sums[3] += magnitude(row[x] - (above[x] >> 1));
    sums[4] += magnitude(row[x] - above[x]);
  }
  // Accumulated in 32 bits, which the compiler turns into vector code, over stretches short
  // enough that they cannot overflow (each byte adds at most 128).
  constexpr std::size_t kStretch = std::size_t{1} << 24;
  for (std::size_t from = lead; from < stride; from += kStretch) {
    const std::size_t to = std::min(stride, from + kStretch);
    std::uint32_t none = 0, sub = 0, up = 0, average = 0, predicted = 0;
    for (std::size_t x = from; x < to; ++x) {
      const int raw = row[x];
      const int a = row[x - bpp];
      const int b = above[x];
      none += magnitude(raw);
      sub += magnitude(raw - a);
      up += magnitude(raw - b);
      average += magnitude(raw - ((a + b) >> 1));
      predicted += magnitude(raw - paeth(a, b, above[x - bpp]));
    }
    sums[0] += none;
    sums[1] += sub;
    sums[2] += up;
    sums[3] += average;
    sums[4] += predicted;
  }
  return sums;
}

// Rows [first, last) filtered, each with the filter that gives the smallest sum (the first of
// equal ones).
std::string filter_rows(const Samples& samples, std::uint32_t first, std::uint32_t last) {
  if (last <= first) return {};
  const std::size_t line = samples.stride + 1;
  std::string out(std::size_t{last - first} * line, '\0');
  const std::vector<unsigned char> zeros(samples.stride, 0);
  for (std::uint32_t y = first; y < last; ++y) {
    const unsigned char* row = samples.rows.data() + y * samples.stride;
    const unsigned char* above = y > 0 ? row - samples.stride : zeros.data();
    auto* kept = reinterpret_cast<unsigned char*>(out.data() + (y - first) * line);
    const auto sums = filter_sums(row, above, samples.stride, samples.bpp);
    const int type = static_cast<int>(std::min_element(sums.begin(), sums.end()) - sums.begin());
    kept[0] = static_cast<unsigned char>(type);
    filter_row(type, row, above, samples.stride, samples.bpp, kept + 1);
  }
  return out;
}

// One band's part of the image data: its filtered rows compressed as raw deflate blocks that
// go on from the bands before it (whose last 32 KiB it sees as its dictionary), flushed to a
// byte boundary unless it is the last.
struct Band {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::string filtered;
  std::string packed;
  uLong adler = 1;
  bool ok = false;
};

void deflate_band(Band& band, const Samples& samples, const std::string* before, bool final,
                  int level) {
  band.filtered = filter_rows(samples, band.first, band.last);
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return;
  if (before) {
    // The data just before this band, as one stream would have seen it.
    const std::size_t take = std::min(kWindow, before->size());
    if (deflateSetDictionary(
            &stream, reinterpret_cast<const Bytef*>(before->data()) + (before->size() - take),
            static_cast<uInt>(take)) != Z_OK) {
      deflateEnd(&stream);
      return;
    }
  }
  band.packed.resize(deflateBound(&stream, band.filtered.size()) + 16);
  stream.next_in = reinterpret_cast<Bytef*>(band.filtered.data());
  stream.avail_in = static_cast<uInt>(band.filtered.size());
  stream.next_out = reinterpret_cast<Bytef*>(band.packed.data());
  stream.avail_out = static_cast<uInt>(band.packed.size());
  const int done = deflate(&stream, final ? Z_FINISH : Z_SYNC_FLUSH);
  band.ok = (final ? done == Z_STREAM_END : done == Z_OK) && stream.avail_in == 0;
  band.packed.erase(band.packed.size() -
                    std::min<std::size_t>(stream.avail_out, band.packed.size()));
  deflateEnd(&stream);
  band.adler = adler32(1, reinterpret_cast<const Bytef*>(band.filtered.data()),
                       static_cast<uInt>(band.filtered.size()));
}

// On a thread of its own: a failure is the band's, never the program's end.
void pack_band(Band& band, const Samples& samples, const std::string* before, bool final,
               int level) noexcept {
  try {
    deflate_band(band, samples, before, final, level);
  } catch (const std::bad_alloc&) {
    band.ok = false;
  }
}

unsigned usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
}

// The rows of the band before `band`, filtered: the dictionary of `band`.
std::string filtered_before(const Samples& samples, const Band& band) {
  const std::size_t line = samples.stride + 1;
  const std::uint32_t rows = static_cast<std::uint32_t>((kWindow + line - 1) / line);
  const std::uint32_t first = band.first > rows ? band.first - rows : 0;
  return filter_rows(samples, first, band.first);
}

// The image data of the whole picture: the bands compressed side by side, joined into one zlib
// stream.
std::optional<std::string> pack(const Samples& samples, int level) {
  const std::size_t total = samples.rows.size();
  const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(
      {kMaxBands, usable_cores(), std::max<std::size_t>(1, total / kBandBytes), samples.height}));
  std::vector<Band> bands(std::max(1u, wanted));
  for (std::size_t i = 0; i < bands.size(); ++i) {
    bands[i].first = static_cast<std::uint32_t>(samples.height * i / bands.size());
    bands[i].last = static_cast<std::uint32_t>(samples.height * (i + 1) / bands.size());
  }
  std::vector<std::string> dictionaries(bands.size());
  for (std::size_t i = 1; i < bands.size(); ++i)
    dictionaries[i] = filtered_before(samples, bands[i]);
  std::vector<std::thread> helpers;
  helpers.reserve(bands.size());
  for (std::size_t i = 1; i < bands.size(); ++i) {
    try {
      helpers.emplace_back(pack_band, std::ref(bands[i]), std::cref(samples), &dictionaries[i],
                           i + 1 == bands.size(), level);
    } catch (const std::system_error&) {
      pack_band(bands[i], samples, &dictionaries[i], i + 1 == bands.size(), level);
    }
  }
  pack_band(bands[0], samples, nullptr, bands.size() == 1, level);
  for (auto& helper : helpers) helper.join();
  // zlib's header for a 32 KiB window at the default level, then the bands, then the Adler-32
  // of all the data.
  std::string stream = "\x78\x9c";
  uLong adler = 1;
  for (const Band& band : bands) {
    if (!band.ok) return std::nullopt;
    stream += band.packed;
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filtered.size()));
  }
  put_u32(stream, static_cast<std::uint32_t>(adler));
  return stream;
}

}  // namespace

std::optional<std::string> compact_png(std::string_view png, int level) {
  if (level < 1 || level > 9) return std::nullopt;
  const auto carried = carried_chunks(png);
  if (!carried) return std::nullopt;
  Samples samples;
  Reading reading;
  reading.input = png;
  if (!decode(reading, samples)) return std::nullopt;
  std::optional<std::string> stream;
  try {
    stream = pack(samples, level);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!stream) return std::nullopt;
  std::string out(kSignature);
  put_chunk(out, "IHDR", carried->header);
  if (!carried->palette.empty()) put_chunk(out, "PLTE", carried->palette);
  if (!carried->alpha.empty()) put_chunk(out, "tRNS", carried->alpha);
  for (std::size_t at = 0; at < stream->size(); at += kChunkBytes)
    put_chunk(out, "IDAT", std::string_view(*stream).substr(at, kChunkBytes));
  put_chunk(out, "IEND", "");
  if (out.size() >= png.size()) return std::nullopt;
  return out;
}

}  // namespace velkor::png
