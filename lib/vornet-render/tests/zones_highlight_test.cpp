// Zone fills and outlines, and the regional highlight copies of merged
// pieces, on the null device; the zone drawing on the EGL device.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "model/access.hpp"
#include "model/appearance.hpp"
#include "model/highlight.hpp"
#include "model/upload.hpp"
#include "model_kit.hpp"

namespace vornet::render {
namespace {

using test::Harness;
using test::copies;
using test::Editable;
using test::highlight;
using test::id;
using test::merged_scene;
using test::null_device;

using Surface = model::Surface;

std::vector<const Surface*> surfaces_named(model::MainState& main, const std::string& name) {
  std::vector<const Surface*> out;
  for (const auto& [entity, s] : main.surfaces.items)
    if (s.name == name) out.push_back(&s);
  return out;
}

// Two zone meshes of one element share an outline key; a third zone has no
// scene material; an ordinary box stays as it was.
std::shared_ptr<const ModelScene> zone_scene() {
  kit::SceneBuilder b;
  auto blue = b.material({0, 0, 1, 1});
  auto red = b.material({1, 0, 0, 1});
  b.mesh(kit::box({-4, -1, 0}, {-2, 1, 2}), blue);
  b.mesh(kit::box({-2, -1, 0}, {0, 1, 2}), blue);
  b.mesh(kit::box({1, -1, 0}, {3, 1, 2}), std::nullopt);
  b.mesh(kit::box({4, -1, 0}, {5, 1, 1}), red);
  Editable e(b.build());
  auto& m = *e.meshes;
  m[0].ids = {id(1), id(2), id(3)};
  m[1].ids = {id(1), id(2), id(3)};
  m[2].ids = {id(4), id(5), id(6)};
  e.scene->zones = std::make_shared<std::set<vornet::model::ModelId>>(std::set{id(2), id(5)});
  auto outlines = std::make_shared<std::map<OutlineKey, OutlinePoints>>();
  (*outlines)[{id(1), id(3)}] = {{-4, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, 1, 0}, {0, 1, 0}, {-4, 1, 0}, {-4, 1, 0}, {-4, -1, 0}};
  (*outlines)[{id(4), id(6)}] = {{1, -1, 0}, {3, -1, 0}, {3, -1, 0}, {3, 1, 0}};
  e.scene->zone_outlines = outlines;
  return e.scene;
}

TEST(Zones, FillAndLineMaterialsAndOneOutlinePerKey) {
  auto budget = content::PreparationBudget::with_limits(4ull << 30, 2ull << 30, false);
  Harness h(null_device(), budget);
  auto scene = zone_scene();
  h.present(scene, 64, 48, false);
  auto outcome = h.run(40);
  ASSERT_TRUE(std::holds_alternative<Presented>(outcome))
      << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).message : "no outcome");
  auto& main = *model::main_state(h.app.world());
  auto outlines = surfaces_named(main, "Zone outline");
  ASSERT_EQ(outlines.size(), 2u) << "one outline per key, not per mesh";
  EXPECT_EQ(main.upload.outlines.size(), 2u);
  EXPECT_EQ(main.upload.zone_materials.size(), 2u) << "blue and no material";
  for (const Surface* o : outlines) {
    EXPECT_TRUE(o->zone_draw);
    EXPECT_FALSE(o->shadow_caster);
    EXPECT_EQ(o->layers, model::kLayerModel);
    const MeshData* mesh = main.mesh_assets.get(o->mesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->primitive, gpu::Primitive::Lines);
    EXPECT_EQ(mesh->layout.stride, 12u);
    EXPECT_EQ(mesh->vertices.size(), mesh->count * 12u);
    EXPECT_TRUE(mesh->indices.empty());
    const Material* line = main.material_assets.get(o->material);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->alpha, AlphaMode::Opaque);
    EXPECT_FALSE(line->double_sided);
    EXPECT_TRUE(line->unlit);
    EXPECT_EQ(line->base_color[3], 1.0f);
  }
  // Fills: translucent, double-sided, unlit, in the scene material's colour or grey.
  int zones = 0;
  for (const auto& [entity, s] : main.surfaces.items) {
    if (!s.source_ids || !scene->is_zone((*s.source_ids)[1])) continue;
    ++zones;
    EXPECT_TRUE(s.zone_draw);
    EXPECT_FALSE(s.shadow_caster);
    const Material* fill = main.material_assets.get(s.material);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->alpha, AlphaMode::Blend);
    EXPECT_TRUE(fill->double_sided);
    EXPECT_TRUE(fill->unlit);
    EXPECT_EQ(fill->base_color[3], 0.25f);
    bool grey = (*s.source_ids)[1] == id(5);
    std::array<float, 3> expected = grey ? std::array<float, 3>{model::srgb_to_linear(0.7f), model::srgb_to_linear(0.7f),
                                                                model::srgb_to_linear(0.7f)}
                                         : std::array<float, 3>{0, 0, 1};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fill->base_color[k], expected[k], 1e-5) << grey;
  }
  EXPECT_EQ(zones, 3);
  // Dropping the model removes the zone materials and the outline meshes.
  std::size_t materials_with_model = main.material_assets.size();
  h.close(true);
  for (int i = 0; i < 20 && h.report().released != h.generation; ++i) ASSERT_TRUE(h.app.step().has_value());
  EXPECT_EQ(h.report().released, h.generation);
  EXPECT_TRUE(main.upload.zone_materials.empty());
  EXPECT_TRUE(main.upload.outlines.empty());
  EXPECT_LE(main.material_assets.size() + 4, materials_with_model);
  EXPECT_EQ(main.mesh_assets.size(), 0u);
}

// Every zone mesh and its outline wait for room in the default device budget
// instead of failing the upload while earlier publications are in flight.
TEST(Zones, ManyZonesFitTheDefaultBudgetByWaiting) {
  auto budget = content::PreparationBudget::create();
  Harness h(null_device(), budget);
  kit::SceneBuilder b;
  auto blue = b.material({0, 0, 1, 1});
  constexpr int kZones = 12;
  for (int i = 0; i < kZones; ++i) b.mesh(kit::box({i * 2.0f, 0, 0}, {i * 2.0f + 1, 1, 1}), blue);
  Editable e(b.build());
  auto zones = std::make_shared<std::set<vornet::model::ModelId>>();
  auto outlines = std::make_shared<std::map<OutlineKey, OutlinePoints>>();
  for (int i = 0; i < kZones; ++i) {
    auto n = static_cast<std::uint8_t>(i);
    (*e.meshes)[i].ids = {id(n, 1), id(n, 2), id(n, 3)};
    zones->insert(id(n, 2));
    float x = i * 2.0f;
    (*outlines)[{id(n, 1), id(n, 3)}] = {{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}};
  }
  e.scene->zones = zones;
  e.scene->zone_outlines = outlines;
  // Beside a 1400 x 800 target a second zone mesh fits but its outline has to
  // wait for the first mesh's estimate to return.
  h.present(e.scene, 1400, 800, false);
  auto outcome = h.run(200);
  ASSERT_TRUE(std::holds_alternative<Presented>(outcome))
      << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).message : "no outcome");
  auto& main = *model::main_state(h.app.world());
  EXPECT_EQ(surfaces_named(main, "Zone outline").size(), static_cast<std::size_t>(kZones));
  auto usage = budget->usage();
  ASSERT_TRUE(usage.has_value());
  EXPECT_LE(usage->device_peak, usage->device_limit);
}

TEST(Zones, NonFiniteOutlineEndsTheUploadWithAText) {
  Harness h(null_device(), content::PreparationBudget::create());
  Editable e(zone_scene());
  auto outlines = std::make_shared<std::map<OutlineKey, OutlinePoints>>(*e.scene->zone_outlines);
  (*outlines)[{id(1), id(3)}][1][0] = NAN;
  e.scene->zone_outlines = outlines;
  h.present(e.scene, 64, 48, false);
  auto outcome = h.run(40);
  ASSERT_TRUE(std::holds_alternative<Failed>(outcome));
  EXPECT_EQ(std::get<Failed>(outcome).message, "Zone outline has a non-finite point");
}

TEST(RegionalHighlight, CopiesFollowTheHighlightedElement) {
  auto budget = content::PreparationBudget::create();
  Harness h(null_device(), budget);
  // Elements: 0..3 in turn, and one mesh of its own (element 9) that is
  // merged too: 20 meshes in one region form one group.
  auto scene = merged_scene(20, [](std::size_t i) { return i == 19 ? id(9) : id(static_cast<std::uint8_t>(i % 4)); });
  h.present(scene, 64, 48, false);
  // Asked for while the model is still uploading: nothing until it completes.
  h.bridge().presentation.highlighted = id(1);
  ASSERT_TRUE(h.app.step().has_value());
  auto& main = *model::main_state(h.app.world());
  EXPECT_TRUE(copies(main).empty());
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(40))) << h.report().status.dump();
  ASSERT_NE(main.upload.plan, nullptr);
  EXPECT_EQ(main.upload.regional_batches, 1u);
  highlight(h, id(1));
  auto one = copies(main);
  ASSERT_EQ(one.size(), 5u);
  for (const Surface* s : one) {
    EXPECT_EQ(*s->regional_highlight, id(1));
    EXPECT_FALSE(s->shadow_caster);
    EXPECT_EQ(s->layers, model::kLayerModel);
    ASSERT_NE(main.mesh_assets.get(s->mesh), nullptr);
  }
  EXPECT_EQ(main.highlight.cursor, model::regional_highlight::kFinished);
  std::size_t meshes_before = main.mesh_assets.size();
  // Switching despawns the old copies before the new ones are built.
  highlight(h, id(9));
  auto nine = copies(main);
  ASSERT_EQ(nine.size(), 1u);
  EXPECT_EQ(*nine[0]->regional_highlight, id(9));
  EXPECT_EQ(main.mesh_assets.size(), meshes_before - 5 + 1);
  // An element with no merged pieces spawns nothing and finishes.
  highlight(h, id(77));
  EXPECT_TRUE(copies(main).empty());
  EXPECT_EQ(main.highlight.cursor, model::regional_highlight::kFinished);
  // Clearing removes every copy and its mesh.
  highlight(h, id(2));
  EXPECT_EQ(copies(main).size(), 5u);
  highlight(h, std::nullopt);
  EXPECT_TRUE(copies(main).empty());
  EXPECT_EQ(main.mesh_assets.size(), meshes_before - 5);
  // Loading another model (another plan) drops the copies of the old one.
  highlight(h, id(3));
  EXPECT_EQ(copies(main).size(), 4u) << "3, 7, 11 and 15";
  h.present(merged_scene(20, [](std::size_t) { return id(50); }), 64, 48, false);
  h.bridge().presentation.highlighted = id(3);
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_TRUE(copies(main).empty());
  // Dropping the model returns every reservation, the copies' too.
  h.close(true);
  for (int i = 0; i < 30 && h.report().released != h.generation; ++i) ASSERT_TRUE(h.app.step().has_value());
  ASSERT_EQ(h.report().released, h.generation);
  EXPECT_EQ(main.mesh_assets.size(), 0u);
  EXPECT_EQ(budget->usage()->classes[static_cast<std::size_t>(content::ResourceClass::Geometry)],
            (content::Bytes{0, 0}));
  EXPECT_EQ(figures(h.app.world()).instance_capacity, 0u);
}

TEST(RegionalHighlight, ARefusedCopyGivesUpUntilTheElementChanges) {
  auto budget = content::PreparationBudget::create();
  Harness h(null_device(), budget);
  h.present(merged_scene(8, [](std::size_t i) { return id(static_cast<std::uint8_t>(i % 2)); }), 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(40))) << h.report().status.dump();
  auto& main = *model::main_state(h.app.world());
  for (int i = 0; i < 10 && main.publisher->pending() > 0; ++i) ASSERT_TRUE(h.app.step().has_value());
  ASSERT_EQ(main.publisher->pending(), 0u);
  // Nothing left in the budget: the copy is refused with nothing pending.
  std::vector<content::Reservation> held;
  for (std::uint64_t size = 1ull << 32; size > 0; size /= 2) {
    while (auto r = budget->reserve_resource(content::ResourceClass::Staging, size, 0)) held.push_back(std::move(*r));
    while (auto r = budget->reserve_resource(content::ResourceClass::Staging, 0, size)) held.push_back(std::move(*r));
  }
  highlight(h, id(1));
  EXPECT_TRUE(copies(main).empty());
  EXPECT_EQ(main.highlight.cursor, model::regional_highlight::kFinished);
  EXPECT_TRUE(h.app.world().res<engine::Failures>().texts.empty()) << "a warning, not an error";
  held.clear();
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_TRUE(copies(main).empty()) << "given up until the element changes";
  highlight(h, id(0));
  highlight(h, id(1));
  EXPECT_EQ(copies(main).size(), 4u);
}

TEST(RegionalHighlight, ALargeElementAppearsOverSeveralFramesInGroupOrder) {
  Harness h(null_device(), content::PreparationBudget::create());
  // 150 merged pieces of one element: more than the publisher takes at once.
  auto scene = merged_scene(150, [](std::size_t) { return id(7); });
  h.present(scene, 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60))) << h.report().status.dump();
  auto& main = *model::main_state(h.app.world());
  auto pieces = main.upload.plan->merged_sources();
  ASSERT_EQ(pieces.size(), 150u);
  h.bridge().presentation.highlighted = id(7);
  ASSERT_TRUE(h.app.step().has_value());
  std::size_t first = copies(main).size();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, kMaxPendingPublications);
  int frames = 1;
  while (main.highlight.cursor != model::regional_highlight::kFinished && frames < 60) {
    ASSERT_TRUE(h.app.step().has_value());
    ++frames;
  }
  EXPECT_GT(frames, 2);
  auto all = copies(main);  // in spawn order: entity ids rise
  ASSERT_EQ(all.size(), 150u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->transform, pieces[i]->placement) << i;
}

TEST(ZonesGl, TranslucentFillOverTheFloorAndAnOpaqueOutline) {
  auto made = gpu::create_headless_device();
  if (!made) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  std::shared_ptr<gpu::Device> device(std::move(*made));
  kit::SceneBuilder b;
  auto grey = b.material({0.5f, 0.5f, 0.5f, 1});
  auto blue = b.material({0, 0, 1, 1});
  b.mesh(kit::box({-8, -8, -0.2f}, {8, 8, 0}), grey);
  b.mesh(kit::box({-2, -2, 0}, {2, 2, 2}), blue);
  Editable e(b.build());
  (*e.meshes)[1].ids = {id(1), id(2), id(3)};
  e.scene->zones = std::make_shared<std::set<vornet::model::ModelId>>(std::set{id(2)});
  auto outlines = std::make_shared<std::map<OutlineKey, OutlinePoints>>();
  std::array<std::array<float, 3>, 4> c{{{-3, -3, 0.05f}, {3, -3, 0.05f}, {3, 3, 0.05f}, {-3, 3, 0.05f}}};
  for (int i = 0; i < 4; ++i) {
    (*outlines)[{id(1), id(3)}].push_back(c[i]);
    (*outlines)[{id(1), id(3)}].push_back(c[(i + 1) % 4]);
  }
  e.scene->zone_outlines = outlines;
  constexpr std::uint32_t W = 96, H = 96;
  Harness h(device, content::PreparationBudget::create());
  ModelCamera top;
  top.eye = {0, 0, 20};
  top.target = {0, 0, 0};
  top.near_plane = 1;
  top.far_plane = 60;
  h.present(e.scene, W, H, /*unlit=*/true, top);
  h.bridge().presentation.zones_visible = true;
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60))) << h.report().status.dump();
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "zone_fill_outline.png");
  // The centre: a quarter of blue blended over the grey floor, in linear light.
  const std::uint8_t* centre = test::pixel(*image, W / 2, H / 2);
  EXPECT_NEAR(centre[0], 112, 8);
  EXPECT_NEAR(centre[1], 112, 8);
  EXPECT_NEAR(centre[2], 171, 8);
  // Floor outside the zone stays plain grey.
  const std::uint8_t* floor = test::pixel(*image, 6, 6);
  EXPECT_NEAR(floor[0], 128, 6);
  EXPECT_NEAR(floor[2], 128, 6);
  // The outline: opaque blue segments of a 6-unit square, one pixel wide.
  int line = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint8_t* p = test::pixel(*image, x, y);
      line += p[0] < 10 && p[1] < 10 && p[2] > 245 ? 1 : 0;
    }
  EXPECT_GT(line, 80);
  EXPECT_LT(line, 400);
}

}  // namespace
}  // namespace vornet::render
