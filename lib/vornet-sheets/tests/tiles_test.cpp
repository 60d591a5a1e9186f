// The presenter's bookkeeping on a synthetic plan: status texts, eviction and
// retirement, back-off, victim order, memory decisions, admission limits,
// prefetch room and the geometry of drawing and fallback.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "gui/harness.hpp"
#include "vornet-sheets/tiles.hpp"

using namespace vornet;
using namespace vornet::render::sheets;
using namespace vornet::render::sheets::tiles;
using content::memory::BudgetState;

namespace {

// The index 7 is the second number of each key the tests build, so keys and plan match. Level 0 is
// the sheet at full size, w by h.
std::shared_ptr<const document::Plan> plan_of(std::uint32_t w, std::uint32_t h) {
  auto plan = std::make_shared<document::Plan>();
  plan->levels.push_back({0, 600, {w, h}});
  plan->index = 7;
  return plan;
}

// googletest builds a new fixture for each test, so no tile state carries over. The clock is
// declared before the images that are constructed from it, and is therefore destroyed after them.
struct Fixture : ::testing::Test {
  render::GpuCompletion clock;
  Images images{clock};
  gui::TextureRegistry registry;
  gui::Context ctx{gui::shared_fonts()};
  // The 3 here and the plan's index 7 are the first two numbers of key(). With tiles of 256 pixels
  // a 4096 sheet has 16 columns and 16 rows, so x and y run from 0 to 15.
  Target target{nullptr, plan_of(4096, 4096), 3, 0};
  Tiles tiles;

  // A fatal failure here keeps the test body from running, so no test works on images that were
  // not prepared.
  void SetUp() override { ASSERT_TRUE(images.prepare(ctx, windowless_features(), nullptr, registry)); }

  Key key(std::uint32_t x, std::uint32_t y = 0, std::uint32_t level = 0) { return Key{3, 7, level, x, y}; }

  // A resident texture of a full tile, acknowledged at generation `ack` (0: not yet).
  void make_resident(const Key& k, std::uint64_t stamp, std::uint64_t ack = 0) {
    // Puts a texture straight into the map without an upload. Use each key once: a second call
    // would replace the texture but add its bytes again, and resident_bytes would no longer match
    // the map.
    Texture t;
    t.entry = std::make_shared<Entry>(clock);
    t.bytes = kFullTileBytes;
    // Differs from the 4096 bytes charged once an upload is released, so a test can tell which of
    // the two was counted.
    t.upload_bytes = 154'896;
    if (ack != 0) {
      t.entry->acknowledged = true;
      t.entry->generation = ack;
    }
    tiles.resident_bytes += t.bytes;
    tiles.resident.insert_or_assign(k, std::make_pair(stamp, std::move(t)));
  }

  // The kind becomes the prefix of the message: the text "first" is reported as "Io: first".
  Failure retryable(const std::string& text) {
    return Failure::from(content::Error(content::ErrorKind::Io, text));
  }
};

}  // namespace

using TilesStatus = Fixture;

TEST_F(TilesStatus, NothingWantedMeansNoStatus) {
  EXPECT_FALSE(tiles.detail_status());
  EXPECT_FALSE(tiles.status());
  EXPECT_FALSE(tiles.has_warning());
  EXPECT_FALSE(tiles.detail_settled());
}

TEST_F(TilesStatus, ReducedWinsOverFailuresAndTheFirstFailureSpeaks) {
  tiles.wanted = {key(0), key(1), key(2)};
  // The later key fails first, so the expected text shows that the order of the wanted keys
  // decides, not the order in which failures were recorded.
  tiles.failures[key(2)] = retryable("second");
  tiles.failures[key(1)] = retryable("first");
  EXPECT_EQ(tiles.status(), "Io: first");
  EXPECT_EQ(tiles.detail_status()->kind, DetailKind::Failed);
  tiles.reduced = true;
  EXPECT_EQ(tiles.status(), "Reduced detail / memory budget limited; coarser coverage retained");
  EXPECT_TRUE(tiles.has_warning());
}

TEST_F(TilesStatus, LoadingAndSettledNeedAcknowledgedTextures) {
  tiles.wanted = {key(0), key(1)};
  EXPECT_EQ(tiles.status(), "Loading plan detail\u2026");
  make_resident(key(0), 1, 2);
  make_resident(key(1), 1, 0);
  EXPECT_FALSE(tiles.detail_status()) << "presence alone counts for the status";
  EXPECT_FALSE(tiles.detail_settled()) << "one texture is not on the GPU yet";
  tiles.resident.at(key(1)).second.entry->acknowledged = true;
  EXPECT_TRUE(tiles.detail_settled());
  // Both textures are acknowledged by now, so only the recorded failure can keep the view from
  // being settled.
  tiles.failures[key(1)] = retryable("x");
  EXPECT_FALSE(tiles.detail_settled()) << "a failed tile that is also resident";
}

TEST_F(TilesStatus, PauseKeepsTexturesAndCloseEvictsThem) {
  tiles.wanted = {key(0)};
  tiles.prefetch = {key(1)};
  tiles.failures[key(0)] = retryable("x");
  tiles.limited_key = key(0);
  make_resident(key(0), 1, 1);
  tiles.reduced = true;
  tiles.pause();
  // The second call checks that pausing again does no harm.
  tiles.pause();
  EXPECT_TRUE(tiles.wanted.empty() && tiles.prefetch.empty() && tiles.failures.empty());
  EXPECT_FALSE(tiles.limited_key);
  EXPECT_EQ(tiles.resident.size(), 1u);
  // No completion clock was handed to the tiles in this test, so closing has nothing to wait for
  // and the byte count drops straight to zero.
  tiles.close();
  EXPECT_TRUE(tiles.resident.empty());
  EXPECT_EQ(tiles.resident_bytes, 0u);
  EXPECT_EQ(tiles.status(), "Reduced detail / memory budget limited; coarser coverage retained")
      << "the reduced flag stays until the next update";
}

using TilesResidency = Fixture;

TEST_F(TilesResidency, EvictionRetiresAtTheClockWithUploadOrStandingBytes) {
  // The copy shares its state with the fixture's clock: what is submitted and completed on the
  // clock below is seen by the tiles. It must be set before evicting, or the textures would be
  // dropped at once instead of retiring.
  tiles.completion = clock;
  clock.set_submitted_for_test(10);
  clock.complete(5);
  make_resident(key(0), 1, 4);  // upload released (generation 4 <= completed 5)
  make_resident(key(1), 1, 9);  // upload not yet released
  tiles.evict(key(0));
  tiles.evict(key(1));
  tiles.evict(key(2));  // not resident: nothing
  ASSERT_EQ(tiles.retiring.size(), 2u);
  EXPECT_EQ(tiles.retiring[0].host_bytes, 4096u);
  EXPECT_EQ(tiles.retiring[1].host_bytes, 154'896u);
  // Two past the submitted generation: 10 + 2 = 12. Completion stands at 5, so the first
  // release_finished() below frees nothing, and completing 12 frees both.
  EXPECT_EQ(tiles.retiring[0].generation, 12u);
  EXPECT_EQ(tiles.warming_label, "Limited by budget");
  // Nothing is resident any more, yet both textures count as in use until the GPU has finished
  // with them.
  EXPECT_EQ(tiles.gpu_in_use(), 2 * kFullTileBytes);
  tiles.release_finished();
  EXPECT_EQ(tiles.retiring.size(), 2u);
  clock.complete(12);
  tiles.release_finished();
  EXPECT_TRUE(tiles.retiring.empty());

  tiles.completion.reset();
  make_resident(key(3), 1, 1);
  tiles.evict(key(3));
  EXPECT_TRUE(tiles.retiring.empty()) << "without the clock nothing waits";
}

TEST_F(TilesResidency, BackOffDoublesToThirtySeconds) {
  tiles.wanted = {key(0)};
  std::vector<double> delays;
  // Each failure doubles the delay stored by the one before, so the entry has to survive between
  // calls. The sixth would be 32 and is cut to 30, where it stays.
  for (int i = 0; i < 7; ++i) {
    tiles.record_failure(ctx, key(0), retryable("x"));
    delays.push_back(tiles.failures.at(key(0)).delay);
  }
  EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
}

TEST_F(TilesResidency, MemoryPressureEvictsUnprotectedAndHoldsWarmingOff) {
  content::CacheBudget cache;
  tiles.wanted = {key(0)};
  tiles.fallback = {key(1)};
  make_resident(key(0), 1, 1);
  make_resident(key(1), 1, 1);
  make_resident(key(2), 1, 1);
  content::memory::Observation normal;
  normal.pressure = content::memory::Pressure::Normal;
  // The second number of the pair is the GPU budget. It has room for all three tiles, so the
  // eviction below comes from the pressure state and not from the size.
  content::memory::Decision d{{64 << 20, 64 << 20}, false, BudgetState::Adaptive};
  tiles.apply_memory(100, 0, normal, d, cache);
  EXPECT_EQ(tiles.resident.size(), 3u);
  d.state = BudgetState::Pressure;
  // Pressure at second 101 starts the hold-off, which ends at 131: 130 is still too early, and 131
  // itself already counts as over.
  tiles.apply_memory(101, 0, normal, d, cache);
  EXPECT_EQ(tiles.resident.size(), 2u) << "only the unprotected tile goes";
  EXPECT_FALSE(tiles.warming);
  d.state = BudgetState::Conservative;
  tiles.apply_memory(130, 0, normal, d, cache);
  EXPECT_FALSE(tiles.warming) << "still inside the 30 s hold-off";
  tiles.apply_memory(131, 0, normal, d, cache);
  EXPECT_TRUE(tiles.warming);
  EXPECT_EQ(tiles.gpu_budget, 64u << 20);
}

TEST_F(TilesResidency, TrimEvictsOldestThenKeyOrder) {
  content::CacheBudget cache;
  // Inserted from the highest key down, so evicting key 3 cannot be a result of insertion order:
  // key 4 has the same stamp and went in earlier.
  make_resident(key(5), 3, 1);
  make_resident(key(4), 2, 1);
  make_resident(key(3), 2, 1);
  // The budget holds two of the three tiles, so exactly one has to go. The host figure is large
  // enough to stay out of the way.
  content::memory::Decision d{{1 << 30, 2 * kFullTileBytes}, false, BudgetState::Conservative};
  tiles.apply_memory(0, 0, {}, d, cache);
  ASSERT_EQ(tiles.resident.size(), 2u);
  EXPECT_FALSE(tiles.resident.contains(key(3))) << "equal stamps: the first key goes";
}

// The mended loop: evicting to make room counts the evicted bytes as freed,
// although the GPU still holds them, so one missing tile evicts one tile.
TEST_F(TilesResidency, StartEvictsOnlyWhatTheMissingTileNeeds) {
  tiles.completion = clock;
  // The stamp equals x, which makes key 1 the oldest. Five tiles fill the allowance exactly, so
  // the missing one needs the room of one.
  for (std::uint32_t x = 1; x <= 5; ++x) make_resident(key(x), x, 1);
  tiles.wanted = {key(0)};
  tiles.gpu_allowance = 5 * kFullTileBytes;
  tiles.host_allowance = 0;  // stops the start right after making room
  ASSERT_TRUE(tiles.start(ctx, target, key(0)));
  EXPECT_EQ(tiles.resident.size(), 4u);
  EXPECT_FALSE(tiles.resident.contains(key(1))) << "the least recently used goes";
  EXPECT_EQ(tiles.retiring.size(), 1u);
  // Too little host memory is no error: start() succeeds without a job.
  EXPECT_FALSE(tiles.job);
}

TEST_F(TilesResidency, StartRefusesAnAddressOutsideItsLevel) {
  // The sheet has columns 0 to 15, so x = 99 names no tile.
  EXPECT_EQ(tiles.start(ctx, target, key(99)).error(), "Invalid sheet address");
}

TEST_F(TilesResidency, AdmitReportsAnImageTheBudgetCannotHold) {
  tiles.gpu_budget = kFullTileBytes;
  make_resident(key(1), 1, 1);
  // A full tile of 256 pixels with one pixel of padding on each side, three bytes a pixel.
  image::Raster raster{std::vector<std::uint8_t>(258 * 258 * 3, 200), 258, 258};
  auto image = image::SheetImage::prepare(raster, image::Format::Bc7);
  ASSERT_TRUE(image);
  // Key 1 fills the whole budget and is protected, so nothing may be evicted for key 0. The
  // refusal is both returned and recorded as the tile's failure.
  const KeySet keep{key(0), key(1)};
  auto r = tiles.admit(ctx, key(0), *image, keep);
  EXPECT_EQ(r.error(), "Visible tile residency exceeds GPU budget");
  EXPECT_EQ(tiles.failures.at(key(0)).message,
            "Reduced detail: memory budget cannot hold visible tiles; waiting for memory");

  // With the other tile unprotected it is evicted, and the image waits for its release.
  tiles.completion = clock;
  // The evicted tile retires at 3 + 2 = 5, so completing 5 below is just enough to free its room.
  clock.set_submitted_for_test(3);
  // Success here does not mean resident: the image is kept in deferred, and has to be admitted
  // again once the old texture is released.
  ASSERT_TRUE(tiles.admit(ctx, key(0), *image, KeySet{key(0)}));
  EXPECT_TRUE(tiles.deferred.has_value());
  EXPECT_FALSE(tiles.resident.contains(key(0)));
  clock.complete(5);
  tiles.release_finished();
  ASSERT_TRUE(tiles.admit(ctx, key(0), std::move(tiles.deferred->second), KeySet{key(0)}));
  EXPECT_TRUE(tiles.resident.contains(key(0)));
  EXPECT_FALSE(tiles.failures.contains(key(0))) << "an admitted image clears its failure";
  EXPECT_EQ(tiles.native_formats(), (std::array<std::uint64_t, 3>{0, 1, 0}));
}

TEST_F(TilesResidency, PrefetchFitsTheRoomLeft) {
  // A tile away from the sheet's edges has neighbours on all sides, so the room limits the
  // prefetch and not a lack of candidates.
  tiles.wanted = {key(4, 4)};
  make_resident(key(4, 4), 1, 1);
  // One tile is resident and the room of another is kept free. The 200,000 bytes left hold two
  // tiles but not three.
  tiles.gpu_budget = kFullTileBytes + kFullTileBytes + 200'000;  // room after one tile: 200,000
  tiles.prepare_prefetch(target, KeySet{key(4, 4)});
  EXPECT_EQ(tiles.prefetch.size(), 2u);
  // Without rings there are no candidates, however much room is left.
  tiles.prefetch_rings = 0;
  tiles.prepare_prefetch(target, KeySet{key(4, 4)});
  EXPECT_TRUE(tiles.prefetch.empty());
}

// The cache's share of the host budget leaves the tiles three times the
// visible bytes (twice the resident ones where more are resident, and the
// visible once more), the peak working bytes, the host bytes of resident
// textures (their uploads until the GPU has passed them) and,
// where tiles go to the screen as pixels, those pixels too: four bytes for
// each compressed one. That is what a batch of every visible tile is counted
// at when it starts, so a new view's missing tiles go in one batch.
TEST_F(TilesResidency, TheCacheShareLeavesRoomForABatchOfTheVisibleTiles) {
  struct Case {
    const char* name;
    bool pixels, warming;
    std::uint64_t resident_tiles, pending_uploads, expected;
  };
  constexpr std::uint64_t kMiB = 1 << 20;
  const std::uint64_t visible = 10 * kFullTileBytes;
  const std::uint64_t upload = 154'896;  // make_resident's pending upload bytes
  // With 20 resident tiles, twice the resident is 40 tiles, more than twice the 10 visible, so 40
  // + 10 are taken off. With 4 resident, twice that is only 8, and the three times visible stands.
  // Without warming the cache gets nothing.
  const Case cases[] = {
      {"blocks", false, true, 0, 0, 100 * kMiB - 3 * visible - 9 * kMiB},
      {"pixels", true, true, 0, 0, 100 * kMiB - 3 * visible - 4 * visible - 9 * kMiB},
      {"pixels, more resident than visible", true, true, 20, 0,
       100 * kMiB - 40 * kFullTileBytes - visible - 4 * visible - 9 * kMiB - 20 * 4096},
      {"uploads pending", true, true, 4, 4, 100 * kMiB - 3 * visible - 4 * visible - 9 * kMiB - 4 * upload},
      {"no warming", true, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the map directly bypasses eviction, so the byte count has to be reset by hand.
    tiles.resident.clear();
    tiles.resident_bytes = 0;
    tiles.host_budget = 100 * kMiB;
    tiles.visible_bytes = visible;
    tiles.tile_peak.cpu = 9 * kMiB;
    tiles.pixels = c.pixels;
    tiles.warming = c.warming;
    // The first pending_uploads tiles stay unacknowledged and are charged their full upload. The
    // others have generation 1, which the clock completes below, and are charged 4096 bytes each.
    for (std::uint32_t x = 0; x < c.resident_tiles; ++x) make_resident(key(x), 1, x < c.pending_uploads ? 0 : 1);
    clock.set_submitted_for_test(1);
    clock.complete(1);
    EXPECT_EQ(tiles.cache_allowance(), c.expected);
  }
}

TEST_F(TilesResidency, MemoryDemandAndSnapshot) {
  // Nothing is wanted here: missing prefetch tiles alone are enough to ask for memory.
  tiles.prefetch = {key(1), key(2)};
  EXPECT_TRUE(tiles.memory_demand());
  EXPECT_EQ(tiles.memory_snapshot().prefetch_missing, 2u);
  make_resident(key(1), 1, 1);
  make_resident(key(2), 1, 1);
  EXPECT_FALSE(tiles.memory_demand());
}

TEST(Presentation, SubtractTable) {
  using presentation::subtract;
  const gui::Rect a{{0, 0}, {10, 10}};
  EXPECT_EQ(subtract(a, {{10, 0}, {20, 10}}).size(), 1u) << "touching edges leave a alone";
  EXPECT_TRUE(subtract(a, {{-1, -1}, {11, 11}}).empty());
  auto hole = subtract(a, {{4, 4}, {6, 6}});
  ASSERT_EQ(hole.size(), 4u);
  float area = 0;
  // The sum is 100 - 4 = 96. Overlapping pieces would add up to more, and a gap to less.
  for (const auto& r : hole) area += r.width() * r.height();
  EXPECT_FLOAT_EQ(area, 96);
  // The cut reaches past the top, right and bottom, so only the left half remains, with no empty
  // slivers beside it.
  EXPECT_EQ(subtract(a, {{5, -5}, {15, 15}}).size(), 1u);
}

TEST(Presentation, TextureRectanglesLeaveOutThePadding) {
  // 300 pixels make a column of 256 and one of 44. Padding exists only towards a neighbour: the
  // first tile is 256 + 1 wide, the last 1 + 44. Column 2 does not exist and has no rectangle.
  Target target{nullptr, plan_of(300, 300), 1, 0};
  auto inner = presentation::tile_uv(Key{1, 7, 0, 0, 0}, target);
  ASSERT_TRUE(inner);
  EXPECT_FLOAT_EQ(inner->min.x, 0.0f);
  EXPECT_FLOAT_EQ(inner->max.x, 256.0f / 257.0f);
  auto edge = presentation::tile_uv(Key{1, 7, 0, 1, 1}, target);
  ASSERT_TRUE(edge);
  EXPECT_FLOAT_EQ(edge->min.x, 1.0f / 45.0f) << "edge tile 44 wide, padded 45";
  EXPECT_FLOAT_EQ(edge->max.x, 1.0f);
  EXPECT_FALSE(presentation::tile_uv(Key{1, 7, 0, 2, 0}, target));
}

using Fallback = Fixture;

TEST_F(Fallback, CoarseTilesStandInUntilFinerAreReady) {
  Target t{nullptr, plan_of(512, 512), 3, 0};
  const SheetViewport view{{0, 0, 512, 512}, {0, 0, 512, 512}, 1};
  make_resident(Key{3, 7, 1, 0, 0}, 1, 1);  // the whole sheet at level 1
  EXPECT_EQ(tiles.fallback_keys(t, view).size(), 1u) << "nothing wanted: every resident tile in view";
  tiles.wanted = {Key{3, 7, 0, 0, 0}, Key{3, 7, 0, 1, 0}, Key{3, 7, 0, 0, 1}, Key{3, 7, 0, 1, 1}};
  // Resident but not acknowledged, so these cannot be drawn yet and the coarse tile is still
  // needed.
  for (const auto& k : tiles.wanted) make_resident(k, 1, 0);
  auto set = tiles.fallback_keys(t, view);
  EXPECT_TRUE(set.contains(Key{3, 7, 1, 0, 0}));
  EXPECT_TRUE(set.contains(Key{3, 7, 0, 0, 0})) << "unacknowledged wanted tiles are protected too";
  for (const auto& k : tiles.wanted) tiles.resident.at(k).second.entry->acknowledged = true;
  EXPECT_TRUE(tiles.fallback_keys(t, view).empty());
}

// Sheet tiles are opaque and later tiles are painted over earlier ones: a
// tile wholly under fully opaque later tiles is left out, while one that shows
// through a fading tile, or past a tile not yet uploaded, is painted.
TEST_F(Fallback, TilesWhollyUnderOpaqueLaterTilesAreLeftOut) {
  Target t{nullptr, plan_of(512, 512), 3, 0};
  const Key coarse{3, 7, 1, 0, 0};
  // The coarse tile has to stay first: the loop below numbers the textures in this order from 100,
  // and coarse_id relies on that.
  tiles.wanted = {coarse, Key{3, 7, 0, 0, 0}, Key{3, 7, 0, 1, 0}, Key{3, 7, 0, 0, 1}, Key{3, 7, 0, 1, 1}};
  gui::TextureId next_id = 100;
  for (const auto& k : tiles.wanted) {
    make_resident(k, 1, 1);
    // No upload takes place, so the id is set by hand. It is how a painted tile is recognised in
    // the output.
    tiles.resident.at(k).second.entry->texture_id = next_id++;
  }
  const gui::TextureId coarse_id = 100;
  auto painted = [&](float log2_scale) {
    const float s = std::exp2(log2_scale);
    const SheetViewport view{{0, 0, 512 * s, 512 * s}, {0, 0, 512, 512}, s};
    gui::RawInput input;
    input.screen_rect = {{0, 0}, {512, 512}};
    auto out = ctx.run(input, [&](gui::Context& c) {
      gui::Painter painter(&c, gui::LayerId{gui::Order::Background, gui::Id::from("sheet")}, {{0, 0}, {512, 512}});
      tiles.draw(painter, t, view);
    });
    // A set, because a tile may be painted in several pieces and should count once.
    std::set<gui::TextureId> ids;
    for (const auto& p : out.primitives) ids.insert(p.mesh.texture);
    return ids;
  };
  // The fade starts 0.35 below level 0, so -0.351 gives the fraction 0.001, -0.36 gives 0.01 and
  // -0.75 gives 0.4. The finer tiles' opacity is 255 times the rest: 254.7 rounds to 255 and hides
  // the coarse tile, while 252.45 gives 252 and does not.
  const struct {
    const char* name;
    float log2_scale;  // level 0 selected, level 1 next, fading by the fraction
    bool all_uploaded;
    std::size_t tiles;
    bool coarse_painted;
  } cases[] = {
      {"fraction 0.001: the finer tiles are opaque over the coarse one", -0.351f, true, 4, false},
      {"fraction 0.4: the coarse tile shows through the fading ones", -0.75f, true, 5, true},
      {"fraction 0.01: 252 of 255 lets the coarse tile through", -0.36f, true, 5, true},
      {"a finer tile not uploaded: the coarse one shows in its place", -0.351f, false, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, since the tiles are shared by all cases. The texture keeps its id, so
    // the missing acknowledgement alone must keep it from being painted: three finer tiles and the
    // coarse one make 4.
    tiles.resident.at(Key{3, 7, 0, 1, 1}).second.entry->acknowledged = c.all_uploaded;
    const auto ids = painted(c.log2_scale);
    EXPECT_EQ(ids.size(), c.tiles);
    EXPECT_EQ(ids.contains(coarse_id), c.coarse_painted);
  }
}
