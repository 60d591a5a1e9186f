// The sun's side: a sun due east lights the model from the east and throws
// its shadows west, a sun due south from the south throwing them north, in
// the raster's frame and in the still alike. Azimuths are counted from east
// (+x) towards north (+y), as the model's sun direction
// (cos alt cos az, cos alt sin az, sin alt) places them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "../src/environment/environment.hpp"
#include "harness.hpp"
#include "scene_kit.hpp"
#include "still_kit.hpp"
#include "vornet-render/still/options.hpp"

namespace vornet::render::sun_side_test {

constexpr std::uint32_t kW = 200, kH = 200;

struct Sun {
  const char* name;
  float azimuth;
  std::array<float, 2> shadowed;  // a floor point in the post's shadow
  std::array<float, 2> lit;       // the same distance on the sun's side
};

// A morning sun in the east, a noon sun in the south, an evening sun in the
// west, and one in the north.
const Sun kSuns[] = {
    {"east", 0, {-2, 0}, {2, 0}},
    {"south", 270, {0, 2}, {0, -2}},
    {"west", 180, {2, 0}, {-2, 0}},
    {"north", 90, {0, -2}, {0, 2}},
};
constexpr float kAltitude = 35;

// A grey floor and a red post 2 m high: at 35 degrees its shadow reaches
// about 2.9 m past the post.
std::shared_ptr<const ModelScene> post_on_floor() {
  kit::SceneBuilder b;
  b.mesh(kit::box({-6, -6, -0.2f}, {6, 6, 0}), b.material({0.7f, 0.7f, 0.7f, 1}));
  b.mesh(kit::box({-0.4f, -0.4f, 0}, {0.4f, 0.4f, 2}), b.material({0.8f, 0.1f, 0.1f, 1}));
  return b.build();
}

ModelCamera from_above() { return still_kit::camera({0, -0.5f, 16}, {0, 0, 0}, 40); }

TEST(SunSide, TheSunsDirectionIsTheStatesInEveryFrame) {
  // The y-up form the state reports is (cos alt cos az, sin alt, -cos alt sin az).
  for (const float az : {0.0f, 90.0f, 200.0f, 270.0f})
    for (const float alt : {5.0f, 35.0f, 80.0f}) {
      const float a = az * 3.14159265f / 180, e = alt * 3.14159265f / 180;
      const auto s = environment::to_cube_frame(environment::sun_direction(az, alt));
      EXPECT_NEAR(s[0], std::cos(e) * std::cos(a), 1e-5) << az << " " << alt;
      EXPECT_NEAR(s[1], std::sin(e), 1e-5) << az << " " << alt;
      EXPECT_NEAR(s[2], -std::cos(e) * std::sin(a), 1e-5) << az << " " << alt;
    }
}

TEST(SunSide, TheFramesShadowFallsAwayFromTheSun) {
  auto device = test::headless_or_skip();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = post_on_floor();
  for (const auto& sun : kSuns) {
    test::Harness h(device, content::PreparationBudget::with_limits(1ull << 30, 1ull << 30, false));
    h.present(scene, kW, kH, /*unlit=*/false, from_above());
    h.bridge().presentation.sun_azimuth = sun.azimuth;
    h.bridge().presentation.sun_elevation = kAltitude;
    ASSERT_TRUE(std::holds_alternative<Presented>(h.run(120))) << sun.name;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.app.step().has_value());
    auto image = capture_model(h.app.world());
    ASSERT_TRUE(image.has_value());
    test::save_png(*image, fmt::format("sun_side_{}.png", sun.name));
    const auto vp = figures(h.app.world()).view_projection;
    auto grey_at = [&](std::array<float, 2> p) {
      const float cx = vp[0] * p[0] + vp[4] * p[1] + vp[12], cy = vp[1] * p[0] + vp[5] * p[1] + vp[13];
      const float cw = vp[3] * p[0] + vp[7] * p[1] + vp[15];
      const auto px = static_cast<std::uint32_t>((cx / cw * 0.5f + 0.5f) * kW);
      const auto py = static_cast<std::uint32_t>((0.5f - cy / cw * 0.5f) * kH);
      return static_cast<int>(test::pixel(*image, px, py)[1]);
    };
    const int shadowed = grey_at(sun.shadowed), lit = grey_at(sun.lit);
    EXPECT_LT(shadowed * 4, lit * 3) << sun.name << ": shadow " << shadowed << " lit " << lit;
  }
}

TEST(SunSide, TheStillsShadowFallsAwayFromTheSun) {
  auto scene = post_on_floor();
  auto traced = still_kit::build(scene);
  ASSERT_TRUE(traced);
  for (const auto& sun : kSuns) {
    auto bridge = still_kit::bridge_for(scene, from_above(), kW, kH);
    bridge.presentation.backdrop = Backdrop::Black;
    bridge.presentation.sun_azimuth = sun.azimuth;
    bridge.presentation.sun_elevation = kAltitude;
    still::Options o;
    o.width = kW;
    o.height = kH;
    o.samples = 4;
    o.max_bounces = 1;
    o.denoise = false;
    const auto view = still::view_from_model(bridge, o, 1);
    still::Accumulation acc(kW, kH, false);
    still_kit::trace_all(*traced, view, acc, 4);
    // Kept beside the frame's picture of the same sun, to be looked at.
    gpu::Image picture{kW, kH, std::vector<std::uint8_t>(std::size_t{kW} * kH * 4, 255)};
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const auto c = still_kit::colour_at(acc, x, y);
        for (int k = 0; k < 3; ++k)
          picture.rgba[(std::size_t{y} * kW + x) * 4 + k] =
              static_cast<std::uint8_t>(std::lround(255 * std::pow(c[k] / (1 + c[k]), 1 / 2.2f)));
      }
    test::save_png(picture, fmt::format("sun_side_still_{}.png", sun.name));
    // The pixel of a floor point through the still's own camera.
    auto grey_at = [&](std::array<float, 2> p) {
      const std::array<float, 3> d{p[0] - view.eye[0], p[1] - view.eye[1], -view.eye[2]};
      auto dot = [](const std::array<float, 3>& a, const std::array<float, 3>& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      };
      const float f = dot(d, view.forward);
      const float sx = dot(d, view.right) / (dot(view.right, view.right) * f);
      const float sy = dot(d, view.up) / (dot(view.up, view.up) * f);
      const auto px = static_cast<std::uint32_t>((sx * 0.5f + 0.5f) * kW);
      const auto py = static_cast<std::uint32_t>((0.5f - sy * 0.5f) * kH);
      return still_kit::colour_at(acc, px, py)[1];
    };
    const float shadowed = grey_at(sun.shadowed), lit = grey_at(sun.lit);
    EXPECT_LT(shadowed * 2, lit) << sun.name << ": shadow " << shadowed << " lit " << lit;
  }
}

}  // namespace vornet::render::sun_side_test
