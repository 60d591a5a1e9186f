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

// The fast path for the encoder's own modes gives byte for byte what the
// general decoder gives: over encoded tiles of every kind of content (flat
// blocks in mode 5, the rest in mode 6 or mode 1), over random blocks of
// modes 5 and 6, whose every field (rotation, p-bits, alpha) varies, and over
// runs of repeated blocks.
TEST(UploadGl, FastBlockDecodingMatchesTheGeneralDecoder) {
  image::Raster raster;
  raster.width = raster.height = 258;
  raster.pixels.resize(258 * 258 * 3);
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (std::uint32_t y = 0; y < 258; ++y)
    for (std::uint32_t x = 0; x < 258; ++x) {
      auto* p = &raster.pixels[(std::size_t(y) * 258 + x) * 3];
      const std::uint32_t band = y / 64;
      if (band == 0) {  // paper with thin dark lines: two colours a block
        const bool ink = x % 7 == 0 || y % 9 == 0;
        p[0] = p[1] = p[2] = ink ? 20 : 250;
      } else if (band == 1) {  // gradients
        p[0] = std::uint8_t(x);
        p[1] = std::uint8_t(y * 3);
        p[2] = std::uint8_t(x + y);
      } else if (band == 2) {  // noise
        p[0] = std::uint8_t(next());
        p[1] = std::uint8_t(next());
        p[2] = std::uint8_t(next());
      } else {  // flat
        p[0] = 200;
        p[1] = 150;
        p[2] = 90;
      }
    }
  auto encoded = image::SheetImage::prepare(raster, image::Format::Bc7);
  ASSERT_TRUE(encoded);
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::size_t i = 0; i + 16 <= encoded->data.size(); i += 16)
    blocks.emplace_back(encoded->data.begin() + std::ptrdiff_t(i), encoded->data.begin() + std::ptrdiff_t(i + 16));
  int modes[8] = {};
  for (const auto& b : blocks)
    for (int m = 0; m < 8; ++m)
      if ((b[0] >> m) & 1) {
        ++modes[m];
        break;
      }
  EXPECT_GT(modes[5], 0) << "flat blocks";
  EXPECT_GT(modes[6], 0);
  for (int k = 0; k < 4000; ++k) {
    std::vector<std::uint8_t> b(16);
    for (auto& byte : b) byte = std::uint8_t(next());
    b[0] = k % 2 == 0 ? std::uint8_t((b[0] & 0x80) | 0x40) : std::uint8_t((b[0] & 0xc0) | 0x20);
    blocks.push_back(std::move(b));
  }
  // Runs of one block, of 1 to 20 copies (decoded once and repeated along the
  // row), some crossing the end of a row of blocks.
  for (int k = 0; k < 300; ++k) {
    const std::vector<std::uint8_t> b = blocks[next() % blocks.size()];
    for (std::uint32_t copies = 1 + next() % 20; copies > 0; --copies) blocks.push_back(b);
  }
  // Laid out as images of 16 x 16 blocks.
  std::vector<image::SheetImage> images{*encoded};
  for (std::size_t first = 0; first < blocks.size(); first += 256) {
    image::SheetImage part;
    part.width = part.aligned_width = part.height = part.aligned_height = 64;
    part.format = image::Format::Bc7;
    for (std::size_t i = first; i < first + 256; ++i) {
      const auto& b = blocks[std::min(i, blocks.size() - 1)];
      part.data.insert(part.data.end(), b.begin(), b.end());
    }
    ASSERT_TRUE(part.valid());
    images.push_back(std::move(part));
  }
  for (const auto& image : images) {
    auto fast = upload_pixels(image);
    auto general = image::decode_blocks(image::BlockFormat::Bc7, image.data, image.aligned_width, image.aligned_height);
    ASSERT_TRUE(fast && general);
    EXPECT_TRUE(*fast == *general) << image.aligned_width << "x" << image.aligned_height;
  }
}

// Pixels the tile worker decoded travel with the image and are what goes up:
// the main thread does not decode them again. Here they deliberately differ
// from the blocks, so the drawn colour tells which were used; an image
// without pixels is still decoded at upload. The host memory charged while
// pending includes the pixels.
TEST(UploadGl, PixelsDecodedByTheWorkerAreUploadedAsTheyAre) {
  auto w = Window::create(true);
  if (!w) GTEST_SKIP() << "needs EGL";
  if (!samples_blocks_slowly(w->caps)) GTEST_SKIP() << "the adapter samples blocks itself: " << w->caps.renderer;
  const auto image = patterned_tile(image::Format::Bc7, 256);
  const auto blocks = image::decode_blocks(image::BlockFormat::Bc7, image.data, 256, 256);
  ASSERT_TRUE(blocks);
  std::vector<std::uint8_t> green(256 * 256 * 4);
  for (std::size_t i = 0; i < green.size(); i += 4) {
    green[i] = 0;
    green[i + 1] = 255;
    green[i + 2] = 0;
    green[i + 3] = 255;
  }
  std::optional<Texture> carried, plain;
  bool asked = false;
  for (int frame = 0; frame < 3; ++frame) {
    gui::RawInput input;
    input.screen_rect = {{0, 0}, {float(kWidth), float(kHeight)}};
    auto out = w->ctx.run(input, [&](gui::Context& c) {
      ASSERT_TRUE(w->images.prepare(c, w->caps, w->device.get(), *w->registry));
      asked = Images::wants_pixels(c);
      if (!carried) {
        std::vector<std::uint8_t> short_pixels(16);
        EXPECT_FALSE(Images::publish(c, TileImage(image, short_pixels))) << "pixels of the wrong size are refused";
        auto published = Images::publish(c, TileImage(image, green));
        ASSERT_TRUE(published) << published.error();
        carried = std::move(*published);
        published = Images::publish(c, TileImage(image));
        ASSERT_TRUE(published) << published.error();
        plain = std::move(*published);
      }
      gui::Painter painter(&c, gui::LayerId{gui::Order::Background, gui::Id::from("tile")},
                           {{0, 0}, {float(kWidth), float(kHeight)}});
      if (auto id = carried->id())
        painter.add(gui::ImageShape{{{0, 0}, {256, 256}}, *id, {{0, 0}, {1, 1}}, gui::Color32{255, 255, 255, 255}});
      if (auto id = plain->id())
        painter.add(gui::ImageShape{{{256, 0}, {512, 256}}, *id, {{0, 0}, {1, 1}}, gui::Color32{255, 255, 255, 255}});
    });
    w->images.acknowledge();
    w->renderer->render(out);
    w->pixels = w->renderer->read_pixels();
  }
  EXPECT_TRUE(asked) << "a software rasterizer asks the workers for pixels";
  ASSERT_TRUE(carried && carried->id() && plain && plain->id());
  EXPECT_EQ(carried->bytes, image.data.size()) << "the GPU budget counts the compressed image";
  EXPECT_EQ(carried->upload_bytes, plain->upload_bytes + green.size());
  for (std::uint32_t y = 0; y < 256; y += 17)
    for (std::uint32_t x = 0; x < 256; x += 13) {
      EXPECT_EQ(w->at(x, y)[1], 255) << x << "," << y;
      EXPECT_EQ(w->at(x, y)[0], 0) << x << "," << y;
      for (int c = 0; c < 3; ++c)
        EXPECT_LE(std::abs(int(w->at(256 + x, y)[c]) - int((*blocks)[(std::size_t(y) * 256 + x) * 4 + std::size_t(c)])), 1);
    }
}

// The pixels of an uploaded tile are given back, and the next tile the
// worker decodes goes into them: a buffer fresh from the allocator costs the
// worker a page fault for every 4 KiB it fills. The next tile's pixels are
// still its own blocks', whatever the buffer held.
TEST(UploadGl, TheNextTileIsDecodedIntoThePixelsOfAnUploadedOne) {
  auto w = Window::create(true);
  if (!w) GTEST_SKIP() << "needs EGL";
  if (!samples_blocks_slowly(w->caps)) GTEST_SKIP() << "the adapter samples blocks itself: " << w->caps.renderer;
  pixel_buffers::clear();
  const auto first = patterned_tile(image::Format::Bc7, 256), second = patterned_tile(image::Format::Bc7, 250);
  auto decoded = upload_pixels(first);
  ASSERT_TRUE(decoded);
  const std::uint8_t* buffer = decoded->data();
  std::optional<Texture> uploaded;
  gui::RawInput input;
  input.screen_rect = {{0, 0}, {float(kWidth), float(kHeight)}};
  (void)w->ctx.run(input, [&](gui::Context& c) {
    ASSERT_TRUE(w->images.prepare(c, w->caps, w->device.get(), *w->registry));
    auto published = Images::publish(c, TileImage(first, std::move(*decoded)));
    ASSERT_TRUE(published) << published.error();
    uploaded = std::move(*published);
    ASSERT_TRUE(w->images.prepare(c, w->caps, w->device.get(), *w->registry, false));
  });
  ASSERT_TRUE(uploaded && uploaded->id()) << "the tile went up";
  EXPECT_EQ(pixel_buffers::kept(), 1u);
  auto next = upload_pixels(second);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->data(), buffer) << "the next tile was decoded into a fresh buffer";
  EXPECT_EQ(pixel_buffers::kept(), 0u);
  auto blocks = image::decode_blocks(image::BlockFormat::Bc7, second.data, second.aligned_width, second.aligned_height);
  ASSERT_TRUE(blocks);
  EXPECT_TRUE(*next == *blocks);
}

}  // namespace upload_gl_test
