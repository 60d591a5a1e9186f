// How each surface draws against the section cut, on the null device: plain,
// hidden or with a section material; which surfaces need the sky visibility;
// the glass tint; the unlit switch; zone visibility; and the cut's count
// membership by element, with regional batches counting only their crossing
// sources.
#include <gtest/gtest.h>

#include <cmath>

#include "model_kit.hpp"
#include "section/sync.hpp"

namespace vornet::render {
namespace {

using test::Editable;
using test::Harness;
using test::id;
using test::null_device;

// One row of the reflectivity table: `edit` changes the mesh's material, `zone` lists the mesh's
// element among the scene's zones, and `reflective` is the answer the row expects.
struct Tweak {
  const char* name;
  std::function<void(vornet::model::ModelMaterial&)> edit;
  bool zone = false;
  bool reflective = false;
};

TEST(SectionSurfaces, WhichSurfacesReflectEnoughToNeedTheSkyVolume) {
  using Highlight = vornet::model::SpecularHighlight;
  // The rows stand on both sides of the roughness and metalness limits, so a limit that moves out
  // of its gap fails a row: roughness 0.4 reflects and 0.6 does not, and at roughness 0.6 a
  // metalness of 0.6 reflects and 0.4 does not. The last row has a roughness of 0.1, which would
  // reflect on a plain surface, and still expects false: being a zone overrides the material.
  const std::vector<Tweak> cases = {
      {"plain matte", [](auto&) {}, false, false},
      {"see-through", [](auto& m) { m.rgba[3] = 0.8f; }, false, true},
      {"smooth", [](auto& m) { m.roughness = 0.4f; }, false, true},
      {"rough", [](auto& m) { m.roughness = 0.6f; }, false, false},
      {"rough metal", [](auto& m) { m.roughness = 0.6f, m.metalness = 0.6f; }, false, true},
      {"rough half metal", [](auto& m) { m.roughness = 0.6f, m.metalness = 0.4f; }, false, false},
      {"tight highlight", [](auto& m) { m.specular = Highlight::make({0.3f, 0.3f, 0.3f}, 100); }, false, true},
      {"bright white highlight", [](auto& m) { m.specular = Highlight::make({0.95f, 0.95f, 0.95f}, 30); }, false, true},
      {"dim white highlight", [](auto& m) { m.specular = Highlight::make({0.8f, 0.8f, 0.8f}, 30); }, false, false},
      {"coloured highlight", [](auto& m) { m.specular = Highlight::make({0.95f, 0.5f, 0.5f}, 30); }, false, false},
      {"textured highlight",
       [](auto& m) {
         // The same highlight as the bright white row, which reflects; the texture is the only
         // difference, so this row shows that a textured material's highlight does not count.
         m.specular = Highlight::make({0.95f, 0.95f, 0.95f}, 30);
         m.texture = 0;
       },
       false, false},
      {"a zone", [](auto& m) { m.roughness = 0.1f; }, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::SceneBuilder b;
    b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), b.material({0.5f, 0.5f, 0.5f, 1}));
    Editable e(b.build());
    // The edit goes into a copy that then replaces the scene's appearance, so the appearance the
    // builder made stays as it was.
    auto appearance = std::make_shared<vornet::model::ModelAppearance>(*e.scene->appearance);
    c.edit(appearance->materials[0]);
    e.scene->appearance = appearance;
    if (c.zone) e.scene->zones = std::make_shared<std::set<vornet::model::ModelId>>(std::set{(*e.meshes)[0].ids[1]});
    EXPECT_EQ(model::section::reflective(*e.scene, (*e.meshes)[0]), c.reflective);
  }
}

TEST(SectionSurfaces, DaylightTintFollowsTheSun) {
  // Sun elevation in degrees against the expected colour. 25 and 60 give the same white and -8 and
  // -30 the same dark blue, so these pairs pin the level ends of the curve; 6 and 0 pin the warm
  // colours between them.
  const std::vector<std::pair<float, std::array<float, 3>>> cases = {
      {25, {1, 1, 1}}, {60, {1, 1, 1}}, {-8, {0.13f, 0.17f, 0.24f}}, {-30, {0.13f, 0.17f, 0.24f}},
      {6, {1, 0.80f, 0.67f}}, {0, {0.66f, 0.53f, 0.46f}}};
  for (const auto& [elevation, want] : cases) {
    auto got = model::section::daylight(elevation);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 0.01f) << elevation;
  }
}

// Meshes 0 plain, 1 glass, 2 smooth, 3 a zone fill; elements 10..13.
std::shared_ptr<ModelScene> mixed_scene() {
  kit::SceneBuilder b;
  auto plain = b.material({0.5f, 0.5f, 0.5f, 1});
  auto glass = b.material({0.6f, 0.7f, 0.8f, 0.1f});
  auto smooth = b.material({0.5f, 0.5f, 0.5f, 1});
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), plain, kit::translation(0, 0, 0));
  b.mesh(kit::box({0, 0, 0}, {1, 0.05f, 1}), glass, kit::translation(3, 0, 0));
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), smooth, kit::translation(6, 0, 0));
  b.mesh(kit::box({0, 0, 0}, {2, 2, 0.01f}), plain, kit::translation(9, 0, 0));
  Editable e(b.build());
  auto appearance = std::make_shared<vornet::model::ModelAppearance>(*e.scene->appearance);
  appearance->materials[smooth].roughness = 0.2f;
  e.scene->appearance = appearance;
  // The second id is the element: 10 plain, 11 glass, 12 smooth, 13 zone fill. The glazing map,
  // the zone set and by_element all go by it, so the numbers here must agree with theirs.
  for (std::uint8_t i = 0; i < 4; ++i) (*e.meshes)[i].ids = {id(1), id(static_cast<std::uint8_t>(10 + i)), id(2, i)};
  e.scene->glazing[id(11)] = vornet::model::GlazingHost::WindowOrDoor;
  e.scene->zones = std::make_shared<std::set<vornet::model::ModelId>>(std::set{id(13)});
  return e.scene;
}

// The surface of each scene mesh (by element), excluding outlines and companions.
std::map<std::uint8_t, const model::Surface*> by_element(model::MainState& main) {
  // The pointers lead into the renderer's own surfaces, so tests look them up again after running
  // frames instead of keeping them. The key is the first byte of the element id, and of two
  // surfaces with the same element the later one wins.
  std::map<std::uint8_t, const model::Surface*> out;
  for (const auto& [entity, s] : main.surfaces.items)
    if (s.source_ids && !s.companion) out[(*s.source_ids)[1].bytes[0]] = &s;
  return out;
}

TEST(SectionSurfaces, KeptSurfacesDrawPlainUnlessGlassZoneOrReflectingAVolume) {
  for (bool grid : {false, true}) {
    SCOPED_TRACE(grid ? "with a sky grid" : "without a sky grid");
    auto scene = mixed_scene();
    if (grid) scene->sky_visibility = std::make_shared<SkyVisibility>(SkyVisibility{std::vector<std::uint8_t>(8, 255), {-1, -1, -1}, 8, {2, 2, 2}});
    Harness h(null_device(), content::PreparationBudget::create());
    h.present(scene, 64, 48, false);
    // Zones are hidden until this is set, and a hidden zone fill is marked cut away, which would
    // fail the cut_away check below.
    h.bridge().presentation.zones_visible = true;
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
    auto* main = model::main_state(h.app.world());
    auto s = by_element(*main);
    // Stops here if a surface is missing: the lookups below use operator[], which would add a null
    // pointer for an absent element and then read through it.
    ASSERT_EQ(s.size(), 4u);
    EXPECT_FALSE(s[10]->section);
    EXPECT_TRUE(s[11]->section) << "glass";
    // The smooth box reflects, but it needs a section material only when there is a sky grid to
    // reflect; the matte box gets none in either case.
    EXPECT_EQ(s[12]->section.has_value(), grid) << "smooth";
    EXPECT_TRUE(s[13]->section) << "zone fill";
    EXPECT_TRUE(main->sections.get(*s[13]->section)->zone_fill);
    for (const auto& [e, surface] : s) EXPECT_FALSE(surface->cut_away);
    if (grid) {
      // The sky fields reach every section material in the same frame.
      for (std::uint8_t e : {11, 12, 13}) EXPECT_EQ(main->sections.get(*s[e]->section)->sky_size[0], 2.0f);
    }
  }
}

TEST(SectionSurfaces, ZonesHideWithTheirSwitchAndTheFillKeepsItsMaterial) {
  Harness h(null_device(), content::PreparationBudget::create());
  h.present(mixed_scene(), 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto* main = model::main_state(h.app.world());
  // Looks the surface up on every call, so the checks after the second run read that frame's
  // surface and not a pointer from before it.
  auto zone = [&] { return by_element(*main)[13]; };
  EXPECT_TRUE(zone()->cut_away);
  EXPECT_TRUE(zone()->section);
  h.bridge().presentation.zones_visible = true;
  h.run(2);
  EXPECT_FALSE(zone()->cut_away);
  EXPECT_TRUE(zone()->section);
}

TEST(SectionSurfaces, GlassTintAndUnlitFollowTheSwitchesWithoutNewMaterials) {
  Harness h(null_device(), content::PreparationBudget::create());
  auto scene = mixed_scene();
  // The kept side is where -z + 0.5 is positive, so z below 0.5, which cuts the three boxes of
  // height 1 in half.
  scene->cut_plane = std::array<float, 4>{0, 0, -1, 0.5f};  // through every mesh
  h.present(scene, 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto* main = model::main_state(h.app.world());
  auto glass = [&] { return main->sections.get(*by_element(*main)[11]->section); };
  // The section material ids before any switch is touched. The same set is collected again at the
  // end; equal sets mean the switches changed the materials in place.
  std::set<std::uint64_t> ids;
  for (const auto& [key, id] : main->section.cache) ids.insert(id);
  ASSERT_GE(ids.size(), 3u);
  EXPECT_FALSE(glass()->enhanced);
  EXPECT_EQ(glass()->daylight, (std::array<float, 3>{0, 0, 0}));
  // Enhanced shading alone: the glass is enhanced but has no daylight to reflect.
  h.bridge().presentation.enhanced_shading = true;
  // At elevation 0 the daylight is about (0.66, 0.53, 0.46), neither black nor white, so the later
  // comparison can tell real daylight from an unset or a default tint.
  h.bridge().presentation.sun_elevation = 0;
  h.run(2);
  EXPECT_TRUE(glass()->enhanced);
  EXPECT_EQ(glass()->daylight, (std::array<float, 3>{0, 0, 0}));
  h.bridge().presentation.glass_reflections = true;
  h.run(2);
  EXPECT_EQ(glass()->daylight, model::section::daylight(0));
  h.bridge().presentation.unlit = true;
  h.run(2);
  for (const auto& [key, id] : main->section.cache) EXPECT_TRUE(main->sections.get(id)->unlit);
  h.bridge().presentation.unlit = false;
  h.run(2);
  // Off: each takes its source's own flag again (zone fills are drawn unlit).
  for (const auto& [key, id] : main->section.cache)
    EXPECT_EQ(main->sections.get(id)->unlit, main->material_assets.get(std::get<0>(key))->unlit);
  EXPECT_FALSE(glass()->unlit);
  std::set<std::uint64_t> after;
  for (const auto& [key, id] : main->section.cache) after.insert(id);
  EXPECT_EQ(after, ids);
}

TEST(SectionSurfaces, WholeSurfacesCountByTheirElement) {
  // Element 1: a box the plane x = 1.5 crosses and a box wholly on the kept
  // side; element 2: a box wholly kept; element 3: a box wholly removed.
  kit::SceneBuilder b;
  auto m = b.material({0.5f, 0.5f, 0.5f, 1});
  b.mesh(kit::box({1, 0, 0}, {2, 1, 1}), m);
  b.mesh(kit::box({3, 0, 0}, {4, 1, 1}), m);
  b.mesh(kit::box({5, 0, 0}, {6, 1, 1}), m);
  b.mesh(kit::box({-2, 0, 0}, {-1, 1, 1}), m);
  Editable e(b.build());
  const std::uint8_t elements[] = {1, 1, 2, 3};
  for (std::size_t i = 0; i < 4; ++i) (*e.meshes)[i].ids = {id(9), id(elements[i]), id(8, static_cast<std::uint8_t>(i))};
  // The kept side is where x - 1.5 is positive: the box at 5 to 6 gives 3.5 and more and stays,
  // the one at -2 to -1 gives -2.5 and less and goes, and the one at 1 to 2 runs from -0.5 to 0.5
  // and is crossed.
  e.scene->cut_plane = std::array<float, 4>{1, 0, 0, -1.5f};
  Harness h(null_device(), content::PreparationBudget::create());
  h.present(e.scene, 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto* main = model::main_state(h.app.world());
  std::map<std::uint8_t, std::vector<const model::Surface*>> surfaces;
  for (const auto& [entity, s] : main->surfaces.items) surfaces[(*s.source_ids)[1].bytes[0]].push_back(&s);
  ASSERT_EQ(surfaces[1].size(), 2u);
  // Both boxes count, also the one at x 3 to 4 that the plane misses: membership goes by element,
  // and the element's other box is crossed.
  for (const auto* s : surfaces[1]) EXPECT_TRUE(s->counted);
  EXPECT_FALSE(surfaces[2][0]->counted);
  EXPECT_FALSE(surfaces[3][0]->counted);
  EXPECT_TRUE(surfaces[3][0]->cut_away);
  auto crossing = model::section::reaching_elements(*main, main->section.members, {1, 0, 0, -1.5f});
  EXPECT_EQ(crossing, (std::set{id(1)}));
}

TEST(SectionSurfaces, RegionalBatchesCountOnlyTheirCrossingSources) {
  // Twenty small boxes in one batch, element = column; the plane x = 1.2
  // crosses column 2 (x 1.0 .. 1.4) only.
  auto scene = test::merged_scene(20, [](std::size_t i) { return id(static_cast<std::uint8_t>(40 + i % 10)); });
  auto cut = std::make_shared<ModelScene>(*scene);
  cut->cut_plane = std::array<float, 4>{1, 0, 0, -1.2f};
  auto budget = content::PreparationBudget::create();
  Harness h(null_device(), budget);
  h.present(cut, 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto* main = model::main_state(h.app.world());
  const auto& members = main->section.members;
  std::set<std::size_t> sources;
  std::vector<std::pair<MeshId, std::array<float, 12>>> draws;
  for (const auto& [entity, d] : members.surfaces) {
    sources.insert(d.sources.begin(), d.sources.end());
    draws.insert(draws.end(), d.draws.begin(), d.draws.end());
  }
  // Source i has column i % 10, so column 2 holds sources 2 and 12, both of element 42.
  EXPECT_EQ(sources, (std::set<std::size_t>{2, 12}));
  ASSERT_EQ(draws.size(), 2u);
  for (const auto& [mesh, placement] : draws) {
    const MeshData* copy = main->mesh_assets.get(mesh);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->layout.stride, 12u);  // positions only
    // A box has 12 triangles of three corners each, so a copy holds one whole source box and
    // nothing of its neighbours.
    EXPECT_EQ(copy->count, 36u);
    EXPECT_FLOAT_EQ(placement[3], 1.0f);
  }
  // No batch surface counts whole: the copies stand for it.
  for (const auto& [entity, s] : main->surfaces.items) EXPECT_FALSE(s.counted);
  // Without the cut the copies and their memory go.
  std::vector<MeshId> copies;
  for (const auto& [mesh, placement] : draws) copies.push_back(mesh);
  h.bridge().presentation.scene = scene;
  h.run(2);
  EXPECT_TRUE(main->section.members.meshes.empty());
  EXPECT_TRUE(main->section.members.surfaces.empty());
  for (MeshId mesh : copies) EXPECT_EQ(main->mesh_assets.get(mesh), nullptr);
}

}  // namespace
}  // namespace vornet::render
