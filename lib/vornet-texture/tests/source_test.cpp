// Source textures: standalone files, level access, decoding, transcoding and
// alpha of rectangles.
#include <gtest/gtest.h>

#include "kit/png_writer.hpp"
#include "vornet-image/blocks.hpp"
#include "vornet-texture/source.hpp"

namespace vt = vornet::texture;

namespace {

const vt::TextureId kId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

vt::SourceTexture raw_source(const std::vector<std::uint8_t>& bytes, vt::Size size, std::uint32_t levels,
                             vt::MipEncoding encoding) {
  vt::SourceTexture t;
  t.layout = vt::MipLayout::raw(size, levels, encoding, 0, bytes.size()).value();
  t.origins.assign(levels, vt::Origin{});
  t.bytes = bytes;
  t.id = t.second_id = kId;
  t.size = size;
  return t;
}

}  // namespace

TEST(SourceTexture, StandaloneFiles) {
  kit::PngImage img;
  img.width = 2;
  img.height = 2;
  img.color = kit::kRgba;
  img.samples = {1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 10, 11, 12, 40};
  const auto file = kit::png_file(img);
  auto layout = vt::MipLayout::encoded({2, 2}, vt::MipEncoding::Png, 0, file.size()).value();
  auto t = vt::SourceTexture::encoded(kId, layout, file);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->origins, (std::vector<vt::Origin>{{0, 0}}));
  EXPECT_EQ(t->second_id, kId);
  EXPECT_EQ(t->size, (vt::Size{2, 2}));
  auto mip = t->decode_mip(0, {});
  ASSERT_TRUE(mip) << mip.error().message;
  EXPECT_EQ(mip->pixels, (std::vector<std::uint8_t>(img.samples.begin(), img.samples.end())));
  auto alpha = t->alpha_region(0, {1, 2}, {1, 0}, {});
  ASSERT_TRUE(alpha);
  EXPECT_EQ(*alpha, (std::vector<std::uint8_t>{20, 40}));

  auto bc1 = vt::MipLayout::raw({4, 4}, 1, vt::MipEncoding::Bc1, 0, 8).value();
  EXPECT_EQ(vt::SourceTexture::encoded(kId, bc1, file).error(),
            (vt::Error{vt::ErrorKind::Unsupported, "Standalone source textures must be PNG or JPEG"}));
  auto outside = vt::MipLayout::encoded({2, 2}, vt::MipEncoding::Png, 0, file.size() + 1).value();
  EXPECT_EQ(vt::SourceTexture::encoded(kId, outside, file).error(),
            (vt::Error{vt::ErrorKind::Malformed, "Encoded image range outside its source bytes"}));
}

TEST(SourceTexture, LevelsAndDecoding) {
  // 16 x 4 with its full chain of 5 levels: 16x4, 8x2, 4x1, 2x1, 1x1.
  std::vector<std::uint8_t> bytes((64 + 16 + 4 + 2 + 1) * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  auto t = raw_source(bytes, {16, 4}, 5, vt::MipEncoding::Rgba8);
  EXPECT_EQ(t.parent_size().first, (vt::Size{16, 4}));
  EXPECT_EQ(t.parent_size().second, 5U);
  auto level3 = t.decode_mip(3, {});
  ASSERT_TRUE(level3) << level3.error().message;
  EXPECT_EQ(level3->size, (vt::Size{2, 1}));
  EXPECT_EQ(level3->pixels, std::vector<std::uint8_t>(bytes.begin() + 84 * 4, bytes.begin() + 86 * 4));
  EXPECT_EQ(t.mip(3)->size(), 8U);
  EXPECT_FALSE(t.mip(5));
  EXPECT_EQ(t.decode_mip(5, {}).error(), (vt::Error{vt::ErrorKind::Malformed, "Missing source mip"}));
  EXPECT_EQ(t.decode_mip(0, [] { return true; }).error().kind, vt::ErrorKind::Cancelled);

  // A level whose range lies outside the (shortened) bytes is missing.
  std::vector<std::uint8_t> shorter(bytes.begin(), bytes.end() - 1);
  auto cut = t;
  cut.bytes = shorter;
  EXPECT_FALSE(cut.mip(4));
  EXPECT_TRUE(cut.mip(3));

  // A UASTC block whose mode bits name no mode: decoding and transcoding refuse it.
  auto uastc = raw_source(std::vector<std::uint8_t>(16), {4, 4}, 1, vt::MipEncoding::Uastc);
  std::vector<std::uint8_t> blocks(16);
  blocks[0] = 69;
  uastc.bytes = blocks;
  EXPECT_EQ(uastc.decode_mip(0, {}).error(), (vt::Error{vt::ErrorKind::Malformed, "Malformed UASTC source block"}));
  auto tr = uastc.transcode(0, vt::TranscodeTarget::Bc7Rgba, {});
  ASSERT_FALSE(tr);
  EXPECT_EQ(tr.error().kind, vt::ErrorKind::Unsupported);
  EXPECT_EQ(tr.error().message, "Basis transcode: Malformed UASTC source block");
  EXPECT_EQ(uastc.transcode(0, vt::TranscodeTarget::Bc7Rgba, [] { return true; }).error(),
            (vt::Error{vt::ErrorKind::Cancelled, "Basis transcoding canceled"}));
}

TEST(SourceTexture, AlphaRegions) {
  // Rgba8 4 x 2 with alpha = pixel index.
  std::vector<std::uint8_t> rgba(4 * 2 * 4, 0);
  for (int i = 0; i < 8; ++i) rgba[i * 4 + 3] = static_cast<std::uint8_t>(i);
  auto t = raw_source(rgba, {4, 2}, 1, vt::MipEncoding::Rgba8);
  EXPECT_EQ(t.alpha_region(0, {2, 2}, {2, 0}, {}).value(), (std::vector<std::uint8_t>{2, 3, 6, 7}));
  EXPECT_EQ(t.alpha_region(0, {0, 1}, {0, 0}, {}).error(),
            (vt::Error{vt::ErrorKind::Malformed, "Alpha region outside source mip"}));
  EXPECT_EQ(t.alpha_region(0, {3, 1}, {2, 0}, {}).error().message, "Alpha region outside source mip");
  EXPECT_EQ(t.alpha_region(0, {1, 1}, {0, UINT32_MAX}, {}).error().message, "Alpha region outside source mip");
  EXPECT_EQ(t.alpha_region(1, {1, 1}, {0, 0}, {}).error().message, "Missing alpha mip");
  EXPECT_EQ(t.alpha_region(0, {1, 1}, {0, 0}, [] { return true; }).error(),
            (vt::Error{vt::ErrorKind::Cancelled, "Alpha preparation canceled"}));

  // A JPEG texture is opaque without being decoded (these bytes are no JPEG).
  std::vector<std::uint8_t> junk(40, 0x42);
  vt::SourceTexture jpeg;
  jpeg.layout = vt::MipLayout::encoded({8, 8}, vt::MipEncoding::Jpeg, 0, junk.size()).value();
  jpeg.bytes = junk;
  EXPECT_EQ(jpeg.alpha_region(0, {8, 8}, {0, 0}, {}).value(), std::vector<std::uint8_t>(64, 255));

  // BC3 8 x 8: a rectangle spanning four blocks takes each block's alpha.
  std::vector<std::uint8_t> bc3;
  for (int b = 0; b < 4; ++b) {
    std::uint8_t block[16] = {static_cast<std::uint8_t>(50 * b + 20), static_cast<std::uint8_t>(50 * b + 20)};
    bc3.insert(bc3.end(), block, block + 16);
  }
  auto blocks = raw_source(bc3, {8, 8}, 1, vt::MipEncoding::Bc3);
  auto a = blocks.alpha_region(0, {2, 2}, {3, 3}, {});
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a, (std::vector<std::uint8_t>{20, 70, 120, 170}));
  // Swapped BC3 keeps its alpha; opaque encodings answer 255.
  blocks.layout.encoding = vt::MipEncoding::Bc3Swapped;
  EXPECT_EQ(blocks.alpha_region(0, {2, 2}, {3, 3}, {}).value(), (std::vector<std::uint8_t>{20, 70, 120, 170}));
  blocks.layout.encoding = vt::MipEncoding::EtcRgb;
  EXPECT_EQ(blocks.alpha_region(0, {2, 2}, {3, 3}, {}).value(), std::vector<std::uint8_t>(4, 255));
}
