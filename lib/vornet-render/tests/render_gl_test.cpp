// Pixels on the EGL surfaceless device (llvmpipe): silhouettes against a CPU
// rasterisation, material colours, textures and alpha masks, SketchUp samples.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "scene_kit.hpp"
#include "vornet-render/skp_scene.hpp"
#include "kestrin_build_paths.hpp"

namespace vornet::render {
namespace {

using test::Harness;

using test::headless_or_skip;

// Red box, textured box (blue/yellow halves), and a quad whose texture's left
// half is transparent (alpha-masked away), on a grey floor.
struct KitScene {
  std::shared_ptr<const ModelScene> scene;
  const SceneGeometry* masked = nullptr;
};

KitScene kit_scene() {
  kit::SceneBuilder b;
  std::vector<std::uint8_t> halves;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      bool left = x < 2;
      std::array<std::uint8_t, 4> c = left ? std::array<std::uint8_t, 4>{0, 0, 255, 255} : std::array<std::uint8_t, 4>{255, 255, 0, 255};
      halves.insert(halves.end(), c.begin(), c.end());
    }
  std::vector<std::uint8_t> cutout;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      std::array<std::uint8_t, 4> c{255, 255, 255, static_cast<std::uint8_t>(x < 2 ? 0 : 255)};
      cutout.insert(cutout.end(), c.begin(), c.end());
    }
  auto red = b.material({1, 0, 0, 1});
  auto grey = b.material({0.5f, 0.5f, 0.5f, 1});
  auto textured = b.material({1, 1, 1, 1}, b.texture(4, 4, halves));
  auto masked = b.material({1, 1, 1, 1}, b.texture(4, 4, cutout));
  b.mesh(kit::box({-6, -6, -0.2f}, {6, 6, 0}), grey);
  b.mesh(kit::box({-3, -1, 0}, {-1, 1, 2}), red);
  b.mesh(kit::box({1, -1, 0}, {3, 1, 2}), textured);
  auto quad = kit::quad(-2.5f, {-1, 2.5f}, {1, 4.5f});
  KitScene out{nullptr, quad.get()};
  b.mesh(quad, masked);
  out.scene = b.build();
  return out;
}

ModelCamera front_camera() {
  ModelCamera c;
  c.eye = {0, -14, 6};
  c.target = {0, 0, 1.5f};
  c.fov_degrees = 45;
  c.near_plane = 1;
  c.far_plane = 60;
  return c;
}

TEST(RenderGl, KitSceneSilhouetteColoursTexturesAndMask) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  KitScene kit = kit_scene();
  constexpr std::uint32_t W = 96, H = 72;
  {
    Harness h(device, content::PreparationBudget::create());
    h.present(kit.scene, W, H, /*unlit=*/true, front_camera());
    int frames = 0;
    auto outcome = h.run(60, &frames);
    ASSERT_TRUE(std::holds_alternative<Presented>(outcome)) << h.report().status.dump() << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).message : "");
    EXPECT_EQ(std::get<Presented>(outcome).generation, h.generation);
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    test::save_png(*image, "kit_unlit.png");
    auto vp = figures(h.app.world()).view_projection;
    // The masked quad's transparent half is not part of the silhouette.
    auto covered = test::cpu_coverage(*kit.scene, vp, W, H, [&](const SceneMesh& m) { return m.geometry.get() != kit.masked; });
    auto half = std::make_shared<ModelScene>(*kit.scene);
    auto only = std::make_shared<std::vector<SceneMesh>>();
    SceneMesh right = kit.scene->meshes->back();
    right.geometry = kit::quad(-2.5f, {0, 2.5f}, {1, 4.5f});
    only->push_back(right);
    half->meshes = only;
    auto opaque_half = test::cpu_coverage(*half, vp, W, H);
    for (std::size_t i = 0; i < covered.size(); ++i) covered[i] = covered[i] || opaque_half[i];
    EXPECT_GE(test::agreement(*image, covered, test::kBackground), 0.98);
    // Colours: unlit surfaces show their material colours exactly.
    auto find = [&](auto pred) {
      int n = 0;
      for (std::uint32_t y = 0; y < H; ++y)
        for (std::uint32_t x = 0; x < W; ++x) n += pred(test::pixel(*image, x, y)) ? 1 : 0;
      return n;
    };
    EXPECT_GT(find([](const std::uint8_t* p) { return p[0] > 250 && p[1] < 5 && p[2] < 5; }), 40) << "red box";
    EXPECT_GT(find([](const std::uint8_t* p) { return p[0] < 5 && p[1] < 5 && p[2] > 250; }), 15) << "blue texture half";
    EXPECT_GT(find([](const std::uint8_t* p) { return p[0] > 250 && p[1] > 250 && p[2] < 5; }), 15) << "yellow texture half";
    int white = find([](const std::uint8_t* p) { return p[0] > 250 && p[1] > 250 && p[2] > 250; });
    int right_half = 0;
    for (bool c : opaque_half) right_half += c ? 1 : 0;
    EXPECT_GT(white, right_half / 2) << "the opaque half of the masked quad";
    EXPECT_LT(white, right_half * 3 / 2) << "the transparent half is discarded";
  }
  {
    // The same scene lit, with the sun's shadow: for the eye, and a sanity check.
    Harness h(device, content::PreparationBudget::create());
    h.present(kit.scene, 320, 240, /*unlit=*/false, front_camera());
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
    // The first picture is not held back for the shadow maps: they are made
    // after it and drawn from the next frame on.
    EXPECT_EQ(figures(h.app.world()).shadow_maps, 0u) << "shadow maps made before the first picture";
    h.run(1);
    EXPECT_GT(figures(h.app.world()).shadow_maps, 0u);
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    test::save_png(*image, "kit_lit.png");
    EXPECT_GT(figures(h.app.world()).draws, 4u) << "shadow and model passes";
  }
}

// A face whose sides look different is its front and a reversed copy in the
// back's material (as SketchUp faces arrive). Each side shows only from its
// own side, pixel for pixel, also under a reflecting placement; a face
// without that copy shows nothing from behind.
TEST(RenderGl, SingleSidedFacesShowOnlyTheirFront) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  auto red = b.material({1, 0, 0, 1});
  auto blue = b.material({0, 0, 1, 1});
  auto front = kit::quad(0, {-3, 0}, {-0.5f, 3});
  b.mesh(front, red);
  b.mesh(kit::reversed(*front), blue);
  // The same pair reflected in x onto the right: still red towards -y.
  const std::array<float, 12> mirror{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  b.mesh(front, red, mirror);
  b.mesh(kit::reversed(*front), blue, mirror);
  auto scene = b.build();
  constexpr std::uint32_t W = 96, H = 72;
  for (const bool from_front : {true, false}) {
    ModelCamera camera;
    camera.eye = {0, from_front ? -10.0f : 10.0f, 1.5f};
    camera.target = {0, 0, 1.5f};
    camera.near_plane = 1;
    camera.far_plane = 40;
    Harness h(device, content::PreparationBudget::create());
    h.present(scene, W, H, /*unlit=*/true, camera);
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    test::save_png(*image, from_front ? "sides_front.png" : "sides_back.png");
    auto covered = test::cpu_coverage(*scene, figures(h.app.world()).view_projection, W, H);
    int shown = 0, wrong = 0, inside = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::uint8_t* p = test::pixel(*image, x, y);
        const bool is_red = p[0] > 250 && p[1] < 5 && p[2] < 5;
        const bool is_blue = p[0] < 5 && p[1] < 5 && p[2] > 250;
        if (covered[y * W + x]) ++inside;
        if (is_red == from_front && (is_red || is_blue)) ++shown;
        if (is_red != from_front && (is_red || is_blue)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << (from_front ? "the back colour shows from the front" : "the front colour shows from behind");
    EXPECT_GE(shown, inside * 9 / 10) << "the side facing the camera covers the faces";
  }
  // Without its reversed copy a single-sided face is invisible from behind.
  kit::SceneBuilder one;
  one.mesh(kit::quad(0, {-3, 0}, {3, 3}), one.material({1, 0, 0, 1}));
  ModelCamera behind;
  behind.eye = {0, 10, 1.5f};
  behind.target = {0, 0, 1.5f};
  Harness h(device, content::PreparationBudget::create());
  h.present(one.build(), W, H, /*unlit=*/true, behind);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  int red_pixels = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) red_pixels += test::pixel(*image, x, y)[0] > 250 ? 1 : 0;
  EXPECT_EQ(red_pixels, 0);
}

// Surfaces are drawn nearest first, and surfaces as near as each other in
// the order the model lists them: of two coincident faces the one listed
// first shows, whichever colour it has, beside faces nearer and farther.
TEST(RenderGl, CoincidentFacesShowTheOneListedFirst) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  struct Case {
    std::array<float, 4> first, second;
  };
  const Case cases[] = {{{1, 0, 0, 1}, {0, 0, 1, 1}}, {{0, 0, 1, 1}, {1, 0, 0, 1}}};
  constexpr std::uint32_t W = 96, H = 72;
  for (const Case& c : cases) {
    kit::SceneBuilder b;
    // A far wall and a near post in colours of their own around the pair.
    b.mesh(kit::quad(4, {-8, -1}, {8, 6}), b.material({0.5f, 0.5f, 0.5f, 1}));
    b.mesh(kit::quad(0, {-3, 0}, {3, 3}), b.material(c.first));
    b.mesh(kit::quad(0, {-3, 0}, {3, 3}), b.material(c.second));
    b.mesh(kit::quad(-3, {-0.5f, 0}, {0.5f, 3}), b.material({0, 1, 0, 1}));
    ModelCamera camera;
    camera.eye = {0, -10, 1.5f};
    camera.target = {0, 0, 1.5f};
    camera.near_plane = 1;
    camera.far_plane = 40;
    Harness h(device, content::PreparationBudget::create());
    h.present(b.build(), W, H, /*unlit=*/true, camera);
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    int first = 0, second = 0, post = 0;
    const bool red_first = c.first[0] > 0.5f;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        const std::uint8_t* p = test::pixel(*image, x, y);
        const bool red = p[0] > 250 && p[1] < 5 && p[2] < 5, blue = p[0] < 5 && p[1] < 5 && p[2] > 250;
        first += (red_first ? red : blue) ? 1 : 0;
        second += (red_first ? blue : red) ? 1 : 0;
        post += p[0] < 5 && p[1] > 250 && p[2] < 5 ? 1 : 0;
      }
    EXPECT_GT(first, 200) << "the face listed first shows";
    EXPECT_EQ(second, 0) << "the coincident face listed second never shows";
    EXPECT_GT(post, 50) << "the nearer post shows over the pair";
  }
}

// A post near the camera and one far down a long floor both cast their
// shadows: each is caught by a cascade of its own distance.
TEST(RenderGl, CascadedShadowsFallNearAndFar) {
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  auto grey = b.material({0.8f, 0.8f, 0.8f, 1});
  b.mesh(kit::box({-12, -2, -0.2f}, {12, 60, 0}), grey);
  b.mesh(kit::box({0, 3, 0}, {1, 4, 2}), grey);
  b.mesh(kit::box({0, 50, 0}, {4, 54, 8}), grey);
  auto scene = b.build();
  constexpr std::uint32_t W = 240, H = 240;
  ModelCamera camera;
  camera.eye = {0, -20, 25};
  camera.target = {0, 28, 0};
  camera.near_plane = 0.5f;
  camera.far_plane = 200;
  Harness h(device, content::PreparationBudget::with_limits(1ull << 30, 1ull << 30, false));
  h.present(scene, W, H, /*unlit=*/false, camera);
  // The sun in the east (azimuth 0) at 45 degrees: shadows fall towards -x, as long as the post is high.
  h.bridge().presentation.sun_azimuth = 0;
  h.bridge().presentation.sun_elevation = 45;
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.app.step().has_value());
  auto f = figures(h.app.world());
  ASSERT_EQ(f.shadow_maps, 4u);
  ASSERT_EQ(f.shadow_size, 2048u);
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "cascaded_shadows.png");
  auto red_at = [&](float x, float y) {
    const auto& vp = f.view_projection;
    float cx = vp[0] * x + vp[4] * y + vp[12], cy = vp[1] * x + vp[5] * y + vp[13], cw = vp[3] * x + vp[7] * y + vp[15];
    auto px = static_cast<std::int64_t>((cx / cw * 0.5f + 0.5f) * W);
    auto py = static_cast<std::int64_t>((0.5f - cy / cw * 0.5f) * H);
    if (px < 0 || py < 0 || px >= W || py >= H) {
      ADD_FAILURE() << "(" << x << ", " << y << ") is outside the view";
      return 0;
    }
    return static_cast<int>(test::pixel(*image, static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py))[0]);
  };
  // Shadowed floor beside each post against lit floor on its other side.
  EXPECT_LT(red_at(-1, 3.5f) * 4, red_at(2.5f, 3.5f) * 3) << "near post";
  EXPECT_LT(red_at(-4, 52) * 4, red_at(6, 52) * 3) << "far post";
  // Open floor between them is lit on both sides.
  EXPECT_NEAR(red_at(-4, 25), red_at(4, 25), 12);
}

TEST(RenderGl, SketchUpSamplesMatchTheirSilhouettes) {
  std::filesystem::path dir = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no samples at " << dir;
  auto device = headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 80, H = 60;
  // Every sample the reader opens, except the large one the benchmark uses.
  int rendered = 0;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::string name = path.filename().string();
    if (path.extension() != ".skp" || name == "2021_lc.skp") continue;
    SCOPED_TRACE(name);
    auto scene = load_skp_scene(path);
    if (!scene || (*scene)->mesh_count() == 0) continue;  // the reader refuses it, or it holds no faces
    ++rendered;
    Harness h(device, content::PreparationBudget::create());
    h.present(*scene, W, H, /*unlit=*/true);
    auto outcome = h.run(120);
    ASSERT_TRUE(std::holds_alternative<Presented>(outcome)) << h.report().status.dump() << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).message : "");
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    test::save_png(*image, name + ".png");
    auto covered = test::cpu_coverage(**scene, figures(h.app.world()).view_projection, W, H);
    // Texture alpha can cut pixels out of the silhouette; these samples have none.
    EXPECT_GE(test::agreement(*image, covered, test::kBackground), 0.98);
    std::size_t drawn = 0;
    for (bool c : covered) drawn += c ? 1 : 0;
    // Each file's own home view frames it; some show a small model far away
    // (ui-textured.skp: a row of tiles), so the check only rules out a blank view.
    EXPECT_GT(drawn, W * H / 100) << "the framed model fills part of the view";
  }
  EXPECT_GE(rendered, 3);
}

}  // namespace
}  // namespace vornet::render
