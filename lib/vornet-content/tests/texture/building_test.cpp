// Image building: sizes and byte counts, crops, level storage, mip chains and
// native block copies.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>

#include "helpers.hpp"
#include "kit/texture_atlas.hpp"
#include "texture/building.hpp"
#include "vornet-image/sheet_image.hpp"

using namespace texture_test;
using tx::Format;
using vt::MipEncoding;
using vt::Origin;
using vt::Size;

namespace {

// What the block encoder makes of an RGBA level padded by repeating its edges,
// with the alpha mode and preset the preparation must choose.
std::vector<std::uint8_t> expected_blocks(const std::vector<std::uint8_t>& rgba, Size s, vornet::image::Format f) {
  // Rounds both sides up to whole blocks of four pixels, so 5x3 becomes 8x4.
  const std::uint32_t w4 = (s.width + 3) / 4 * 4, h4 = (s.height + 3) / 4 * 4;
  std::vector<std::uint8_t> padded(static_cast<std::size_t>(w4) * h4 * 4);
  // Coordinates past the edge are clamped to the last column or row. In a 5x3 level, columns 5 to
  // 7 repeat column 4, and row 3 repeats row 2.
  for (std::uint32_t y = 0; y < h4; ++y)
    for (std::uint32_t x = 0; x < w4; ++x)
      std::memcpy(&padded[(y * w4 + x) * 4], &rgba[(std::min(y, s.height - 1) * s.width + std::min(x, s.width - 1)) * 4], 4);
  bool opaque = true;
  for (std::size_t i = 3; i < padded.size(); i += 4) opaque = opaque && padded[i] == 255;
  // The fastest preset applies to opaque BC7 levels alone. Other formats, and levels with alpha,
  // use Fast. Choosing differently here would change the blocks and break the exact comparisons.
  const auto speed = opaque && f == vornet::image::Format::Bc7 ? vornet::image::Speed::VeryFast : vornet::image::Speed::Fast;
  auto out = vornet::image::encode_rgba(padded, w4, h4, f,
                                        opaque ? vornet::image::AlphaMode::Opaque : vornet::image::AlphaMode::Straight, speed);
  // A fatal assertion cannot be used in a function that returns a value. On failure the check is
  // recorded and an empty vector returned, which will not match a stored level.
  EXPECT_TRUE(out);
  return out ? *out : std::vector<std::uint8_t>{};
}

// Sizes are rounded up to whole blocks before bytes are counted, for plain RGBA as well. With
// chain set, the bytes of all levels from the given one to the last are added up; without it a
// single level is counted. For BC1 at 5x3 the extent is 8x4, two blocks of 8 bytes, so 16.
TEST(TextureSizes, GpuExtentAndBytes) {
  struct Case {
    Format format;
    Size size;
    std::uint32_t mips, level;
    bool chain;
    std::uint64_t bytes;
  };
  const Case cases[] = {
      {Format::bc1(), {5, 3}, 1, 0, false, 2 * 1 * 8},             // extent 8x4
      {Format::bc3(), {5, 3}, 1, 0, false, 2 * 1 * 16},
      {Format::rgba8(), {5, 3}, 1, 0, false, 8 * 4 * 4},           // measured from the rounded extent
      {Format::sheet(vornet::image::Format::Bc7), {16, 16}, 5, 0, true, 16 * 16 + 4 * 16 + 16 + 16 + 16},
      {Format::bc1(), {16, 16}, 5, 1, true, 4 * 8 + 8 + 8 + 8},     // 8x8, 4x4, 4x4(2), 4x4(1)
      {Format::bc1(), {16, 16}, 2, 7, false, 4 * 8},                // level clamped to the last (1)
      {Format::bc1(), {16, 16}, 0, 3, true, 0},                     // no levels
      {Format::bc1(), {16, 16}, 0, 3, false, 16 * 8},               // one level at start 0
      {Format::rgba8(), {6, 6}, 2, 1, true, 4 * 4 * 4},             // 3x3 -> 4x4, the last level
      {Format::rgba8(), {6, 6}, 3, 1, true, 4 * 4 * 4 + 2 * 2 * 4}, // then 2x2, halved from the rounded 4x4
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tx::gpu_bytes(c.format, c.size, c.mips, c.level, c.chain), c.bytes)
        << c.format.name() << " " << c.size.width << "x" << c.size.height << " level " << c.level;
  }
  EXPECT_EQ(tx::gpu_extent({5, 3}, 0), (Size{8, 4}));
  EXPECT_EQ(tx::gpu_extent({5, 3}, 2), (Size{4, 4}));
  // Shifting by 31 leaves a width of 1 and a height of 0. Both are raised to one full block, so
  // even extreme levels have a valid size.
  EXPECT_EQ(tx::gpu_extent({1u << 31, 1}, 31), (Size{4, 4}));
  // A chain of four billion levels is counted without walking it.
  EXPECT_EQ(tx::gpu_bytes(Format::bc1(), {4, 4}, 0xFFFF'FFFFU, 0, true), 0xFFFF'FFFFULL * 8);
}

TEST(TextureSizes, NamesAndLimit) {
  EXPECT_STREQ(Format::bc1().name(), "Bc1");
  EXPECT_STREQ(Format::etc_rgb().name(), "EtcRgb");
  EXPECT_STREQ(Format::sheet(vornet::image::Format::Astc).name(), "Encoded");
  EXPECT_STREQ(Format::rgba8().name(), "Rgba8");
  // The kind becomes ResourceLimit whatever it was before, and the former kind survives as a
  // prefix of the text.
  const auto e = tx::limit(vc::Error{vc::ErrorKind::Internal, "Preparation accounting unavailable"});
  EXPECT_EQ(e, (vc::Error{vc::ErrorKind::ResourceLimit, "Internal: Preparation accounting unavailable"}));
  // A budget refusal names the budget's own text after the kind.
  auto tiny = budget(1000);
  auto r = tx::reserve(tiny, 2000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, vc::ErrorKind::ResourceLimit);
  // Position 0 makes this a prefix test, leaving the remainder of the budget's message free to
  // vary.
  EXPECT_EQ(r.error().detail.rfind("ResourceLimit: Resource allocation needs 2000 host", 0), 0u) << r.error().detail;
}

TEST(TextureCrop, Region) {
  // A level of 10 by 6 pixels at four bytes each, 240 bytes in all. The crops are judged by
  // position and length, so its content does not matter.
  const std::vector<std::uint8_t> level(10 * 6 * 4, 7);
  struct Case {
    Size crop;
    Origin at;
    // Bytes offered to the function, which may be fewer than the level's full size.
    std::size_t length;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {{10, 6}, {0, 0}, level.size(), nullptr},
      {{6, 2}, {4, 4}, level.size(), nullptr},
      {{7, 2}, {4, 4}, level.size(), "Source atlas rectangle exceeds mip bounds"},  // one past the right edge
      {{2, 3}, {0, 4}, level.size(), "Source atlas rectangle exceeds mip bounds"},
      {{0, 3}, {0, 0}, level.size(), "Source atlas rectangle exceeds mip bounds"},
      {{6, 2}, {4, 4}, level.size() - 1, "Truncated source mip"},
      {{6, 2}, {4, 0}, (4 + 10 * 0) * 4 + (6 + 10) * 4, nullptr},  // exactly long enough
      {{6, 2}, {4, 0}, (4 + 10 * 0) * 4 + (6 + 10) * 4 - 1, "Truncated source mip"},
  };
  for (const auto& c : cases) {
    // The needed length runs up to the end of the crop's last row and no further. For 6x2 at (4,
    // 0) that is 16 bytes before the first pixel, a full stride of 40 and a last row of 24: 80
    // bytes, although the whole level has 240.
    auto view = tx::encode::region(std::span(level).first(c.length), {10, 6}, c.crop, c.at);
    if (c.error == nullptr) {
      ASSERT_TRUE(view) << view.error().detail;
      EXPECT_EQ(view->stride, 40u);
      EXPECT_EQ(view->row_bytes, c.crop.width * 4u);
      EXPECT_EQ(view->rows, c.crop.height);
      // The view points into the caller's bytes and copies nothing, so it must not outlive them.
      // Its stride stays that of the full level, 10 x 4 = 40.
      EXPECT_EQ(view->first, level.data() + (c.at.x + 10 * c.at.y) * 4);
    } else {
      ASSERT_FALSE(view);
      EXPECT_EQ(view.error(), (vc::Error{vc::ErrorKind::Malformed, c.error}));
    }
  }
}

// A 5x3 picture fills an extent of 8x4, which is two blocks of 16 bytes in each of the three
// formats. Plain RGBA keeps its original size and is returned unpadded.
TEST(TextureStore, EncodedLevelIsPaddedToWholeBlocks) {
  auto b = budget();
  const auto px = kit::picture(5, 3, 1);
  auto view = tx::encode::region(px, {5, 3}, {5, 3}, {});
  ASSERT_TRUE(view);
  for (auto f : {vornet::image::Format::Bc7, vornet::image::Format::Etc2, vornet::image::Format::Astc}) {
    auto stored = tx::pixels::store(*view, {5, 3}, Format::sheet(f), b);
    ASSERT_TRUE(stored) << stored.error().display();
    EXPECT_EQ(stored->size(), 32u);
    EXPECT_EQ(*stored, expected_blocks(px, {5, 3}, f)) << vornet::image::debug_name(f);
    EXPECT_EQ(held(b), 0u) << "encoder scratch released";
  }
  auto plain = tx::pixels::store(*view, {5, 3}, Format::rgba8(), b);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, px);
  // ASTC's scratch (32 MiB and more) is refused by a small budget.
  auto small = budget(8 << 20);
  auto refused = tx::pixels::store(*view, {5, 3}, Format::sheet(vornet::image::Format::Astc), small);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vc::ErrorKind::ResourceLimit);
  // The same small budget is enough for BC7, so the refusal above comes from the needs of ASTC and
  // not from the picture.
  EXPECT_TRUE(tx::pixels::store(*view, {5, 3}, Format::sheet(vornet::image::Format::Bc7), small));
}

// Each side is halved and rounded down, but not below 1, until both are 1: 5x3, 2x1, 1x1.
TEST(TextureChain, LevelsAndReservations) {
  struct Case {
    Size size;
    std::vector<Size> levels;
  };
  const Case cases[] = {
      {{1, 1}, {{1, 1}}},
      {{5, 3}, {{5, 3}, {2, 1}, {1, 1}}},
      {{16, 4}, {{16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    for (const Format f : {Format::rgba8(), Format::sheet(vornet::image::Format::Bc7)}) {
      auto b = budget();
      const auto px = kit::picture(c.size.width, c.size.height, 3);
      {
        auto image = tx::pixels::chain(px, c.size, f, b, {});
        ASSERT_TRUE(image) << image.error().display();
        ASSERT_EQ(image->levels.size(), c.levels.size());
        // The reservation has a fixed part of 512 bytes plus the stored levels. For 5x3 in BC7 the
        // levels take 32, 16 and 16 bytes, which makes 576.
        std::uint64_t bytes = 512;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
          const auto expect = tx::level_bytes(f, c.levels[i]);
          EXPECT_EQ(image->levels[i].size(), expect) << i;
          bytes += expect;
        }
        EXPECT_EQ(image->extent, c.size);
        EXPECT_EQ(image->flags, 0u);
        EXPECT_EQ(image->reservation.host(), bytes);
        EXPECT_EQ(image->reservation.current_phase(), vc::ReservationPhase::Allocated);
        // Working memory for reducing and encoding must have been given back by now, while the
        // image itself is still alive. It is released when the inner scope ends.
        EXPECT_EQ(held(b), bytes) << "only the image stays reserved";
      }
      EXPECT_EQ(held(b), 0u);
    }
  }
}

TEST(TextureChain, EncodedLevelsFollowTheReducedPixels) {
  // Every level of a BC7, ETC2 and ASTC chain holds the blocks of the plain
  // chain's level, and the large levels decode close to it.
  const auto px = kit::picture(64, 40, 5, kit::AlphaPattern::Translucent);
  auto b = budget();
  // The uncompressed chain is the reference. Each encoded level must come from the reduced pixels
  // of that level, not from an encoded and decoded larger one.
  auto plain = tx::pixels::chain(px, {64, 40}, Format::rgba8(), b, {});
  ASSERT_TRUE(plain);
  for (auto f : {vornet::image::Format::Bc7, vornet::image::Format::Etc2, vornet::image::Format::Astc}) {
    auto image = tx::pixels::chain(px, {64, 40}, Format::sheet(f), b, {});
    ASSERT_TRUE(image) << image.error().display();
    ASSERT_EQ(image->levels.size(), plain->levels.size());
    for (std::size_t i = 0; i < image->levels.size(); ++i) {
      const Size s = tx::level_of({64, 40}, i);
      EXPECT_EQ(image->levels[i], expected_blocks(plain->levels[i], s, f)) << vornet::image::debug_name(f) << " " << i;
      // Closeness is measured for 64x40 and 32x20. The smaller levels are still checked exactly by
      // their blocks.
      if (i < 2) {
        const auto back = decode_level(image->format, image->levels[i], s.width, s.height);
        EXPECT_GT(psnr(back, plain->levels[i], true), 32.0) << vornet::image::debug_name(f) << " level " << i;
      }
    }
  }
}

TEST(TextureChain, CancelledAtEveryPollReleasesEverything) {
  const auto px = kit::picture(32, 16, 2);
  Polls count;
  auto b = budget();
  ASSERT_TRUE(tx::pixels::chain(px, {32, 16}, Format::rgba8(), b, count.check()));
  // The chain for 32x16 has six levels, so at least six polls are wanted. The lower bound also
  // keeps the loop below from running empty.
  ASSERT_GT(count.seen->load(), 5);
  for (long at = 0; at < count.seen->load(); ++at) {
    auto r = tx::pixels::chain(px, {32, 16}, Format::rgba8(), b, Polls{at}.check());
    ASSERT_FALSE(r) << at;
    EXPECT_EQ(r.error().kind, vc::ErrorKind::Cancelled);
    // The failed result holds no reservation, so the shared budget must be back at zero before the
    // next round.
    EXPECT_EQ(held(b), 0u);
  }
}

// --- native copies ---

struct NativeCase {
  // Size of the stored parent level, with the crop and its origin given in the parent's pixels.
  Size parent;
  Size crop;
  Origin at;
  const char* error;  // nullptr: copied
  // The default suits crops outside the parent. Crops that lie inside but cut through blocks are
  // Unsupported instead, as they would need encoding anew.
  vc::ErrorKind kind = vc::ErrorKind::Malformed;
};

// Blocks can be copied when the origin lies on a multiple of four and each side either is a
// multiple of four or ends at the parent's edge. A width of 6 from x = 4 ends at 10: accepted in a
// parent 10 wide, refused in one 12 wide.
TEST(NativeCopy, CropRules) {
  const NativeCase cases[] = {
      {{16, 8}, {8, 8}, {4, 0}, nullptr},
      {{16, 8}, {4, 4}, {6, 0}, "Native Bc1 atlas crop requires new blocks at mip 0", vc::ErrorKind::Unsupported},
      {{10, 8}, {6, 4}, {4, 4}, nullptr},  // 6 wide but ends at the parent's right edge
      {{12, 8}, {6, 4}, {4, 4}, "Native Bc1 atlas crop requires new blocks at mip 0", vc::ErrorKind::Unsupported},
      {{16, 8}, {13, 4}, {4, 0}, "Source atlas rectangle exceeds mip bounds"},  // one past the right edge
      {{16, 8}, {4, 5}, {0, 4}, "Source atlas rectangle exceeds mip bounds"},
  };
  for (const auto& c : cases) {
    auto parent = kit::stored_parent(kit::picture(c.parent.width, c.parent.height, 4), c.parent.width,
                                     c.parent.height, 1, MipEncoding::Bc1);
    auto t = kit::cut(parent, kit::texture_id(1), kit::texture_id(9), c.crop, {c.at});
    auto b = budget();
    auto image = tx::native::image(t, {c.crop, {c.at}}, Format::bc1(), b, {});
    if (c.error == nullptr) {
      ASSERT_TRUE(image) << image.error().display();
      // The copied rows are the parent's blocks, unchanged.
      const std::uint32_t pw = (c.parent.width + 3) / 4;
      const std::uint32_t cw = (c.crop.width + 3) / 4, ch = (c.crop.height + 3) / 4;
      std::vector<std::uint8_t> expect;
      for (std::uint32_t r = 0; r < ch; ++r) {
        // BC1 has 8 bytes per block. For the 8x8 crop at (4, 0) in a 16x8 parent, the parent is 4
        // blocks wide, so the rows start at blocks 1 and 5, bytes 8 and 40, and 16 bytes are taken
        // from each.
        const auto* row = parent.bytes.data() + ((c.at.y / 4 + r) * pw + c.at.x / 4) * 8;
        expect.insert(expect.end(), row, row + cw * 8);
      }
      ASSERT_EQ(image->levels.size(), 1u);
      EXPECT_EQ(image->levels[0], expect);
      // Copied blocks and the fixed 512 bytes are all that is charged: 32 + 512 = 544 for the
      // first case.
      EXPECT_EQ(image->reservation.host(), expect.size() + 512);
      EXPECT_EQ(image->extent, c.crop);
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(), (vc::Error{c.kind, c.error}));
      EXPECT_EQ(held(b), 0u);
    }
  }
}

TEST(NativeCopy, LevelsFlagsAndDamage) {
  auto parent = kit::stored_parent(kit::picture(16, 16, 6), 16, 16, 3, MipEncoding::Bc3Swapped);
  auto t = kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {16, 16}, {{0, 0}, {0, 0}, {0, 0}});
  auto b = budget();
  auto image = tx::native::image(t, {{16, 16}, t.origins}, Format::bc3(), b, {});
  ASSERT_TRUE(image) << image.error().display();
  ASSERT_EQ(image->levels.size(), 3u);
  // The stored byte order differs from plain BC3. The flag passes that fact on with the image.
  EXPECT_EQ(image->flags, tx::kFlagSwappedSource);
  // An uncropped copy takes over all blocks: 256, 64 and 16 bytes, 336 together.
  EXPECT_EQ(image->levels[0].size() + image->levels[1].size() + image->levels[2].size(), parent.bytes.size());
  // A level the source does not hold, and one cut short.
  auto four = t;
  // The number of origins sets how many levels are requested, so a fourth one asks for a level
  // that the three-level source lacks.
  four.origins.push_back({0, 0});
  auto missing = tx::native::image(four, {{16, 16}, four.origins}, Format::bc3(), b, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (vc::Error{vc::ErrorKind::Malformed, "Missing source mip"}));
  auto shorter = t;
  // Level 1 loses its last block of 16 bytes, and level 2 starts earlier by as much, which keeps
  // the two ranges adjacent. Level 1 then has 48 bytes where 64 are needed.
  shorter.layout.mips[1].end -= 16;
  shorter.layout.mips[2].start -= 16;
  auto truncated = tx::native::image(shorter, {{16, 16}, t.origins}, Format::bc3(), b, {});
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error(), (vc::Error{vc::ErrorKind::Malformed, "Truncated source mip"}));
  // Assigning an error destroys the image and with it the reservation, so the balance can be
  // checked in the same scope.
  image = std::unexpected(vc::Error{vc::ErrorKind::Internal, ""});
  EXPECT_EQ(held(b), 0u);
}

TEST(NativeCopy, Bc1TransparentFlag) {
  // Block kinds: four-colour; three-colour without index 3; three-colour using index 3.
  const std::uint8_t four[8] = {0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::uint8_t three_opaque[8] = {0x1F, 0x00, 0x00, 0xF8, 0xAA, 0x55, 0x00, 0x00};
  const std::uint8_t three_hole[8] = {0x1F, 0x00, 0x00, 0xF8, 0x03, 0x00, 0x00, 0x00};
  struct Case {
    const std::uint8_t* block;
    bool transparent;
  };
  for (const Case c : {Case{four, false}, Case{three_opaque, false}, Case{three_hole, true}}) {
    kit::StoredParent parent;
    parent.bytes.assign(16 * 8, 0);
    for (int k = 0; k < 16; ++k) std::memcpy(parent.bytes.data() + k * 8, four, 8);
    // With 15 opaque blocks ahead of it, the tested block is found just by a scan that runs to the
    // end.
    std::memcpy(parent.bytes.data() + 15 * 8, c.block, 8);  // the last block of the last row
    parent.layout = *vt::MipLayout::raw({16, 16}, 1, MipEncoding::Bc1, 0, parent.bytes.size());
    auto t = kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {16, 16}, {{0, 0}});
    auto b = budget();
    auto image = tx::native::image(t, {{16, 16}, {{0, 0}}}, Format::bc1(), b, {});
    ASSERT_TRUE(image);
    EXPECT_EQ((image->flags & tx::kFlagBc1Transparent) != 0, c.transparent);
  }
}

TEST(NativeCopy, CancelEndsAtTheNextBlockRow) {
  auto parent = kit::stored_parent(kit::picture(16, 32, 7), 16, 32, 1, MipEncoding::Bc1);
  auto t = kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {16, 32}, {{0, 0}});
  auto b = budget();
  Polls count;
  ASSERT_TRUE(tx::native::image(t, {{16, 32}, {{0, 0}}}, Format::bc1(), b, count.check()));
  // A height of 32 pixels makes eight rows of blocks.
  EXPECT_GE(count.seen->load(), 8) << "one poll per block row at least";
  for (long at = 0; at < count.seen->load(); ++at) {
    auto r = tx::native::image(t, {{16, 32}, {{0, 0}}}, Format::bc1(), b, Polls{at}.check());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), vc::cancelled_error());
    EXPECT_EQ(held(b), 0u);
  }
}

// --- decode path ---

TEST(DecodePath, CropsEachParentLevel) {
  // A 6x6 texture at (4, 4) in a 16x16 parent of three levels.
  auto parent = kit::stored_parent(kit::picture(16, 16, 8), 16, 16, 3, MipEncoding::Rgba8);
  // The origin halves along with the parent: (4, 4) in 16x16, (2, 2) in 8x8 and (1, 1) in 4x4. The
  // texture shrinks from 6x6 to 3x3 and 1x1.
  auto t = kit::cut(parent, kit::texture_id(1), kit::texture_id(2), {6, 6}, {{4, 4}, {2, 2}, {1, 1}});
  auto b = budget();
  auto image = tx::pixels::image(t, {{6, 6}, t.origins}, true, b, {}, Format::rgba8());
  ASSERT_TRUE(image) << image.error().display();
  ASSERT_EQ(image->levels.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const Size s = tx::level_of({6, 6}, i);
    const Size p = tx::level_of({16, 16}, i);
    std::vector<std::uint8_t> expect;
    for (std::uint32_t y = 0; y < s.height; ++y) {
      // Rows are located by the parent's width at that level. At level 1 the parent is 8 wide, so
      // the first row starts at (2 x 8 + 2) x 4 = byte 72 and is 12 bytes long.
      const auto* row = parent.rgba[i].data() + ((t.origins[i].y + y) * p.width + t.origins[i].x) * 4;
      expect.insert(expect.end(), row, row + s.width * 4);
    }
    EXPECT_EQ(image->levels[i], expect) << i;
  }
  // A single level cut from its parent gets a full chain built from the crop.
  auto single = kit::cut(parent, kit::texture_id(1), kit::texture_id(2), {6, 6}, {{4, 4}});
  auto chain = tx::pixels::image(single, {{6, 6}, single.origins}, true, b, {}, Format::rgba8());
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->levels.size(), 3u);  // 6x6, 3x3, 1x1
  EXPECT_EQ(chain->levels[0], image->levels[0]);
  // A crop past the parent's level is refused before anything is kept.
  auto outside = kit::cut(parent, kit::texture_id(1), kit::texture_id(2), {6, 6}, {{11, 4}, {5, 2}});
  auto refused = tx::pixels::image(outside, {{6, 6}, outside.origins}, true, b, {}, Format::rgba8());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (vc::Error{vc::ErrorKind::Malformed, "Source atlas rectangle exceeds mip bounds"}));
  image = std::unexpected(vc::Error{vc::ErrorKind::Internal, ""});
  // Both images hold reservations in the same budget and must be dropped before it can read zero.
  // The refused request has left nothing behind.
  chain = std::unexpected(vc::Error{vc::ErrorKind::Internal, ""});
  EXPECT_EQ(held(b), 0u);
}

}  // namespace
