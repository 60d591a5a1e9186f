// Regional upload plans: which meshes merge, and where groups are cut.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "model/upload.hpp"
#include "scene_kit.hpp"

namespace vornet::render {
namespace {

// Checks on the CPU which meshes of a scene model::group_regions merges, and how it cuts the
// sources into groups. Most scenes come from plain, a row of small boxes that would merge, with
// one property then changed. merged_of reduces the resulting plan to mesh indices, which the tests
// compare with the expected set or count.
struct Case {
  const char* name;
  std::function<std::shared_ptr<const ModelScene>()> scene;
  std::set<std::size_t> merged;  // empty: no plan
};

std::shared_ptr<SceneGeometry> small() { return kit::box({0, 0, 0}, {0.5f, 0.5f, 0.5f}); }

// Meshes added by first take the lowest indices, so the plain boxes follow them: one extra mesh
// gives {1, 2}, two give {2, 3}. Each box calls small() anew, because meshes that share a geometry
// do not merge.
std::shared_ptr<const ModelScene> plain(std::size_t n, std::function<void(kit::SceneBuilder&, std::uint32_t)> first = {}) {
  kit::SceneBuilder b;
  auto m = b.material({0.5f, 0.5f, 0.5f, 1});
  if (first) first(b, m);
  for (std::size_t i = 0; i < n; ++i) b.mesh(small(), m, kit::translation(static_cast<float>(i) * 0.2f, 1, 1));
  return b.build(true);
}

// A null plan and a plan that merges nothing both give the empty set, so the cases cannot tell
// them apart.
std::set<std::size_t> merged_of(const ModelScene& scene) {
  auto plan = model::group_regions(scene, content::PreparationBudget::create());
  std::set<std::size_t> out;
  if (!plan) return out;
  // The sources point into the scene's own mesh vector, so subtracting its start gives the index.
  for (const SceneMesh* m : plan->merged_sources()) out.insert(static_cast<std::size_t>(m - scene.meshes->data()));
  return out;
}

TEST(RegionalPlan, WhichMeshesMerge) {
  const std::vector<Case> cases = {
      {"translated meshes merge", [] { return plain(2); }, {0, 1}},
      {"a rotated placement stays alone",
       [] { return plain(2, [](auto& b, auto m) { b.mesh(small(), m, {0, -1, 0, 2, 1, 0, 0, 2, 0, 0, 1, 2}); }); }, {1, 2}},
      {"a scaled placement stays alone",
       [] { return plain(2, [](auto& b, auto m) { b.mesh(small(), m, {2, 0, 0, 2, 0, 2, 0, 2, 0, 0, 2, 2}); }); }, {1, 2}},
      {"a shared geometry never merges",
       [] {
         auto g = small();
         return plain(2, [g](auto& b, auto m) {
           b.mesh(g, m, kit::translation(3, 3, 3));
           b.mesh(g, m, kit::translation(4, 4, 4));
         });
       },
       {2, 3}},
      {"a maximum of exactly 16 is the next cell",
       [] { return plain(2, [](auto& b, auto m) { b.mesh(kit::box({15, 1, 1}, {16, 2, 2}), m); }); }, {1, 2}},
      {"no two meshes in one region", [] {
         // The two boxes have the same shape and only their material colours differ.
         kit::SceneBuilder b;
         b.mesh(small(), b.material({1, 0, 0, 1}));
         b.mesh(small(), b.material({0, 1, 0, 1}));
         return b.build(true);
       }, {}},
      {"translucent meshes never merge", [] {
         kit::SceneBuilder b;
         auto m = b.material({1, 1, 1, 0.5f});
         for (int i = 0; i < 3; ++i) b.mesh(small(), m, kit::translation(static_cast<float>(i), 0, 0));
         return b.build(true);
       }, {}},
      {"one mesh has no plan", [] { return plain(1); }, {}},
      {"without bounds there is no plan", [] {
         // The bounds are dropped from a copy; the scene that plain returns is const.
         auto s = std::make_shared<ModelScene>(*plain(3));
         s->mesh_bounds.reset();
         return std::shared_ptr<const ModelScene>(s);
       }, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(merged_of(*c.scene()), c.merged) << c.name;
}

TEST(RegionalPlan, TextureAlphaBlocksMergingOnlyWithTextureCoordinates) {
  for (bool uvs : {true, false}) {
    kit::SceneBuilder b;
    // Every texel has alpha 128 while the material's own alpha is 1, so only the texture can make
    // these meshes translucent.
    std::vector<std::uint8_t> pixels(4 * 4 * 4, 128);
    auto m = b.material({1, 1, 1, 1}, b.texture(4, 4, pixels));
    for (int i = 0; i < 3; ++i) {
      auto g = small();
      if (!uvs) g->uvs.clear();
      b.mesh(g, m, kit::translation(static_cast<float>(i), 0, 0));
    }
    auto scene = b.build(true);
    EXPECT_EQ(merged_of(*scene).size(), uvs ? 0u : 3u) << uvs;
  }
}

TEST(RegionalPlan, SignedZeroBoundsStayInOneCell) {
  auto built = plain(2);
  auto s = std::make_shared<ModelScene>(*built);
  // Negative zero compares equal to zero but has other bits; a cell key made from the bits would
  // split this box from its neighbour.
  auto bounds = std::make_shared<std::vector<Aabb>>(*built->mesh_bounds);
  (*bounds)[0].min = {-0.0, 1, 1};
  (*bounds)[0].max = {0.0, 1.5, 1.5};
  s->mesh_bounds = bounds;
  EXPECT_EQ(merged_of(*s), (std::set<std::size_t>{0, 1}));
}

TEST(RegionalPlan, GroupsAreCutAt64AndMeshCountsAreBounded) {
  // The last box starts at x = 64 x 0.2 = 12.8 and ends at 13.3, short of the cell edge at 16, so
  // the count alone forces the cut.
  auto scene = plain(65);
  auto plan = model::group_regions(*scene, content::PreparationBudget::create());
  ASSERT_NE(plan, nullptr);
  ASSERT_EQ(plan->groups.size(), 2u);
  EXPECT_EQ(plan->groups[0].second - plan->groups[0].first, 64u);
  EXPECT_EQ(plan->groups[1].second - plan->groups[1].first, 1u);
  // The 65th mesh is alone in its group and does not count as merged.
  EXPECT_EQ(plan->merged_sources().size(), 64u);
  // The range starts inside the 65 sources but ends past them; the result is empty, not the five
  // that exist.
  EXPECT_TRUE(plan->sources_of({60, 70}).empty()) << "a range outside the sources";
  EXPECT_EQ(plan->sources_of({0, 2}).size(), 2u);
  // 65,537 meshes: more than a plan takes.
  auto many = std::make_shared<ModelScene>(*scene);
  auto meshes = std::make_shared<std::vector<SceneMesh>>(65'537, scene->meshes->front());
  many->meshes = meshes;
  // The bounds grow with the meshes, one entry for each.
  many->mesh_bounds = std::make_shared<std::vector<Aabb>>(65'537, scene->mesh_bounds->front());
  EXPECT_EQ(model::group_regions(*many, content::PreparationBudget::create()), nullptr);
}

}  // namespace
}  // namespace vornet::render
