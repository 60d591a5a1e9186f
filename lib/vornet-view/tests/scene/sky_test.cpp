// Sky visibility on hand-built scenes, its named workers and cancellation.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "kit/model_kit.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-view/scene/sky.hpp"

namespace {

using namespace vornet::view;

ModelScene scene_of(std::vector<Vec3f> positions, ModelId element = {}) {
  auto g = std::make_shared<SceneGeometry>();
  g->positions = std::move(positions);
  SceneMesh batch;
  batch.geometry = g;
  batch.element_id = element;
  ModelScene scene;
  scene.meshes = std::make_shared<const std::vector<SceneMesh>>(std::vector<SceneMesh>{batch});
  scene.zones = std::make_shared<const SceneZones>();
  return scene;
}

void quad(std::vector<Vec3f>& out, Vec3f a, Vec3f b, Vec3f c, Vec3f d) {
  out.insert(out.end(), {a, b, c, a, c, d});
}

std::size_t cell_at(const SkyVisibility& f, Vec3f p) {
  std::size_t at[3];
  for (int k = 0; k < 3; ++k) at[k] = static_cast<std::size_t>((p[k] - f.origin[k]) / f.cell_size);
  return at[0] + f.dims[0] * (at[1] + f.dims[1] * at[2]);
}

TEST(SkyVisibility, DirectionsRiseAboveTheHorizon) {
  const auto dirs = sky_visibility::directions();
  for (const auto& d : dirs) {
    EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1, 1e-5f);
    EXPECT_GT(d[1], 0.019f);
  }
  EXPECT_NEAR(dirs[0][1], 0.02f + 0.98f * 0.5f / 32, 1e-6f);
}

TEST(SkyVisibility, GridOfAFloorAndAWall) {
  std::vector<Vec3f> p;
  quad(p, {0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0});
  quad(p, {0, 0, 0}, {10, 0, 0}, {10, 3, 0}, {0, 3, 0});
  const auto field = sky_visibility::compute(scene_of(p), {});
  ASSERT_TRUE(field);
  ASSERT_TRUE(*field);
  const auto& f = **field;
  EXPECT_FLOAT_EQ(f.cell_size, 0.25f);
  EXPECT_EQ(f.dims, (std::array<std::uint32_t, 3>{43, 15, 43}));
  EXPECT_EQ(f.origin, (Vec3f{-0.25f, -0.25f, -0.25f}));
  ASSERT_EQ(f.values.size(), 43u * 15 * 43);
  // Above the open floor, far from the wall, only the lowest directions meet it.
  EXPECT_GT(f.values[cell_at(f, {8, 1.1f, 8})], 200);
  // Right in front of the wall, the directions towards it are blocked.
  EXPECT_LT(f.values[cell_at(f, {5, 0.3f, 0.3f})], 255);
  EXPECT_GT(f.values[cell_at(f, {5, 0.3f, 0.3f})], 0);
}

// The stride through open space changes how much is marched, never what is
// found: full grids of a few scattered occupied cells, of a floor with a
// box on it and of dense noise see the same sky cell by cell with and
// without the clearance, and the clearance is the distance along the
// farthest axis to the nearest occupied cell.
TEST(SkyVisibility, StrideThroughOpenSpaceFindsWhatEveryStepFinds) {
  const std::array<std::uint32_t, 3> dims{48, 48, 48};
  const auto index = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x + dims[0] * (y + std::size_t{dims[1]} * z);
  };
  struct Case {
    const char* name;
    std::function<bool(std::uint32_t, std::uint32_t, std::uint32_t)> occupied;
  };
  const std::vector<Case> cases{
      {"a few far apart", [](auto x, auto y, auto z) { return (x == 5 && y == 9 && z == 7) || (x == 40 && y == 30 && z == 44) || (x == 47 && y == 1 && z == 33); }},
      {"floor and box", [](auto x, auto y, auto z) { return y == 2 || (x >= 20 && x <= 30 && z >= 20 && z <= 30 && y <= 12); }},
      {"noise", [](auto x, auto y, auto z) { return ((x * 73856093u) ^ (y * 19349663u) ^ (z * 83492791u)) % 97 == 0; }},
  };
  const auto dirs = sky_visibility::directions();
  for (const auto& c : cases) {
    sky_visibility::Grid grid;
    grid.dims = dims;
    grid.cell_size = 470.5f;
    grid.origin = {-470.5f, -470.5f, -470.5f};
    grid.occupied.assign(std::size_t{dims[0]} * dims[1] * dims[2], 0);
    for (std::uint32_t z = 0; z < dims[2]; ++z)
      for (std::uint32_t y = 0; y < dims[1]; ++y)
        for (std::uint32_t x = 0; x < dims[0]; ++x) grid.occupied[index(x, y, z)] = c.occupied(x, y, z) ? 1 : 0;
    // Three layers marched, low, middle and high, each from its first cell.
    std::vector<float> stepped(grid.occupied.size()), strided(grid.occupied.size());
    const std::size_t layer = std::size_t{dims[0]} * dims[1];
    for (const std::size_t z : {3, 24, 45})
      ASSERT_TRUE(sky_visibility::march_slab(grid, dirs, stepped, z * layer, layer, {})) << c.name;
    sky_visibility::fill_clearance(grid);
    ASSERT_EQ(grid.clearance.size(), grid.occupied.size()) << c.name;
    for (const std::size_t z : {3, 24, 45})
      ASSERT_TRUE(sky_visibility::march_slab(grid, dirs, strided, z * layer, layer, {})) << c.name;
    EXPECT_EQ(stepped, strided) << c.name;
    if (std::string_view(c.name) == "a few far apart") {
      EXPECT_EQ(grid.clearance[index(5, 9, 7)], 0);
      EXPECT_EQ(grid.clearance[index(6, 10, 7)], 1);
      EXPECT_EQ(grid.clearance[index(5, 9, 17)], 10);
      EXPECT_EQ(grid.clearance[index(8, 5, 8)], 4);
    }
  }
}

TEST(SkyVisibility, OpenFloorSeesTheWholeSky) {
  std::vector<Vec3f> p;
  quad(p, {0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0});
  const auto field = sky_visibility::compute(scene_of(p), {});
  ASSERT_TRUE(field && *field);
  const auto& f = **field;
  EXPECT_EQ(f.dims, (std::array<std::uint32_t, 3>{43, 3, 43}));
  EXPECT_EQ(f.values[cell_at(f, {5, 0.3f, 5})], 255);
  // The floor's own cells take the mean of their free neighbours: open above,
  // shut in below (every direction rises into the floor); 0.5 rounds to 128.
  EXPECT_EQ(f.values[cell_at(f, {5, 0.1f, 5})], 128);
  EXPECT_EQ(f.values[cell_at(f, {5, -0.1f, 5})], 0);
}

TEST(SkyVisibility, ClosedBoxIsDarkInside) {
  std::vector<Vec3f> p;
  const float a = 0, b = 4;
  quad(p, {a, a, a}, {b, a, a}, {b, a, b}, {a, a, b});
  quad(p, {a, b, a}, {a, b, b}, {b, b, b}, {b, b, a});
  quad(p, {a, a, a}, {a, b, a}, {b, b, a}, {b, a, a});
  quad(p, {a, a, b}, {b, a, b}, {b, b, b}, {a, b, b});
  quad(p, {a, a, a}, {a, a, b}, {a, b, b}, {a, b, a});
  quad(p, {b, a, a}, {b, b, a}, {b, b, b}, {b, a, b});
  const auto field = sky_visibility::compute(scene_of(p), {}, 3);
  ASSERT_TRUE(field && *field);
  const auto& f = **field;
  EXPECT_EQ(f.values[cell_at(f, {2, 2, 2})], 0);
  EXPECT_EQ(f.values[cell_at(f, {2, 4.3f, 2})], 255);  // on the roof
}

// A ground of long thin triangles under a cloud of small ones, each small
// one alone in its cells, so a triangle left out changes the field: some
// 2,700 triangles.
std::vector<Vec3f> village() {
  std::vector<Vec3f> p;
  for (int strip = 0; strip < 40; ++strip) {
    const float z0 = static_cast<float>(strip) * 0.75f, z1 = z0 + 0.75f;
    quad(p, {0, 0, z0}, {0, 0, z1}, {30, 0, z1}, {30, 0, z0});
  }
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 5; ++j)
      for (int k = 0; k < 26; ++k) {
        const auto jitter = static_cast<float>((i * 7 + j * 13 + k * 5) % 11) * 0.05f;
        const Vec3f c{0.6f + static_cast<float>(i) * 1.5f, 1.0f + static_cast<float>(j) * 1.5f + jitter,
                      0.4f + static_cast<float>(k) * 1.15f};
        p.insert(p.end(), {c, {c[0] + 0.2f, c[1], c[2]}, {c[0], c[1], c[2] + 0.2f}});
      }
  return p;
}

// The same triangles cut into batches of `per` triangles (all in one when 0).
ModelScene cut_into_batches(const std::vector<Vec3f>& positions, std::size_t per) {
  std::vector<SceneMesh> batches;
  const std::size_t triangles = positions.size() / 3;
  const std::size_t step = per == 0 ? triangles : per;
  for (std::size_t first = 0; first < triangles; first += step) {
    auto g = std::make_shared<SceneGeometry>();
    const auto last = std::min(triangles, first + step);
    g->positions.assign(positions.begin() + static_cast<std::ptrdiff_t>(first * 3),
                        positions.begin() + static_cast<std::ptrdiff_t>(last * 3));
    SceneMesh batch;
    batch.geometry = std::move(g);
    batches.push_back(std::move(batch));
  }
  ModelScene scene;
  scene.meshes = std::make_shared<const std::vector<SceneMesh>>(std::move(batches));
  scene.zones = std::make_shared<const SceneZones>();
  return scene;
}

// However many workers share the work and however the triangles are cut
// into batches, the field is the same to the bit.
TEST(SkyVisibility, WorkersAndBatchesNeverChangeTheField) {
  const auto positions = village();
  ASSERT_GT(positions.size() / 3, 2048u);  // more than two workers' shares of one batch
  struct Case {
    std::size_t per_batch;
    unsigned workers;
  };
  const Case cases[] = {{0, 1}, {0, 16}, {7, 5}, {1024, 16}, {1, 4}};
  std::optional<SkyVisibility> first;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.per_batch << " triangles a batch, " << c.workers << " workers");
    const auto field = sky_visibility::compute(cut_into_batches(positions, c.per_batch), {}, c.workers);
    ASSERT_TRUE(field && *field);
    if (!first) {
      first = **field;
      // Less open down in the cloud than above it.
      EXPECT_LT(first->values[cell_at(*first, {15, 0.5f, 15})], first->values[cell_at(*first, {15, 8.2f, 15})]);
      continue;
    }
    EXPECT_EQ((*field)->dims, first->dims);
    EXPECT_EQ((*field)->origin, first->origin);
    EXPECT_EQ((*field)->cell_size, first->cell_size);
    EXPECT_TRUE((*field)->values == first->values);
  }
}

// A model over the sample budget has no field, whichever share of it a
// worker counts first.
TEST(SkyVisibility, NoFieldOverTheSampleBudgetOnAnyWorkers) {
  // Each triangle spans the grid, some 15,000 samples: 6,000 of them are
  // over the budget together, though none is alone.
  std::vector<Vec3f> p;
  for (int i = 0; i < 6000; ++i) {
    const float z = static_cast<float>(i) * 0.001f;
    p.insert(p.end(), {{0, 0, z}, {15, 0, z}, {0, 15, z + 0.005f}});
  }
  for (const unsigned workers : {8u, 16u}) {
    const auto field = sky_visibility::compute(cut_into_batches(p, 100), {}, workers);
    ASSERT_TRUE(field) << workers;
    EXPECT_FALSE(*field) << workers;
  }
  // A tenth of them fit.
  p.resize(p.size() / 10);
  EXPECT_TRUE(*sky_visibility::compute(cut_into_batches(p, 100), {}, 16));
}

TEST(SkyVisibility, NoFieldForEmptyZonesOnlyAndDegenerateScenes) {
  EXPECT_FALSE(*sky_visibility::compute(ModelScene{}, {}));
  std::vector<Vec3f> single{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
  EXPECT_TRUE(*sky_visibility::compute(scene_of(single), {}));  // flat, but a field
  auto zoned = scene_of(single, kit::model::id(4));
  auto zones = std::make_shared<SceneZones>();
  zones->ids = {kit::model::id(4)};
  zoned.zones = zones;
  EXPECT_FALSE(*sky_visibility::compute(zoned, {}));
  std::vector<Vec3f> point{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  EXPECT_FALSE(*sky_visibility::compute(scene_of(point), {}));
  std::vector<Vec3f> huge{{0, 0, 0}, {3e38f, 0, 0}, {0, 0, 3e38f}, {-3e38f, 0, 0}};
  EXPECT_FALSE(*sky_visibility::compute(scene_of(huge), {}));
}

TEST(SkyVisibility, WorkersAreNamedAndCancellable) {
  std::vector<Vec3f> p;
  quad(p, {0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0});
  std::mutex lock;
  std::set<std::string> names;
  auto cancel_in_workers = [&] {
    std::lock_guard guard(lock);
    names.insert(vornet::current_thread_name());
    return vornet::current_thread_name().starts_with("sky-visibility");
  };
  const auto cancelled = sky_visibility::compute(scene_of(p), cancel_in_workers, 4);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "Model loading canceled");
  std::size_t workers = 0;
  for (const auto& n : names) workers += n.starts_with("sky-visibility-");
  EXPECT_GE(workers, 2u);
  EXPECT_EQ(sky_visibility::compute(scene_of(p), [] { return true; }).error(), "Model loading canceled");
}

}  // namespace
