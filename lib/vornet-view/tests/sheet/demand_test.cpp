/*
 * Checks which 256-pixel tiles a sheet view asks for, in what order, and how the list shrinks when
 * there are too many tiles or too few bytes. A view's scale picks a fine and a coarse level,
 * requests turns these into keys with the coarser level in front, payload_requests applies the
 * byte limits, and prefetch adds rings of neighbours around keys already wanted. Keys carry
 * session, plan, level, x and y, and compare in that order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <set>

#include "vornet-view/sheet/demand.hpp"

using namespace vornet::view::sheet;
using vornet::document::Plan;

namespace {

// Session 9 and plan index 4 reappear in the keys expected below, so changing them here breaks
// those comparisons.
Target target_of(std::uint32_t w, std::uint32_t h, std::uint64_t index = 4) {
  auto plan = std::make_shared<Plan>();
  plan->levels.push_back({1, 1.0, {w, h}});
  plan->index = index;
  return Target{nullptr, plan, 9, 2};
}

// The whole sheet shown at `scale` physical pixels per display pixel.
TileView whole(const Plan& plan, float scale) {
  // Sheet and viewport get the same rectangle, so no tile is clipped away and the expected counts
  // are simply those of the full grid.
  const auto s = plan.display_size(0);
  const float w = static_cast<float>(s.width) * scale, h = static_cast<float>(s.height) * scale;
  return TileView{{0, 0, w, h}, {0, 0, w, h}, scale};
}

std::set<std::uint32_t> levels_of(const std::vector<Key>& keys) {
  std::set<std::uint32_t> out;
  for (const auto& k : keys) out.insert(k.level);
  return out;
}

}  // namespace

TEST(SheetDemand, LevelCountsAndTheZoomLadder) {
  EXPECT_EQ(level_count(*target_of(1, 1).plan), 1u);
  // The longer side decides, and halving rounds up: 1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1.
  // Rounding down would reach 1 a step earlier.
  EXPECT_EQ(level_count(*target_of(1000, 300).plan), 11u);  // 1000 halves to 1 in 10 steps
  EXPECT_EQ(level_count(*target_of(0xFFFFFFFF, 0xFFFFFFFF).plan), 33u);

  const auto at_one = filtering::select(11, 1.0F);
  EXPECT_EQ(at_one.fine, 0u);
  EXPECT_EQ(at_one.blend, 0.0F);
  const auto half = filtering::select(11, 0.5F);
  EXPECT_EQ(half.fine, 0u);
  EXPECT_EQ(half.coarse, 1u);
  EXPECT_NEAR(half.blend, 0.65F, 1e-6);
  // A scale far below the last level is clamped to it: with 3 levels both picks are 2, and nothing
  // is left to blend.
  const auto tiny = filtering::select(3, 1e-6F);
  EXPECT_EQ(tiny.fine, 2u);
  EXPECT_EQ(tiny.coarse, 2u);
  EXPECT_EQ(tiny.blend, 0.0F);
  // Zero, negative, infinite and NaN scales fall back to level 0 rather than reaching a logarithm
  // or an index.
  for (float bad : {0.0F, -1.0F, INFINITY, NAN}) EXPECT_EQ(filtering::select(11, bad).fine, 0u);
  const auto one_level = filtering::select(1, 0.01F);
  EXPECT_EQ(one_level.fine, 0u);
  EXPECT_EQ(one_level.coarse, 0u);
}

TEST(SheetDemand, VisibleTilesAndCoarserLevelFirst) {
  const Target t = target_of(1000, 600);
  auto at_one = requests(t, whole(*t.plan, 1.0F));
  EXPECT_EQ(levels_of(at_one), (std::set<std::uint32_t>{0}));
  // 1000 / 256 rounds up to 4 columns and 600 / 256 to 3 rows.
  EXPECT_EQ(at_one.size(), 4u * 3u);
  EXPECT_EQ(at_one.front().session, 9u);
  EXPECT_EQ(at_one.front().plan, 4u);
  // Nearest the centre tile (2, 1) first.
  EXPECT_EQ(at_one.front().x, 2u);
  EXPECT_EQ(at_one.front().y, 1u);

  auto halfway = requests(t, whole(*t.plan, 0.5F));
  // At half scale two levels are blended. Level 1 is 500 x 300 and needs 2 x 2 tiles; level 0
  // still needs its 12. The coarse ones lead, so something can cover the sheet early.
  ASSERT_EQ(halfway.size(), 2u * 2u + 12u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(halfway[i].level, 1u);
  for (std::size_t i = 4; i < halfway.size(); ++i) EXPECT_EQ(halfway[i].level, 0u);

  EXPECT_TRUE(requests(t, TileView{{0, 0, 0, 600}, {0, 0, 100, 100}, 1}).empty());       // no sheet width
  EXPECT_TRUE(requests(t, TileView{{0, 0, 1000, 600}, {2000, 0, 2100, 100}, 1}).empty());  // scrolled off
  EXPECT_TRUE(requests(t, TileView{{0, 0, NAN, 600}, {0, 0, 100, 100}, 1}).empty());
}

TEST(SheetDemand, TooManyTilesFallBackToCoarserLevels) {
  // 15 x 13 = 195 tiles at level 0: too many, so level 1 (8 x 7 = 56) with level 2 in front.
  const Target t = target_of(15 * 256, 13 * 256);
  auto keys = requests(t, whole(*t.plan, 1.0F));
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front().level, 2u);
  EXPECT_EQ(levels_of(keys), (std::set<std::uint32_t>{1, 2}));
  // Level 2 is 960 x 832, which takes 4 x 4 tiles; with the 56 of level 1 that makes 72.
  EXPECT_EQ(keys.size(), 4u * 4u + 8u * 7u);
  // 14 x 13 = 182 fits.
  const Target fits = target_of(14 * 256, 13 * 256);
  // Exactly 182 keys also means that no coarser level was put in front, as happens after a
  // fallback.
  EXPECT_EQ(requests(fits, whole(*fits.plan, 1.0F)).size(), 182u);
}

TEST(SheetDemand, PayloadRequestsRespectByteLimits) {
  const Target t = target_of(1000, 600);
  const auto view = whole(*t.plan, 1.0F);
  // With no texture room nothing is requested, however much host room there is.
  EXPECT_TRUE(payload_requests(t, view, 1ULL << 40, 0, vornet::image::Format::Bc7).empty());
  EXPECT_TRUE(payload_requests(target_of(10, 10), view, 1ULL << 40, 0, vornet::image::Format::Bc7).empty());
  auto all = payload_requests(t, view, 1ULL << 40, 1ULL << 40, vornet::image::Format::Bc7);
  EXPECT_EQ(all.size(), 12u);
  // Texture room for the coarser levels only: level 0's 12 tiles need far more than 120,000 bytes.
  auto coarse = payload_requests(t, view, 1ULL << 40, 120'000, vornet::image::Format::Bc7);
  ASSERT_FALSE(coarse.empty());
  // Picks a key of the lowest level present. Level is compared before x and y, so being no less
  // than the first key of level 1 rules out level 0 for the whole list.
  EXPECT_GE(*std::min_element(coarse.begin(), coarse.end(), [](auto& a, auto& b) { return a.level < b.level; }),
            (Key{9, 4, 1, 0, 0}));
  // Host room must cover twice the images plus one tile's working set.
  EXPECT_TRUE(payload_requests(target_of(256, 256), whole(*target_of(256, 256).plan, 1.0F), 6'029'312, 1ULL << 40,
                               vornet::image::Format::Bc7)
                  .size() < 2);
}

TEST(SheetDemand, PrefetchRingsAroundWantedKeys) {
  const Target t = target_of(10 * 256, 10 * 256);
  const std::vector<Key> wanted = {{9, 4, 0, 4, 4}, {9, 4, 0, 5, 4}};
  auto ring1 = prefetch(t, wanted, 1, 100);
  // One ring around tiles (4, 4) and (5, 4) spans columns 3 to 6 and rows 3 to 5; the two wanted
  // tiles are taken out.
  EXPECT_EQ(ring1.size(), 4u * 3u - 2u);
  for (const auto& k : ring1) EXPECT_FALSE(std::find(wanted.begin(), wanted.end(), k) != wanted.end());
  // The ring count is capped at 4. Four rings reach rows 0 to 8, 88 keys without the wanted two,
  // so it is the cap and not the limit of 1000 that makes both lists equal; a fifth ring would add
  // row 9.
  EXPECT_EQ(prefetch(t, wanted, 7, 1000), prefetch(t, wanted, 4, 1000));
  EXPECT_TRUE(prefetch(t, wanted, 0, 10).empty());
  EXPECT_TRUE(prefetch(t, wanted, 2, 0).empty());
  // Two rings would offer 6 x 5 - 2 = 28 tiles, so the limit of 3 cuts the list.
  EXPECT_EQ(prefetch(t, wanted, 2, 3).size(), 3u);

  // At equal ring and distance the coarser level comes first.
  const std::vector<Key> two_levels = {{9, 4, 0, 4, 4}, {9, 4, 1, 2, 2}};
  auto mixed = prefetch(t, two_levels, 1, 100);
  // Ring 1 at distance 1: four tiles of each level, level 1 first.
  ASSERT_GE(mixed.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(mixed[i].level, i < 4 ? 1u : 0u) << i;
  // Keys order x before y.
  EXPECT_LT((Key{0, 0, 0, 1, 9}), (Key{0, 0, 0, 2, 0}));
}
