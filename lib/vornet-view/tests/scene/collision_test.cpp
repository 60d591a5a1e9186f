// The collision tree: build rules, tree shape, rays, spheres and enclosure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "kit/model_kit.hpp"
#include "rooms.hpp"
#include "vornet-view/scene/collision.hpp"
#include "vornet-view/scene/prepare.hpp"

namespace {

using namespace vornet::view;
using rooms::Triangle;

// Lays n right triangles in the plane y = 0, with triangle i spanning x from i to i + 1. Corner a
// has x equal to i, so a triangle can still be recognised after a build has reordered the list.
std::vector<Triangle> fan(std::size_t n) {
  std::vector<Triangle> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = static_cast<float>(i);
    out.push_back({{x, 0, 0}, {x + 1, 0, 0}, {x, 0, 1}, 0});
  }
  return out;
}

// build takes the triangles by mutable reference and reorders them, so a leaf is just a range of
// that list. Nine triangles are one too many for a leaf and split at 9 / 2 into 4 and 5, under a
// root whose own count is 0.
TEST(CollisionTree, LeavesHoldAtMostEightAndSplitAtTheMedian) {
  auto eight = fan(8);
  const auto one = tree::build(eight, {});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].count, 8u);

  auto nine = fan(9);
  const auto split = tree::build(nine, {});
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 3u);
  EXPECT_EQ((*split)[0].count, 0u);
  EXPECT_EQ((*split)[1].count, 4u);
  EXPECT_EQ((*split)[2].count, 5u);
  // The split is along x (the widest spread): the left half holds the smaller keys.
  EXPECT_LE((*split)[1].max[0], (*split)[2].min[0] + 1);

  auto many = fan(40'000);
  const auto nodes = tree::build(many, {});
  ASSERT_TRUE(nodes);
  std::size_t covered = 0;
  // Inner nodes carry a count of 0, so the sum adds up the leaves alone. It reaches 40,000 only if
  // the leaf counts neither lose nor repeat a part of the list.
  for (const auto& n : *nodes) {
    EXPECT_LE(n.count, tree::kLeafSize);
    covered += n.count;
  }
  EXPECT_EQ(covered, 40'000u);
  // Reordering keeps every triangle exactly once, and each leaf's box holds its triangles.
  std::vector<float> xs;
  // After sorting, the x values must read 0, 1, 2 and so on. Whole numbers of this size are exact
  // in a float, so the comparison needs no tolerance.
  for (const auto& t : many) xs.push_back(t.a[0]);
  std::sort(xs.begin(), xs.end());
  for (std::size_t i = 0; i < xs.size(); ++i) ASSERT_EQ(xs[i], static_cast<float>(i));
  for (const auto& n : *nodes) {
    // The test on count skips inner nodes, which own no range. Corners a and b are the x extremes
    // of a fan triangle, so checking these two covers its whole extent along x.
    for (std::uint32_t i = n.first; n.count > 0 && i < n.first + n.count; ++i) {
      ASSERT_GE(many[i].a[0], n.min[0]);
      ASSERT_LE(many[i].b[0], n.max[0]);
    }
  }
  // The callback cancels on its first call. A count of 1 shows that the build did ask, and that it
  // stopped asking once told to cancel.
  int polls = 0;
  EXPECT_FALSE(tree::build(many, [&] { return ++polls > 0; }));
  EXPECT_EQ(polls, 1);
  // A leaf refuses a range that ends before it starts, and one that runs a single triangle past
  // the 40,000 in the list.
  EXPECT_FALSE(tree::leaf(many, 5, 4));
  EXPECT_FALSE(tree::leaf(many, 0, 40'001));
}

TEST(CollisionTree, TriangleRayAndClosestPoint) {
  // The legs run along +x and +z and the long edge is x + z = 1. The point (0.9, 0.9) used below
  // sums to 1.8 and so falls outside, although both coordinates are under 1.
  const Triangle t{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0};
  EXPECT_FALSE(t.ray({0.2f, 1, 0.2f}, {1, 0, 0}));  // parallel to the plane
  // An origin lying on the face is a hit at distance 0, not a miss.
  EXPECT_EQ(t.ray({0.2f, 0, 0.2f}, {0, -1, 0}), 0.0f);
  EXPECT_EQ(t.ray({0.2f, 2, 0.2f}, {0, -1, 0}), 2.0f);
  EXPECT_FALSE(t.ray({0.2f, 2, 0.2f}, {0, 1, 0}));  // behind the origin
  EXPECT_FALSE(t.ray({0.9f, 2, 0.9f}, {0, -1, 0}));
  struct Case {
    Vec3f p, closest;
  };
  // One case for each region around a triangle: nearest to corner a, b and c, then to the edges
  // ab, ac and bc, and last a point above the interior, which drops straight down.
  const Case cases[] = {
      {{-1, 1, -1}, {0, 0, 0}},      {{2, 0, -1}, {1, 0, 0}},        {{0, 3, 2}, {0, 0, 1}},
      {{0.5f, 1, -1}, {0.5f, 0, 0}}, {{-1, 0, 0.5f}, {0, 0, 0.5f}},  {{1, 0, 1}, {0.5f, 0, 0.5f}},
      {{0.2f, 5, 0.3f}, {0.2f, 0, 0.3f}},
  };
  for (const auto& c : cases) {
    const auto q = t.closest(c.p);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], c.closest[k], 1e-6f);
  }
}

TEST(Collision, RaysReportTheNearestFaceAndItsSide) {
  std::vector<Triangle> tris;
  rooms::floor(tris, 0, 0, 0, 5);
  rooms::floor(tris, 2, 0, 0, 5, false);
  const auto c = rooms::collide(tris);
  // The direction has length 3 but the distance must come back as 1, in model units. Without
  // normalising, the same hit would read 1/3.
  const auto down = c.ray({0, 1, 0}, {0, -3, 0}, 10);
  ASSERT_TRUE(down);
  EXPECT_FLOAT_EQ(down->distance, 1);
  EXPECT_TRUE(down->front);
  EXPECT_EQ(down->normal, (Vec3f{0, 1, 0}));
  const auto up = c.ray({0, 3, 0}, {0, -1, 0}, 10);  // strikes the ceiling's back
  ASSERT_TRUE(up);
  EXPECT_FALSE(up->front);
  // The normal is turned towards the side the ray came from, so it points up here even though the
  // face itself looks down. Callers learn the true side from front.
  EXPECT_EQ(up->normal, (Vec3f{0, 1, 0}));
  EXPECT_FLOAT_EQ(up->point[1], 2);
  EXPECT_FALSE(c.ray({0, 1, 0}, {0, -1, 0}, 0.5f));
  // A direction without length and an origin that is not a number both give no hit, rather than a
  // result with unusable numbers.
  EXPECT_FALSE(c.ray({0, 1, 0}, {0, 0, 0}, 5));
  EXPECT_FALSE(c.ray({0, std::nanf(""), 0}, {0, -1, 0}, 5));

  // Two coincident triangles: the later one in leaf order wins.
  std::vector<Triangle> twins{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1}};
  // The last member of a triangle is an index into the id list passed here, so index 1 is reported
  // as id(2).
  auto both = Collision::from_triangles(twins, {kit::model::id(1), kit::model::id(2)}, {});
  EXPECT_EQ(both->ray({0.2f, 1, 0.2f}, {0, -1, 0}, 5)->element, kit::model::id(2));
}

TEST(Collision, RaysMatchABruteForceSearch) {
  // The fixed seed gives the same triangles and rays on repeated runs, so a failing ray number can
  // be looked up again.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> at(-10, 10);
  std::uniform_real_distribution<float> small(-1, 1);
  std::vector<Triangle> soup;
  for (int i = 0; i < 3000; ++i) {
    const Vec3f a{at(rng), at(rng), at(rng)};
    soup.push_back({a, {a[0] + small(rng), a[1] + small(rng), a[2] + small(rng)},
                    {a[0] + small(rng), a[1] + small(rng), a[2] + small(rng)}, 0});
  }
  const auto c = rooms::collide(soup);
  // The search runs over the reordered list, not over soup, so that it meets the triangles in leaf
  // order, which decides ties.
  const auto& ordered = c.triangles();
  int hits = 0;
  for (int r = 0; r < 400; ++r) {
    const Vec3f o{at(rng), at(rng), at(rng)};
    const Vec3f d{small(rng), small(rng), small(rng)};
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const Vec3f u{d[0] / l, d[1] / l, d[2] / l};
    std::optional<float> best;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
      const auto t = ordered[i].ray(o, u);
      // Using <= lets a later triangle win a tie, as the tree does, and accepts a hit at exactly
      // 30, the limit given to the tree below. The index serves the failure message only.
      if (t && *t <= best.value_or(30.0f)) best = t, best_index = i;
    }
    const auto hit = c.ray(o, u, 30);
    ASSERT_EQ(hit.has_value(), best.has_value()) << r;
    if (!hit) continue;
    ++hits;
    // The tree normalises the direction once more, which may move the last bit.
    EXPECT_NEAR(hit->distance, *best, *best * 1e-5f) << r << " " << best_index;
  }
  // Guards against a run in which nearly all rays miss and the comparison above proves nothing.
  EXPECT_GT(hits, 20);
}

TEST(Collision, SpheresAndTheContactLimit) {
  std::vector<Triangle> tris;
  rooms::floor(tris, 0, 0, 0, 5);
  const auto c = rooms::collide(tris);
  // The centre is 0.2 above the floor and the radius is 0.25, so the sphere sinks in by 0.05.
  const auto touching = c.sphere({0, 0.2f, 0}, 0.25f);
  ASSERT_TRUE(touching);
  ASSERT_GE(touching->size(), 1u);
  EXPECT_NEAR((*touching)[0].depth, 0.05f, 1e-6f);
  EXPECT_EQ((*touching)[0].normal, (Vec3f{0, 1, 0}));
  EXPECT_TRUE((*touching)[0].front);
  const auto below = c.sphere({3, -0.1f, 3}, 0.25f);
  ASSERT_TRUE(below && !below->empty());
  EXPECT_FALSE((*below)[0].front);
  // The normal points from the face towards the sphere's centre, so it is the way to push the
  // sphere out, even on the back side.
  EXPECT_EQ((*below)[0].normal, (Vec3f{0, -1, 0}));
  // No contact is an empty list, while a radius of 0 in the next check is a refused query with no
  // list at all.
  EXPECT_TRUE(c.sphere({0, 0.3f, 0}, 0.25f)->empty());
  EXPECT_FALSE(c.sphere({0, 0, 0}, 0));

  // 257 tiny triangles under one sphere: the query as such gives up; the
  // bounded form keeps 256 of them and says it was cut short.
  std::vector<Triangle> dense;
  // The strips start at x = -0.1 and the last begins at about 0.079. At the floor the sphere still
  // reaches about 0.23 from its axis, further than the farthest corner at about 0.14, so it
  // touches all 257.
  for (int i = 0; i < 257; ++i) {
    const float x = -0.1f + 0.0007f * static_cast<float>(i);
    dense.push_back({{x, 0, -0.1f}, {x + 0.0005f, 0, -0.1f}, {x, 0, 0.1f}, 0});
  }
  const auto crowd = rooms::collide(dense);
  EXPECT_FALSE(crowd.sphere({0, 0.1f, 0}, 0.25f));
  const auto bounded = crowd.sphere_bounded({0, 0.1f, 0}, 0.25f);
  EXPECT_TRUE(bounded.truncated);
  EXPECT_EQ(bounded.deepest.size(), kContactLimit);
  // With one strip fewer the count is exactly the limit, which still succeeds.
  dense.pop_back();
  EXPECT_EQ(rooms::collide(dense).sphere({0, 0.1f, 0}, 0.25f)->size(), 256u);
}

TEST(Collision, InsideNeedsFourBackFacingRays) {
  std::vector<Triangle> solid;
  rooms::box(solid, {-1, -1, -1}, {1, 1, 1}, true);
  // From the centre of a box whose faces look outwards, the rays strike backs. The room further
  // down has its faces turned inwards, so the same point sees fronts and does not count as inside.
  EXPECT_TRUE(rooms::collide(solid).inside({0, 0, 0}, 50));
  EXPECT_FALSE(rooms::collide(solid).inside({3, 0, 0}, 50));
  std::vector<Triangle> room;
  rooms::box(room, {-1, -1, -1}, {1, 1, 1}, false);
  EXPECT_FALSE(rooms::collide(room).inside({0, 0, 0}, 50));

  // Four outward walls without floor and roof: inside only with all four.
  std::vector<Triangle> walls;
  rooms::box(walls, {-1, -1, -1}, {1, 1, 1}, true);
  // Relies on rooms::box adding floor and roof first, as two triangles each. If that order
  // changed, this would remove walls instead.
  walls.erase(walls.begin(), walls.begin() + 4);
  EXPECT_TRUE(rooms::collide(walls).inside({0, 0, 0}, 50));
  // Two triangles make one wall. With it gone one ray finds nothing, and three back faces are not
  // enough.
  walls.pop_back();
  walls.pop_back();
  EXPECT_FALSE(rooms::collide(walls).inside({0, 0, 0}, 50));
  EXPECT_FALSE(rooms::collide(walls).inside({0, 0, 0}, 0.5f));
}

TEST(Collision, BuildKeepsSolidsAndHorizontalGlassAndSkipsTheRest) {
  using kit::model::MeshBuilder;
  // Makes a quad of two triangles, either standing or lying flat. The offset keeps the meshes
  // apart along x.
  auto mesh = [](std::uint8_t element, bool upright, double at) {
    MeshBuilder b;
    if (upright) {
      b.quad({at, 0, 0}, {at + 1, 0, 0}, {at + 1, 0, 1}, {at, 0, 1});
    } else {
      b.quad({at, 0, 0}, {at + 1, 0, 0}, {at + 1, 1, 0}, {at, 1, 0});
    }
    b.mesh.element_id = kit::model::id(element);
    return b.mesh;
  };
  // The cases by id: 1 and 6 are plain, 2 is upright glass, 3 is flat glass, 4 is invisible and 5
  // is named as a zone. The last number of a range below picks the material.
  auto geometry = kit::model::geometry({mesh(1, true, 0), mesh(2, true, 2), mesh(3, false, 4), mesh(4, true, 6),
                                        mesh(5, true, 8), mesh(6, true, 10)});
  geometry.appearance.materials.resize(2);
  geometry.appearance.materials[0].rgba[3] = 0.3f;  // glass
  geometry.appearance.materials[1].rgba[3] = 0;     // invisible
  geometry.meshes[1].ranges = {{0, 2, 0}};
  geometry.meshes[2].ranges = {{0, 2, 0}};
  geometry.meshes[3].ranges = {{0, 2, 1}};
  auto budget = vornet::content::PreparationBudget::create();
  vornet::model::SourceZones zones;
  zones.zones = {kit::model::id(5)};
  auto scene = prepare_resident({std::move(geometry), std::move(*budget->reserve(1)), zones}, {});
  ASSERT_TRUE(scene) << scene.error();
  // All six meshes reach the scene, so whatever is missing from the tree was left out by
  // Collision::build.
  ASSERT_EQ(scene->batches().size(), 6u);
  const auto built = Collision::build(*scene, {}, {});
  ASSERT_TRUE(built);
  std::set<ModelId> kept;
  for (const auto& t : built->triangles()) kept.insert(built->elements()[t.element]);
  EXPECT_EQ(kept, (std::set<ModelId>{kit::model::id(1), kit::model::id(3), kit::model::id(6)}));
  // The callback names elements to leave out. Without 1, elements 3 and 6 remain with two
  // triangles each, which makes 4.
  const auto skipping = Collision::build(*scene, [](const ModelId& id) { return id == kit::model::id(1); }, {});
  EXPECT_EQ(skipping->triangles().size(), 4u);
  EXPECT_EQ(Collision::build(*scene, {}, [] { return true; }).error().debug(), "Canceled");
  EXPECT_EQ(Collision::build(ModelScene{}, {}, {}).error().debug(), "Empty");

  // Corners that are not finite and degenerate triangles are skipped quietly.
  auto g = std::make_shared<SceneGeometry>();
  g->positions = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {std::nanf(""), 0, 0}, {2, 0, 0}, {3, 0, 0}};
  // The first triple is sound, the second uses the corner that is not a number, and the third has
  // its three corners on the x axis and so no area.
  g->indices = {0, 1, 2, 3, 1, 2, 0, 4, 5};
  ModelScene hand;
  SceneMesh batch;
  batch.geometry = g;
  hand.meshes = std::make_shared<const std::vector<SceneMesh>>(std::vector<SceneMesh>{batch});
  const auto quiet = Collision::build(hand, {}, {});
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->triangles().size(), 1u);
  // The scene shares this geometry, so the change is seen without rebuilding it. Index 9 lies past
  // the six positions, and that fails the whole build instead of being skipped.
  g->indices.push_back(9);
  g->indices.push_back(9);
  g->indices.push_back(9);
  EXPECT_EQ(Collision::build(hand, {}, {}).error().debug(), "Source(Invalid collision triangle)");
  EXPECT_EQ((BuildError{BuildError::Kind::Source, "Invalid collision triangle"}.debug()),
            "Source(Invalid collision triangle)");
}

}  // namespace
