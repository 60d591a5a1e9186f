// Section materials on the EGL surfaceless device: a zone fill tests its
// depth 2 cm farther away; a smooth surface stops reflecting the environment
// where the sky visibility volume says the sky is hidden; a regional batch
// counts only its sources the cut crosses, so an open face beside a cut box
// leaves the cap whole.
#include <gtest/gtest.h>

#include <cmath>

#include "eye_ray.hpp"
#include "harness.hpp"
#include "model/access.hpp"
#include "model_kit.hpp"
#include "render_world.hpp"

namespace vornet::render {
namespace {

using test::Editable;
using test::eye_ray;
using test::Harness;
using test::headless_or_skip;
using test::id;

using test::Vec3;

// Where that ray meets the plane where coordinate `axis` equals `at`.
std::optional<Vec3> on_plane(const std::array<float, 16>& vp, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                             int axis, double at) {
  auto [a, b] = eye_ray(vp, x, y, w, h);
  double d = b[axis] - a[axis];
  if (std::abs(d) < 1e-12) return std::nullopt;
  double t = (at - a[axis]) / d;
  if (t <= 0) return std::nullopt;
  return Vec3{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

ModelCamera looking(Vec3 eye, Vec3 target, float fov) {
  ModelCamera c;
  c.eye = {static_cast<float>(eye[0]), static_cast<float>(eye[1]), static_cast<float>(eye[2])};
  c.target = {static_cast<float>(target[0]), static_cast<float>(target[1]), static_cast<float>(target[2])};
  c.near_plane = 0.5f;
  c.far_plane = 60;
  c.fov_degrees = fov;
  return c;
}

int channel_gap(const std::uint8_t* a, const std::uint8_t* b) {
  return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

struct ZoneCase {
  const char* name;
  float gap;  // the fill's height above the floor
  bool visible;
  bool fill_shows;
};

TEST(SectionSurfacesGl, ZoneFillLosesToASurfaceWithinTwoCentimetres) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 96, H = 80;
  const std::vector<ZoneCase> cases = {{"1 cm above the floor", 0.01f, true, false},
                                       {"3 cm above the floor", 0.03f, true, true},
                                       {"3 cm above, zones hidden", 0.03f, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit::SceneBuilder b;
    b.mesh(kit::box({-8, -8, -0.2f}, {8, 8, 0}), b.material({0.5f, 0.5f, 0.5f, 1}));
    b.mesh(kit::box({-3, -3, c.gap - 0.004f}, {3, 3, c.gap}), b.material({0, 0, 1, 1}));
    Editable e(b.build());
    (*e.meshes)[1].ids = {id(1), id(2), id(3)};
    e.scene->zones = std::make_shared<std::set<vornet::model::ModelId>>(std::set{id(2)});
    Harness h(device, content::PreparationBudget::create());
    h.present(e.scene, W, H, /*unlit=*/true, looking({0, -6, 18}, {0, 0, 0}, 40));
    h.bridge().presentation.zones_visible = c.visible;
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60))) << h.report().status.dump();
    h.run(2);
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    test::save_png(*image, std::string("zone_gap_") + std::to_string(static_cast<int>(c.gap * 100)) + (c.visible ? "" : "_hidden") + ".png");
    auto vp = figures(h.app.world()).view_projection;
    // The floor's own colour, well outside the zone.
    const std::uint8_t* floor = test::pixel(*image, 2, H - 3);
    std::size_t judged = 0, agree = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        auto p = on_plane(vp, x, y, W, H, 2, c.gap);
        if (!p || std::abs((*p)[0]) > 7.5 || std::abs((*p)[1]) > 7.5) continue;
        double edge = std::min(std::abs(std::abs((*p)[0]) - 3), std::abs(std::abs((*p)[1]) - 3));
        if (edge < 0.15) continue;  // the square's edge pixels
        bool in_zone = std::abs((*p)[0]) < 3 && std::abs((*p)[1]) < 3;
        bool want_fill = in_zone && c.fill_shows;
        const std::uint8_t* px = test::pixel(*image, x, y);
        bool shows_fill = channel_gap(px, floor) > 12 && px[2] > floor[2];
        ++judged;
        agree += shows_fill == want_fill ? 1 : 0;
      }
    ASSERT_GT(judged, W * H / 2);
    EXPECT_GE(static_cast<double>(agree) / static_cast<double>(judged), 0.98);
  }
}

// A smooth, dark floor under enhanced shading reflects the environment; a
// sky grid hides the sky over its western half.
struct Reflect {
  gpu::Image image;
  std::array<float, 16> view_projection{};
};

Reflect render_reflecting(const std::shared_ptr<gpu::Device>& device, std::shared_ptr<const SkyVisibility> grid, const std::string& name) {
  constexpr std::uint32_t W = 128, H = 96;
  kit::SceneBuilder b;
  auto dark = b.material({0.02f, 0.02f, 0.02f, 1});
  b.mesh(kit::box({-4, -4, -0.2f}, {4, 4, 0}), dark);
  Editable e(b.build());
  auto appearance = std::make_shared<vornet::model::ModelAppearance>(*e.scene->appearance);
  appearance->materials[dark].specular = vornet::model::SpecularHighlight::make({1, 1, 1}, 100);
  e.scene->appearance = appearance;
  e.scene->sky_visibility = std::move(grid);
  Harness h(device, content::PreparationBudget::create());
  h.present(e.scene, W, H, /*unlit=*/false, looking({0, -9, 5}, {0, 0, 0}, 50));
  auto& p = h.bridge().presentation;
  p.enhanced_shading = true;
  p.edge_smoothing = EdgeSmoothing::Off;
  p.shadows = false;
  p.sun_azimuth = 270;  // behind the camera: no sun highlight on the floor
  p.sun_elevation = 35;
  EXPECT_TRUE(std::holds_alternative<Presented>(h.run(120))) << h.report().status.dump();
  h.run(3);
  Reflect out;
  auto image = capture_model(h.app.world());
  EXPECT_TRUE(image.has_value());
  if (!image) return out;
  out.image = *image;
  out.view_projection = figures(h.app.world()).view_projection;
  test::save_png(out.image, name);
  return out;
}

std::shared_ptr<const SkyVisibility> grid(std::uint8_t west, std::uint8_t east) {
  // 8 x 8 x 2 cells of 1 unit from (-4, -4, -1): x below 0 is west.
  auto g = std::make_shared<SkyVisibility>();
  g->origin = {-4, -4, -1};
  g->cell_size = 1;
  g->dims = {8, 8, 2};
  for (std::uint32_t z = 0; z < 2; ++z)
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 8; ++x) g->values.push_back(x < 4 ? west : east);
  return g;
}

TEST(SectionSurfacesGl, HiddenSkyDimsTheReflectionsOfSmoothSurfaces) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto open = render_reflecting(device, nullptr, "sky_open.png");
  auto closed = render_reflecting(device, grid(0, 0), "sky_closed.png");
  auto half = render_reflecting(device, grid(0, 255), "sky_half.png");
  ASSERT_FALSE(half.image.rgba.empty());
  const std::uint32_t W = half.image.width, H = half.image.height;
  std::size_t west = 0, east = 0, west_agree = 0, east_agree = 0;
  double open_sum = 0, closed_sum = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      auto p = on_plane(half.view_projection, x, y, W, H, 2, 0);
      if (!p || std::abs((*p)[0]) > 3.7 || std::abs((*p)[1]) > 3.7) continue;
      // The probe sits 0.75 cells above the floor, in the grid's top layer;
      // between the two cell centres at x = -0.5 and 0.5 the volume blends.
      if (std::abs((*p)[0]) < 0.6) continue;
      const std::uint8_t* got = test::pixel(half.image, x, y);
      const std::uint8_t* lit = test::pixel(open.image, x, y);
      const std::uint8_t* dark = test::pixel(closed.image, x, y);
      open_sum += lit[0] + lit[1] + lit[2];
      closed_sum += dark[0] + dark[1] + dark[2];
      if ((*p)[0] < 0) {
        ++west;
        west_agree += channel_gap(got, dark) <= 3 ? 1 : 0;
      } else {
        ++east;
        east_agree += channel_gap(got, lit) <= 3 ? 1 : 0;
      }
    }
  ASSERT_GT(west, 500u);
  ASSERT_GT(east, 500u);
  // The environment's reflection is a visible share of the floor's light.
  EXPECT_GT(open_sum, closed_sum * 1.3 + 10.0 * static_cast<double>(west + east));
  EXPECT_GE(static_cast<double>(west_agree) / static_cast<double>(west), 0.98) << "hidden sky reflects nothing";
  EXPECT_GE(static_cast<double>(east_agree) / static_cast<double>(east), 0.98) << "open sky reflects as without a grid";
}

TEST(SectionSurfacesGl, AnOpenFaceMergedBesideACutBoxLeavesItsCapWhole) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 120, H = 96;
  // A 2-unit box (element 1) cut by x = 3.5, and behind the cut, on the kept
  // side, an open square facing the camera (element 2): merged into one batch
  // (both inside one 16-unit cell). Counted whole, the face's +1 would cancel
  // the box's -1 and punch a hole in the cap.
  kit::SceneBuilder b;
  auto m = b.material({0.2f, 0.3f, 0.8f, 1});
  b.mesh(kit::box({2, 2, 2}, {4, 4, 4}), m);
  auto face = std::make_shared<SceneGeometry>();
  face->positions = {{6, 1, 1}, {6, 5, 1}, {6, 5, 5}, {6, 1, 5}};
  face->normals.assign(4, {-1, 0, 0});
  face->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  face->indices = {0, 2, 1, 0, 3, 2};  // counter-clockwise seen from -x
  b.mesh(face, m);
  Editable e(b.build(true));
  (*e.meshes)[0].ids = {id(9), id(1), id(9, 1)};
  (*e.meshes)[1].ids = {id(9), id(2), id(9, 2)};
  e.scene->cut_plane = std::array<float, 4>{1, 0, 0, -3.5f};
  Harness h(device, content::PreparationBudget::create());
  h.present(e.scene, W, H, /*unlit=*/true, looking({-6, 3.5, 3.7}, {3, 3, 3}, 40));
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(120))) << h.report().status.dump();
  h.run(3);
  auto* main = model::main_state(h.app.world());
  bool merged = false;
  for (const auto& [entity, s] : main->surfaces.items) merged = merged || (s.plan && s.range.second - s.range.first == 2);
  ASSERT_TRUE(merged) << "the box and the face share one regional batch";
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "regional_cut_open_face.png");
  auto vp = figures(h.app.world()).view_projection;
  // The cap is the box's section at x = 3.5: |y - 3| < 1 and |z - 3| < 1.
  std::size_t judged = 0, agree = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      auto p = on_plane(vp, x, y, W, H, 0, 3.5);
      if (!p) continue;
      double py = (*p)[1] - 3, pz = (*p)[2] - 3;
      if (std::abs(std::abs(py) - 1) < 0.05 || std::abs(std::abs(pz) - 1) < 0.05) continue;
      bool want = std::abs(py) < 1 && std::abs(pz) < 1;
      const std::uint8_t* px = test::pixel(*image, x, y);
      bool cap = std::abs(px[0] - 255) <= 2 && std::abs(px[1] - 97) <= 2 && std::abs(px[2] - 20) <= 2;
      ++judged;
      agree += cap == want ? 1 : 0;
    }
  EXPECT_GE(static_cast<double>(agree) / static_cast<double>(judged), 0.98);
}


namespace atlas_case {

// An 8 x 4 atlas: its left half red, its right half a green and blue checker.
std::vector<std::uint8_t> atlas_pixels() {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      if (x < 4) out.insert(out.end(), {255, 0, 0, 255});
      else if (((x + y) & 1) != 0) out.insert(out.end(), {0, 255, 0, 255});
      else out.insert(out.end(), {0, 0, 255, 255});
    }
  return out;
}

struct Counts {
  std::size_t red = 0, green = 0, blue = 0;
};

// The quad, its coordinates running twice over 0..1, drawn unlit; with
// `region` its surface takes the atlas's right half as its texture.
Counts draw(const std::shared_ptr<gpu::Device>& device, std::optional<model::AtlasRegion> region, const std::string& name) {
  constexpr std::uint32_t W = 96, H = 96;
  kit::SceneBuilder b;
  auto texture = b.texture(8, 4, atlas_pixels());
  auto m = b.material({1, 1, 1, 1}, texture);
  auto g = kit::quad(0, {-2, -2}, {2, 2});
  for (auto& uv : g->uvs) uv = {uv[0] * 2, uv[1] * 2};
  b.mesh(g, m);
  Harness h(device, content::PreparationBudget::create());
  h.present(b.build(), W, H, /*unlit=*/true, looking({0, -6, 0}, {0, 0, 0}, 40));
  EXPECT_TRUE(std::holds_alternative<Presented>(h.run(60))) << h.report().status.dump();
  auto* main = model::main_state(h.app.world());
  std::size_t with_region = 0;
  for (auto& [id, s] : main->surfaces.items) {
    const Material* material = main->material_assets.get(s.material);
    if (material == nullptr || material->texture == 0) continue;
    s.region = region;
    main->surfaces.mark_pending(s);
    with_region += region ? 1 : 0;
  }
  EXPECT_EQ(with_region, region ? 1u : 0u);
  h.run(4);
  Counts out;
  auto image = capture_model(h.app.world());
  EXPECT_TRUE(image.has_value());
  if (!image) return out;
  test::save_png(*image, name);
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint8_t* p = test::pixel(*image, x, y);
      // A channel that leads both others clearly (bilinear filtering blends
      // the checker's two colours between texel centres).
      auto leads = [&](int c) { return p[c] > p[(c + 1) % 3] + 60 && p[c] > p[(c + 2) % 3] + 60; };
      out.red += leads(0) ? 1 : 0;
      out.green += leads(1) ? 1 : 0;
      out.blue += leads(2) ? 1 : 0;
    }
  return out;
}

}  // namespace atlas_case

// A surface whose texture is one rectangle of a shared atlas reads only that
// rectangle, repeated where its coordinates pass 1, and filters across the
// rectangle's own edges rather than into its neighbour; its sampling bits
// swap red and blue. Without a region the whole image is the texture.
TEST(SectionSurfacesGl, AnAtlasRegionIsSampledAloneAndWrapsInsideItself) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const auto whole = atlas_case::draw(device, std::nullopt, "atlas_whole.png");
  EXPECT_GT(whole.red, 500u) << "the atlas's other half shows without a region";
  const auto alone = atlas_case::draw(device, model::AtlasRegion{{4, 0, 4, 4}, 1, 0}, "atlas_region.png");
  EXPECT_EQ(alone.red, 0u) << "no texel of the neighbouring region is read";
  EXPECT_GT(alone.green, 300u);
  EXPECT_GT(alone.blue, 300u);
  const auto swapped = atlas_case::draw(device, model::AtlasRegion{{4, 0, 4, 4}, 1, 1}, "atlas_swapped.png");
  EXPECT_EQ(swapped.blue, 0u) << "blue became red, and the red half is never read";
  EXPECT_GT(swapped.red, 300u);
  EXPECT_GT(swapped.green, 300u);
}

}  // namespace
}  // namespace vornet::render
