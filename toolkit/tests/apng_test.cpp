// The animated recording: frames joined without re-encoding, the chunk sequence an APNG decoder
// expects, the frames that are left out, and a file that exists whole or not at all.
#include "apng/apng.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <map>

#include "png_image.hpp"
#include "temp_dir.hpp"

namespace velkor::apng {
namespace {

namespace fs = std::filesystem;
using testing::make_png;
using testing::TempDir;

struct Chunk {
  std::string type;
  std::string data;
};

std::uint32_t be32(std::string_view b, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
  return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

std::string be32_text(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Every chunk of a PNG file, checking each CRC on the way.
std::vector<Chunk> chunks_of(std::string_view file) {
  std::vector<Chunk> out;
  EXPECT_EQ(file.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = be32(file, at);
    Chunk c{std::string(file.substr(at + 4, 4)), std::string(file.substr(at + 8, length))};
    auto crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(file.data() + at + 4), length + 4);
    EXPECT_EQ(be32(file, at + 8 + length), crc) << c.type;
    out.push_back(std::move(c));
    at += 12 + length;
  }
  return out;
}

std::string chunk_bytes(std::string_view type, std::string_view data) {
  std::string out = be32_text(static_cast<std::uint32_t>(data.size()));
  out += type;
  out += data;
  auto crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + 4), out.size() - 4);
  return out + be32_text(static_cast<std::uint32_t>(crc));
}

std::string file_of(const std::vector<Chunk>& chunks) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  for (const Chunk& c : chunks) out += chunk_bytes(c.type, c.data);
  return out;
}

// The same PNG with its image data split over `pieces` IDAT chunks and `extra` chunks put
// right before the first IDAT.
std::string reshaped(const std::string& png, int pieces, const std::vector<Chunk>& extra = {}) {
  std::vector<Chunk> out;
  std::string data;
  for (Chunk& c : chunks_of(png)) {
    if (c.type == "IDAT") {
      data += c.data;
    } else if (c.type == "IEND") {
      for (const Chunk& e : extra) out.push_back(e);
      const std::size_t step = data.size() / static_cast<std::size_t>(pieces) + 1;
      for (std::size_t at = 0; at < data.size(); at += step)
        out.push_back({"IDAT", data.substr(at, step)});
      out.push_back(std::move(c));
    } else {
      out.push_back(std::move(c));
    }
  }
  return file_of(out);
}

std::vector<std::string> types_of(const std::vector<Chunk>& chunks) {
  std::vector<std::string> out;
  for (const Chunk& c : chunks) out.push_back(c.type);
  return out;
}

// The default image decodes with libpng, which treats the animation chunks as unknown.
std::optional<std::pair<std::uint32_t, std::uint32_t>> decoded_size(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return std::pair(image.width, image.height);
}

class ApngTest : public ::testing::Test {
 protected:
  fs::path frame(const std::string& name, const std::string& bytes) {
    return dir_.write("frames/" + name, bytes);
  }
  std::string output_text() { return testing::read_file(out_); }
  std::vector<fs::path> leftovers() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".tmp") out.push_back(e.path());
    }
    return out;
  }

  TempDir dir_{"velkor-apng"};
  fs::path out_ = dir_.path() / "recording.png";
};

TEST_F(ApngTest, OneFrameIsAnAnimationOfOne) {
  const std::string png = make_png(40, 30, 1);
  auto done = write_apng({{frame("000001.png", png), 250}}, out_);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->frames, 1u);
  EXPECT_EQ(done->skipped, 0u);
  const std::string file = output_text();
  EXPECT_EQ(done->bytes, file.size());
  const auto chunks = chunks_of(file);
  EXPECT_EQ(types_of(chunks), (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[1].data, be32_text(1) + be32_text(0));
  EXPECT_EQ(be32(chunks[2].data, 0), 0u);
  EXPECT_EQ(decoded_size(file), std::pair(40u, 30u));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApngTest, FramesOfAnotherSizeAreLeftOutAndSequenceNumbersRunOn) {
  // Two IDATs in the second frame: each becomes an fdAT with its own number.
  const std::vector<ApngFrame> frames = {
      {frame("1.png", make_png(80, 60, 1)), 300},
      {frame("2.png", reshaped(make_png(80, 60, 2), 2)), 250},
      {frame("3.png", make_png(102, 76, 3)), 250},
      {frame("4.png", make_png(80, 60, 4)), 250},
  };
  auto done = write_apng(frames, out_);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->frames, 3u);
  EXPECT_EQ(done->skipped, 1u);
  const auto chunks = chunks_of(output_text());
  EXPECT_EQ(types_of(chunks), (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL",
                                                        "fdAT", "fdAT", "fcTL", "fdAT", "IEND"}));
  EXPECT_EQ(chunks[1].data, be32_text(3) + be32_text(0));
  std::vector<std::uint32_t> sequence;
  for (const Chunk& c : chunks) {
    if (c.type == "fcTL" || c.type == "fdAT") sequence.push_back(be32(c.data, 0));
  }
  EXPECT_EQ(sequence, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  // The frame data is the source's compressed data, unchanged, behind the sequence number.
  const auto second = chunks_of(frames[1].file.empty() ? "" : testing::read_file(frames[1].file));
  EXPECT_EQ(chunks[5].data.substr(4), second[1].data);
  EXPECT_EQ(be32(chunks[2].data, 4), 80u);
  EXPECT_EQ(be32(chunks[2].data, 8), 60u);
}

TEST_F(ApngTest, UnusableFilesAreSkippedAndTheFirstReadableOneLeads) {
  std::string cut = make_png(20, 20, 9);
  cut.resize(cut.size() / 2);
  std::string odd_header = make_png(20, 20, 5);
  odd_header[11] = 14;  // IHDR's length field: not 13
  const std::vector<ApngFrame> frames = {
      {dir_.path() / "frames/missing.png", 250},
      {frame("photo.jpg", "\xFF\xD8\xFF\xE0 not a png"), 250},
      {frame("cut.png", cut), 250},
      {frame("header.png", odd_header), 250},
      {frame("good.png", make_png(24, 16, 1)), 250},
      {frame("good2.png", make_png(24, 16, 2)), 250},
  };
  auto done = write_apng(frames, out_);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->frames, 2u);
  EXPECT_EQ(done->skipped, 4u);
  EXPECT_EQ(decoded_size(output_text()), std::pair(24u, 16u));

  auto none = write_apng({{dir_.path() / "nothing.png", 250}}, dir_.path() / "none.png");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no readable frame");
  EXPECT_FALSE(fs::exists(dir_.path() / "none.png"));
}

TEST(ApngChunks, FrameControlDelaysAreKeptInRange) {
  const std::vector<std::pair<std::uint64_t, std::uint16_t>> cases = {
      {0, 10}, {5, 10}, {10, 10}, {250, 250}, {60000, 60000}, {90000, 60000}};
  for (const auto& [given, written] : cases) {
    const auto data = fctl_chunk_data(7, 1280, 720, given);
    const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    EXPECT_EQ(be32(text, 0), 7u);
    EXPECT_EQ(be32(text, 4), 1280u);
    EXPECT_EQ(be32(text, 8), 720u);
    EXPECT_EQ(be32(text, 12), 0u);
    EXPECT_EQ(be32(text, 16), 0u);
    EXPECT_EQ((data[20] << 8) | data[21], written) << given;
    EXPECT_EQ((data[22] << 8) | data[23], 1000);
    EXPECT_EQ(data[24], 0);
    EXPECT_EQ(data[25], 0);
  }
}

TEST_F(ApngTest, AncillaryChunksKeepTheirSideOfThePalette) {
  // gAMA must precede PLTE and tRNS must follow it; a decoder refuses them the other way round.
  const std::string rgb_key(6, '\0');
  const std::string palette = std::string("\x10\x20\x30\x40\x50\x60", 6);
  const std::vector<Chunk> extra = {{"gAMA", be32_text(45455)},
                                    {"PLTE", palette},
                                    {"tRNS", rgb_key},
                                    {
                                        "tEXt",
                                        "Title\0a",
                                    }};
  std::string first = reshaped(make_png(16, 16, 1), 1, extra);
  // Later frames' own ancillary chunks are not written.
  std::string second = reshaped(make_png(16, 16, 2), 1,
                                {{"gAMA", be32_text(45455)}, {"PLTE", palette}, {"zTXt", "x"}});
  auto done = write_apng({{frame("a.png", first), 250}, {frame("b.png", second), 250}}, out_);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->frames, 2u);
  const std::string file = output_text();
  EXPECT_EQ(types_of(chunks_of(file)),
            (std::vector<std::string>{"IHDR", "acTL", "gAMA", "PLTE", "tRNS", "tEXt", "fcTL",
                                      "IDAT", "fcTL", "fdAT", "IEND"}));
  EXPECT_EQ(decoded_size(file), std::pair(16u, 16u));
  // A frame whose palette differs is left out.
  std::string other = reshaped(make_png(16, 16, 3), 1, {{"PLTE", std::string(6, '\x7f')}});
  auto mixed = write_apng({{frame("a.png", first), 250}, {frame("c.png", other), 250}}, out_);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->frames, 1u);
  EXPECT_EQ(mixed->skipped, 1u);
}

TEST_F(ApngTest, AFrameThatChangesBeforeItIsCopiedLeavesTheCountTrue) {
  const fs::path a = dir_.path() / "a.png";
  const fs::path b = dir_.path() / "b.png";
  const fs::path c = dir_.path() / "c.png";
  std::map<fs::path, int> reads;
  const std::string small = make_png(10, 10, 1);
  // b reads as a good frame the first time and as another size the second time.
  auto reader = [&](const fs::path& p) -> std::optional<std::string> {
    const int n = ++reads[p];
    if (p == b && n == 2) return make_png(11, 10, 1);
    return make_png(10, 10, p == c ? 3 : 1);
  };
  auto done = write_apng_with({{a, 250}, {b, 250}, {c, 250}}, out_, reader);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(done->frames, 2u);
  EXPECT_EQ(done->skipped, 1u);
  const auto chunks = chunks_of(output_text());
  EXPECT_EQ(chunks[1].type, "acTL");
  EXPECT_EQ(chunks[1].data, be32_text(2) + be32_text(0));
  EXPECT_EQ(types_of(chunks),
            (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "IEND"}));
  // When every frame fails the second pass, nothing is written.
  std::map<fs::path, int> again;
  auto vanishing = [&](const fs::path& p) -> std::optional<std::string> {
    if (++again[p] == 2) return std::nullopt;
    return small;
  };
  auto gone = write_apng_with({{a, 250}}, dir_.path() / "gone.png", vanishing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "no readable frame");
  EXPECT_FALSE(fs::exists(dir_.path() / "gone.png"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ApngTest, AFailedWriteLeavesNoFileBehind) {
  const fs::path good = frame("good.png", make_png(12, 12, 1));
  // The output folder does not exist: the temporary file cannot be created.
  auto missing = write_apng({{good, 250}}, dir_.path() / "no-folder" / "recording.png");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().text().empty());
  // An existing recording is replaced only by a complete new one.
  dir_.write("recording.png", "old");
  auto none = write_apng({{dir_.path() / "nope.png", 250}}, out_);
  ASSERT_FALSE(none);
  EXPECT_EQ(output_text(), "old");
  // A link where the output goes is replaced, never written through.
  const fs::path target = dir_.path() / "elsewhere.txt";
  dir_.write("elsewhere.txt", "keep");
  fs::remove(out_);
  fs::create_symlink(target, out_);
  auto through = write_apng({{good, 250}}, out_);
  ASSERT_TRUE(through) << through.error().text();
  EXPECT_EQ(testing::read_file(target), "keep");
  EXPECT_FALSE(fs::is_symlink(out_));
  EXPECT_TRUE(leftovers().empty());
}

TEST(ApngParts, ParsesOnlyUsablePngs) {
  const std::string png = make_png(8, 8, 1);
  EXPECT_TRUE(parse_png_parts(png));
  EXPECT_FALSE(parse_png_parts(png.substr(0, 7)));
  EXPECT_FALSE(parse_png_parts(png.substr(0, 19)));
  EXPECT_FALSE(parse_png_parts("GIF89a" + png));
  // The animation chunks of an input never carry over.
  const std::string animated =
      reshaped(png, 3, {{"fcTL", std::string(26, '\0')}, {"acTL", std::string(8, '\0')}});
  const auto parts = parse_png_parts(animated);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->image_data.size(), 3u);
  EXPECT_TRUE(parts->before_palette.empty());
  EXPECT_EQ(parts->header.size(), 13u);
}

}  // namespace
}  // namespace velkor::apng
