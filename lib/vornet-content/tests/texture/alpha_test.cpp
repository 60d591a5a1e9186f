// Alpha coverage of block sources and decoded pixels, and the colour shift.
#include <gtest/gtest.h>

#include <cstring>

#include "helpers.hpp"
#include "kit/texture_atlas.hpp"
#include "texture/alpha.hpp"

using namespace texture_test;
using vt::MipEncoding;

namespace {

// Appends alpha 255 to each colour. Fully opaque pixels all weigh the same in the average, which
// keeps the expected values easy to work out.
std::vector<std::uint8_t> opaque_pixels(std::initializer_list<std::array<std::uint8_t, 3>> colours) {
  std::vector<std::uint8_t> px;
  for (const auto& c : colours) px.insert(px.end(), {c[0], c[1], c[2], 255});
  return px;
}

TEST(ColorShift, WorkedExamples) {
  struct Case {
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 3> target;
    std::vector<std::uint8_t> expect;
  };
  const Case cases[] = {
      {opaque_pixels({{128, 128, 128}, {128, 128, 128}, {128, 128, 128}}), {255, 0, 0},
       opaque_pixels({{255, 0, 0}, {255, 0, 0}, {255, 0, 0}})},
      {opaque_pixels({{128, 128, 128}, {200, 200, 200}}), {255, 0, 0}, opaque_pixels({{183, 0, 0}, {255, 72, 72}})},
      // Fully transparent: not shifted at all.
      {{10, 20, 30, 0, 40, 50, 60, 0}, {255, 0, 0}, {10, 20, 30, 0, 40, 50, 60, 0}},
      // The target equal to the average leaves a single colour as it was.
      {opaque_pixels({{200, 100, 50}}), {200, 100, 50}, opaque_pixels({{200, 100, 50}})},
      {{}, {1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    // The shift works in place, so each case is copied out of the constant table first.
    auto px = c.pixels;
    ASSERT_TRUE(tx::color_shift::apply(px, c.target, {}));
    EXPECT_EQ(px, c.expect);
  }
}

TEST(ColorShift, WeightsByAlphaAndKeepsAlpha) {
  // The transparent pixel's colour does not move the average: the opaque grey
  // pixel lands exactly on the target lightness.
  std::vector<std::uint8_t> px = {128, 128, 128, 255, 255, 255, 255, 0};
  // Pure blue has lightness 127.5. If the white pixel counted, the average would lie well above
  // 128 and the grey pixel would end up darker than the target.
  ASSERT_TRUE(tx::color_shift::apply(px, {0, 0, 255}, {}));
  EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // The transparent pixel keeps alpha 0.
  EXPECT_EQ(px[7], 0);
}

TEST(ColorShift, CancelledBeforeEachChunk) {
  // 10,000 pixels: 3 chunks a walk, two walks.
  std::vector<std::uint8_t> px(10'000 * 4, 200);
  Polls count;
  ASSERT_TRUE(tx::color_shift::apply(px, {10, 20, 30}, count.check()));
  // Three polls in each of the two walks make six. The exact count matters because the loop below
  // relies on it to reach each poll.
  EXPECT_EQ(count.seen->load(), 6);
  for (long at = 0; at < 6; ++at) {
    // A fresh buffer is needed each time, since a run cancelled in the second walk may already
    // have changed some pixels.
    std::vector<std::uint8_t> again(10'000 * 4, 200);
    auto r = tx::color_shift::apply(again, {10, 20, 30}, Polls{at}.check());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), vc::cancelled_error());
  }
}

// Coverage is returned as soon as one alpha is below 255. Translucent further needs a value
// strictly between 0 and 255, so {0, 255, 0} has coverage without being translucent, while 1 and
// 254 are both translucent.
TEST(PngAlpha, Analysis) {
  struct Case {
    std::vector<std::uint8_t> alpha;
    bool coverage, translucent;
  };
  const Case cases[] = {
      {{255, 255, 255}, false, false},
      {{0, 255, 0}, true, false},
      {{255, 128, 255}, true, true},
      {{1, 255}, true, true},
      {{254}, true, true},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> px;
    for (auto a : c.alpha) px.insert(px.end(), {9, 9, 9, a});
    const auto r = tx::alpha::analyse(px);
    EXPECT_EQ(r.coverage.has_value(), c.coverage);
    EXPECT_EQ(r.translucent, c.translucent);
    if (r.coverage) {
      // Coverage holds one alpha byte per pixel, in the order of the pixels.
      EXPECT_EQ(*r.coverage, c.alpha);
    }
  }
}

TEST(BlockAlpha, Bc1AndEtcAreNeverScanned) {
  // BC1 blocks in three-colour mode with index 3 everywhere hold transparent
  // pixels, yet the texture reports no alpha and keeps 256 bytes.
  for (auto encoding : {MipEncoding::Bc1, MipEncoding::Bc1Swapped, MipEncoding::EtcRgb}) {
    kit::StoredParent parent;
    // Four blocks of eight bytes cover 8 x 8 pixels. The first endpoint, 0x001F, is smaller than
    // the second, 0xF800, which selects the three-colour mode of BC1, and the 0xFF bytes give each
    // pixel index 3.
    for (int k = 0; k < 4; ++k) parent.bytes.insert(parent.bytes.end(), {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF});
    parent.layout = *vt::MipLayout::raw({8, 8}, 1, encoding, 0, parent.bytes.size());
    auto t = kit::cut(parent, kit::texture_id(3), kit::texture_id(3), {8, 8}, {{0, 0}});
    auto b = budget();
    auto r = tx::alpha::binding(t, b, {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r->first.alpha);
    EXPECT_FALSE(r->second.has_alpha);
    EXPECT_FALSE(r->second.has_translucency);
    EXPECT_EQ(r->first.reservation.host(), 256u);
    // The result is still alive here, so its 256 bytes are all that the budget holds: no room for
    // a scan was kept.
    EXPECT_EQ(held(b), 256u);
  }
}

TEST(BlockAlpha, LevelsAndCoverage) {
  // Level 0 opaque, level 2 with alpha below 255: has_alpha without coverage.
  auto opaque = kit::picture(16, 16, 1);
  auto parent = kit::stored_parent(opaque, 16, 16, 3, MipEncoding::Bc3);
  // Rewrite level 2 (4x4, one block) with a block whose alpha is 100.
  const auto l2 = parent.layout.mips[2];
  auto px = kit::picture(4, 4, 1, kit::AlphaPattern::Opaque);
  // Starts at the first alpha byte and steps by whole pixels, leaving the colours alone.
  for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 100;
  const auto block = kit::bc3_blocks(px, 4, 4);
  std::memcpy(parent.bytes.data() + l2.start, block.data(), block.size());
  auto t = kit::cut(parent, kit::texture_id(4), kit::texture_id(4), {16, 16}, {{0, 0}, {0, 0}, {0, 0}});
  auto b = budget();
  {
    auto r = tx::alpha::binding(t, b, {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->second.has_alpha);
    // The alpha of 100 lies in level 2 alone. It counts for has_alpha, while translucency and the
    // kept coverage stay unset because level 0 is opaque.
    EXPECT_FALSE(r->second.has_translucency);
    EXPECT_FALSE(r->first.alpha);
    EXPECT_EQ(r->first.reservation.host(), 256u);
    EXPECT_EQ(r->first.reservation.current_phase(), vc::ReservationPhase::Allocated);
    EXPECT_EQ(r->first.levels, 3u);
    EXPECT_EQ(r->second.mips, 3u);
    EXPECT_EQ(held(b), 256u) << "level scans released";
  }
  // The result went out of scope with the block above, and its reservation must return to the
  // budget with it.
  EXPECT_EQ(held(b), 0u);

  // A cut-out texture cut from an RGBA parent keeps its level-0 alpha.
  auto cut_px = kit::picture(16, 16, 2, kit::AlphaPattern::CutOut);
  auto rgba = kit::stored_parent(cut_px, 16, 16, 1, MipEncoding::Rgba8);
  // The texture is 8 x 4 pixels with its corner at (4, 6) in the parent, so the expected alpha
  // comes from columns 4 to 11 and rows 6 to 9.
  auto inner = kit::cut(rgba, kit::texture_id(5), kit::texture_id(6), {8, 4}, {{4, 6}});
  auto r = tx::alpha::binding(inner, b, {});
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->first.alpha);
  std::vector<std::uint8_t> expect;
  for (std::uint32_t y = 6; y < 10; ++y)
    for (std::uint32_t x = 4; x < 12; ++x) expect.push_back(cut_px[(y * 16 + x) * 4 + 3]);
  EXPECT_EQ(*r->first.alpha, expect);
  EXPECT_TRUE(r->second.has_alpha);
  EXPECT_FALSE(r->second.has_translucency);
  // The coverage costs one byte for each of the 8 x 4 = 32 pixels, on top of the fixed 256.
  EXPECT_EQ(r->first.reservation.host(), 32u + 256u);
  // The two ids differ on purpose: the first one given to the cut is reported as the source.
  EXPECT_EQ(r->second.source_id, vornet::model::ModelId{kit::texture_id(5)});
}

TEST(BlockAlpha, CancelledAndRefused) {
  auto parent = kit::stored_parent(kit::picture(16, 16, 1), 16, 16, 3, MipEncoding::Bc3);
  auto t = kit::cut(parent, kit::texture_id(4), kit::texture_id(4), {16, 16}, {{0, 0}, {0, 0}, {0, 0}});
  auto b = budget();
  Polls count;
  // An undisturbed run counts the polls, and the loop then cancels at each of them in turn.
  // Nothing may stay reserved, wherever the run was stopped.
  ASSERT_TRUE(tx::alpha::binding(t, b, count.check()));
  for (long at = 0; at < count.seen->load(); ++at) {
    auto r = tx::alpha::binding(t, b, Polls{at}.check());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, vc::ErrorKind::Cancelled);
    EXPECT_EQ(held(b), 0u);
  }
  // The level-0 scan needs w x h + 256 bytes.
  auto tight = budget(16 * 16 + 255);
  auto refused = tx::alpha::binding(t, tight, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, vc::ErrorKind::ResourceLimit);
}

}  // namespace
