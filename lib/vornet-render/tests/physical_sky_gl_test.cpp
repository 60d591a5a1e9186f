// Physical daylight on a device: the sky behind the model against a CPU
// evaluation of the atmosphere's table and the detail formulas, the model's
// environment light from the atmosphere's probe, and the teardown when
// physical daylight ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "environment/environment.hpp"
#include "lighting_kit.hpp"
#include "model/access.hpp"
#include "model/state.hpp"
#include "render_world.hpp"
#include "vornet-base/half.hpp"

namespace vornet::render {
namespace physical_sky_gl_test {

using lighting_kit::device_or_null;
using lighting_kit::hidden_box_scene;
using lighting_kit::request_of;
using lighting_kit::Shading;

// A trilinear read of a one-channel square image with packed levels, as a
// GL sampler does at level of detail `lod`: repeat or clamp on both axes.
float sample_level(const sky::DetailImage& image, std::uint32_t layer, std::uint32_t level, float u, float v, bool repeat) {
  std::size_t offset = 0;
  std::uint32_t side = image.side;
  for (std::uint32_t l = 0; l < level; ++l) {
    offset += std::size_t{side} * side * image.layers;
    side = std::max(side / 2, 1u);
  }
  offset += std::size_t{layer} * side * side;
  const float x = u * static_cast<float>(side) - 0.5f, y = v * static_cast<float>(side) - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  auto at = [&](int xx, int yy) {
    const int n = static_cast<int>(side);
    if (repeat) {
      xx = ((xx % n) + n) % n;
      yy = ((yy % n) + n) % n;
    } else {
      xx = std::clamp(xx, 0, n - 1);
      yy = std::clamp(yy, 0, n - 1);
    }
    return static_cast<float>(image.bytes[offset + static_cast<std::size_t>(yy) * side + static_cast<std::size_t>(xx)]) / 255.0f;
  };
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}
float sample_lod(const sky::DetailImage& image, std::uint32_t layer, float lod, float u, float v, bool repeat) {
  lod = std::clamp(lod, 0.0f, static_cast<float>(image.levels - 1));
  const auto l0 = static_cast<std::uint32_t>(std::floor(lod));
  const std::uint32_t l1 = std::min(l0 + 1, image.levels - 1);
  const float f = lod - static_cast<float>(l0);
  return sample_level(image, layer, l0, u, v, repeat) * (1 - f) + sample_level(image, layer, l1, u, v, repeat) * f;
}

// The star cube's face and coordinates for a direction (the GL convention).
std::tuple<std::uint32_t, float, float> cube_face(std::array<float, 3> d) {
  const float ax = std::abs(d[0]), ay = std::abs(d[1]), az = std::abs(d[2]);
  if (ax >= ay && ax >= az)
    return {d[0] > 0 ? 0u : 1u, ((d[0] > 0 ? -d[2] : d[2]) / ax + 1) / 2, (-d[1] / ax + 1) / 2};
  if (ay >= az) return {d[1] > 0 ? 2u : 3u, (d[0] / ay + 1) / 2, ((d[1] > 0 ? d[2] : -d[2]) / ay + 1) / 2};
  return {d[2] > 0 ? 4u : 5u, ((d[2] > 0 ? d[0] : -d[0]) / az + 1) / 2, (-d[1] / az + 1) / 2};
}

std::array<float, 3> normalised(std::array<float, 3> v) {
  const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / l, v[1] / l, v[2] / l};
}

TEST(PhysicalSkyGl, SkyMatchesTheAtmosphereAndDetailFormulas) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 96, H = 72;
  auto scene = hidden_box_scene();
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0.2f, 1, 0.35f};
  camera.fov_degrees = 100;
  camera.near_plane = 0.1f;
  camera.far_plane = 30;
  for (float altitude : {-15.0f, -6.0f, 0.0f, 6.0f, 24.0f, 60.0f}) {
    test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
    Shading s;
    s.altitude = altitude;
    s.azimuth = 80;
    s.enhanced = true;
    ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, W, H, s), 200)) << h.report().status.dump();
    ASSERT_EQ(h.report().status["shading"]["physical_daylight"], true) << altitude;
    const auto* main = model::main_state(h.app.world());
    auto* world = model::render_world(h.app.world());
    ASSERT_TRUE(main->atmosphere.on && main->atmosphere.sky_view);
    ASSERT_TRUE(main->sky_detail.images && main->sky_detail.light);
    // The scene-referred picture, before the finish: half floats, bottom row first.
    auto texture = world->target_texture();
    ASSERT_TRUE(texture.has_value());
    const auto hdr = gl_kit::read_half_floats(world->device(), *texture);
    ASSERT_EQ(hdr.size(), std::size_t{W} * H * 4);
    gl_kit::picture(h, fmt::format("physical_sky_{}.png", static_cast<int>(altitude)));
    const Mat4 world_from_clip = inverse(figures(h.app.world()).view_projection);
    auto direction = [&](float px, float py) {
      const float nx = px / W * 2 - 1, ny = py / H * 2 - 1;
      auto unproject = [&](float z) {
        std::array<float, 4> p{};
        for (int r = 0; r < 4; ++r)
          p[static_cast<std::size_t>(r)] = world_from_clip[r] * nx + world_from_clip[4 + r] * ny +
                                           world_from_clip[8 + r] * z + world_from_clip[12 + r];
        return std::array<float, 3>{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
      };
      auto a = unproject(1), b = unproject(0.5f);
      return environment::to_cube_frame(normalised({b[0] - a[0], b[1] - a[1], b[2] - a[2]}));
    };
    const auto& air = main->atmosphere;
    const auto& light = *main->sky_detail.light;
    const auto& images = *main->sky_detail.images;
    const float exposure = main->environment.lighting.exposure;
    int compared = 0, agree = 0;
    float worst = 0;
    for (std::uint32_t row = 0; row < H; ++row)
      for (std::uint32_t x = 0; x < W; ++x) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(row) + 0.5f;
        const auto d = direction(px, py), dx = direction(px + 1, py), dy = direction(px, py + 1);
        auto diff = [](std::array<float, 3> a, std::array<float, 3> b) {
          return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
        };
        const float pixel_width = 0.5f * std::max(diff(dx, d), diff(dy, d));
        // The cloud image's level of detail from the coordinates' change per pixel.
        const auto uv = sky::cloud_uv(d), uvx = sky::cloud_uv(dx), uvy = sky::cloud_uv(dy);
        const float rho = 512 * std::max(std::hypot(uvx[0] - uv[0], uvx[1] - uv[1]), std::hypot(uvy[0] - uv[0], uvy[1] - uv[1]));
        const float cloud = sample_lod(images.clouds, 0, std::log2(std::max(rho, 1e-6f)), uv[0], uv[1], true);
        // The star cube's level of detail is the GPU's own estimate for a
        // pixel quad; points of light change a lot between levels, so the
        // reference spans a level either way.
        float star_low = 0, star_high = 0;
        if (light.stars > 0) {
          const auto [face, su, sv] = cube_face({d[0], d[1], -d[2]});
          const float lod = std::log2(std::max(pixel_width * 2 * 256 / 2, 1e-6f));
          star_low = star_high = sample_lod(images.stars, face, lod, su, sv, false);
          for (float step : {-1.0f, 1.0f}) {
            const float v = sample_lod(images.stars, face, lod + step, su, sv, false);
            star_low = std::min(star_low, v);
            star_high = std::max(star_high, v);
          }
        }
        const auto low = sky::background(light, d, cloud, star_low, pixel_width);
        const auto high = sky::background(light, d, cloud, star_high, pixel_width);
        const auto sky = atmosphere::sky_radiance(*air.sky_view, d, air.sun);
        ++compared;
        bool ok = true;
        for (std::size_t c = 0; c < 3; ++c) {
          const float base = sky[c] * air.sun_illuminance * exposure;
          const float lo = base + std::min(low[c], high[c]), hi = base + std::max(low[c], high[c]);
          const float got = hdr[(std::size_t{row} * W + x) * 4 + c];
          const float err = got < lo ? lo - got : got > hi ? got - hi : 0.0f;
          worst = std::max(worst, err / (std::abs(hi) + 0.01f));
          ok = ok && err <= 0.04f * std::abs(hi) + 0.004f;
        }
        agree += ok ? 1 : 0;
      }
    EXPECT_GE(agree, compared * 97 / 100) << "altitude " << altitude << ", worst relative " << worst;
  }
}

// The sun's glare in view moves on its own, frame after frame; the picture
// is finished all the same, so that what waits for a final picture (an
// agent's capture) is not kept waiting for as long as the glare shows.
TEST(PhysicalSkyGl, TheMovingGlareLeavesThePictureFinished) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = hidden_box_scene();
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0.2f, 1, 0.35f};  // towards the sun below
  camera.fov_degrees = 100;
  camera.near_plane = 0.1f;
  camera.far_plane = 30;
  test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
  Shading s;
  s.altitude = 20;
  s.azimuth = 80;
  s.enhanced = true;
  auto r = request_of(h, scene, camera, 96, 72, s);
  ASSERT_TRUE(gl_kit::present(h, r, 200)) << h.report().status.dump();
  const auto* main = model::main_state(h.app.world());
  ASSERT_TRUE(main->sky_detail.images && main->sky_detail.light);
  r.presentation.opening = false;  // opened: only the picture's own needs ask for frames now
  h.bridge().request(r);
  bool final_picture = false;
  bool moving = true;
  for (int frame = 0; frame < 60 && !final_picture; ++frame) {
    h.report().redraw_after.reset();
    h.report().animate_after.reset();
    h.run(1);
    final_picture = !h.report().redraw_after.has_value();
    moving = h.report().animate_after.has_value();
  }
  EXPECT_TRUE(final_picture) << "the picture never counted as final while the glare showed";
  EXPECT_TRUE(moving) << "the glare in view asks for the frames that keep it moving";
}

TEST(PhysicalSkyGl, LightsTheModelFromTheProbeAndEndsWithTheSkyBackdrop) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = hidden_box_scene();
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0, 1, 0.3f};
  test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
  Shading s;
  s.enhanced = true;
  s.altitude = 30;
  auto r = request_of(h, scene, camera, 48, 32, s);
  ASSERT_TRUE(gl_kit::present(h, r, 200, 0)) << h.report().status.dump();
  auto* main = model::main_state(h.app.world());
  ASSERT_TRUE(main->atmosphere.on);
  ASSERT_EQ(main->atmosphere.probe_images.size(), 3u);
  EXPECT_EQ(main->effects.specular, main->atmosphere.probe_images[1]) << "the atmosphere's specular map lights the model";
  EXPECT_NEAR(main->environment.lighting.exposure, environment::exposure_of(13.400439f), 1e-9);
  EXPECT_TRUE(main->fixed.holds_sky_detail());
  auto* world = model::render_world(h.app.world());
  EXPECT_EQ(main->effects.wanted.bloom_mip, 32u) << "the render height, below 256";
  EXPECT_EQ(world->post().bloom().levels(), 4u) << "32, 16, 8 and 4 rows";
  const auto draws_with_bloom = world->stats().draws;
  const auto revision = main->atmosphere.sky_revision;
  // Only the sun's azimuth turns: the sky table is kept, the probe is redrawn.
  const auto probe = main->atmosphere.probe_images[0];
  r.presentation.opening = false;
  r.presentation.sun_azimuth = 120;
  h.bridge().request(r);
  h.run(2);
  EXPECT_EQ(main->atmosphere.sky_revision, revision + 1);
  EXPECT_NE(main->atmosphere.probe_images[0], probe);
  // White: everything of the atmosphere goes, the exposure returns to 9.7.
  r.presentation.backdrop = Backdrop::White;
  h.bridge().request(r);
  h.run(3);
  EXPECT_FALSE(main->atmosphere.on);
  EXPECT_TRUE(main->atmosphere.probe_images.empty());
  EXPECT_FALSE(main->sky_detail.images);
  EXPECT_FALSE(main->fixed.holds_sky_detail());
  EXPECT_NE(main->effects.specular, probe);
  EXPECT_EQ(h.report().status["shading"]["physical_daylight"], false);
  EXPECT_NEAR(main->environment.lighting.exposure, environment::exposure_of(9.7f), 1e-9);
  EXPECT_EQ(world->post().bloom().levels(), 0u) << "bloom's targets are freed";
  EXPECT_EQ(world->stats().draws + 8, draws_with_bloom) << "four levels down, three up, and no sky pass";
  // A sky preview stands in for the sky: no physical daylight either.
  r.presentation.backdrop = Backdrop::Sky;
  r.presentation.sky_preview = 3;
  h.bridge().request(r);
  h.run(3);
  EXPECT_FALSE(main->atmosphere.on);
  // Back to the sky: a fresh atmosphere.
  r.presentation.sky_preview.reset();
  h.bridge().request(r);
  h.run(3);
  EXPECT_TRUE(main->atmosphere.on);
  EXPECT_EQ(main->atmosphere.probe_images.size(), 3u);
  EXPECT_TRUE(main->sky_detail.images);
  EXPECT_FALSE(h.report().error.has_value());
}

}  // namespace physical_sky_gl_test
}  // namespace vornet::render

namespace vornet::render {
namespace physical_sky_gl_test {

// A sky preview stands in for the sky at the cube's own brightness; closing
// it brings the procedural sky back in the same frame.
TEST(SkyPreviewGl, ShowsThePreviewAndReturnsToTheSky) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = hidden_box_scene();
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0, 0, 1};  // straight up: the middle of the picture is the zenith
  test::Harness h(device, content::PreparationBudget::create());
  Shading s;
  auto r = request_of(h, scene, camera, 64, 48, s);
  r.presentation.sky_preview = 8;
  ASSERT_TRUE(gl_kit::present(h, r, 120)) << h.report().status.dump();
  auto* main = model::main_state(h.app.world());
  ASSERT_TRUE(main->environment.preview);
  EXPECT_TRUE(main->environment.show_preview);
  EXPECT_FALSE(main->environment.cube) << "the preview took the sky's place";
  auto shot = gl_kit::picture(h, "sky_preview_mud_road.png");
  ASSERT_TRUE(shot.has_value());
  // The zenith is the middle of the cube's +Y face, shown at its own value.
  const auto& rgba = main->environment.preview->rgba;
  const std::size_t centre = ((2 * 512 + 256) * 512 + 256) * 4;
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(test::pixel(*shot, 32, 24)[c], rgba[centre + c], 4) << c;
  // Index 10 is no preview: the procedural sky is drawn and shown again.
  r.presentation.opening = false;
  r.presentation.sky_preview = 10;
  h.bridge().request(r);
  h.run(2);
  EXPECT_FALSE(main->environment.preview);
  EXPECT_TRUE(main->environment.show_sky);
  EXPECT_TRUE(main->environment.cube);
  EXPECT_TRUE(main->fixed.holds_sky());
  EXPECT_FALSE(h.report().error.has_value());
}

}  // namespace physical_sky_gl_test
}  // namespace vornet::render

namespace vornet::render {
namespace physical_sky_gl_test {

// The model's own panorama lights it through its filtered probe, scaled by
// the ambient level over the panorama's mean radiance; without enhanced
// shading the probe goes and nothing is left lit by it.
TEST(AuthoredLightGl, PanoramaLightsTheModelThroughItsProbe) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = std::make_shared<ModelScene>(*hidden_box_scene());
  auto image = std::make_shared<vornet::model::EnvironmentImage>();
  // Two rows: a bright sky over a dark ground.
  image->pixels = std::make_shared<const std::vector<std::array<std::uint8_t, 4>>>(
      std::vector<std::array<std::uint8_t, 4>>{{128, 128, 128, 131}, {128, 128, 128, 126}});
  image->width = 1;
  image->height = 2;
  image->lights_model = true;
  image->lighting_intensity = 2;
  scene->environment_images.push_back(image);
  ModelCamera camera;
  camera.eye = {0, 0, 0};
  camera.target = {0, 1, 0.3f};
  test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
  Shading s;
  s.backdrop = Backdrop::Environment;
  s.enhanced = true;
  auto r = request_of(h, scene, camera, 32, 24, s);
  r.presentation.environment_image = 0;
  r.presentation.sky_illuminance = 350;
  ASSERT_TRUE(gl_kit::present(h, r, 200, 0)) << h.report().status.dump();
  auto* main = model::main_state(h.app.world());
  ASSERT_TRUE(main->environment.published && main->environment.published->lighting);
  ASSERT_TRUE(main->authored_probe.maps.diffuse);
  EXPECT_EQ(main->effects.diffuse, main->authored_probe.maps.diffuse);
  EXPECT_EQ(main->effects.specular, main->authored_probe.maps.specular);
  EXPECT_FALSE(main->effects.fill.fill()) << "the diffuse fill is released";
  const float mean = main->environment.published->mean_radiance;
  EXPECT_NEAR(main->effects.environment_intensity, 350 * 0.4f * 1.2f * 2 / mean, 1e-3f);
  // The probe's diffuse light is brighter facing the sky than the ground.
  const auto probe = lights::float_cube_of(*main->authored_probe.maps.diffuse, lights::kProbeDiffuseSide);
  EXPECT_GT(probe.at(2, 8, 8)[0], 4 * probe.at(3, 8, 8)[0]);
  r.presentation.opening = false;
  r.presentation.enhanced_shading = false;
  h.bridge().request(r);
  h.run(3);
  EXPECT_FALSE(main->authored_probe.maps.diffuse);
  EXPECT_FALSE(main->effects.environment_light);
}

}  // namespace physical_sky_gl_test
}  // namespace vornet::render
