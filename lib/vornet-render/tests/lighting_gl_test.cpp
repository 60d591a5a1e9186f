// The sky behind the model against a CPU evaluation of the sky formulas, the
// temporal anti-aliasing settling, and the shaded 2021_lc sample at three
// times of day with effects on and off (PNGs to look at).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "environment/environment.hpp"
#include "gl_kit.hpp"
#include "harness.hpp"
#include "lighting_kit.hpp"
#include "model/access.hpp"
#include "model_kit.hpp"
#include "model/state.hpp"
#include "render_world.hpp"
#include "scene_kit.hpp"
#include "vornet-render/skp_scene.hpp"

namespace vornet::render {
namespace {

using lighting_kit::device_or_null;
using lighting_kit::hidden_box_scene;
using lighting_kit::request_of;
using lighting_kit::Shading;
using lighting_kit::to_srgb_byte;
using test::Editable;

// The cube texel a GL sampler reads for direction `d`, filtered bilinearly
// inside the face in linear light; false within a texel of a face's edge,
// where seamless filtering reaches into the next face.
bool sample_cube(const std::vector<std::uint8_t>& cube, std::array<float, 3> d, std::array<float, 3>& out) {
  const float ax = std::abs(d[0]), ay = std::abs(d[1]), az = std::abs(d[2]);
  int face;
  float sc, tc, ma;
  if (ax >= ay && ax >= az) {
    face = d[0] > 0 ? 0 : 1;
    sc = d[0] > 0 ? -d[2] : d[2];
    tc = -d[1];
    ma = ax;
  } else if (ay >= az) {
    face = d[1] > 0 ? 2 : 3;
    sc = d[0];
    tc = d[1] > 0 ? d[2] : -d[2];
    ma = ay;
  } else {
    face = d[2] > 0 ? 4 : 5;
    sc = d[2] > 0 ? d[0] : -d[0];
    tc = -d[1];
    ma = az;
  }
  constexpr float n = environment::kCubeSide;
  const float x = ((sc / ma + 1) / 2) * n - 0.5f, y = ((tc / ma + 1) / 2) * n - 0.5f;
  if (x < 0.5f || y < 0.5f || x > n - 1.5f || y > n - 1.5f) return false;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  for (int c = 0; c < 3; ++c) {
    auto at = [&](int xx, int yy) {
      return environment::srgb_to_linear(cube[((face * 64 + yy) * 64 + xx) * 4 + c] / 255.0f);
    };
    out[static_cast<std::size_t>(c)] = (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                                       (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
  }
  return true;
}

TEST(SkyGl, BackgroundMatchesTheSkyFormulasAtEverySunAltitude) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 96, H = 72;
  auto scene = hidden_box_scene();
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0.2f, 1, 0.35f};  // north, a little up: the horizon crosses the lower part
  camera.fov_degrees = 100;
  camera.near_plane = 0.1f;
  camera.far_plane = 30;
  for (float altitude : {-15.0f, -6.0f, 0.0f, 6.0f, 24.0f, 60.0f}) {
    test::Harness h(device, content::PreparationBudget::create());
    Shading s;
    s.altitude = altitude;
    s.azimuth = 80;  // the sun in view, so its glow is part of the comparison
    ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, W, H, s), 120)) << h.report().status.dump();
    auto image = gl_kit::picture(h, fmt::format("sky_altitude_{}.png", static_cast<int>(altitude)));
    ASSERT_TRUE(image.has_value());
    const Mat4 vp = figures(h.app.world()).view_projection;
    const Mat4 world_from_clip = inverse(vp);
    const auto sun = environment::to_cube_frame(environment::sun_direction(s.azimuth, altitude));
    const auto cube = environment::cubemap(Backdrop::Sky, altitude, sun);
    const auto* main = model::main_state(h.app.world());
    const float scale = environment::kSkyBrightness * main->environment.lighting.exposure;
    int compared = 0, agree = 0, worst = 0, ground = 0;
    for (std::uint32_t y = 0; y < H; ++y)
      for (std::uint32_t x = 0; x < W; ++x) {
        // Captured rows run from the top; GL windows from the bottom.
        const float ndc_x = (static_cast<float>(x) + 0.5f) / W * 2 - 1;
        const float ndc_y = (static_cast<float>(H - 1 - y) + 0.5f) / H * 2 - 1;
        auto unproject = [&](float z) {
          std::array<float, 4> p{};
          for (int r = 0; r < 4; ++r)
            p[static_cast<std::size_t>(r)] = world_from_clip[r] * ndc_x + world_from_clip[4 + r] * ndc_y +
                                             world_from_clip[8 + r] * z + world_from_clip[12 + r];
          return std::array<float, 3>{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
        };
        auto near = unproject(1), far = unproject(0.5f);
        std::array<float, 3> d{far[0] - near[0], far[1] - near[1], far[2] - near[2]};
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (auto& v : d) v /= len;
        std::array<float, 3> linear{};
        if (!sample_cube(cube, environment::to_cube_frame(d), linear)) continue;
        ground += d[2] < 0 ? 1 : 0;
        ++compared;
        int diff = 0;
        for (int c = 0; c < 3; ++c)
          diff = std::max(diff, std::abs(test::pixel(*image, x, y)[c] - to_srgb_byte(linear[static_cast<std::size_t>(c)] * scale)));
        worst = std::max(worst, diff);
        agree += diff <= 2 ? 1 : 0;
      }
    EXPECT_GT(compared, static_cast<int>(W * H) / 2) << altitude;
    EXPECT_GT(ground, 0) << "the view reaches below the horizon";
    EXPECT_GE(agree, compared * 99 / 100) << "altitude " << altitude << ", worst " << worst;
    EXPECT_LE(worst, 8) << altitude;
  }
}

TEST(SkyGl, PlainBackdropsClearAndTheSkyReturnsWithoutARebuild) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = hidden_box_scene();
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0, 1, 0.5f};
  test::Harness h(device, content::PreparationBudget::create());
  Shading s;
  ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, 32, 24, s), 120, 0));
  const auto* main = model::main_state(h.app.world());
  const auto revision = main->environment.cube_revision;
  EXPECT_TRUE(main->environment.show_sky);
  s.backdrop = Backdrop::White;
  auto r = request_of(h, scene, camera, 32, 24, s);
  r.presentation.generation = h.generation;
  r.presentation.opening = false;
  h.bridge().request(r);
  h.run(3);
  EXPECT_FALSE(main->environment.show_sky);
  auto white = gl_kit::picture(h);
  ASSERT_TRUE(white.has_value());
  EXPECT_EQ(test::pixel(*white, 16, 2)[0], 255);
  r.presentation.backdrop = Backdrop::Sky;
  h.bridge().request(r);
  h.run(3);
  EXPECT_TRUE(main->environment.show_sky);
  EXPECT_EQ(main->environment.cube_revision, revision) << "the kept cube is shown again";
}

// The model's own panorama behind it: one texel of 1.00390625 everywhere,
// at the panorama's background intensity; one that only lights the model
// leaves the clear colour; a NaN intensity shows black, never NaN.
TEST(SkyGl, AuthoredPanoramaShowsAtItsBackgroundIntensity) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  struct Case {
    const char* name;
    bool shown, lights;
    float intensity;
  } cases[] = {{"shown", true, false, 0.5f}, {"lighting only", false, true, 0.5f}, {"NaN intensity", true, true, NAN}};
  for (const auto& c : cases) {
    auto base = hidden_box_scene();
    auto scene = std::make_shared<ModelScene>(*base);
    auto image = std::make_shared<vornet::model::EnvironmentImage>();
    image->pixels = std::make_shared<const std::vector<std::array<std::uint8_t, 4>>>(
        std::vector<std::array<std::uint8_t, 4>>{{128, 128, 128, 129}});
    image->width = image->height = 1;
    image->shown_as_background = c.shown;
    image->lights_model = c.lights;
    image->background_intensity = c.intensity;
    scene->environment_images.push_back(image);
    ModelCamera camera;
    camera.eye = {0, 0, 0};
    camera.target = {0, 1, 0.3f};
    test::Harness h(device, content::PreparationBudget::create());
    Shading s;
    s.backdrop = Backdrop::Environment;
    auto r = request_of(h, scene, camera, 32, 24, s);
    r.presentation.environment_image = 0;
    ASSERT_TRUE(gl_kit::present(h, r, 120)) << c.name << h.report().status.dump();
    auto picture = gl_kit::picture(h);
    ASSERT_TRUE(picture.has_value());
    const auto* main = model::main_state(h.app.world());
    ASSERT_TRUE(main->environment.published.has_value()) << c.name;
    EXPECT_EQ(main->environment.published->background.has_value(), c.shown) << c.name;
    EXPECT_EQ(main->environment.published->lighting.has_value(), c.lights) << c.name;
    EXPECT_NEAR(main->environment.published->mean_radiance, 1.00390625f, 1e-5);
    int expected = 255;  // the clear colour behind a panorama that only lights
    if (c.shown)
      expected = std::isfinite(c.intensity)
                     ? to_srgb_byte(1.00390625f * c.intensity / 0.001001908f * main->environment.lighting.exposure)
                     : 0;
    for (std::uint32_t y : {2u, 12u, 21u})
      EXPECT_NEAR(test::pixel(*picture, 16, y)[1], expected, 2) << c.name;
    EXPECT_FALSE(h.report().error.has_value()) << c.name;
  }
}

TEST(TemporalGl, SettlesAfterEightFramesAndResetsOnAJump) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 1.5f}), b.material({0.9f, 0.3f, 0.2f, 1}));
  auto scene = b.build();
  ModelCamera camera = ModelCamera::looking_at(scene->bounds);
  test::Harness h(device, content::PreparationBudget::create());
  Shading s;
  s.backdrop = Backdrop::White;
  s.smoothing = EdgeSmoothing::Taa;
  auto r = request_of(h, scene, camera, 80, 60, s);
  ASSERT_TRUE(gl_kit::present(h, r, 120, 0)) << h.report().status.dump();
  auto* main = model::main_state(h.app.world());
  auto* world = model::render_world(h.app.world());
  EXPECT_TRUE(main->temporal.on);
  EXPECT_EQ(h.report().status["shading"]["antialiasing"], "taa");
  r.presentation.opening = false;  // opened: only the history asks for frames now
  h.bridge().request(r);
  // Frames while the countdown runs; the picture's change between frames
  // shrinks as the history fills.
  int frames = 0;
  std::optional<gpu::Image> previous;
  double last_change = 1e9;
  while (main->temporal.countdown > 0 && frames < 40) {
    h.run(1);
    ++frames;
    auto image = gl_kit::picture(h);
    ASSERT_TRUE(image.has_value());
    if (previous) {
      double sum = 0;
      for (std::size_t i = 0; i < image->rgba.size(); ++i) sum += std::abs(image->rgba[i] - previous->rgba[i]);
      last_change = sum / static_cast<double>(image->rgba.size());
    }
    previous = std::move(image);
  }
  EXPECT_LE(frames, 9) << "eight ready frames settle the view";
  EXPECT_EQ(main->temporal.countdown, 0);
  EXPECT_LT(last_change, 0.5) << "the last frames hardly change";
  h.report().redraw_after.reset();
  h.run(1);
  EXPECT_FALSE(h.report().redraw_after.has_value()) << "a settled view asks for no more frames";
  test::save_png(*previous, "taa_settled.png");
  // A yaw of 0.2 keeps the history; 0.3 throws it away.
  auto turn = [&](float radians) {
    float dx = r.presentation.camera.eye[0] - r.presentation.camera.target[0];
    float dy = r.presentation.camera.eye[1] - r.presentation.camera.target[1];
    float c = std::cos(radians), sn = std::sin(radians);
    r.presentation.camera.eye[0] = r.presentation.camera.target[0] + dx * c - dy * sn;
    r.presentation.camera.eye[1] = r.presentation.camera.target[1] + dx * sn + dy * c;
    r.presentation.opening = false;
    h.bridge().request(r);
    h.run(1);
    return world->post().temporal().accumulated();
  };
  const auto before = world->post().temporal().accumulated();
  EXPECT_EQ(turn(0.2f), before + 1) << "a small turn keeps accumulating";
  EXPECT_EQ(turn(0.3f), 1u) << "a jump starts the history again";
}

TEST(EffectsGl, SwitchedOffEffectsLeaveNoPassAndEnhancedShadingTonemaps) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 1.5f}), b.material({0.7f, 0.7f, 0.7f, 1}));
  auto scene = b.build();
  bool occluded = false;
  std::string plain_variant, enhanced_variant;
  auto frame_draws = [&](bool enhanced, std::uint32_t samples) {
    test::Harness h(device, content::PreparationBudget::create());
    Shading s;
    s.backdrop = Backdrop::Gradient;
    s.enhanced = enhanced;
    s.samples = samples;
    EXPECT_TRUE(gl_kit::present(h, request_of(h, scene, ModelCamera::looking_at(scene->bounds), 64, 48, s), 120));
    auto* world = model::render_world(h.app.world());
    auto* main = model::main_state(h.app.world());
    EXPECT_EQ(main->effects.wanted.hdr, enhanced);
    auto status = h.report().status["shading"];
    EXPECT_EQ(status["tone_mapping"], enhanced ? "khronos-pbr-neutral" : "reinhard");
    EXPECT_EQ(status["environment_lighting"], enhanced);
    auto image = gl_kit::picture(h);
    occluded = status["ambient_occlusion"] == true;
    (enhanced ? enhanced_variant : plain_variant) = world->model_variant();
    return std::pair{world->stats().draws, image ? *image : gpu::Image{}};
  };
  auto [plain_draws, plain] = frame_draws(false, 4);
  EXPECT_FALSE(occluded);
  auto [enhanced_draws, enhanced] = frame_draws(true, 4);
  const auto features = [](const std::string& variant) { return variant.substr(variant.find('@') + 1); };
  EXPECT_EQ(features(plain_variant).find_first_of("eato"), std::string::npos)
      << plain_variant << ": plain shading compiles out the environment, the air, the post tone and the occlusion";
  EXPECT_TRUE(features(enhanced_variant).find('e') != std::string::npos && features(enhanced_variant).find('t') != std::string::npos)
      << enhanced_variant;
  // The plain frame has no post pass at all; enhanced shading adds exactly the
  // finish, and ambient occlusion when the device allows it: the box's depth
  // draw, the occlusion and the blur.
  EXPECT_EQ(enhanced_draws, plain_draws + 1 + (occluded ? 3 : 0));
  EXPECT_NE(plain.rgba, enhanced.rgba);
}

// A program built for one frame's features draws exactly what the program
// that switches every feature at run time draws: compiling a feature out
// changes the cost, never a pixel.
TEST(EffectsGl, FeatureVariantsDrawWhatTheRunTimeSwitchesDraw) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 1.5f}), b.material({0.7f, 0.6f, 0.5f, 1}));
  b.mesh(kit::box({-4, -4, -0.1f}, {4, 4, 0}), b.material({0.4f, 0.45f, 0.4f, 1}));
  auto scene = b.build();
  for (bool enhanced : {false, true}) {
    std::vector<gpu::Image> pictures;
    std::vector<std::string> variants;
    for (bool every_feature : {false, true}) {
      test::Harness h(device, content::PreparationBudget::create());
      h.run(1);
      model::render_world(h.app.world())->every_feature_program = every_feature;
      Shading s;
      s.backdrop = Backdrop::Sky;
      s.enhanced = enhanced;
      s.altitude = 30;
      ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, ModelCamera::looking_at(scene->bounds), 96, 64, s), 120));
      auto image = gl_kit::picture(h);
      ASSERT_TRUE(image.has_value());
      pictures.push_back(std::move(*image));
      variants.push_back(model::render_world(h.app.world())->model_variant());
    }
    EXPECT_NE(variants[0], variants[1]);
    EXPECT_EQ(pictures[0].rgba, pictures[1].rgba) << variants[0] << " against " << variants[1];
  }
}

// The frame's own programs, with the backs of one-sided faces culled by the
// pipeline, placements that mirror batched apart and the opaque depth drawn
// first under the sun's shadows, draw exactly what the program that switches
// everything at run time draws with the shader culling every face itself: a
// textured box, a cut-out pane, a one-sided and a two-sided face seen from
// behind, a mirrored copy of the box, under plain and enhanced shading, with
// and without the sun's shadows (without them, the two-sided face's program
// leaves out the face test, so its hidden fragments are never shaded).
TEST(LightingGl, CulledVariantsAndTheDepthPassDrawWhatTheShaderAloneDraws) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  std::vector<std::uint8_t> checker, holes;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool dark = (x + y) % 2 == 0;
      for (std::uint8_t c : {dark ? 60 : 220, 180, dark ? 90 : 40}) checker.push_back(c);
      checker.push_back(255);
      for (std::uint8_t c : {200, 200, 200}) holes.push_back(c);
      holes.push_back((x / 2 + y / 2) % 2 == 0 ? 255 : 0);
    }
  const auto textured = b.material({1, 1, 1, 1}, b.texture(8, 8, checker));
  const auto cut_out = b.material({0.9f, 0.8f, 0.3f, 1}, b.texture(8, 8, holes));
  const auto one_sided = b.material({0.3f, 0.5f, 0.8f, 1});
  auto two_sided = b.material({0.8f, 0.3f, 0.3f, 1});
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 1.5f}), textured);
  // The same box reflected through x = 0 and moved aside: a placement that mirrors.
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 1.5f}), textured, {-1, 0, 0, -3, 0, 1, 0, 0, 0, 0, 1, 0});
  b.mesh(kit::quad(2.0f, {-2, 0}, {0, 2}), cut_out);
  // Faces turned away from the camera: the one-sided one shows nothing.
  b.mesh(kit::reversed(*kit::quad(-2.5f, {-3, 0}, {-1, 1.5f})), one_sided);
  b.mesh(kit::reversed(*kit::quad(-2.5f, {1, 0}, {3, 1.5f})), two_sided);
  b.mesh(kit::box({-5, -5, -0.1f}, {5, 5, 0}), b.material({0.5f, 0.55f, 0.5f, 1}));
  Editable edit(b.build());
  auto& appearance = const_cast<vornet::model::ModelAppearance&>(*edit.scene->appearance);
  appearance.materials[two_sided].double_sided = true;
  appearance.materials[one_sided].alpha_mask = false;
  auto scene = std::shared_ptr<const ModelScene>(edit.scene);
  ModelCamera camera;
  camera.eye = {2.5f, -7.0f, 4.0f};
  camera.target = {-0.5f, 0, 0.6f};
  for (auto [enhanced, shadows] : {std::pair{false, true}, std::pair{true, true}, std::pair{false, false}}) {
    std::vector<gpu::Image> pictures;
    std::vector<std::string> variants;
    for (bool frame_programs : {true, false}) {
      test::Harness h(device, content::PreparationBudget::create());
      h.run(1);
      auto* world = model::render_world(h.app.world());
      world->every_feature_program = !frame_programs;
      world->cull_faces = frame_programs;
      world->depth_prepass = frame_programs;
      Shading s;
      s.backdrop = Backdrop::Gray;
      s.enhanced = enhanced;
      s.altitude = 40;
      auto r = request_of(h, scene, camera, 120, 80, s);
      r.presentation.shadows = shadows;
      r.presentation.shadow_quality = ShadowLevel::Low;
      ASSERT_TRUE(gl_kit::present(h, r, 120));
      // The shadow maps are made after the first picture: draw with them.
      r.presentation.opening = false;
      r.presentation.camera.eye[2] += 0.01f;
      h.bridge().request(r);
      h.run(3);
      if (shadows) ASSERT_GT(figures(h.app.world()).shadow_maps, 0u);
      else ASSERT_EQ(figures(h.app.world()).shadow_maps, 0u);
      auto image = gl_kit::picture(h, fmt::format("culled_{}_{}_{}.png", enhanced ? "enhanced" : "plain",
                                                  shadows ? "shadows" : "unshadowed", frame_programs ? "variants" : "shader"));
      ASSERT_TRUE(image.has_value());
      pictures.push_back(std::move(*image));
      variants.push_back(world->model_variant());
    }
    EXPECT_NE(variants[0].find('f'), std::string::npos) << variants[0] << ": culled by the pipeline";
    ASSERT_EQ(pictures[0].rgba.size(), pictures[1].rgba.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < pictures[0].rgba.size(); ++i)
      differ += std::abs(int(pictures[0].rgba[i]) - int(pictures[1].rgba[i])) > 1 ? 1 : 0;
    EXPECT_EQ(differ, 0u) << variants[0] << " against " << variants[1];
  }
}

// A multisampled frame lights each pixel's visible point once and its model
// pass copies that light: away from outlines exactly what lighting every
// fragment gives, at outlines each surface keeps the light of its own side.
TEST(LightingGl, SunShadeFoundOncePerPixelMatchesTheShadowLookups) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  kit::SceneBuilder b;
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 1.5f}), b.material({0.7f, 0.6f, 0.5f, 1}));
  b.mesh(kit::box({-0.3f, -0.3f, 1.5f}, {0.3f, 0.3f, 2.5f}), b.material({0.3f, 0.5f, 0.7f, 1}));
  b.mesh(kit::box({-4, -4, -0.1f}, {4, 4, 0}), b.material({0.6f, 0.62f, 0.6f, 1}));
  auto scene = b.build();
  for (bool enhanced : {false, true}) {
    std::vector<gpu::Image> pictures;
    std::vector<std::string> variants;
    for (bool once : {true, false}) {
      test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
      h.run(1);
      model::render_world(h.app.world())->sun_shade = once;
      Shading s;
      s.backdrop = Backdrop::Gradient;
      s.enhanced = enhanced;
      s.smoothing = EdgeSmoothing::Automatic;
      s.samples = 4;
      s.altitude = 30;
      // From above the floor, which fills the view.
      ModelCamera camera;
      camera.eye = {3.5f, -4.5f, 5.0f};
      camera.target = {0, 0, 0.5f};
      ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, 160, 120, s), 120));
      auto image = gl_kit::picture(h, fmt::format("sun_shade_{}_{}.png", enhanced ? "enhanced" : "plain", once ? "once" : "lookups"));
      ASSERT_TRUE(image.has_value());
      pictures.push_back(std::move(*image));
      variants.push_back(model::render_world(h.app.world())->model_variant());
    }
    const auto features = [](const std::string& variant) { return variant.substr(variant.find('@') + 1); };
    EXPECT_NE(features(variants[0]).find('p'), std::string::npos) << variants[0] << ": lit by the pass before";
    EXPECT_EQ(features(variants[1]).find('p'), std::string::npos) << variants[1];
    ASSERT_EQ(pictures[0].rgba.size(), pictures[1].rgba.size());
    // Count the pixels that differ, and those in shadow (far darker than
    // the lit floor, most of the view), so the comparison is about a
    // picture with shadows.
    int differ = 0, shadowed = 0;
    const auto& a = pictures[0].rgba;
    const auto& c = pictures[1].rgba;
    for (std::size_t i = 0; i < a.size(); i += 4) {
      int worst = 0;
      for (std::size_t k = 0; k < 3; ++k) worst = std::max(worst, std::abs(int{a[i + k]} - int{c[i + k]}));
      differ += worst > 6 ? 1 : 0;
    }
    std::vector<int> green;
    for (std::size_t i = 0; i < c.size(); i += 4) green.push_back(c[i + 1]);
    std::sort(green.begin(), green.end());
    const int lit_floor = green[green.size() * 3 / 4];
    for (int g : green) shadowed += g * 10 < lit_floor * 7 ? 1 : 0;
    const auto pixels = static_cast<int>(a.size() / 4);
    EXPECT_GT(shadowed, pixels / 50) << "the boxes cast shadows in view";
    EXPECT_LT(differ, pixels / 50) << "only outline pixels may differ (" << differ << " of " << pixels << ")";
  }
}

// The large sample in morning, noon and dusk light, with the effects of the
// default preset on and with all of them off: PNGs to look at.
TEST(LightingGl, SampleAtThreeTimesOfDay) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = load_skp_scene(path);
  ASSERT_TRUE(scene.has_value()) << scene.error();
  struct Time {
    const char* name;
    float azimuth, altitude;
  } times[] = {{"morning", 350, 12}, {"noon", 270, 58}, {"dusk", 185, 2}};
  for (const auto& t : times)
    for (bool effects : {true, false}) {
      // A machine's worth of memory, as the viewer has: the default budget of
      // tests would step the target down and drop the effects.
      test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
      Shading s;
      s.azimuth = t.azimuth;
      s.altitude = t.altitude;
      s.enhanced = effects;
      s.smoothing = effects ? EdgeSmoothing::Taa : EdgeSmoothing::Off;
      s.samples = effects ? 1 : 4;
      // From eye height a little off the ground, so the sky stands behind the model.
      ModelCamera camera = ModelCamera::looking_at((*scene)->bounds);
      camera.eye[2] = camera.target[2] + 0.15f * (camera.eye[2] - camera.target[2]);
      ASSERT_TRUE(gl_kit::present(h, request_of(h, *scene, camera, 640, 400, s), 400, 10)) << h.report().status.dump();
      auto image = gl_kit::picture(h, fmt::format("2021_lc_{}_{}.png", t.name, effects ? "effects" : "plain"));
      ASSERT_TRUE(image.has_value());
      const auto& shading = h.report().status["shading"];
      EXPECT_EQ(shading["enhanced"], effects) << t.name;
      EXPECT_EQ(shading["antialiasing"], effects ? "taa" : "msaa-4x") << t.name;
      EXPECT_EQ(shading["render_size"], nlohmann::json::array({640, 400})) << t.name;
      // Lit, not blown out or black: the middle of the picture has detail.
      int dark = 0, bright = 0;
      for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
        dark += image->rgba[i + 1] < 8 ? 1 : 0;
        bright += image->rgba[i + 1] > 250 ? 1 : 0;
      }
      const auto pixels = static_cast<int>(image->rgba.size() / 4);
      EXPECT_LT(dark, pixels / 4) << t.name;
      EXPECT_LT(bright, pixels * 3 / 4) << t.name;
    }
}

}  // namespace
}  // namespace vornet::render
