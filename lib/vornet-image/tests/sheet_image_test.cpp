// Sheet images: figures, validity, preparation with edge padding, encoder
// quality, exact solid blocks, and the KTX2 container both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string_view>

#include "kit/natural_image.hpp"
#include "vornet-image/blocks.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vi = vornet::image;

namespace {

constexpr vi::Format kFormats[] = {vi::Format::Astc, vi::Format::Etc2, vi::Format::Bc7};

vi::BlockFormat block_format(vi::Format f) {
  switch (f) {
    case vi::Format::Astc: return vi::BlockFormat::Astc4x4;
    case vi::Format::Etc2: return vi::BlockFormat::Etc2Rgba;
    case vi::Format::Bc7: return vi::BlockFormat::Bc7;
  }
  return vi::BlockFormat::Bc7;
}

vi::Raster raster(std::uint32_t w, std::uint32_t h, std::uint32_t seed = 1) {
  return vi::Raster{kit::natural_rgb(w, h, seed), w, h};
}

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint64_t v = 0;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void set32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void set64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

}  // namespace

TEST(SheetImage, FormatFigures) {
  EXPECT_EQ(vi::format::bytes(258, 258), 67'600U);
  EXPECT_EQ(vi::format::bytes(1, 1), 16U);
  EXPECT_EQ(vi::format::bytes(5, 4), 32U);
  EXPECT_EQ(vi::format::scratch(vi::Format::Astc, 258, 258), 37'880'832U);
  EXPECT_EQ(vi::format::scratch(vi::Format::Bc7, 258, 258), 4'391'936U);
  EXPECT_EQ(vi::format::scratch(vi::Format::Etc2, 258, 258), 4'391'936U);
  EXPECT_EQ(vi::format::scratch(vi::Format::Bc7, 1, 1), 66'560U);
  EXPECT_EQ(vi::vk_format(vi::Format::Astc), 158U);
  EXPECT_EQ(vi::vk_format(vi::Format::Etc2), 152U);
  EXPECT_EQ(vi::vk_format(vi::Format::Bc7), 146U);
  EXPECT_STREQ(vi::debug_name(vi::Format::Etc2), "Etc2");
}

TEST(SheetImage, Validity) {
  vi::SheetImage ok{std::vector<std::uint8_t>(32), 5, 4, 8, 4, vi::Format::Bc7};
  EXPECT_TRUE(ok.valid());
  auto bad = ok;
  bad.aligned_width = 5;
  EXPECT_FALSE(bad.valid());
  bad = ok;
  bad.data.push_back(0);
  EXPECT_FALSE(bad.valid());
  bad = ok;
  bad.data.pop_back();
  EXPECT_FALSE(bad.valid());
  bad = ok;
  bad.width = 0;
  bad.aligned_width = 0;
  bad.data.clear();
  EXPECT_FALSE(bad.valid());
  vi::SheetImage wide{std::vector<std::uint8_t>(vi::format::bytes(259, 1)), 259, 1, 260, 4, vi::Format::Astc};
  EXPECT_FALSE(wide.valid());
}

TEST(SheetImage, PreparePadsByRepeatingTheLastColumnAndRow) {
  vi::Raster r{{10, 20, 30, 200, 100, 50, 5, 250, 90,  //
                70, 80, 90, 15, 160, 240, 255, 0, 128},
               3, 2};
  for (vi::Format f : kFormats) {
    SCOPED_TRACE(vi::debug_name(f));
    auto image = vi::SheetImage::prepare(r, f);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 3U);
    EXPECT_EQ(image->height, 2U);
    EXPECT_EQ(image->aligned_width, 4U);
    EXPECT_EQ(image->aligned_height, 4U);
    ASSERT_EQ(image->data.size(), 16U);
    EXPECT_TRUE(image->valid());
    auto px = vi::decode_blocks(block_format(f), image->data, 4, 4);
    ASSERT_TRUE(px);
    auto at = [&](int x, int y) { return std::vector<std::uint8_t>(px->begin() + (y * 4 + x) * 4, px->begin() + (y * 4 + x) * 4 + 4); };
    for (int y = 0; y < 4; ++y) EXPECT_EQ(at(3, y), at(2, y)) << y;
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(at(x, 2), at(x, 1)) << x;
      EXPECT_EQ(at(x, 3), at(x, 1)) << x;
    }
  }
}

TEST(SheetImage, PrepareRefusals) {
  for (vi::Raster r : {raster(259, 4), raster(4, 259), vi::Raster{{}, 0, 1},
                       vi::Raster{std::vector<std::uint8_t>(4 * 4 * 3 - 1), 4, 4},
                       vi::Raster{std::vector<std::uint8_t>(4 * 4 * 3 + 1), 4, 4}}) {
    auto image = vi::SheetImage::prepare(r, vi::Format::Bc7);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().kind, vi::ErrorKind::Malformed);
    EXPECT_EQ(image.error().message, "Invalid sheet encoding pixels");
  }
  // encode itself refuses a raster whose pixels do not cover its size.
  EXPECT_FALSE(vi::encode(vi::Raster{std::vector<std::uint8_t>(10), 4, 4}, vi::Format::Etc2));
  EXPECT_FALSE(vi::encode_rgba(std::vector<std::uint8_t>(63), 4, 4, vi::Format::Bc7, vi::AlphaMode::Opaque,
                               vi::Speed::Fast));
}

TEST(SheetImage, EncoderQualityOnANaturalImage) {
  const std::uint32_t w = 96, h = 96;
  auto source = kit::natural_rgba(w, h, 9);
  struct Bar {
    vi::Format format;
    double psnr;
  };
  for (Bar bar : {Bar{vi::Format::Bc7, 38.0}, Bar{vi::Format::Astc, 38.0}, Bar{vi::Format::Etc2, 33.0}}) {
    SCOPED_TRACE(vi::debug_name(bar.format));
    auto blocks = vi::encode_rgba(source, w, h, bar.format, vi::AlphaMode::Opaque, vi::Speed::Fast);
    ASSERT_TRUE(blocks);
    auto decoded = vi::decode_blocks(block_format(bar.format), *blocks, w, h);
    ASSERT_TRUE(decoded);
    const double psnr = kit::psnr_rgba(source, *decoded);
    RecordProperty(vi::debug_name(bar.format), std::to_string(psnr));
    EXPECT_GE(psnr, bar.psnr);
    for (std::size_t i = 3; i < decoded->size(); i += 4) ASSERT_EQ((*decoded)[i], 255);
  }
}

TEST(SheetImage, StraightAlphaIsKept) {
  const std::uint32_t w = 32, h = 32;
  auto source = kit::natural_rgba(w, h, 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) source[(y * w + x) * 4 + 3] = static_cast<std::uint8_t>(x < 16 ? 255 : y * 8);
  }
  for (vi::Format f : kFormats) {
    SCOPED_TRACE(vi::debug_name(f));
    auto blocks = vi::encode_rgba(source, w, h, f, vi::AlphaMode::Straight, vi::Speed::Fast);
    ASSERT_TRUE(blocks);
    auto decoded = vi::decode_blocks(block_format(f), *blocks, w, h);
    ASSERT_TRUE(decoded);
    EXPECT_GE(kit::psnr_rgba(source, *decoded, true), 33.0);
  }
}

TEST(SheetImage, SolidBlocksDecodeExactly) {
  std::mt19937 rng(42);
  std::vector<std::array<std::uint8_t, 3>> colours = {{0, 0, 0}, {255, 255, 255}, {1, 254, 128}, {255, 0, 7}};
  for (int i = 0; i < 40; ++i) {
    colours.push_back({static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())});
  }
  for (int g = 0; g < 256; g += 5) colours.push_back({static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g)});
  for (const auto& c : colours) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
    for (vi::Format f : kFormats) {
      auto blocks = vi::encode_rgba(rgba, 4, 4, f, vi::AlphaMode::Opaque, vi::Speed::Fast);
      ASSERT_TRUE(blocks);
      auto decoded = vi::decode_blocks(block_format(f), *blocks, 4, 4);
      ASSERT_TRUE(decoded);
      for (int i = 1; i < 16; ++i) {
        ASSERT_TRUE(std::equal(decoded->begin(), decoded->begin() + 4, decoded->begin() + i * 4)) << vi::debug_name(f);
      }
      if (f == vi::Format::Etc2) {
        // ETC2 holds colours with 4 to 7 bits per channel: the nearest one it has.
        for (int k = 0; k < 3; ++k) ASSERT_LE(std::abs((*decoded)[k] - c[k]), 4) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
      } else {
        ASSERT_EQ(*decoded, rgba) << vi::debug_name(f) << " " << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
      }
    }
  }
  // Straight alpha in a solid block is exact too.
  std::vector<std::uint8_t> translucent;
  for (int i = 0; i < 16; ++i) translucent.insert(translucent.end(), {12, 200, 99, 77});
  for (vi::Format f : kFormats) {
    auto blocks = vi::encode_rgba(translucent, 4, 4, f, vi::AlphaMode::Straight, vi::Speed::Fast);
    ASSERT_TRUE(blocks);
    auto decoded = vi::decode_blocks(block_format(f), *blocks, 4, 4);
    ASSERT_TRUE(decoded);
    EXPECT_EQ((*decoded)[3], 77) << vi::debug_name(f);
  }
}

TEST(Ktx2, RoundTripsAndLayout) {
  struct Size {
    std::uint32_t w, h;
  };
  for (vi::Format f : kFormats) {
    for (Size s : {Size{1, 1}, Size{3, 5}, Size{258, 258}}) {
      SCOPED_TRACE(std::string(vi::debug_name(f)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h));
      auto image = vi::SheetImage::prepare(raster(s.w, s.h, s.w + s.h), f);
      ASSERT_TRUE(image) << image.error().message;
      auto ktx = image->to_ktx2();
      ASSERT_TRUE(ktx);
      ASSERT_LE(ktx->size(), vi::kMaxKtx2Bytes);
      const std::uint8_t id[12] = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, '\r', '\n', 0x1A, '\n'};
      ASSERT_EQ(std::memcmp(ktx->data(), id, 12), 0);
      EXPECT_EQ(u32(*ktx, 12), vi::vk_format(f));
      EXPECT_EQ(u32(*ktx, 16), 1U);  // typeSize
      EXPECT_EQ(u32(*ktx, 20), s.w);
      EXPECT_EQ(u32(*ktx, 24), s.h);
      EXPECT_EQ(u32(*ktx, 28), 0U);  // pixelDepth
      EXPECT_EQ(u32(*ktx, 32), 0U);  // layerCount
      EXPECT_EQ(u32(*ktx, 36), 1U);  // faceCount
      EXPECT_EQ(u32(*ktx, 40), 1U);  // levelCount
      EXPECT_EQ(u32(*ktx, 44), 0U);  // supercompression
      // Descriptor: right after the level index, basic block with sRGB transfer.
      const std::uint32_t dfd = u32(*ktx, 48);
      EXPECT_EQ(dfd, 104U);
      EXPECT_EQ(u32(*ktx, dfd), u32(*ktx, 52));
      const std::uint32_t model_word = u32(*ktx, dfd + 12);
      EXPECT_EQ((model_word >> 16) & 0xff, 2U);  // sRGB
      EXPECT_EQ(model_word & 0xff, f == vi::Format::Bc7 ? 134U : f == vi::Format::Etc2 ? 161U : 162U);
      // Key/value data: one KTXwriter entry.
      const std::uint32_t kvd = u32(*ktx, 56);
      EXPECT_EQ(kvd, dfd + u32(*ktx, 52));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(ktx->data() + kvd + 4), 9), "KTXwriter");
      EXPECT_EQ(u64(*ktx, 64), 0U);
      EXPECT_EQ(u64(*ktx, 72), 0U);
      // The level: aligned, exactly the image's blocks, and the file ends there.
      const std::uint64_t offset = u64(*ktx, 80);
      EXPECT_EQ(offset % 16, 0U);
      EXPECT_EQ(u64(*ktx, 88), image->data.size());
      EXPECT_EQ(u64(*ktx, 96), image->data.size());
      EXPECT_EQ(offset + image->data.size(), ktx->size());
      EXPECT_TRUE(std::equal(image->data.begin(), image->data.end(), ktx->begin() + static_cast<std::ptrdiff_t>(offset)));
      auto back = vi::SheetImage::from_ktx2(*ktx);
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, *image);
    }
  }
  vi::SheetImage invalid{std::vector<std::uint8_t>(15), 1, 1, 4, 4, vi::Format::Bc7};
  EXPECT_FALSE(invalid.to_ktx2());
}

TEST(Ktx2, ReadingRefusals) {
  auto image = vi::SheetImage::prepare(raster(8, 8), vi::Format::Bc7);
  ASSERT_TRUE(image);
  const auto good = *image->to_ktx2();
  ASSERT_TRUE(vi::SheetImage::from_ktx2(good));
  using Edit = std::function<void(std::vector<std::uint8_t>&)>;
  const std::vector<std::pair<const char*, Edit>> cases = {
      {"over the size limit", [](auto& b) { b.insert(b.end(), 274'497 - b.size(), std::uint8_t{0}); }},
      {"unorm ASTC", [](auto& b) { set32(b, 12, 157); }},
      {"unknown format", [](auto& b) { set32(b, 12, 0); }},
      {"two levels", [](auto& b) { set32(b, 40, 2); }},
      {"six faces", [](auto& b) { set32(b, 36, 6); }},
      {"supercompressed", [](auto& b) { set32(b, 44, 2); }},
      {"width 0", [](auto& b) { set32(b, 20, 0); }},
      {"width 259", [](auto& b) { set32(b, 20, 259); }},
      {"depth 2", [](auto& b) { set32(b, 28, 2); }},
      {"two layers", [](auto& b) { set32(b, 32, 2); }},
      {"level one block short", [](auto& b) { set64(b, 88, u64(b, 88) - 16); }},
      {"level past the end", [](auto& b) { set64(b, 80, u64(b, 80) + 16); }},
      {"level offset overflow", [](auto& b) { set64(b, 80, ~0ULL - 4); }},
      {"descriptor outside", [](auto& b) { set32(b, 52, 1'000'000); }},
      {"truncated", [](auto& b) { b.pop_back(); }},
      {"header only", [](auto& b) { b.erase(b.begin() + 79, b.end()); }},
      {"bad identifier", [](auto& b) { b[1] = 'X'; }},
      // The blocks are read back only as they were written.
      {"one block byte changed", [](auto& b) { b[u64(b, 80) + 5] ^= 0x10; }},
      {"last block changed", [](auto& b) { b[b.size() - 1] ^= 0x01; }},
      {"no digest of the blocks", [](auto& b) {
         const std::string_view key = vi::kBlocksDigestKey;
         auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
         ASSERT_NE(at, b.end());
         *at = 'w';
       }},
      {"digest cut short", [](auto& b) {
         const std::string_view key = vi::kBlocksDigestKey;
         auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
         ASSERT_NE(at, b.end());
         const auto entry = static_cast<std::size_t>(at - b.begin()) - 4;
         set32(b, entry, u32(b, entry) - 1);
       }},
  };
  for (const auto& [name, edit] : cases) {
    auto bytes = good;
    edit(bytes);
    EXPECT_FALSE(vi::SheetImage::from_ktx2(bytes)) << name;
  }
  // A width that still fits the same number of blocks reads back as that width.
  auto narrower = good;
  set32(narrower, 20, 7);
  auto read = vi::SheetImage::from_ktx2(narrower);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->width, 7U);
  EXPECT_EQ(read->aligned_width, 8U);
}
