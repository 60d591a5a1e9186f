// Tile images on a software rasterizer: which adapters decode blocks once at
// upload, and that a decoded tile draws the very pixels its blocks hold.
#include <gtest/gtest.h>

#include "sheet_window.hpp"
#include "vornet-image/blocks.hpp"

namespace upload_gl_test {

using namespace sheets_test;

// A tile image with a different colour in every 4x4 block, so that a texel
// drawn from the wrong block or row shows.
image::SheetImage patterned_tile(image::Format format, std::uint32_t side) {
  image::Raster raster;
  raster.width = raster.height = side;
  raster.pixels.resize(std::size_t(side) * side * 3);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      auto* p = &raster.pixels[(std::size_t(y) * side + x) * 3];
      p[0] = std::uint8_t((x / 4) * 37 + (y / 4) * 11);
      p[1] = std::uint8_t((y / 4) * 53);
      p[2] = std::uint8_t(255 - (x / 4) * 29);
    }
  auto image = image::SheetImage::prepare(raster, format);
  EXPECT_TRUE(image.has_value());
  return image ? *image : image::SheetImage{};
}

TEST(UploadGl, SoftwareRasterizersAreKnownByTheirRendererName) {
  const struct {
    const char* renderer;
    bool slow;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    gpu::Caps caps;
    caps.renderer = c.renderer;
    EXPECT_EQ(samples_blocks_slowly(caps), c.slow) << c.renderer;
  }
}

TEST(UploadGl, UploadPixelsAreTheDecodedBlocks) {
  for (auto format : {image::Format::Bc7, image::Format::Etc2, image::Format::Astc}) {
    const auto image = patterned_tile(format, 258);
    auto pixels = upload_pixels(image);
    ASSERT_TRUE(pixels) << image::debug_name(format);
    ASSERT_EQ(pixels->size(), std::size_t(image.aligned_width) * image.aligned_height * 4);
    // Blocks decode independently: the first block alone gives the first 4x4 pixels.
    std::uint8_t block[64];
    if (format == image::Format::Bc7) {
      image::decode_bc7(image.data.data(), block);
      for (int row = 0; row < 4; ++row)
        EXPECT_EQ(0, std::memcmp(block + row * 16, pixels->data() + std::size_t(row) * image.aligned_width * 4, 16));
    }
  }
  image::SheetImage broken = patterned_tile(image::Format::Bc7, 8);
  broken.data.resize(8);
  EXPECT_FALSE(upload_pixels(broken));
}

// On llvmpipe the tile goes up decoded; drawn one texel to one pixel it shows
// exactly the colours its blocks decode to.
TEST(UploadGl, ADecodedTileDrawsItsBlockPixels) {
  auto w = Window::create(true);
  if (!w) GTEST_SKIP() << "needs EGL";
  if (!samples_blocks_slowly(w->caps)) GTEST_SKIP() << "the adapter samples blocks itself: " << w->caps.renderer;
  const auto image = patterned_tile(image::Format::Bc7, 256);
  const auto expected = image::decode_blocks(image::BlockFormat::Bc7, image.data, 256, 256);
  ASSERT_TRUE(expected);

  std::optional<Texture> texture;
  for (int frame = 0; frame < 3; ++frame) {
    gui::RawInput input;
    input.screen_rect = {{0, 0}, {float(kWidth), float(kHeight)}};
    auto out = w->ctx.run(input, [&](gui::Context& c) {
      ASSERT_TRUE(w->images.prepare(c, w->caps, w->device.get(), *w->registry));
      if (!texture) {
        auto published = Images::publish(c, image);
        ASSERT_TRUE(published) << published.error();
        texture = std::move(*published);
      }
      if (auto id = texture->id()) {
        gui::Painter painter(&c, gui::LayerId{gui::Order::Background, gui::Id::from("tile")},
                             {{0, 0}, {float(kWidth), float(kHeight)}});
        painter.add(gui::ImageShape{{{0, 0}, {256, 256}}, *id, {{0, 0}, {1, 1}}, gui::Color32{255, 255, 255, 255}});
      }
    });
    w->images.acknowledge();
    w->renderer->render(out);
    w->pixels = w->renderer->read_pixels();
  }
  ASSERT_TRUE(texture && texture->id());
  EXPECT_EQ(texture->bytes, image.data.size()) << "the budget still counts the compressed image";
  int worst = 0;
  for (std::uint32_t y = 0; y < 256; ++y)
    for (std::uint32_t x = 0; x < 256; ++x)
      for (int c = 0; c < 3; ++c)
        worst = std::max(worst, std::abs(int(w->at(x, y)[c]) - int((*expected)[(std::size_t(y) * 256 + x) * 4 + std::size_t(c)])));
  EXPECT_LE(worst, 1);
}

}  // namespace upload_gl_test
