// Section cuts on the EGL surfaceless device: the cap against a CPU ray
// reference, the kept side, mirrored placements, open shells, the debug
// view, refused planes and the sky volume's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "eye_ray.hpp"
#include "harness.hpp"
#include "model/access.hpp"
#include "render_world.hpp"
#include "scene_kit.hpp"
#include "section/sync.hpp"
#include "vornet-render/skp_scene.hpp"

namespace vornet::render {
namespace {

using test::Harness;

using test::headless_or_skip;

using test::Vec3;
Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// World triangles of every mesh of the scene.
std::vector<std::array<Vec3, 3>> world_triangles(const ModelScene& scene) {
  std::vector<std::array<Vec3, 3>> out;
  for (const SceneMesh& m : *scene.meshes) {
    if (m.back_copy) continue;  // the same surface as its front
    const auto& g = *m.geometry;
    auto world = [&](std::uint32_t i) {
      const auto& p = g.positions[i];
      Vec3 w{};
      for (int r = 0; r < 3; ++r)
        w[r] = m.placement[r * 4] * p[0] + m.placement[r * 4 + 1] * p[1] + m.placement[r * 4 + 2] * p[2] + m.placement[r * 4 + 3];
      return w;
    };
    for (std::size_t t = 0; t + 2 < g.indices.size(); t += 3) out.push_back({world(g.indices[t]), world(g.indices[t + 1]), world(g.indices[t + 2])});
  }
  return out;
}

// Whether a point lies inside the closed triangle soup: odd crossings of a
// ray in a direction no face of these models is parallel to.
bool inside(const std::vector<std::array<Vec3, 3>>& tris, Vec3 p) {
  const Vec3 d{0.5773, 0.6123, 0.5401};
  int crossings = 0;
  for (const auto& t : tris) {
    Vec3 e1 = sub(t[1], t[0]), e2 = sub(t[2], t[0]);
    Vec3 h = cross(d, e2);
    double a = dot(e1, h);
    if (std::abs(a) < 1e-12) continue;
    Vec3 s = sub(p, t[0]);
    double u = dot(s, h) / a;
    if (u < 0 || u > 1) continue;
    Vec3 q = cross(s, e1);
    double v = dot(d, q) / a;
    if (v < 0 || u + v > 1) continue;
    if (dot(e2, q) / a > 1e-9) ++crossings;
  }
  return crossings % 2 == 1;
}

// Per pixel (rows from the top): the eye ray meets the plane inside the solid.
std::vector<bool> cpu_cap(const ModelScene& scene, const std::array<float, 16>& vp, const std::array<float, 4>& plane,
                          std::uint32_t w, std::uint32_t h) {
  auto tris = world_triangles(scene);
  std::vector<bool> out(std::size_t{w} * h, false);
  Vec3 n{plane[0], plane[1], plane[2]};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto [near, far] = test::eye_ray(vp, x, y, w, h);
      Vec3 dir = sub(far, near);
      double denom = dot(n, dir);
      if (std::abs(denom) < 1e-12) continue;
      double t = -(dot(n, near) + plane[3]) / denom;
      if (t <= 0) continue;
      Vec3 p{near[0] + t * dir[0], near[1] + t * dir[1], near[2] + t * dir[2]};
      out[std::size_t{y} * w + x] = inside(tris, p);
    }
  return out;
}

bool cap_colour(const std::uint8_t* p) { return std::abs(p[0] - 255) <= 2 && std::abs(p[1] - 97) <= 2 && std::abs(p[2] - 20) <= 2; }

struct Cut {
  gpu::Image image;
  std::array<float, 16> view_projection{};
  std::size_t cap_pixels = 0;
  double agreement = 0;
  std::optional<gpu::Image> debug;
};

// Presents `scene` cut by `plane`, looked at from `camera`, unlit; compares
// the cap with the CPU reference.
Cut render_cut(const std::shared_ptr<gpu::Device>& device, std::shared_ptr<const ModelScene> base, std::array<float, 4> plane,
               ModelCamera camera, const std::string& name, std::uint32_t W = 160, std::uint32_t H = 120) {
  auto scene = std::make_shared<ModelScene>(*base);
  scene->cut_plane = plane;
  Harness h(device, content::PreparationBudget::create());
  h.present(scene, W, H, /*unlit=*/true, camera);
  auto outcome = h.run(120);
  EXPECT_TRUE(std::holds_alternative<Presented>(outcome)) << h.report().status.dump();
  for (int i = 0; i < 3; ++i) h.run(1);
  Cut cut;
  auto image = capture_model(h.app.world());
  EXPECT_TRUE(image.has_value());
  if (!image) return cut;
  cut.image = *image;
  test::save_png(cut.image, name + ".png");
  cut.view_projection = figures(h.app.world()).view_projection;
  auto reference = cpu_cap(*scene, cut.view_projection, plane, W, H);
  std::size_t same = 0;
  gpu::Image diff = cut.image;  // red: only the reference has a cap; green: only the picture
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      bool cap = cap_colour(test::pixel(cut.image, x, y));
      bool want = reference[std::size_t{y} * W + x];
      cut.cap_pixels += cap ? 1 : 0;
      same += cap == want ? 1 : 0;
      std::uint8_t* d = diff.rgba.data() + (std::size_t{y} * W + x) * 4;
      if (cap != want) d[0] = want ? 255 : 0, d[1] = cap ? 255 : 0, d[2] = 0;
    }
  test::save_png(diff, name + "_diff.png");
  cut.agreement = static_cast<double>(same) / (W * H);
  EXPECT_EQ(h.report().status["section"]["cut"], true);
  return cut;
}

ModelCamera from_removed_side() {
  ModelCamera c;
  c.eye = {-9, -5, 6};
  c.target = {0, 0, 0};
  c.near_plane = 0.5f;
  c.far_plane = 60;
  c.fov_degrees = 40;
  return c;
}

std::shared_ptr<const ModelScene> box_scene(std::array<float, 12> placement = kit::translation(0, 0, 0)) {
  kit::SceneBuilder b;
  auto blue = b.material({0.1f, 0.2f, 0.8f, 1});
  b.mesh(kit::box({-2, -2, -2}, {2, 2, 2}), blue, placement);
  return b.build();
}

TEST(SectionGl, ClosedBoxCutThroughItsMiddleShowsTheCap) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  // Keeps x >= 0; the eye is on the removed side (x < 0).
  Cut cut = render_cut(device, box_scene(), {1, 0, 0, 0}, from_removed_side(), "section_box");
  EXPECT_GT(cut.cap_pixels, 1500u);
  EXPECT_GE(cut.agreement, 0.98);
  // From the kept side the plane lies behind the model: no cap at all.
  ModelCamera kept = from_removed_side();
  kept.eye = {9, -5, 6};
  Cut behind = render_cut(device, box_scene(), {1, 0, 0, 0}, kept, "section_box_kept");
  EXPECT_EQ(behind.cap_pixels, 0u);
  // The front half is gone: the far side of the box shows through nothing.
  std::size_t blue = 0;
  for (std::size_t i = 0; i < behind.image.rgba.size(); i += 4) blue += behind.image.rgba[i + 2] > 150 ? 1 : 0;
  EXPECT_GT(blue, 1000u);
}

TEST(SectionGl, MirroredPlacementIsCappedToo) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  // Mirrored in y: the determinant is negative, every triangle's winding turns.
  Cut cut = render_cut(device, box_scene({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0}), {1, 0, 0, 0}, from_removed_side(),
                       "section_mirrored");
  EXPECT_GT(cut.cap_pixels, 1500u);
  EXPECT_GE(cut.agreement, 0.98);
}

// An open shell sums to +1 or -1 depending on the side it faces: read the
// count texture itself.
TEST(SectionGl, OpenShellCountsByTheSideItFaces) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  for (float facing : {1.0f, -1.0f}) {
    kit::SceneBuilder b;
    auto grey = b.material({0.5f, 0.5f, 0.5f, 1});
    // A quad in y = 0 facing -y; mirrored in y when `facing` is negative it faces +y.
    b.mesh(kit::quad(0, {-2, -2}, {2, 2}), grey, {1, 0, 0, 0, 0, facing, 0, 0, 0, 0, 1, 0});
    auto scene = std::make_shared<ModelScene>(*b.build());
    scene->cut_plane = std::array<float, 4>{1, 0, 0, 0};
    Harness h(device, content::PreparationBudget::create());
    ModelCamera c;
    c.eye = {-3, -10, 1};
    c.target = {0, 0, 0};
    c.near_plane = 0.5f;
    c.far_plane = 60;
    h.present(scene, 64, 48, true, c);
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(120))) << h.report().status.dump();
    RenderWorld* render = model::render_world(h.app.world());
    ASSERT_NE(render, nullptr);
    gpu::TextureHandle counts = render->section_passes().count_texture();
    ASSERT_TRUE(counts);
    auto texels = device->read_texture(counts, 0);
    ASSERT_TRUE(texels.has_value());
    std::map<int, int> seen;
    for (std::size_t i = 0; i < texels->size(); i += 8) {
      std::uint16_t half = 0;
      std::memcpy(&half, texels->data() + i, 2);
      int value = half == 0 ? 0 : (half == 0x3c00 ? 1 : (half == 0xbc00 ? -1 : 99));
      ++seen[value];
    }
    EXPECT_EQ(seen.count(99), 0u) << "only whole windings";
    // Seen from -y the plain quad faces the eye (+1). Mirrored, its world
    // triangles are the same but its front now faces +y, away from the eye (-1).
    int expected = facing > 0 ? 1 : -1;
    EXPECT_GT(seen[expected], 100) << "facing " << facing;
    EXPECT_EQ(seen[-expected], 0);
  }
}

TEST(SectionGl, RefusedPlanesAndOversizedSkyGridsNeverReachTheDevice) {
  std::string why;
  const float nan = std::nanf("");
  EXPECT_FALSE(model::section::usable_plane({nan, 0, 1, 0}, &why));
  EXPECT_EQ(why, "Section cut requires a finite nonzero plane");
  EXPECT_FALSE(model::section::usable_plane({0, 0, 0, 1}, nullptr));
  EXPECT_TRUE(model::section::usable_plane({0, 0, 2, -1}, nullptr));
  // Sides: kept, removed, and a box touching the plane counts as crossing.
  using model::section::Side;
  EXPECT_EQ(model::section::placed_side({1, 0, 0}, {2, 1, 1}, {1, 0, 0, 0}), Side::Kept);
  EXPECT_EQ(model::section::placed_side({-2, 0, 0}, {-1, 1, 1}, {1, 0, 0, 0}), Side::Removed);
  EXPECT_EQ(model::section::placed_side({0, 0, 0}, {1, 1, 1}, {1, 0, 0, 0}), Side::Crossing);
  EXPECT_EQ(model::section::placed_side({1e-7f, 0, 0}, {1, 1, 1}, {1, 0, 0, 0}), Side::Crossing);
  // A default fill colour is the linear (1, 0.1195, 0.0070).
  auto c = model::section::fill_color({});
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_NEAR(c[1], 0.1195f, 1e-4);
  EXPECT_NEAR(c[2], 0.0070f, 1e-4);

  // A grid over the volume limit gets no texture; 4 x 3 x 2 with 23 values neither.
  auto device = gpu::create_null_device();
  Harness h(std::shared_ptr<gpu::Device>(std::move(device)), content::PreparationBudget::create());
  struct Case {
    std::array<std::uint32_t, 3> dims;
    std::size_t values;
    bool texture;
  };
  for (const Case& k : {Case{{4, 3, 2}, 24, true}, Case{{4, 3, 2}, 23, false}, Case{{4097, 1, 1}, 4097, false}}) {
    auto scene = std::make_shared<ModelScene>(*box_scene());
    auto sky = std::make_shared<SkyVisibility>();
    sky->dims = k.dims;
    sky->values.assign(k.values, 128);
    sky->cell_size = 1;
    scene->sky_visibility = sky;
    scene->cut_plane = std::array<float, 4>{1, 0, 0, 0};
    h.present(scene, 64, 48, true);
    h.run(30);
    auto* main = model::main_state(h.app.world());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->section.sky_image.has_value(), k.texture) << k.dims[0] << " " << k.values;
    if (k.dims[0] > 4096) {
      EXPECT_EQ(h.report().status["section"]["sky_refused"], model::section::kSkyGridTooLarge);
    }
    for (const auto& [key, id] : main->section.cache) {
      const auto* m = main->sections.get(id);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->sky_size[0], k.texture ? 4.0f : 0.0f);
    }
  }
}

TEST(SectionGl, SketchUpCubeCutThroughItsMiddle) {
  std::filesystem::path path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "Cube.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto loaded = load_skp_scene(path);
  ASSERT_TRUE(loaded.has_value());
  // Faces whose back differs from their front come with a second, reversed
  // copy for the back; the reader flags those copies, so the cut counts each
  // face once and the cube as it is read gets its cap.
  auto scene = *loaded;
  std::size_t backs = 0;
  for (const SceneMesh& m : *scene->meshes) backs += m.back_copy ? 1 : 0;
  EXPECT_GT(backs, 0u) << "Cube.skp's faces have differing sides";
  const Aabb& b = scene->bounds;
  double cx = (b.min[0] + b.max[0]) / 2, cy = (b.min[1] + b.max[1]) / 2, cz = (b.min[2] + b.max[2]) / 2;
  double size = std::max({b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
  ModelCamera camera;
  camera.eye = {static_cast<float>(cx - 2.2 * size), static_cast<float>(cy - 1.3 * size), static_cast<float>(cz + 1.4 * size)};
  camera.target = {static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(cz)};
  camera.near_plane = static_cast<float>(size * 0.1);
  camera.far_plane = static_cast<float>(size * 20);
  Cut cut = render_cut(device, scene, {1, 0, 0, static_cast<float>(-cx)}, camera, "section_cube_skp");
  EXPECT_GT(cut.cap_pixels, 800u);
  EXPECT_GE(cut.agreement, 0.98);
}

}  // namespace
}  // namespace vornet::render
