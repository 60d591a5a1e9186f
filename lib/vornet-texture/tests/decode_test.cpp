// Decoding stored levels and PNG/JPEG sources into RGBA8.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdlib>

#include "kit/jpeg_writer.hpp"
#include "kit/png_writer.hpp"
#include "vornet-image/blocks.hpp"
#include "vornet-texture/decode.hpp"

namespace vt = vornet::texture;

namespace {

// Four BC3 blocks: alpha ramps, four colours.
std::vector<std::uint8_t> bc3_blocks(int count) {
  // Each block differs from the others in its first alpha endpoint (10, 50, 90, 130) and first
  // colour byte, so a block put in the wrong place changes the pixels.
  std::vector<std::uint8_t> out;
  for (int b = 0; b < count; ++b) {
    std::uint8_t block[16] = {static_cast<std::uint8_t>(40 * b + 10), 250, 0x88, 0x46, 0x31, 0x92, 0x24, 0x49,
                              static_cast<std::uint8_t>(0x1F + b), 0xF8, 0xE0, 0x07, 0x1B, 0xE4, 0x4E, 0xB1};
    out.insert(out.end(), block, block + 16);
  }
  return out;
}

// The bytes repeat 100, 140, 180, one flat colour. Lossy compression keeps that close to the
// source, which is why the pixel checks can use a small tolerance.
std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(100 + (i % 3) * 40);
  return kit::jpeg_of(rgb, w, h, 95);
}

}  // namespace

// A level whose sides are not multiples of 4 must lose the surplus texels of its edge blocks, and
// the swapped encodings must exchange red and blue while leaving alpha alone.
TEST(RawMips, BlockLevelsAreCutAndSwapped) {
  const auto blocks = bc3_blocks(4);
  // 5x5 needs 2 * 2 blocks, the 64 bytes supplied, and decodes to 5 * 5 * 4 = 100 bytes, so the
  // budget is met exactly.
  auto r = vt::raw_mips(blocks, {5, 5}, vt::MipEncoding::Bc3, 1, 100, {});
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->first.size(), 100U);
  std::uint8_t last[64];
  // Blocks run row by row, so the lower right one is the fourth, at byte 3 * 16 = 48.
  vornet::image::decode_bc3(blocks.data() + 48, last);
  EXPECT_TRUE(std::equal(r->first.end() - 4, r->first.end(), last));  // pixel (4,4) is block 3's first

  auto swapped = vt::raw_mips(blocks, {5, 5}, vt::MipEncoding::Bc3Swapped, 1, 100, {});
  ASSERT_TRUE(swapped);
  for (std::size_t i = 0; i < 100; i += 4) {
    ASSERT_EQ(swapped->first[i], r->first[i + 2]);
    ASSERT_EQ(swapped->first[i + 2], r->first[i]);
    ASSERT_EQ(swapped->first[i + 3], r->first[i + 3]);
  }

  // BC1 with the transparent index decodes opaque; the swapped variant exchanges red and blue.
  const std::vector<std::uint8_t> bc1 = {0x1F, 0x00, 0x00, 0xF8, 0xff, 0xe4, 0x1b, 0x00};
  auto plain = vt::raw_mips(bc1, {4, 4}, vt::MipEncoding::Bc1, 1, 64, {});
  auto swap1 = vt::raw_mips(bc1, {4, 4}, vt::MipEncoding::Bc1Swapped, 1, 64, {});
  ASSERT_TRUE(plain && swap1);
  for (std::size_t i = 0; i < 64; i += 4) {
    ASSERT_EQ(plain->first[i + 3], 255);
    ASSERT_EQ(swap1->first[i], plain->first[i + 2]);
  }
  // The first endpoint, 0x001F, is not above the second, 0xF800, and the index byte 0xFF selects
  // entry 3 four times, so the block is not fully opaque.
  EXPECT_FALSE(vt::native_bc1(bc1, {}).value());
}

// Levels are decoded one after another into a single buffer, and each limit is tried one step
// beyond what it allows.
TEST(RawMips, ChainsBudgetsAndEncodings) {
  // Two Rgba8 levels of 2 x 2 and 1 x 1 concatenated.
  std::vector<std::uint8_t> stored(20);
  for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i);
  // The levels take 16 + 4 = 20 bytes, which is both the stored size and the exact budget.
  auto chain = vt::raw_mips(stored, {2, 2}, vt::MipEncoding::Rgba8, 2, 20, {});
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->first, stored);
  EXPECT_EQ(chain->second, 2U);

  // One byte less of budget fails the whole chain, although the first level alone would fit.
  auto over = vt::raw_mips(stored, {2, 2}, vt::MipEncoding::Rgba8, 2, 19, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Decoded texture budget exceeded");
  auto short_input = vt::raw_mips(std::span(stored).first(19), {2, 2}, vt::MipEncoding::Rgba8, 2, 20, {});
  EXPECT_EQ(short_input.error().message, "Truncated stored mip");
  // A 2x2 texture has just two levels, 2x2 and 1x1. The generous budget leaves the count as the
  // reason for refusal.
  auto bad_count = vt::raw_mips(stored, {2, 2}, vt::MipEncoding::Rgba8, 3, 100, {});
  EXPECT_EQ(bad_count.error().message, "Invalid stored mip count");
  auto cancelled = vt::raw_mips(stored, {2, 2}, vt::MipEncoding::Rgba8, 2, 20, [] { return true; });
  EXPECT_EQ(cancelled.error(), (vt::Error{vt::ErrorKind::Cancelled, "Model loading canceled"}));

  // ETC RGB: one individual-mode block of grey 0x88 with +2 everywhere.
  const std::vector<std::uint8_t> etc = {0x88, 0x88, 0x88, 0x00, 0, 0, 0, 0};
  // One 4x4 block is cut down to 3 * 2 pixels, so 24 bytes suffice.
  auto grey = vt::raw_mips(etc, {3, 2}, vt::MipEncoding::EtcRgb, 1, 24, {});
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->first, (std::vector<std::uint8_t>{138, 138, 138, 255, 138, 138, 138, 255, 138, 138, 138, 255,
                                                    138, 138, 138, 255, 138, 138, 138, 255, 138, 138, 138, 255}));

  // A UASTC block whose mode bits name no mode.
  std::vector<std::uint8_t> no_mode(16);
  // 69 leads to mode 19 in the lookup, which unpack rejects.
  no_mode[0] = 69;
  auto uastc = vt::raw_mips(no_mode, {4, 4}, vt::MipEncoding::Uastc, 1, 64, {});
  ASSERT_FALSE(uastc);
  EXPECT_EQ(uastc.error(), (vt::Error{vt::ErrorKind::Malformed, "Malformed UASTC source block"}));

  // The bytes are no PNG either, so the expected message shows that the level count is refused
  // first.
  auto two_pngs = vt::raw_mips(stored, {2, 2}, vt::MipEncoding::Png, 2, 100, {});
  EXPECT_EQ(two_pngs.error().message, "Encoded images have exactly one level");
  EXPECT_EQ(vt::decode::image_bytes(3, 5).value(), 60U);
  EXPECT_EQ(vt::decode::image_bytes(0, 5).error().kind, vt::ErrorKind::Malformed);
}

// Different bit depths, palettes and interlacing must all come out as four bytes per pixel.
TEST(EncodedPng, ExpandsToEightBitRgba) {
  // 16-bit grey: the high byte of each sample.
  kit::PngImage grey16;
  grey16.width = 3;
  grey16.height = 1;
  grey16.depth = 16;
  grey16.color = kit::kGray;
  grey16.samples = {0x1234, 0xABCD, 0xFF00};
  auto g = vt::encoded::png(kit::png_file(grey16), {3, 1}, 12);
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(*g, (std::vector<std::uint8_t>{0x12, 0x12, 0x12, 255, 0xAB, 0xAB, 0xAB, 255, 0xFF, 0xFF, 0xFF, 255}));

  // 2-bit palette with a transparency chunk.
  kit::PngImage pal;
  pal.width = 4;
  pal.height = 1;
  pal.depth = 2;
  pal.color = kit::kIndexed;
  pal.samples = {0, 1, 2, 3};
  pal.palette = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // Two alpha entries for four colours: the colours without one must come out as 255.
  pal.trns = {0, 128};
  auto p = vt::encoded::png(kit::png_file(pal), {4, 1}, 16);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, (std::vector<std::uint8_t>{10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 100, 110, 120, 255}));

  // Interlaced RGB decodes to the same pixels as written.
  kit::PngImage inter;
  // Sides of 11 and 9 are not multiples of 8, so the interlace passes have uneven sizes.
  inter.width = 11;
  inter.height = 9;
  inter.color = kit::kRgb;
  inter.interlaced = true;
  for (int i = 0; i < 11 * 9 * 3; ++i) inter.samples.push_back(static_cast<std::uint16_t>(i * 7 % 256));
  auto in = vt::encoded::png(kit::png_file(inter), {11, 9}, 11 * 9 * 4);
  ASSERT_TRUE(in) << in.error().message;
  // Green is compared with the source sample and alpha with 255; red and blue are not compared.
  for (int i = 0; i < 11 * 9; ++i) {
    ASSERT_EQ((*in)[i * 4 + 1], inter.samples[i * 3 + 1]) << i;
    ASSERT_EQ((*in)[i * 4 + 3], 255);
  }

  // 1-bit grey with alpha-free expansion to 0 or 255.
  kit::PngImage bits;
  bits.width = 3;
  bits.height = 1;
  bits.depth = 1;
  bits.color = kit::kGray;
  bits.samples = {1, 0, 1};
  auto b = vt::encoded::png(kit::png_file(bits), {3, 1}, 12);
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)[0], 255);
  EXPECT_EQ((*b)[4], 0);
}

// Messages are compared as well as failure, since a refusal for the wrong reason would otherwise
// pass unnoticed.
TEST(EncodedPng, Refusals) {
  kit::PngImage half;
  half.width = 64;
  half.height = 32;
  half.color = kit::kRgb;
  half.samples.assign(64 * 32 * 3, 9);
  const auto file = kit::png_file(half);
  auto differ = vt::encoded::png(file, {64, 64}, 64 * 64 * 4);
  ASSERT_FALSE(differ);
  EXPECT_EQ(differ.error().message, "PNG dimensions differ from the declared texture size");
  // The image needs 64 * 32 * 4 = 8192 bytes, so this budget is a single byte short.
  EXPECT_EQ(vt::encoded::png(file, {64, 32}, 64 * 32 * 4 - 1).error().message, "Decoded texture budget exceeded");
  EXPECT_EQ(vt::encoded::png(file, {0, 32}, 1 << 20).error().message, vt::kDimensionMessage);
  auto chunks = kit::png_chunks(half);
  // Damages the checksum of the second chunk and leaves its data as it was.
  chunks[1].bad_crc = true;
  auto crc = vt::encoded::png(kit::png_file(chunks), {64, 32}, 1 << 20);
  ASSERT_FALSE(crc);
  EXPECT_EQ(crc.error().kind, vt::ErrorKind::Malformed);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the message free.
  EXPECT_EQ(crc.error().message.rfind("PNG: ", 0), 0U);
  // A 16-bit RGBA image whose rows exceed the budget once decoded... before expansion.
  kit::PngImage wide;
  wide.width = 8;
  wide.height = 8;
  wide.depth = 16;
  wide.color = kit::kRgba;
  wide.samples.assign(8 * 8 * 4, 0x8080);
  // The source samples take 512 bytes at 16 bits each, yet a budget of 256 is enough because it
  // covers the 8-bit output.
  EXPECT_TRUE(vt::encoded::png(kit::png_file(wide), {8, 8}, 8 * 8 * 4));

  // With two samples per pixel, grey and then alpha, seven samples do not make whole pixels.
  EXPECT_EQ(vt::encoded::rgba(std::vector<std::uint8_t>(7), 2, 16).error().message,
            "PNG sample count differs from its dimensions");
  EXPECT_EQ(vt::encoded::rgba(std::vector<std::uint8_t>{5, 6}, 2, 4).value(),
            (std::vector<std::uint8_t>{5, 5, 5, 6}));
}

// Besides size and budget, this covers a truncated file, and it separates the two ways in which a
// wrong declared size is reported.
TEST(EncodedJpeg, DeclaredSizeIsEnforced) {
  const auto file = jpeg_of(16, 8);
  auto ok = vt::encoded::jpeg(file, {16, 8}, 16 * 8 * 4);
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->size(), 16U * 8 * 4);
  // Red and blue are 80 apart, so a swap of the two would fall well outside the tolerance of 3.
  EXPECT_NEAR((*ok)[0], 100, 3);
  EXPECT_NEAR((*ok)[2], 180, 3);
  EXPECT_EQ((*ok)[3], 255);
  // An image smaller than declared is decoded and then compared, which gives the message about
  // differing dimensions.
  EXPECT_EQ(vt::encoded::jpeg(file, {16, 9}, 1 << 20).error().message,
            "JPEG dimensions differ from the declared texture size");
  auto larger = vt::encoded::jpeg(file, {8, 8}, 1 << 20);  // wider than the declared maximum
  ASSERT_FALSE(larger);
  // An image beyond the declared maximum fails with the decoder's prefix, not with the message
  // about differing dimensions.
  EXPECT_EQ(larger.error().message.rfind("JPEG: ", 0), 0U);
  // Half the file keeps the beginning and loses the rest of the image data; this must be an error
  // and not a partly filled image.
  std::vector<std::uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  EXPECT_EQ(vt::encoded::jpeg(cut, {16, 8}, 1 << 20).error().message.rfind("JPEG: ", 0), 0U);
  EXPECT_EQ(vt::encoded::jpeg(file, {16, 8}, 16 * 8 * 4 - 1).error().message, "Decoded texture budget exceeded");
}
