// Real VFF files build into models; other input is refused before decoding.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>

#include "kit/temp_env.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/decode.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet_skp;

// The decoders recurse: build on a thread with the reader's stack.
SkpResult<geometry::SkpModel> build_bytes(ByteBuf bytes, SkpLimits limits = {}, Cancel cancel = {}) {
  source::BytesSource source{std::move(bytes)};
  auto worker = vornet::spawn_named(
      "skp-build-test", [&] { return geometry::model(source, limits, cancel); },
      vornet::ThreadOptions{kDecodeStackBytes});
  auto joined = worker.join();
  if (!joined) return std::unexpected(SkpError{joined.error().message, SkpErrorKind::Internal});
  return std::move(*joined);
}

// The environment variable first, then the folder the build was configured with.
std::optional<ByteBuf> sample(const char* name) {
  const std::filesystem::path dir = kit::samples_dir().value_or(std::filesystem::path(KESTRIN_SAMPLES_DIR));
  std::ifstream in(dir / "skp" / name, std::ios::binary);
  if (!in) return std::nullopt;
  return ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

TEST(SampleModels, FilesOfBothEncodingsBuildSaneModels) {
  for (const char* name : {"2021_lc.skp", "missing_material.skp", "skp-vff-soft-block.skp", "face.skp", "skp-v6.skp",
                           "ExtrudedCircle.skp", "test.skp", "Cube.skp", "ui-textured.skp", "SU17.skp", "2020.skp",
                           "LiveComponent.skp", "SU99.skp"}) {
    auto bytes = sample(name);
    if (!bytes) GTEST_SKIP() << "SketchUp samples not found (set KESTRIN_SAMPLES_DIR)";
    const auto built = build_bytes(std::move(*bytes));
    ASSERT_TRUE(built) << name << ": " << built.error().message;
    const auto& g = built->geometry;
    EXPECT_FALSE(g.meshes.empty()) << name;
    EXPECT_FALSE(g.instances.empty()) << name;
    for (const auto& mesh : g.meshes) {
      EXPECT_FALSE(mesh.triangles.empty());
      for (const auto& t : mesh.triangles) {
        for (const auto i : t) ASSERT_LT(i, mesh.positions.size());
      }
      std::uint64_t covered = 0;
      for (const auto& r : mesh.ranges) {
        EXPECT_EQ(r.first, covered);
        EXPECT_LT(r.material, g.appearance.materials.size());
        covered += r.count;
      }
      EXPECT_EQ(covered, mesh.triangles.size());
      EXPECT_TRUE(built->elements.faces.runs.contains(mesh.mesh_id));
    }
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(std::isfinite(g.bounds.min[k]) && std::isfinite(g.bounds.max[k])) << name;
      EXPECT_LE(g.bounds.min[k], g.bounds.max[k]) << name;
      EXPECT_LT(g.bounds.max[k] - g.bounds.min[k], 100.0) << name << ": these models are furniture-sized";
    }
    EXPECT_GT(std::max({g.bounds.max[0] - g.bounds.min[0], g.bounds.max[1] - g.bounds.min[1],
                        g.bounds.max[2] - g.bounds.min[2]}),
              0.1)
        << name;
    EXPECT_FALSE(g.appearance.materials.empty()) << name;
    if (std::string_view(name) == "ui-textured.skp") {
      EXPECT_EQ(built->textures.size(), 1u);
    }
    EXPECT_EQ(built->material_textures.size(), g.appearance.materials.size());
    ASSERT_FALSE(built->organization.tags.empty());
    EXPECT_EQ(built->organization.tags[0].name, "Layer0");
    EXPECT_TRUE(g.home_camera || g.camera_remark) << name;
    EXPECT_TRUE(built->location.coordinates);
    EXPECT_FALSE(built->elements.elements.empty());
    for (const auto& instance : g.instances) {
      EXPECT_LT(instance.mesh, g.meshes.size());
      EXPECT_LT(instance.group, built->organization.visibility_groups.size());
    }
  }
}

TEST(SampleModels, BudgetsAndRefusals) {
  auto bytes = sample("2021_lc.skp");
  if (!bytes) GTEST_SKIP() << "SketchUp samples not found (set KESTRIN_SAMPLES_DIR)";
  SkpLimits limits;
  limits.vertex_budget = 100;
  const auto vertices = build_bytes(*bytes, limits);
  ASSERT_FALSE(vertices);
  EXPECT_EQ(vertices.error().kind, SkpErrorKind::ResourceLimit);
  EXPECT_NE(vertices.error().message.find("SketchUp model exceeds the vertex budget"), std::string::npos);
  limits = {};
  limits.placement_node_budget = 1;
  const auto nodes = build_bytes(*bytes, limits);
  ASSERT_FALSE(nodes);
  EXPECT_EQ(nodes.error().kind, SkpErrorKind::ResourceLimit);
  const auto cancelled = build_bytes(*bytes, {}, [] { return true; });
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, SkpErrorKind::Cancelled);
  const auto other = build_bytes(ByteBuf{'n', 'o', 't', ' ', 's', 'k', 'p'});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, SkpErrorKind::NotSketchUp);
}

TEST(SampleModels, CancellationAtAnyPollEndsAsCancelled) {
  for (const char* name : {"missing_material.skp", "SU17.skp"}) {
  auto bytes = sample(name);
  if (!bytes) GTEST_SKIP() << "SketchUp samples not found (set KESTRIN_SAMPLES_DIR)";
  auto polls = std::make_shared<std::atomic<std::uint64_t>>(0);
  ASSERT_TRUE(build_bytes(*bytes, {}, [polls] {
    ++*polls;
    return false;
  }));
  const std::uint64_t total = *polls;
  ASSERT_GT(total, 3u);
  for (std::uint64_t stop = 1; stop <= total; stop += std::max<std::uint64_t>(1, total / 25)) {
    auto seen = std::make_shared<std::atomic<std::uint64_t>>(0);
    const auto built = build_bytes(*bytes, {}, [seen, stop] { return ++*seen >= stop; });
    ASSERT_FALSE(built) << "poll " << stop;
    EXPECT_EQ(built.error().kind, SkpErrorKind::Cancelled) << name << " poll " << stop << ": " << built.error().message;
  }
  }
}

}  // namespace

namespace {

// The face of uv_tile_at.skp shows its texture repeated three times across and
// three times up (as its own thumbnail shows): its texture coordinates must span
// three units in each direction, with the corners on whole tiles.
TEST(SampleModels, PlacedTextureTilesAsItsThumbnailShows) {
  auto bytes = sample("uv_tile_at.skp");
  if (!bytes) GTEST_SKIP() << "SketchUp samples not found (set KESTRIN_SAMPLES_DIR)";
  const auto built = build_bytes(std::move(*bytes));
  ASSERT_TRUE(built) << built.error().message;
  // The vertices of the textured runs: the untextured back side keeps plain
  // planar coordinates.
  std::size_t textured = 0;
  for (const auto& mesh : built->geometry.meshes) {
    std::vector<std::array<float, 2>> uvs;
    for (const auto& range : mesh.ranges) {
      if (range.material >= built->material_textures.size() || !built->material_textures[range.material]) continue;
      for (std::uint64_t t = range.first; t < range.first + range.count; ++t) {
        for (const auto i : mesh.triangles[t]) uvs.push_back(mesh.uvs.at(i));
      }
    }
    if (uvs.empty()) continue;
    ++textured;
    float u0 = uvs[0][0], u1 = u0, v0 = uvs[0][1], v1 = v0;
    for (const auto& uv : uvs) {
      u0 = std::min(u0, uv[0]);
      u1 = std::max(u1, uv[0]);
      v0 = std::min(v0, uv[1]);
      v1 = std::max(v1, uv[1]);
    }
    EXPECT_NEAR(u1 - u0, 3.0, 1e-3);
    EXPECT_NEAR(v1 - v0, 3.0, 1e-3);
    for (const auto& uv : uvs) {
      EXPECT_NEAR(uv[0], std::round(uv[0]), 1e-3);
      EXPECT_NEAR(uv[1], std::round(uv[1]), 1e-3);
    }
  }
  EXPECT_EQ(textured, 1u);
}

// uv_tile_at_variations.skp: three tiles (one facing the viewer, one turned
// 30 degrees, one turned 90 degrees) share a texture projected along -y, so
// each vertex takes the texture coordinates of its point seen along y, as
// SketchUp's own uv_tile_at answers for them: u = (x - 298.11) / 10 and
// v = (z + 70) / 20 (inches) over the whole group.
TEST(SampleModels, AProjectedTextureKeepsItsPlacementAcrossTurnedTiles) {
  const std::filesystem::path dir = kit::samples_dir().value_or(std::filesystem::path(KESTRIN_SAMPLES_DIR));
  std::ifstream in(dir / "skp-extra" / "uv_tile_at_variations.skp", std::ios::binary);
  if (!in) GTEST_SKIP() << "SketchUp samples not found (set KESTRIN_SAMPLES_DIR)";
  const auto built = build_bytes(ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{}));
  ASSERT_TRUE(built) << built.error().message;
  const auto& g = built->geometry;
  std::size_t checked = 0;
  for (const auto& mesh : g.meshes) {
    ASSERT_EQ(mesh.uvs.size(), mesh.positions.size());
    for (const auto& range : mesh.ranges) {
      const auto texture = range.material < built->material_textures.size() ? built->material_textures[range.material]
                                                                            : std::nullopt;
      if (!texture) continue;
      for (std::uint64_t t = range.first; t < range.first + range.count; ++t) {
        for (const auto i : mesh.triangles[t]) {
          const double x = mesh.positions[i][0] / 0.0254, y = mesh.positions[i][1] / 0.0254,
                       z = mesh.positions[i][2] / 0.0254;
          if (x < 297 || x > 355 || y < 69) continue;
          EXPECT_NEAR(mesh.uvs[i][0], (x - 298.11) / 10, 2e-3) << x << "," << y << "," << z;
          EXPECT_NEAR(mesh.uvs[i][1], (z + 70) / 20, 2e-3) << x << "," << y << "," << z;
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 18u) << "three tiles, two triangles each";
}

// A SketchUp 8 model whose definition count after the layer table (73)
// equals a layer's stream number opens: a box-joint jig a little under a metre
// long, as its thumbnail shows, with the 20 layers its file hides hidden and
// its main view's layers shown.
TEST(SampleModels, ASketchUp8JigOpensWithTheLayersItsFileHides) {
  const std::filesystem::path dir = kit::samples_dir().value_or(std::filesystem::path(KESTRIN_SAMPLES_DIR));
  std::ifstream in(dir / "skp-extra" / "johnfrei-boxjoint-jig.skp", std::ios::binary);
  if (!in) GTEST_SKIP() << "SketchUp samples not found (set KESTRIN_SAMPLES_DIR)";
  const auto built = build_bytes(ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{}));
  ASSERT_TRUE(built) << built.error().message;
  const auto& b = built->geometry.bounds;
  EXPECT_NEAR(b.max[0] - b.min[0], 0.96, 0.05);
  EXPECT_NEAR(b.max[1] - b.min[1], 0.62, 0.05);
  EXPECT_GT(built->geometry.meshes.size(), 10u);
  std::vector<std::string> hidden, shown;
  for (const auto& tag : built->organization.tags) (tag.hidden ? hidden : shown).push_back(tag.name);
  EXPECT_EQ(hidden.size(), 20u);
  EXPECT_EQ(shown, (std::vector<std::string>{"Layer0", "Main view", "wood screws", "hardware", "Spruce", "Maple",
                                             "Plywood", "Main labels"}));
}

}  // namespace
