/*
 * Checks least-recently-used eviction by byte size in RasterCache and the counting of live rasters
 * by CacheBudget. Rasters here are one row of 3-byte pixels, so raster_of(3) is 9 bytes and the
 * limits can be worked by hand. The cache shares ownership of what it keeps, while a budget only
 * watches: a raster leaves its count when the last owner lets go.
 */
#include <gtest/gtest.h>

#include <vector>

#include "vornet-content/raster_cache.hpp"

using namespace vornet::content;
using vornet::document::Raster;

namespace {

SharedRaster raster_of(std::uint32_t pixels) {
  auto r = Raster::make(pixels, 1, std::vector<std::uint8_t>(pixels * 3, 7));
  return std::make_shared<const Raster>(std::move(*r));
}

Key tile(std::uint32_t column) { return key::Tile{0, 0, column, 0}; }

TEST(RasterCache, EvictsTheLeastRecentlyUsedAndSkipsWhatCannotFit) {
  RasterCache cache(30);
  auto a = raster_of(3), b = raster_of(3), c = raster_of(3), big = raster_of(11);
  cache.insert(tile(0), a);
  cache.insert(tile(1), b);
  cache.insert(tile(2), c);
  EXPECT_EQ(cache.bytes(), 27u);
  EXPECT_EQ(cache.get(tile(0)), a);  // a becomes the most recent
  // A fourth raster makes 36 bytes against a limit of 30, so one has to go; without the get just
  // above it would be a.
  cache.insert(tile(3), raster_of(3));
  EXPECT_EQ(cache.get(tile(1)), nullptr);  // b was the oldest
  EXPECT_EQ(cache.get(tile(0)), a);
  cache.insert(tile(9), big);  // 33 bytes: larger than the whole limit
  EXPECT_EQ(cache.get(tile(9)), nullptr);
  cache.insert(tile(8), std::make_shared<const Raster>());  // zero bytes are never kept
  EXPECT_EQ(cache.get(tile(8)), nullptr);
  EXPECT_LE(cache.bytes(), cache.limit());
}

TEST(RasterCache, ClearingTilesKeepsThumbnailsAndLimitsShrink) {
  RasterCache cache(100);
  cache.insert(tile(0), raster_of(3));
  cache.insert(key::Thumbnail{0}, raster_of(3));
  cache.remove_where([](const Key& k) { return std::holds_alternative<key::Tile>(k); });
  EXPECT_EQ(cache.get(tile(0)), nullptr);
  EXPECT_NE(cache.get(key::Thumbnail{0}), nullptr);
  cache.set_limit(5);
  // The thumbnail's 9 bytes are over the new limit of 5, so shrinking evicts at once rather than
  // at the next insert.
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
}

TEST(CacheBudget, CountsLiveRastersOnceAndRefusesPastItsLimits) {
  auto budget = std::make_shared<CacheBudget>(0);
  RasterCache cache(100);
  cache.insert(tile(0), raster_of(3));
  cache.share_budget(budget);
  EXPECT_EQ(cache.size(), 0u);  // binding a budget empties the cache
  cache.insert(tile(1), raster_of(3));
  EXPECT_EQ(cache.size(), 0u);  // a budget of 0 admits nothing

  budget->set_limit(20);
  auto kept = raster_of(3);
  EXPECT_TRUE(budget->admit(kept));
  EXPECT_TRUE(budget->admit(kept));  // already registered: counted once
  EXPECT_EQ(budget->bytes(), kept->bytes());
  // 9 + 12 = 21 is one over the limit of 20.
  EXPECT_FALSE(budget->admit(raster_of(4)));  // 12 more bytes do not fit
  kept.reset();
  EXPECT_EQ(budget->bytes(), 0u);  // released when the raster is gone

  auto many = std::make_shared<CacheBudget>(1'000'000);
  std::vector<SharedRaster> alive;
  for (std::size_t i = 0; i < CacheBudget::kMaxEntries; ++i) {
    // The vector keeps each raster alive; otherwise its place would be freed at once and the count
    // would never reach kMaxEntries.
    alive.push_back(raster_of(1));
    ASSERT_TRUE(many->admit(alive.back()));
  }
  EXPECT_FALSE(many->admit(raster_of(1)));
}

}  // namespace
