// The prepared scene's records, memory accounting, normals and zone outlines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "fmt/format.h"
#include "kit/model_kit.hpp"
#include "vornet-view/scene/memory.hpp"
#include "vornet-view/scene/normals.hpp"
#include "vornet-view/scene/prepare.hpp"
#include "vornet-view/scene/zones.hpp"

namespace {

using namespace vornet::view;
using kit::model::MeshBuilder;
using vornet::model::ModelMesh;
using vornet::model::ModelRange;

// Leaves normals and uvs empty. An empty index list makes each run of three positions one
// triangle.
std::shared_ptr<SceneGeometry> geometry_with(std::vector<Vec3f> positions, std::vector<std::uint32_t> indices) {
  auto g = std::make_shared<SceneGeometry>();
  g->positions = std::move(positions);
  g->indices = std::move(indices);
  return g;
}

TEST(SceneMesh, TriangleReadsIndexTriplesOrVertexRunsAndRefusesMissingCorners) {
  SceneMesh plain;
  plain.geometry = geometry_with({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}}, {});
  // Three rows of four, with the translation last in each row. Triangle 1 starts at vertex 3, so
  // its first corner is (5, 5, 5) + (10, 20, 30) = (15, 25, 35).
  plain.transform = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30};
  ASSERT_TRUE(plain.triangle(1));
  EXPECT_EQ((*plain.triangle(1))[0], (Vec3f{15, 25, 35}));
  EXPECT_FALSE(plain.triangle(2));
  EXPECT_EQ(plain.triangle_count(), 2u);

  SceneMesh indexed;
  indexed.geometry = geometry_with({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {2, 1, 0, 0, 1, 3});
  ASSERT_TRUE(indexed.triangle_indices(0));
  EXPECT_EQ(*indexed.triangle_indices(0), (std::array<std::uint32_t, 3>{2, 1, 0}));
  EXPECT_TRUE(indexed.triangle_indices(1));  // indices are not checked against the vertices here
  EXPECT_FALSE(indexed.triangle(1));         // but a corner beyond the vertex count is no triangle
  // Three times this index no longer fits in 64 bits, so a wrapped product must not pass for a
  // valid offset.
  EXPECT_FALSE(indexed.triangle_indices(std::numeric_limits<std::uint64_t>::max() / 2));
}

TEST(SceneRecords, OriginFiniteAndCutPlane) {
  // No points is not an error: the origin comes back as NaN on every axis, and scene_point then
  // refuses to place anything about it.
  const auto none = origin({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::isnan((*none)[0]) && std::isnan((*none)[1]) && std::isnan((*none)[2]));
  EXPECT_FALSE(scene_point({0, 0, 0}, *none));
  EXPECT_EQ(origin({{0, 0, 0}, {std::nan(""), 0, 0}}).error(), "Nonfinite source position");
  // The origin lies halfway between the extremes on each axis: (0 + 2) / 2 = 1, (-2 + 2) / 2 = 0
  // and (4 + 8) / 2 = 6.
  EXPECT_EQ(*origin({{0, -2, 4}, {2, 2, 8}}), (Vec3d{1, 0, 6}));
  // A magnitude of exactly 1e12 is still accepted; the next line goes just past it and gets the
  // span error.
  EXPECT_EQ(*vornet::view::finite(-1e12), -1e12f);
  EXPECT_EQ(vornet::view::finite(1.0000001e12).error(), kSpanError);
  // Adding the two values before halving would overflow a double to infinity.
  EXPECT_EQ(midpoint(1.7e308, 1.7e308), 1.7e308);

  ModelScene scene;
  scene.section = Plane{0, 1, 0, -2};
  scene.overlay = Overlay{};
  scene.overlay->plane = {1, 0, 0, 0};
  // An overlay's plane counts only once its cut flag is set. Until then the section plane applies,
  // and afterwards the overlay's plane wins over it.
  EXPECT_EQ(scene.cut_plane(), (Plane{0, 1, 0, -2}));
  scene.overlay->cut = true;
  EXPECT_EQ(scene.cut_plane(), (Plane{1, 0, 0, 0}));
}

TEST(Memory, BatchCountFollowsRangesGapsAndChunks) {
  struct Case {
    std::size_t triangles;
    std::vector<ModelRange> ranges;
    std::optional<std::uint64_t> batches;
  };
  // A range is first triangle, count and material, and a batch holds at most 43,690 triangles. In
  // the third case, ranges 0-9 and 20-24 of 30 triangles leave gaps 10-19 and 25-29, which makes
  // four batches. The fourth case overlaps, as its second range starts at 5 inside the first, and
  // the fifth ends at 35, past the 30 triangles.
  const Case cases[] = {
      {43'690, {}, 1},
      {43'691, {}, 2},
      {30, {{0, 10, 0}, {20, 5, 1}}, 4},
      {30, {{0, 10, 0}, {5, 5, 1}}, std::nullopt},
      {30, {{25, 10, 0}}, std::nullopt},
      {0, {}, 0},
  };
  for (const auto& c : cases) {
    ModelMesh mesh;
    mesh.triangles.resize(c.triangles);
    mesh.ranges = c.ranges;
    const auto got = memory::batch_count(mesh);
    if (c.batches) {
      EXPECT_EQ(got, *c.batches);
    } else {
      EXPECT_EQ(got.error(), "Invalid material triangle range");
    }
  }
}

TEST(Memory, PeakOfEmptyModelAndMirroredInstances) {
  vornet::model::ModelGeometry empty;
  EXPECT_EQ(memory::conversion_peak(empty), 4184u);

  auto geometry = kit::model::geometry({});
  MeshBuilder b;
  b.triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  geometry.meshes.push_back(b.mesh);
  geometry.instances.push_back({});
  const auto plain = memory::conversion_peak(geometry);
  // Nothing but this flag changes between the two estimates, so their difference is the cost of
  // one mirrored copy of the mesh, 972 bytes in all.
  geometry.instances[0].mirrored = true;
  const auto mirrored = memory::conversion_peak(geometry);
  // One batch of one triangle: mesh term 128 + 64 x 3 + 12, batch term 640.
  ASSERT_TRUE(plain && mirrored);
  EXPECT_EQ(*mirrored - *plain, 128u + 192 + 12 + 640);
  // The geometry has a single mesh, so index 7 refers to none.
  geometry.instances[0].mesh = 7;
  EXPECT_EQ(memory::conversion_peak(geometry).error(), "Missing shared definition");
}

TEST(Memory, EstimateCoversAndRetainedMatchesThePreparedScene) {
  MeshBuilder box;
  box.box({0, 0, 0}, {4, 3, 2.5}, true);
  MeshBuilder floor;
  floor.mesh = kit::model::grid(60, 60, 0.1);
  auto geometry = kit::model::geometry({box.mesh, floor.mesh});
  geometry.appearance.notes = {"one", "two"};
  const auto peak = memory::conversion_peak(geometry);
  ASSERT_TRUE(peak);
  // The estimate itself is the limit here, so preparation succeeds only if the estimate covers
  // what the batches really take.
  auto scene = prepare_with_geometry_limit(geometry, *peak, {});
  ASSERT_TRUE(scene) << scene.error();
  std::uint64_t geometry_bytes = 0;
  // Sums use capacity rather than size, because reserved but unfilled slots hold memory too. The
  // batch list is charged 128 bytes a slot, whether or not a batch fills it.
  std::uint64_t by_hand = 624 + 128 * scene->meshes->capacity();
  for (const auto& batch : *scene->meshes) {
    const auto& g = *batch.geometry;
    const std::uint64_t bytes = 12 * g.positions.capacity() + 12 * g.normals.capacity() + 8 * g.uvs.capacity() +
                                4 * g.indices.capacity();
    EXPECT_EQ(g.bytes(), bytes);
    geometry_bytes += bytes;
    by_hand += bytes + 112;
  }
  EXPECT_LE(geometry_bytes, *peak);
  const auto& a = *scene->appearance;
  // Each note is charged twice over: 24 bytes for its slot in the list here, then the capacity of
  // its text in the loop below.
  by_hand += 88 * a.materials.capacity() + 88 + 56 * a.textures.capacity() + 24 * a.notes.capacity();
  for (const auto& n : a.notes) by_hand += n.capacity();
  EXPECT_EQ(memory::retained_bytes(*scene), by_hand);
  // A limit just below what the batches need refuses with the limit named.
  auto tight = prepare_with_geometry_limit(geometry, geometry_bytes - 1, {});
  EXPECT_EQ(tight.error(), fmt::format("Model exceeds the renderer geometry budget of {} bytes", geometry_bytes - 1));
}

TEST(Memory, QueryBoundsTransformsEveryVertexAndHonoursCancel) {
  SceneMesh batch;
  batch.geometry = geometry_with({{0, 0, 0}, {1, 2, 3}, {std::nanf(""), -1, 0}}, {});
  // The rows give x' = z, y' = y and z' = x + 5, so (0, 0, 0) lands on (0, 0, 5) and (1, 2, 3) on
  // (3, 2, 6), the two corners expected below.
  batch.transform = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 5};  // swaps x and z, lifts z by 5
  SceneMesh empty;
  empty.geometry = geometry_with({}, {});
  const auto boxes = memory::query_bounds({batch, empty}, {});
  ASSERT_TRUE(boxes);
  EXPECT_EQ((*boxes)[0].min, (Vec3d{0, 0, 5}));  // the NaN vertex adds nothing
  EXPECT_EQ((*boxes)[0].max, (Vec3d{3, 2, 6}));
  // A batch without vertices keeps an inverted box whose minimum is plus infinity, so it cannot be
  // mistaken for a point at the origin.
  EXPECT_TRUE(std::isinf((*boxes)[1].min[0]) && (*boxes)[1].min[0] > 0);
  EXPECT_EQ(memory::query_bounds({batch}, [] { return true; }).error(), "Model preparation canceled");
}

// Prepares one mesh about a zero origin, so expected positions differ from the source only by the
// change of axes. The default limit of 2^40 bytes keeps the budget out of the way. On failure the
// batches made so far are dropped and only the error is returned.
Outcome<std::vector<SceneMesh>> batches_of(const ModelMesh& mesh, std::uint64_t limit = 1ull << 40) {
  std::vector<SceneMesh> batches;
  normals::ByteBudget budget{0, limit};
  if (auto done = normals::prepare_with_limit(mesh, {0, 0, 0}, batches, budget, {}); !done) {
    return std::unexpected(done.error());
  }
  return batches;
}

TEST(Normals, FlatNormalsMergeOnlyIdenticalCornersAndDegenerateFacesPointUp) {
  MeshBuilder b;
  b.quad({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
  b.mesh.triangles.push_back({0, 1, 2});  // repeats the first face
  b.triangle({3, 3, 3}, {3, 3, 3}, {3, 3, 3});
  const auto batches = batches_of(b.mesh);
  ASSERT_TRUE(batches) << batches.error();
  ASSERT_EQ(batches->size(), 1u);
  const auto& g = *(*batches)[0].geometry;
  EXPECT_TRUE(g.uvs.empty());
  // Faces share a vertex only where source vertex and face normal agree bit for
  // bit (the quad's two halves differ in the sign of a zero); the repeated face
  // adds nothing.
  EXPECT_EQ(g.positions.size(), 9u);
  // The third triple reuses vertices 0 to 2 of the face it repeats. The degenerate face still gets
  // vertices 6 to 8 of its own, although its three corners coincide.
  EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(g.normals.back(), (Vec3f{0, 1, 0}));  // the degenerate face
  // Source vertex 2 is (1, 1, 0): x stays, model z = 0 becomes scene y, and model y = 1 becomes
  // scene z = -1.
  EXPECT_EQ(g.positions[2], (Vec3f{1, 0, -1}));   // model y becomes minus scene z
}

TEST(Normals, SourceNormalsAreReorientedNotNormalisedAndUvsSplitVertices) {
  ModelMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 0}};
  // A length of 2 reveals any normalising: the expected result below is (0, 2, 0), turned to Y up
  // with its length kept.
  mesh.normals = {{0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}, {0, 0, 2}};
  mesh.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.5f}};
  mesh.triangles = {{0, 1, 2}, {2, 1, 3}, {4, 1, 3}};
  const auto batches = batches_of(mesh);
  ASSERT_TRUE(batches);
  const auto& g = *(*batches)[0].geometry;
  EXPECT_EQ(g.normals[0], (Vec3f{0, 2, 0}));
  // Corners 1 and 2 are shared by the first two faces; vertex 4 sits where
  // vertex 0 is but has another texture coordinate, so it is a vertex of its own.
  EXPECT_EQ(g.positions.size(), 5u);
  EXPECT_EQ(g.indices, (std::vector<std::uint32_t>{0, 1, 2, 2, 1, 3, 4, 1, 3}));
  ASSERT_EQ(g.uvs.size(), 5u);

  // Four normals are left for five positions, and the last face uses vertex 4, which now has none.
  mesh.normals.pop_back();
  EXPECT_EQ(batches_of(mesh).error(), "Invalid normal index");
  // The normals must be complete again, or their error would hide the UV errors tested next.
  mesh.normals.push_back({0, 0, 1});
  mesh.uvs[4][0] = std::nanf("");
  EXPECT_EQ(batches_of(mesh).error(), "Nonfinite source UV");
  mesh.uvs.pop_back();
  EXPECT_EQ(batches_of(mesh).error(), "Invalid UV index");
}

TEST(Normals, LongSpansSplitIntoChunksAndBadInputIsRefused) {
  ModelMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // The range starts at triangle 5 and holds 87,381 = 2 x 43,690 + 1 triangles, one more than two
  // full batches. The five triangles before it belong to no range and form a batch without a
  // material.
  mesh.triangles.assign(87'381 + 5, {0, 1, 2});
  mesh.ranges = {{5, 87'381, 3}};
  const auto batches = batches_of(mesh);
  ASSERT_TRUE(batches);
  ASSERT_EQ(batches->size(), 4u);  // the gap, then 43,690 + 43,690 + 1
  EXPECT_FALSE((*batches)[0].material);
  EXPECT_EQ((*batches)[1].first_triangle, 5u);
  EXPECT_EQ((*batches)[2].first_triangle, 5u + 43'690);
  // Chunk starts count from the beginning of the mesh, not of the range: 5, then 43,695, then
  // 87,385, where the single leftover triangle sits.
  EXPECT_EQ((*batches)[3].first_triangle, 5u + 87'380);
  EXPECT_EQ((*batches)[3].geometry->indices.size(), 3u);
  EXPECT_EQ((*batches)[1].material, 3u);

  ModelMesh bad;
  bad.positions = {{0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}};
  bad.triangles = {{0, 1, 2}};
  EXPECT_EQ(batches_of(bad).error(), kSpanError);
  // Finite this time, but beyond the 1e12 limit, and refused with the same error as infinity.
  bad.positions[2] = {0, 2e12, 0};
  EXPECT_EQ(batches_of(bad).error(), kSpanError);
  // Position 2 is still out of span, but no triangle uses it now; the missing vertex 9 is what
  // gets reported.
  bad.triangles = {{0, 1, 9}};
  EXPECT_EQ(batches_of(bad).error(), "Invalid model triangle index");
}

// Marks the element of every mesh as a zone and returns the first outline in the map, so callers
// pass one mesh at a time. Points come in pairs, two for each segment. A failed preparation is
// recorded as a test failure and also returns an empty list.
std::vector<Vec3f> outline_of(const std::vector<ModelMesh>& meshes) {
  auto geometry = kit::model::geometry(meshes);
  vornet::model::SourceZones source;
  for (const auto& m : meshes) source.zones.insert(m.element_id);
  auto zones = zones::prepare(geometry, source, {});
  EXPECT_TRUE(zones) << zones.error();
  if (!zones || zones->outlines.empty()) return {};
  return zones->outlines.begin()->second;
}

TEST(Zones, DerivedOutlinesKeepBoundaryAndCreaseEdges) {
  MeshBuilder single;
  single.triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  // Three boundary edges at two points each.
  EXPECT_EQ(outline_of({single.mesh}).size(), 6u);

  ModelMesh flat;
  flat.positions = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  flat.triangles = {{0, 1, 2}, {0, 2, 3}};
  // The diagonal 0-2 is shared by two coplanar faces and is left out, so the four outer edges give
  // 8 points.
  EXPECT_EQ(outline_of({flat}).size(), 8u);

  MeshBuilder box;
  box.box({0, 0, 0}, {1, 2, 3}, true);
  // All twelve box edges are creases between perpendicular faces, which gives 24 points; the
  // diagonals inside the faces add none.
  EXPECT_EQ(outline_of({box.mesh}).size(), 24u);

  // Two faces folded flat onto each other: exactly opposite normals, no crease.
  ModelMesh folded;
  folded.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, -1, 0}};
  folded.triangles = {{0, 1, 2}, {0, 1, 3}};
  // The shared edge 0-1 is dropped, which leaves the four outer edges.
  EXPECT_EQ(outline_of({folded}).size(), 8u);

  ModelMesh degenerate;
  // Three points on a line span no area, so the face has no normal and contributes no edges.
  degenerate.positions = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  degenerate.triangles = {{0, 1, 2}};
  EXPECT_TRUE(outline_of({degenerate}).empty());
}

TEST(Zones, PublishedOutlinesPeakAndDrawableIds) {
  MeshBuilder room;
  room.box({0, 0, 0}, {2, 2, 2}, true);
  room.mesh.element_id = kit::model::id(1);
  room.mesh.mesh_id = kit::model::id(2);
  MeshBuilder wall;
  wall.quad({0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1});
  wall.mesh.element_id = kit::model::id(3);
  auto geometry = kit::model::geometry({room.mesh, wall.mesh});
  vornet::model::SourceZones source;
  source.zones = {kit::model::id(1), kit::model::id(9)};
  // Published outlines are keyed by mesh id, not by element id, and each pair holds two vertex
  // indices of that mesh.
  source.outlines[kit::model::id(2)] = {{0, 1}, {1, 2}};
  auto zones = zones::prepare(geometry, source, {});
  ASSERT_TRUE(zones);
  const auto& points = zones->outlines.at({kit::model::id(2), {}});
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], (Vec3f{-1, -1, 1}));  // vertex 0 about the centre (1, 1, 1)
  // Published: 2 segments; 48 x 2 + 128 x 1 mesh + 256 x 2 ids + 4096.
  EXPECT_EQ(zones::peak(geometry, source.zones, source.outlines), 48u * 2 + 128 + 256 * 2 + 4096);
  // Without zones nothing is charged, not even the fixed 4096 bytes, although outlines are still
  // passed in.
  EXPECT_EQ(zones::peak(geometry, {}, source.outlines), 0u);

  source.outlines[kit::model::id(2)] = {{0, 99}};
  EXPECT_EQ(zones::prepare(geometry, source, {}).error(), "Invalid Zone outline vertex");
  // The outline still names vertex 99, yet cancellation is the error returned, so it is noticed
  // before the bad index.
  EXPECT_EQ(zones::prepare(geometry, source, [] { return true; }).error(), "Zone outline preparation canceled");

  auto scene = prepare_with_geometry_limit(geometry, 1 << 30, {});
  ASSERT_TRUE(scene);
  // Narrows the ids to zones that have a batch to draw. Id 9 was listed but has no mesh, so only
  // id 1 stays, and the wall's batch keeps zones_only false.
  zones::retain_drawable(*zones, scene->batches());
  EXPECT_EQ(zones->ids, (std::set<ModelId>{kit::model::id(1)}));
  EXPECT_FALSE(zones->zones_only);
  ASSERT_TRUE(zones->outline(scene->batches()[0]));
  EXPECT_FALSE(zones->outline(scene->batches()[1]));
  // With the wall gone, the one remaining batch belongs to a zone. The same zones object is
  // narrowed again, so zones_only has to be worked out anew on each call.
  geometry.meshes.pop_back();
  auto only = prepare_with_geometry_limit(geometry, 1 << 30, {});
  zones::retain_drawable(*zones, only->batches());
  EXPECT_TRUE(zones->zones_only);
}

}  // namespace
