// Planar glass reflections: target sizes, plane keys, sampling and selection
// with hysteresis on the CPU; on the EGL surfaceless device, a pane showing
// the mirrored red box, and a still view that renders the mirror no more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "harness.hpp"
#include "model/access.hpp"
#include "reflection/planes.hpp"
#include "reflection/reflection.hpp"
#include "render_world.hpp"
#include "scene_kit.hpp"
#include "vornet-base/half.hpp"

namespace vornet::render {
namespace {

using reflection::Planes;

TEST(Reflection, TargetSizesKeysAndSamples) {
  struct Size {
    std::uint32_t w, h, tw, th;
  };
  for (const Size& s : {Size{1920, 1080, 960, 540}, Size{2048, 1152, 1024, 576}, Size{2049, 1152, 683, 384},
                        Size{2560, 1440, 854, 480}, Size{3840, 2160, 960, 540}, Size{100, 61, 50, 31}}) {
    EXPECT_EQ(reflection::target_size(s.w, s.h), (std::array<std::uint32_t, 2>{s.tw, s.th})) << s.w << "x" << s.h;
  }
  // Offsets 0.0019 and 0.0021 fall on either side of a key; 0.0021 and 0.0059 share one.
  EXPECT_NE(reflection::plane_key({1, 0, 0, 0.0019f}), reflection::plane_key({1, 0, 0, 0.0021f}));
  EXPECT_EQ(reflection::plane_key({1, 0, 0, 0.0021f}), reflection::plane_key({1, 0, 0, 0.0059f}));
  EXPECT_EQ(reflection::plane_key({1, 0, 0, -0.0001f})[3], 0.0f);
  EXPECT_FALSE(std::signbit(reflection::plane_key({1, 0, 0, -0.0001f})[3])) << "no negative zero";
  // 32,769 triangles: the first and the last are sampled.
  EXPECT_EQ(reflection::sampled_triangle(0, 32'769), 0u);
  EXPECT_EQ(reflection::sampled_triangle(1, 32'769), 1u);
  EXPECT_EQ(reflection::sampled_triangle(32'767, 32'769), 32'768u);
  EXPECT_EQ(reflection::sampled_triangle(500, 1000), 500u);
}

// Triangles drawn in clip space (identity matrix) with a chosen area each.
Planes::Triangle area_triangle(float area, std::size_t plane) {
  float x = area - 1;  // (-1,-1), (x,-1), (-1,1) has area x + 1
  return {{{{-1, -1, 0.5f}, {x, -1, 0.5f}, {-1, 1, 0.5f}}}, plane};
}

TEST(Reflection, SelectionPrefersThePreviousPlaneUpToATwentiethMore) {
  Mat4 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto planes_with = [&](float second) {
    Planes p;
    p.planes = {{1, 0, 0, 5}, {1, 0, 0, 6}};
    for (int i = 0; i < 5; ++i) p.triangles.push_back(area_triangle(2, 0));  // 10
    float left = second;
    while (left > 0) {
      float a = std::min(left, 2.0f);
      p.triangles.push_back(area_triangle(a, 1));
      left -= a;
    }
    p.scores.assign(2, 0);
    return p;
  };
  auto a = planes_with(11.9f);
  auto chosen = a.select(identity, {0, 0, 0}, 0, 0.0f);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->first, 0u) << "10 x 1.2 beats 11.9";
  EXPECT_NEAR(a.scores[0], 10, 1e-4);
  auto b = planes_with(12);
  chosen = b.select(identity, {0, 0, 0}, 0, 0.0f);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->first, 1u) << "equal scores: the later plane";
  // Without a previous choice the larger wins; the camera side is positive.
  chosen = a.select(identity, {0, 0, 0}, std::nullopt, 0.0f);
  EXPECT_EQ(chosen->first, 1u);
  EXPECT_GT(chosen->second[3], 0);
  // Within 4 mm of the camera a plane does not qualify.
  Planes close = planes_with(12);
  close.planes[1][3] = 0.003f;
  EXPECT_EQ(close.select(identity, {0, 0, 0}, std::nullopt, 0.0f)->first, 0u);
  // A pane behind the near plane scores nothing.
  Planes behind = planes_with(12);
  EXPECT_FALSE(behind.select(identity, {0, 0, 0}, std::nullopt, 2.0f));
}

// Clip coordinates of a world point.
std::array<float, 4> clip_of(const Mat4& m, std::array<float, 3> p) {
  std::array<float, 4> c{};
  for (int r = 0; r < 4; ++r) c[static_cast<std::size_t>(r)] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
  return c;
}

TEST(Reflection, ObliqueNearPlaneIsTheGlass) {
  // The model camera 6 units in front of a pane in y = 0 (camera side y < 0),
  // looking through it; the mirror camera looks from behind the pane.
  ModelCamera camera;
  camera.eye = {1, -6, 2};
  camera.target = {0, 0, 1};
  camera.near_plane = 0.5f;
  camera.far_plane = 80;
  auto f = camera.frame(1, 1.5f);
  // Reversed-depth perspective, as the renderer builds it.
  float t = 1 / std::tan(f.fov_radians / 2), n = f.near_plane, fa = f.far_plane;
  Mat4 projection{t / 1.5f, 0, 0, 0, 0, t, 0, 0, 0, 0, n / (fa - n), -1, 0, 0, fa * n / (fa - n), 0};
  std::array<float, 3> e = f.eye, c = f.target;
  std::array<float, 3> z{e[0] - c[0], e[1] - c[1], e[2] - c[2]};
  float zl = std::hypot(z[0], z[1], z[2]);
  for (float& v : z) v /= zl;
  std::array<float, 3> x{-z[1], z[0], 0};  // up (0, 0, 1) x z
  float xl = std::hypot(x[0], x[1]);
  for (float& v : x) v /= xl;
  std::array<float, 3> y{z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  auto d = [&](const std::array<float, 3>& a) { return -(a[0] * e[0] + a[1] * e[1] + a[2] * e[2]); };
  Mat4 view{x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, d(x), d(y), d(z), 1};
  const std::array<float, 4> pane{0, -1, 0, 0};  // the camera side positive
  Mat4 mirror = model::reflection::mirrored_view(pane, view);
  Mat4 oblique = model::reflection::oblique_projection(projection, mirror, pane);
  Mat4 plain = multiply(projection, mirror);
  Mat4 clip = multiply(oblique, mirror);
  // On the camera's side, in view: inside the depth range, as in front of a mirror.
  for (std::array<float, 3> p : {std::array<float, 3>{0, -1, 1}, {0.5f, -3, 0.5f}, {-0.5f, -0.2f, 1.5f}}) {
    auto k = clip_of(clip, p);
    ASSERT_GT(k[3], 0);
    EXPECT_GE(k[2], 0) << p[1];
    EXPECT_LE(k[2], k[3]) << p[1];
  }
  // Behind the pane, between it and the mirror camera: clipped by the near plane,
  // although the plain mirrored projection would draw it.
  for (std::array<float, 3> p : {std::array<float, 3>{0, 1, 1}, {0.3f, 3, 1.2f}}) {
    auto k = clip_of(clip, p), q = clip_of(plain, p);
    ASSERT_GT(k[3], 0);
    EXPECT_GT(k[2], k[3]) << p[1];
    EXPECT_LE(q[2], q[3]) << "the plain projection keeps it";
  }
  // A plane the frustum cannot see leaves the projection as it was.
  EXPECT_EQ(model::reflection::oblique_projection(projection, mirror, {0, 0, 0, 0}), projection);
}

// A glass pane in y = 0 (window glass, 30 % opaque) with a red box in front.
std::shared_ptr<ModelScene> pane_scene() {
  kit::SceneBuilder b;
  b.mesh(kit::quad(0, {-4, -1}, {4, 4}), b.material({0.6f, 0.7f, 0.8f, 0.3f}));
  b.mesh(kit::box({-3.5f, -3, 0}, {-1.5f, -1, 2}), b.material({1, 0, 0, 1}));
  b.mesh(kit::box({-6, -8, -1.2f}, {6, 2, -1}), b.material({0.3f, 0.3f, 0.3f, 1}));
  auto scene = std::make_shared<ModelScene>(*b.build());
  scene->glazing[(*scene->meshes)[0].ids[1]] = vornet::model::GlazingHost::WindowOrDoor;
  return scene;
}

// The pane and the red box seen from in front, drawn with enhanced shading.
BridgeRequest pane_request(test::Harness& h, std::shared_ptr<ModelScene> scene, std::uint32_t width,
                           std::uint32_t height, bool reflections, Backdrop backdrop) {
  BridgeRequest r;
  r.presentation.generation = ++h.generation;
  r.presentation.scene = std::move(scene);
  r.presentation.camera.eye = {5, -12, 3};
  r.presentation.camera.target = {0, 0, 1};
  r.presentation.camera.near_plane = 0.5f;
  r.presentation.camera.far_plane = 80;
  r.presentation.opening = true;
  r.presentation.unlit = false;
  r.presentation.enhanced_shading = true;
  r.presentation.glass_reflections = reflections;
  r.presentation.backdrop = backdrop;
  r.viewport_width = width;
  r.viewport_height = height;
  r.samples = 1;
  r.viewport_shown = true;
  return r;
}

TEST(Reflection, PlanesOfTheSceneGlass) {
  auto scene = pane_scene();
  auto planes = Planes::collect(*scene);
  ASSERT_EQ(planes.planes.size(), 1u) << "the pane's two triangles share a plane";
  EXPECT_EQ(planes.triangles.size(), 2u);
  EXPECT_NEAR(planes.planes[0][1], 1, 1e-6) << "largest component positive";
}

TEST(Reflection, MirrorShowsTheReflectedBoxAndRestsWhenTheViewIsStill) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  std::shared_ptr<gpu::Device> shared(std::move(*device));
  constexpr std::uint32_t W = 160, H = 120;
  auto scene = pane_scene();
  int mirrored_red = 0, sky_texels = 0, texels_read = 0;
  bool cube_sky = false;  // the background showed the procedural sky cube
  bool every_feature_built = false;  // the program the mirror draws with was built
  auto render = [&](bool reflections, const std::string& name, std::uint64_t* renders, std::array<std::uint32_t, 2>* size,
                    Backdrop backdrop = Backdrop::White) {
    test::Harness h(shared, content::PreparationBudget::create());
    h.bridge().request(pane_request(h, scene, W, H, reflections, backdrop));
    EXPECT_TRUE(std::holds_alternative<Presented>(h.run(120))) << h.report().status.dump();
    for (int i = 0; i < 4; ++i) h.run(1);
    auto* main = model::main_state(h.app.world());
    cube_sky = main->environment.show_sky && !main->environment.show_authored;
    std::uint64_t before = main->reflection.renders;

    for (int i = 0; i < 10; ++i) h.run(1);
    if (renders != nullptr) *renders = main->reflection.renders - before;
    if (size != nullptr) *size = model::render_world(h.app.world())->reflection_passes().size();
    every_feature_built = model::render_world(h.app.world())->program_asked("model");
    if (reflections) {
      // The mirror image itself: red texels where the mirrored box stands.
      auto texels = shared->read_texture(model::render_world(h.app.world())->reflection_passes().image(), 0);
      EXPECT_TRUE(texels.has_value());
      mirrored_red = sky_texels = texels_read = 0;
      // The mirror image as a picture to look at (clamped, gamma 2.2; rows from the bottom).
      auto mirror_size = model::render_world(h.app.world())->reflection_passes().size();
      gpu::Image picture{mirror_size[0], mirror_size[1], std::vector<std::uint8_t>(std::size_t{mirror_size[0]} * mirror_size[1] * 4, 255)};
      for (std::size_t i = 0; texels && i * 8 + 8 <= texels->size() && i * 4 + 4 <= picture.rgba.size(); ++i) {
        std::uint16_t h3[3];
        std::memcpy(h3, texels->data() + i * 8, 6);
        std::size_t row = i / mirror_size[0], column = i % mirror_size[0];
        std::size_t to = ((mirror_size[1] - 1 - row) * mirror_size[0] + column) * 4;
        for (int k = 0; k < 3; ++k)
          picture.rgba[to + static_cast<std::size_t>(k)] =
              static_cast<std::uint8_t>(std::lround(std::pow(std::clamp(half_to_float(h3[k]), 0.0f, 1.0f), 1 / 2.2f) * 255));
      }
      test::save_png(picture, "mirror_" + name);
      for (std::size_t i = 0; texels && i + 8 <= texels->size(); i += 8) {
        std::uint16_t rgb[3];
        std::memcpy(rgb, texels->data() + i, 6);
        // Half floats: red above 0.25 and green below 0.0625.
        mirrored_red += rgb[0] > 0x3400 && rgb[1] < 0x2c00 ? 1 : 0;
        // The sky: bluer than red and not the black the mirror clears to.
        float red = half_to_float(rgb[0]), blue = half_to_float(rgb[2]);
        sky_texels += blue > 0.05f && blue > red * 1.1f ? 1 : 0;
        ++texels_read;
      }
    }
    auto image = capture_model(h.app.world());
    EXPECT_TRUE(image.has_value());
    test::save_png(*image, name);
    return *image;
  };
  std::uint64_t still_renders = 99;
  std::array<std::uint32_t, 2> size{};
  auto on = render(true, "reflection_on.png", &still_renders, &size);
  EXPECT_TRUE(every_feature_built) << "the mirror draws with the program of every feature";
  const int white_sky = sky_texels;
  const int red_on_white = mirrored_red;
  render(true, "reflection_sky.png", nullptr, nullptr, Backdrop::Sky);
  // Above the mirrored horizon the mirror shows the model's sky, where a
  // plain backdrop leaves it black.
  EXPECT_EQ(white_sky, 0);
  // The sky the backdrop draws (the cube, or physical daylight) shows in the mirror too.
  EXPECT_GT(sky_texels, texels_read / 5) << "of " << texels_read << (cube_sky ? " (sky cube)" : " (physical daylight)");
  mirrored_red = red_on_white;
  auto off = render(false, "reflection_off.png", nullptr, nullptr);
  // Without reflections nothing draws with that program: it is never built.
  EXPECT_FALSE(every_feature_built) << "a model without mirrors built the program of every feature";
  EXPECT_EQ(size, (std::array<std::uint32_t, 2>{80, 60}));
  EXPECT_EQ(still_renders, 0u) << "a still view renders the mirror no more";
  // The glass reflects a few per cent: where the mirrored box lands, the pane
  // turns redder against its colour without the mirror.
  int redder = 0, most = 0;
  for (std::size_t i = 0; i < on.rgba.size(); i += 4) {
    int dr = on.rgba[i] - off.rgba[i], dg = on.rgba[i + 1] - off.rgba[i + 1];
    most = std::max(most, dr - dg);
    redder += dr - dg >= 3 ? 1 : 0;
  }
  EXPECT_GT(mirrored_red, 100) << "the mirror image holds the red box";
  // A few per cent of reflection: small, but there.
  EXPECT_GE(most, 2) << redder;
}

// Under physical daylight the mirror shows the sky the view shows behind the
// model: not the black its target clears to, and of the same colour direction
// (both read as scene-referred light, before any tone mapping).
TEST(Reflection, MirrorShowsThePhysicalDaylightSky) {
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  std::shared_ptr<gpu::Device> shared(std::move(*device));
  constexpr std::uint32_t W = 160, H = 120;
  auto scene = pane_scene();
  test::Harness h(shared, content::PreparationBudget::create());
  h.bridge().request(pane_request(h, scene, W, H, true, Backdrop::Sky));
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(120))) << h.report().status.dump();
  for (int i = 0; i < 6; ++i) h.run(1);
  auto* main = model::main_state(h.app.world());
  auto* world = model::render_world(h.app.world());
  ASSERT_TRUE(main->atmosphere.on) << "physical daylight draws the sky";
  ASSERT_GT(main->reflection.renders, 0u);
  // Mean light of the texels no surface covers, from a float target read
  // row by row from the bottom; the texel count through `count`.
  auto sky_mean = [&](gpu::TextureHandle texture, std::array<std::uint32_t, 2> size, const Mat4& view_projection,
                      std::size_t* count, const std::string& png) {
    std::array<double, 3> sum{};
    *count = 0;
    auto texels = shared->read_texture(texture, 0);
    EXPECT_TRUE(texels.has_value());
    if (!texels || texels->size() < std::size_t{size[0]} * size[1] * 8) return sum;
    auto covered = test::cpu_coverage(*scene, view_projection, size[0], size[1]);
    gpu::Image picture{size[0], size[1], std::vector<std::uint8_t>(std::size_t{size[0]} * size[1] * 4, 255)};
    for (std::uint32_t row = 0; row < size[1]; ++row)
      for (std::uint32_t column = 0; column < size[0]; ++column) {
        std::uint16_t half[3];
        std::memcpy(half, texels->data() + (std::size_t{row} * size[0] + column) * 8, 6);
        const std::size_t top_row = size[1] - 1 - row;
        for (std::size_t k = 0; k < 3; ++k)
          picture.rgba[(top_row * size[0] + column) * 4 + k] = static_cast<std::uint8_t>(
              std::lround(std::pow(std::clamp(half_to_float(half[k]), 0.0f, 1.0f), 1 / 2.2f) * 255));
        if (covered[top_row * size[0] + column]) continue;
        for (std::size_t k = 0; k < 3; ++k) sum[k] += half_to_float(half[k]);
        ++*count;
      }
    test::save_png(picture, png);
    for (double& c : sum) c /= static_cast<double>(std::max<std::size_t>(*count, 1));
    return sum;
  };
  std::size_t mirror_count = 0, view_count = 0;
  const auto& mirror = main->reflection;
  auto mirrored = sky_mean(world->reflection_passes().image(), world->reflection_passes().size(),
                           multiply(mirror.mirror_projection, mirror.mirror_view), &mirror_count, "mirror_daylight.png");
  auto target = world->target_texture();
  ASSERT_TRUE(target.has_value());
  auto seen = sky_mean(*target, {W, H}, figures(h.app.world()).view_projection, &view_count, "view_daylight_hdr.png");
  ASSERT_GT(view_count, std::size_t{W} * H / 20) << "the view shows some sky";
  ASSERT_GT(mirror_count, std::size_t{W} * H / 4 / 20) << "the mirror has open sky";
  auto luminance = [](const std::array<double, 3>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
  RecordProperty("mirror_sky", fmt::format("{:.4f} {:.4f} {:.4f}", mirrored[0], mirrored[1], mirrored[2]));
  RecordProperty("view_sky", fmt::format("{:.4f} {:.4f} {:.4f}", seen[0], seen[1], seen[2]));
  EXPECT_GT(luminance(mirrored), 0.25 * luminance(seen)) << "the mirror's sky is not black";
  // The same hue: the unit colour vectors nearly agree.
  const double lm = std::hypot(mirrored[0], mirrored[1], mirrored[2]), ls = std::hypot(seen[0], seen[1], seen[2]);
  ASSERT_GT(lm, 0);
  ASSERT_GT(ls, 0);
  double cosine = 0;
  for (std::size_t k = 0; k < 3; ++k) cosine += mirrored[k] / lm * seen[k] / ls;
  // The mirror looks at the sky nearer its horizon, where it is paler, so
  // the two means are close rather than equal.
  EXPECT_GT(cosine, 0.98) << mirrored[0] << " " << mirrored[1] << " " << mirrored[2] << " against " << seen[0] << " "
                          << seen[1] << " " << seen[2];
  EXPECT_GT(mirrored[2], mirrored[0]) << "a daylight sky is bluer than red";
}

}  // namespace
}  // namespace vornet::render
