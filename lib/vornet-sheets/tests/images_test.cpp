// The sheet image store: its refusals, upload figures, the life of a texture
// from publish to release, and a real upload on the GL device.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "gui/harness.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-sheets/images.hpp"
#include "vornet-sheets/magnifier.hpp"
#include "vornet-sheets/memory.hpp"
#include "vornet-sheets/overview.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-sheets/viewport.hpp"

using namespace vornet;
using namespace vornet::render::sheets;

namespace {

// Builds a BC7 image of one even shade, three equal bytes a pixel. The tests that use it depend on
// its size and format, not on what it shows.
image::SheetImage bc7_image(std::uint32_t w, std::uint32_t h, std::uint8_t shade = 128) {
  image::Raster raster;
  raster.width = w;
  raster.height = h;
  raster.pixels.assign(std::size_t(w) * h * 3, shade);
  auto image = image::SheetImage::prepare(raster, image::Format::Bc7);
  EXPECT_TRUE(image.has_value());
  return *image;
}

// The clock is declared before the image store because members are built in that order and the
// store is constructed from it. By default prepare runs without a device and with the windowless
// features, so a test can follow a texture's life without a GPU.
struct Store {
  render::GpuCompletion clock;
  Images images{clock};
  gui::TextureRegistry registry;
  gui::Context ctx{gui::shared_fonts()};
  std::expected<void, std::string> prepare(gpu::Device* device = nullptr, gpu::Caps caps = windowless_features()) {
    return images.prepare(ctx, caps, device, registry);
  }
};

}  // namespace

// The features are switched on one after another and stay on, so each step shows which format wins
// over those before it: ASTC over BC7 over ETC2.
TEST(Images, FormatFollowsTheAdapter) {
  gpu::Caps caps;
  EXPECT_FALSE(texture_format(caps));
  caps.etc2 = true;
  EXPECT_EQ(texture_format(caps), image::Format::Etc2);
  caps.bc = true;
  EXPECT_EQ(texture_format(caps), image::Format::Bc7);
  caps.astc = true;
  EXPECT_EQ(texture_format(caps), image::Format::Astc);
  EXPECT_EQ(texture_format(windowless_features()), image::Format::Bc7);
  // A software rasterizer decodes every format at upload: the fastest encoder wins.
  caps.renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
  // BC and ASTC are both on here, and BC7 now wins, the reverse of the hardware order. With BC
  // off, ASTC is still preferred to ETC2, which has been on since the first step.
  EXPECT_EQ(texture_format(caps), image::Format::Bc7);
  caps.bc = false;
  EXPECT_EQ(texture_format(caps), image::Format::Astc);
}

// The arguments are the compressed bytes and the aligned size. A 4 x 4 image is one block of 16
// bytes, and 260 x 260 is 65 x 65 blocks, 67,600 bytes. An upload is charged well above its data
// in both cases.
TEST(Images, UploadFigures) {
  EXPECT_EQ(upload_bytes(16, 4, 4), 4368u);
  EXPECT_EQ(upload_bytes(67'600, 260, 260), 154'896u);
}

// Walks through the refusals in turn: no store in the context, a malformed image, an adapter
// without a usable format and a full queue.
TEST(Images, RefusalsBeforeAndAfterPrepare) {
  Store s;
  EXPECT_EQ(Images::publish(s.ctx, bc7_image(4, 4)).error(), "Native sheet host unavailable");
  EXPECT_FALSE(Images::format(s.ctx).has_value());
  image::SheetImage broken = bc7_image(4, 4);
  // One byte short of a whole block. The store is still not prepared, yet the error is about the
  // image, so the image is checked before the host is looked for.
  broken.data.pop_back();
  EXPECT_EQ(Images::publish(s.ctx, broken).error(), "Invalid sheet image upload");

  // Preparing succeeds even without any compression feature; the lack shows only when a format is
  // asked for or an image is published, each with its own message.
  gpu::Caps none;
  ASSERT_TRUE(s.prepare(nullptr, none));
  EXPECT_EQ(Images::publish(s.ctx, bc7_image(4, 4)).error(),
            "Sheet image does not match the enabled GPU compression format");
  EXPECT_EQ(Images::format(s.ctx).error(),
            "Detailed sheets require GPU ASTC, BC7 or ETC2 compression; update the graphics driver or use a "
            "supported GPU");

  // Preparing again with BC7 features makes the same store usable.
  ASSERT_TRUE(s.prepare());
  // The handles are kept so that all 32 uploads stay wanted while the queue fills. The 33rd is
  // refused, and the next prepare makes room again.
  std::vector<Texture> held;
  for (int i = 0; i < 32; ++i) held.push_back(*Images::publish(s.ctx, bc7_image(4, 4)));
  EXPECT_EQ(Images::publish(s.ctx, bc7_image(4, 4)).error(), "Sheet upload queue full");
  ASSERT_TRUE(s.prepare());
  EXPECT_TRUE(Images::publish(s.ctx, bc7_image(4, 4)).has_value());
}

// A store whose host uploads right after the sheet's update takes a larger
// queue; the room left counts down to the refusal and comes back after the
// upload.
TEST(Images, AQueueLimitOfTheHostsAndTheRoomLeft) {
  struct Case {
    std::size_t limit;
  };
  // The smallest limit shows that the host's figure is obeyed exactly: the room reads 3, 2, 1 and
  // then 0.
  for (const Case c : {Case{kMaxPendingUploads}, Case{kMaxBatch}, Case{3}}) {
    SCOPED_TRACE(c.limit);
    render::GpuCompletion clock;
    // Built by hand because Store gives its images no limit of their own.
    Images images{clock, c.limit};
    gui::TextureRegistry registry;
    gui::Context ctx{gui::shared_fonts()};
    EXPECT_EQ(Images::upload_room(ctx), 0u) << "no store in the context yet";
    ASSERT_TRUE(images.prepare(ctx, windowless_features(), nullptr, registry));
    std::vector<Texture> held;
    for (std::size_t i = 0; i < c.limit; ++i) {
      // Read before publishing, so the first pass must see the whole limit and the last one
      // exactly 1.
      EXPECT_EQ(Images::upload_room(ctx), c.limit - i);
      auto published = Images::publish(ctx, bc7_image(4, 4));
      ASSERT_TRUE(published) << i;
      held.push_back(std::move(*published));
    }
    EXPECT_EQ(Images::upload_room(ctx), 0u);
    EXPECT_EQ(Images::publish(ctx, bc7_image(4, 4)).error(), "Sheet upload queue full");
    // A prepare without a device empties the queue too, although `held` still keeps every texture.
    ASSERT_TRUE(images.prepare(ctx, windowless_features(), nullptr, registry));
    EXPECT_EQ(Images::upload_room(ctx), c.limit);
  }
}

// Follows textures without a device through publishing, acknowledgement, the GPU clock's
// completion and release.
TEST(Images, TextureFiguresAndWindowlessLife) {
  Store s;
  ASSERT_TRUE(s.prepare());
  auto one = Images::publish(s.ctx, bc7_image(1, 1));
  ASSERT_TRUE(one);
  // A single pixel is padded to one 4 x 4 block: it covers a quarter of the width, and the block
  // takes 16 bytes. In the same way 258 below is padded to 260, hence 258 / 260.
  EXPECT_FLOAT_EQ(one->uv[0], 0.25f);
  EXPECT_EQ(one->bytes, 16u);
  auto full = Images::publish(s.ctx, bc7_image(258, 258));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->bytes, 67'600u);
  EXPECT_EQ(full->upload_bytes, 154'896u);
  EXPECT_FLOAT_EQ(full->uv[1], 258.0f / 260.0f);

  // Dropped in the frame it was published: no GPU image at all.
  { auto dropped = Images::publish(s.ctx, bc7_image(4, 4)); }
  ASSERT_TRUE(s.prepare());
  // Only `one` and `full` count; the image dropped before this prepare left nothing behind.
  EXPECT_EQ(s.images.live(), 2u);
  // Prepare alone does not acknowledge an upload; that takes the separate call below.
  EXPECT_FALSE(one->acknowledged());
  s.clock.set_submitted_for_test(5);
  s.images.acknowledge_windowless();
  EXPECT_TRUE(one->acknowledged());
  // The stamp lies two past the submitted count: 5 gives 7. The later acknowledgement at 9 must
  // not move it, or the release would keep slipping away.
  EXPECT_EQ(one->entry->generation.load(), 7u);
  EXPECT_EQ(s.clock.retirement(), 0u) << "an acknowledged upload asks the GPU clock for no frames";
  s.clock.set_submitted_for_test(9);
  s.images.acknowledge_windowless();
  EXPECT_EQ(one->entry->generation.load(), 7u) << "an entry is stamped once";
  EXPECT_FALSE(one->upload_released());
  // Completing generation 7, the one stamped on the entry, is what releases the upload.
  s.clock.complete(7);
  EXPECT_TRUE(one->upload_released());

  *one = Texture{};
  // The handle is gone, and after this prepare only `full` is still counted.
  ASSERT_TRUE(s.prepare());
  EXPECT_EQ(s.images.live(), 1u);
}

// The same life on a real device, skipped where none can be created. The device is declared before
// the store, so it is destroyed after it.
TEST(Images, UploadsToTheDeviceAndRegisters) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << device.error().display();
  Store s;
  ASSERT_TRUE(s.prepare(device->get(), (*device)->caps()));
  auto format = Images::format(s.ctx);
  ASSERT_TRUE(format);
  // Encode in whatever the store chose for this adapter.
  image::Raster raster;
  raster.width = raster.height = 258;
  raster.pixels.assign(258 * 258 * 3, 90);
  auto image = image::SheetImage::prepare(raster, *format);
  ASSERT_TRUE(image);
  auto texture = Images::publish(s.ctx, *image);
  ASSERT_TRUE(texture);
  // Publishing only queues the image; the texture gets its id in the next prepare, which uploads
  // and registers it.
  EXPECT_FALSE(texture->id());
  ASSERT_TRUE(s.prepare(device->get(), (*device)->caps()));
  ASSERT_TRUE(texture->id());
  EXPECT_TRUE(s.registry.native(*texture->id()));
  s.images.acknowledge();
  EXPECT_TRUE(texture->acknowledged());
  // Copied out because the handle is overwritten next, while the registry is still to be asked
  // about this id.
  const auto id = *texture->id();
  *texture = Texture{};
  ASSERT_TRUE(s.prepare(device->get(), (*device)->caps()));
  EXPECT_FALSE(s.registry.contains(id));
  // The device's texture must be gone as well, not just its entry in the registry.
  EXPECT_EQ((*device)->counters().live_textures, 0u);
}

// A tile made from reduced pixels travels ahead of its compressed image: RGBA
// padded to multiples of 4 by repeating the last column and row, counted in
// the budgets at the compressed size it will have.
TEST(Images, ReducedPixelsGoUpAheadOfTheirBlocks) {
  // The 30 bytes run from 10 to 39 without a repeat, so a pixel taken from the wrong place or with
  // swapped channels cannot match by chance.
  std::vector<std::uint8_t> rgb(5 * 2 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::uint8_t(10 + i);
  auto tile = TileImage::from_reduced(rgb, 5, 2, image::Format::Bc7);
  ASSERT_TRUE(tile);
  EXPECT_TRUE(tile->valid());
  EXPECT_TRUE(tile->image.data.empty());
  EXPECT_EQ(tile->image.aligned_width, 8u);
  EXPECT_EQ(tile->image.aligned_height, 4u);
  ASSERT_TRUE(tile->decoded());
  EXPECT_EQ(tile->bytes(), 32u) << "two blocks of 16 bytes";
  // Reads the padded result: rows of 8 pixels, four bytes each. `source` below reads the original
  // with rows of 5 and three bytes, and expects full alpha.
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &tile->pixels[(std::size_t(y) * 8 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  auto source = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &rgb[(std::size_t(y) * 5 + x) * 3];
    return std::array<int, 4>{p[0], p[1], p[2], 255};
  };
  // Clamping to column 4 and row 1 states the padding rule: pixel (7, 3) must equal source pixel
  // (4, 1).
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) EXPECT_EQ(px(x, y), source(std::min(x, 4u), std::min(y, 1u))) << x << "," << y;

  // An empty image, one 259 pixels wide with the right byte count, so that only its width can be
  // at fault, and one a byte short. A side of 258 is accepted further down.
  const struct {
    std::size_t bytes;
    std::uint32_t w, h;
  } refused[] = {{0, 0, 0}, {259 * 3, 259, 1}, {5 * 2 * 3 - 1, 5, 2}};
  for (const auto& r : refused)
    EXPECT_FALSE(TileImage::from_reduced(std::vector<std::uint8_t>(r.bytes), r.w, r.h, image::Format::Bc7))
        << r.w << "x" << r.h;
  // This tile has no compressed data yet, so its pixels are all there is to check.
  TileImage cut = *tile;
  cut.pixels.pop_back();
  EXPECT_FALSE(cut.valid()) << "pixels alone must be whole";

  Store s;
  ASSERT_TRUE(s.prepare());
  EXPECT_EQ(Images::publish(s.ctx, cut).error(), "Invalid sheet image upload");
  std::vector<std::uint8_t> full(258 * 258 * 3, 77);
  auto texture = Images::publish(s.ctx, *TileImage::from_reduced(full, 258, 258, image::Format::Bc7));
  ASSERT_TRUE(texture);
  EXPECT_EQ(texture->bytes, 67'600u);
  // The pixels add 260 * 260 * 4 = 270,400 bytes to the upload figure, 425,296 in all, while
  // `bytes` stays at the compressed size.
  EXPECT_EQ(texture->upload_bytes, 154'896u + 260u * 260 * 4) << "the pixels are held until the upload";
  EXPECT_FLOAT_EQ(texture->uv[0], 258.0f / 260.0f);
}
