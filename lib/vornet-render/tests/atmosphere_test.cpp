// The atmosphere's physics and tables, the sky detail's values, the light
// probe filtering and the authored probe's lifetime, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "atmosphere/atmosphere.hpp"
#include "atmosphere/physics.hpp"
#include "effects/bloom.hpp"
#include "lights/authored_light.hpp"
#include "lights/probe.hpp"
#include "sky/detail.hpp"
#include "sky/detail_state.hpp"
#include "sky/preview.hpp"
#include "vornet-base/half.hpp"

// The first built-in preview's bytes, placed into the library's data by CMake.
extern "C" {
extern const unsigned char kestrin_sky_preview_0_begin[], kestrin_sky_preview_0_end[];
}

namespace vornet::render {
namespace {

using atmosphere::Rgb;

constexpr float kPi = 3.14159265358979f;

Rgb sun_at(float altitude_degrees) {
  const float a = altitude_degrees * kPi / 180;
  return {std::cos(a), std::sin(a), 0};
}

TEST(Atmosphere, ZenithTransmittanceMatchesTheClosedForm) {
  // Straight up from the ground, each layer's optical depth has a closed
  // form: an exponential of scale height H over the 100 km column gives
  // sigma H (1 - e^(-100/H)); the ozone tent gives sigma * 15 km.
  const auto& t = atmosphere::tables();
  const Rgb rayleigh{5.802e-3f, 13.558e-3f, 33.1e-3f}, ozone{0.650e-3f, 1.881e-3f, 0.085e-3f};
  for (std::size_t k = 0; k < 3; ++k) {
    const double depth = rayleigh[k] * 8.0 * (1 - std::exp(-100.0 / 8.0)) +
                         (3.996e-3 + 4.40e-3) * 1.2 * (1 - std::exp(-100.0 / 1.2)) + ozone[k] * 15.0;
    const float expected = static_cast<float>(std::exp(-depth));
    // Forty midpoint samples over 100 km underestimate the thin haze layer's
    // depth by about a sixth: a few thousandths of transmittance.
    EXPECT_NEAR(atmosphere::transmittance(t.transmittance, atmosphere::kGroundRadius, 1)[k], expected, 3e-3f) << k;
  }
  // Towards the horizon far more is lost, and blue most of all.
  const auto low = atmosphere::transmittance(t.transmittance, atmosphere::kGroundRadius, 0.02f);
  EXPECT_LT(low[2], low[1]);
  EXPECT_LT(low[1], low[0]);
  EXPECT_LT(low[0], 0.5f);
}

TEST(Atmosphere, SkyIsBlueByDayRedAtSunsetAndDarkAtNight) {
  const auto& t = atmosphere::tables();
  auto radiance = [&](float altitude, Rgb d) {
    const Rgb sun = sun_at(altitude);
    const auto table = atmosphere::sky_view_table(t, 0.01f, sun);
    return atmosphere::sky_radiance(table, d, sun);
  };
  const auto noon_zenith = radiance(60, {0, 1, 0});
  EXPECT_GT(noon_zenith[2], noon_zenith[1]);
  EXPECT_GT(noon_zenith[1], noon_zenith[0]);
  // Near the setting sun the horizon is red rather than blue.
  const auto sunset = radiance(1, {0.995f, 0.1f, 0});
  EXPECT_GT(sunset[0], sunset[2]);
  // Deep in the night the sky is near black against the day's.
  const auto night = radiance(-15, {0, 1, 0});
  EXPECT_LT(night[2], noon_zenith[2] * 1e-5f);
  // Nothing is negative or NaN anywhere in the table.
  for (float altitude : {-15.0f, -6.0f, 0.0f, 6.0f, 24.0f, 60.0f}) {
    const auto table = atmosphere::sky_view_table(t, 0.01f, sun_at(altitude));
    for (const auto& texel : table.texels)
      for (float c : texel) ASSERT_TRUE(std::isfinite(c) && c >= 0) << altitude;
  }
}

TEST(Atmosphere, SkyViewCoordinatesPackTheHorizon) {
  const Rgb sun = sun_at(30);
  const auto up = atmosphere::sky_view_uv({0, 1, 0}, sun);
  const auto horizon = atmosphere::sky_view_uv({1, 0, 0}, sun);
  const auto down = atmosphere::sky_view_uv({0, -1, 0}, sun);
  EXPECT_NEAR(up[1], 1, 1e-6);
  EXPECT_NEAR(horizon[1], 0.5f, 1e-6);
  EXPECT_NEAR(down[1], 0, 1e-6);
  EXPECT_NEAR(horizon[0], 0, 1e-6) << "towards the sun's azimuth";
  EXPECT_NEAR(atmosphere::sky_view_uv({-1, 0, 0}, sun)[0], 1, 1e-6) << "away from it";
  // One degree above the horizon already lies 10% of the way up.
  const float one = std::sin(kPi / 180);
  EXPECT_GT(atmosphere::sky_view_uv({std::sqrt(1 - one * one), one, 0}, sun)[1], 0.55f);
}

// The air between camera and model: slices packed towards the camera out to
// 10 km, light lost and gained with distance, the haze bluer than the sun's
// colour looking away from the sun, and the table's texels equal to the
// formula at their own direction and distance.
TEST(Atmosphere, AerialPerspectiveGrowsWithDistanceAndFillsTheTable) {
  EXPECT_NEAR(atmosphere::aerial_slice_distance(0), 10.0f / 256.0f, 1e-6f);
  EXPECT_NEAR(atmosphere::aerial_slice_distance(atmosphere::kAerialSide - 1), atmosphere::kAerialDistance, 1e-5f);
  const auto& t = atmosphere::tables();
  const float s = std::sin(30 * kPi / 180), c = std::cos(30 * kPi / 180);
  const Rgb sun{c, s, 0};
  const Rgb away{-1, 0, 0};  // level, with the sun behind
  float last_transmittance = 1.0f, last_green = 0;
  for (float km : {0.0f, 0.05f, 0.5f, 2.0f, 10.0f}) {
    const auto a = atmosphere::aerial_perspective(t, 0.01f, away, sun, km);
    if (km == 0) {
      EXPECT_EQ(a.transmittance, 1.0f);
      EXPECT_EQ(a.inscatter[1], 0.0f);
      continue;
    }
    EXPECT_LT(a.transmittance, last_transmittance) << km;
    EXPECT_GT(a.inscatter[1], last_green) << km;
    EXPECT_GT(a.inscatter[2], a.inscatter[0]) << "blue haze at " << km;
    last_transmittance = a.transmittance;
    last_green = a.inscatter[1];
  }
  // A level ray 10 m up stays in air of nearly one density over 10 km: the
  // closed form of Rayleigh and Mie extinction there.
  const float rayleigh[3] = {5.802e-3f, 13.558e-3f, 33.1e-3f};
  float expected = 0;
  for (float r : rayleigh) expected += std::exp(-10 * (r * std::exp(-0.01f / 8) + 8.396e-3f * std::exp(-0.01f / 1.2f))) / 3;
  EXPECT_NEAR(last_transmittance, expected, 2e-3f) << "10 km of air near the ground";
  const auto table = atmosphere::aerial_table(t, 0.01f, sun);
  ASSERT_EQ(table.side, atmosphere::kAerialSide);
  ASSERT_EQ(table.texels.size(), std::size_t{16} * 16 * 16);
  // Texel (x, y, z): azimuth x / 15 pi from the sun, elevation packed as the
  // sky-view table's v = y / 15, distance of slice z.
  for (auto [x, y, z] : {std::array<std::uint32_t, 3>{0, 8, 0}, {15, 10, 5}, {7, 3, 15}}) {
    const float u = static_cast<float>(x) / 15, v = static_cast<float>(y) / 15, w = 2 * v - 1;
    const float lat = std::copysign(w * w, w) * kPi / 2, phi = u * kPi;
    const Rgb d{std::cos(lat) * std::cos(phi), std::sin(lat), std::cos(lat) * std::sin(phi)};
    const auto a = atmosphere::aerial_perspective(t, 0.01f, d, sun, atmosphere::aerial_slice_distance(z));
    const auto& texel = table.texels[(std::size_t{z} * 16 + y) * 16 + x];
    for (std::size_t k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(texel[k], a.inscatter[k]);
    EXPECT_FLOAT_EQ(texel[3], a.transmittance);
  }
}

TEST(Atmosphere, GroundLiesHalfTheModelHeightBelow) {
  struct Case {
    const char* name;
    Aabb bounds;
    float depth;
  } cases[] = {
      {"30 m high, radius 50", {{-20, -37.08f, 0}, {20, 37.08f, 30}}, 15},
      {"flat", {{-10, -10, 0}, {10, 10, 0}}, 0},
      {"inverted", {{0, 0, 5}, {0, 0, -5}}, 0},
      {"NaN", {{0, 0, std::nan("")}, {0, 0, 1}}, 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(atmosphere::ground_depth(c.bounds), c.depth, 1e-2) << c.name;
}

TEST(SkyDetail, LightFromTheSun) {
  struct Case {
    float altitude, stars;
    Rgb clouds;
  } cases[] = {
      {-20, 1, {0, 0, 0}},
      {-15, 1, {0, 0, 0}},
      {-6, 0, {0.028f * 0.42f, 0.028f * 0.23f, 0.028f * 0.16f}},  // Q = smooth(0.1)
      {0, 0, {0.352f * 0.42f, 0.352f * 0.23f, 0.352f * 0.16f}},
      {24, 0, {0.92f, 0.93f, 0.94f}},
      {60, 0, {0.92f, 0.93f, 0.94f}},
  };
  for (const auto& c : cases) {
    const auto l = sky::light_of(240, c.altitude);
    EXPECT_NEAR(l.stars, c.stars, 1e-5) << c.altitude;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(l.cloud_colour[k], c.clouds[k], 2e-3) << c.altitude << " " << k;
    EXPECT_FLOAT_EQ(l.disk_radius, 0.017452406f);
    EXPECT_EQ(l.glare_phase, 0);
  }
  // The sun direction is the one the model is lit from, in the sky's frame.
  const auto l = sky::light_of(0, 0);  // azimuth 0: along +x
  EXPECT_NEAR(l.sun_direction[0], 1, 1e-5);
  EXPECT_NEAR(l.sun_direction[1], 0, 1e-5);
  // Equal only when every float is: a NaN never compares equal.
  sky::Light a = sky::light_of(10, 10), b = a;
  EXPECT_EQ(a, b);
  b.glare_phase = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(b, b);
}

TEST(SkyDetail, GlareInViewAndItsPhase) {
  const float fov = 60 * kPi / 180, t = std::tan(fov / 2);
  EXPECT_TRUE(sky::glare_in_view({0, 0, -1}, true, fov, 1.5f));
  EXPECT_FALSE(sky::glare_in_view({0, 0, -1}, false, fov, 1.5f)) << "orthographic";
  EXPECT_FALSE(sky::glare_in_view({0, 0, 1}, true, fov, 1.5f)) << "behind";
  // Just outside the picture's right edge but within 0.35 tangent units.
  EXPECT_TRUE(sky::glare_in_view({1.5f * t + 0.3f, 0, -1}, true, fov, 1.5f));
  EXPECT_FALSE(sky::glare_in_view({1.5f * t + 0.4f, 0, -1}, true, fov, 1.5f));
  EXPECT_FALSE(sky::glare_in_view({0, t + 0.4f, -1}, true, fov, 1.5f));
  EXPECT_FLOAT_EQ(sky::glare_phase_at(23, 500'000'000), sky::glare_phase_at(47, 500'000'000));
  EXPECT_NEAR(sky::glare_phase_at(6, 0), kPi / 2, 1e-5);
}

// The glare is left out of the background only where no ray of the view
// comes within its reach of the sun: checked against rays sampled densely
// over the picture, for suns all around and several frustums.
TEST(SkyDetail, GlareReachesTheViewExactlyWhenARayComesNearTheSun) {
  struct View {
    float tan_x, tan_y;
  };
  const View views[] = {{0.58f, 0.36f}, {1.6f, 1.19f}, {3.2f, 2.1f}, {0.05f, 0.03f}};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2 - 1;
  };
  int reached = 0, missed = 0;
  for (const View& v : views)
    for (int trial = 0; trial < 400; ++trial) {
      std::array<float, 3> sun{next(), next(), next()};
      const float l = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
      if (l < 0.1f) continue;
      for (auto& c : sun) c /= l;
      float best = -1;
      constexpr int kSteps = 160;
      for (int i = 0; i <= kSteps; ++i)
        for (int j = 0; j <= kSteps; ++j) {
          const float x = v.tan_x * (2.0f * static_cast<float>(i) / kSteps - 1);
          const float y = v.tan_y * (2.0f * static_cast<float>(j) / kSteps - 1);
          const float n = std::sqrt(x * x + y * y + 1);
          best = std::max(best, (sun[0] * x + sun[1] * y - sun[2]) / n);
        }
      const bool reaches = sky::glare_reaches_view(sun, true, v.tan_x, v.tan_y);
      if (best >= 0.944f) {
        EXPECT_TRUE(reaches) << "a ray at dot " << best << " of the sun, view " << v.tan_x;
        ++reached;
      } else if (best < 0.93f) {
        EXPECT_FALSE(reaches) << "nearest ray at dot " << best << ", view " << v.tan_x;
        ++missed;
      }
    }
  EXPECT_GT(reached, 100);
  EXPECT_GT(missed, 100);
  // An orthographic view looks along -z only.
  EXPECT_TRUE(sky::glare_reaches_view({0.3f, 0, -0.95f}, false, 1, 1));
  EXPECT_FALSE(sky::glare_reaches_view({0.4f, 0, -0.9f}, false, 1, 1));
}

TEST(SkyDetail, DiskGlareAndStars) {
  const auto day = sky::light_of(0, 30);
  // At the sun's centre the disk shows 5.5 in the sun's tint.
  const auto centre = sky::background(day, day.sun_direction, 0, 0, 1e-3f);
  EXPECT_NEAR(centre[0], 0.96f * 5.5f, 1e-3);
  EXPECT_NEAR(centre[2], 1.12f * 5.5f, 1e-3);
  // Far from the sun there is no glare.
  const auto far = sky::solar_glare(day, {-day.sun_direction[0], day.sun_direction[1], -day.sun_direction[2]}, 0, 1e-3f);
  EXPECT_EQ(far, (sky::Vec3{0, 0, 0}));
  // The sun at the horizon has no glare at all.
  const auto set = sky::light_of(0, 0);
  EXPECT_EQ(sky::solar_glare(set, {0, 0.05f, 1}, 0, 1e-3f), (sky::Vec3{0, 0, 0}));
  // Stars only at night, hidden by clouds.
  const auto night = sky::light_of(0, -20);
  EXPECT_NEAR(sky::background(night, {0, 1, 0}, 0, 1, 1e-3f)[2], 1.0f, 1e-4);
  EXPECT_NEAR(sky::background(night, {0, 1, 0}, 1, 1, 1e-3f)[2], 0.0f, 1e-4);
  EXPECT_NEAR(sky::background(day, {0, 1, 0}, 0, 1, 1e-3f)[2], 0.0f, 1e-4);
}

// The clouds lie on a plane: wherever they show (above the horizon's fade at
// 0.025) each ray meets the plane at its own point, so the low sky under the
// cloud layer changes along a screen column as it does along a row. A
// projection held still below some height paints every column of that band
// with one sample: vertical streaks.
TEST(SkyDetail, CloudsFollowTheirPlaneDownToTheHorizonFade) {
  for (float height : {0.026f, 0.05f, 0.08f, 0.11f, 0.2f, 0.6f})
    for (float azimuth : {0.0f, 1.0f, 2.5f, 4.0f}) {
      const float across = std::sqrt(1 - height * height);
      const sky::Vec3 d{across * std::cos(azimuth), height, across * std::sin(azimuth)};
      const auto uv = sky::cloud_uv(d);
      EXPECT_NEAR(uv[0], 0.31f * d[0] / height + 0.27f, 1e-4f * (1 + std::abs(uv[0]))) << height << " " << azimuth;
      EXPECT_NEAR(uv[1], 0.31f * d[2] / height + 0.53f, 1e-4f * (1 + std::abs(uv[1]))) << height << " " << azimuth;
    }
  // The built-in cover seen in the low band (heights 0.03 .. 0.11) over a
  // quarter turn: how much a column changes from its foot to its top, and a
  // row from its left to its right end, on average.
  auto images = sky::load_detail();
  ASSERT_TRUE(images.has_value()) << images.error();
  const auto& clouds = (*images)->clouds;
  auto cover = [&](float azimuth, float height) {
    const float across = std::sqrt(1 - height * height);
    const auto uv = sky::cloud_uv({across * std::cos(azimuth), height, across * std::sin(azimuth)});
    const auto wrap = [](float t) { return static_cast<std::size_t>(std::floor((t - std::floor(t)) * 512)) % 512; };
    return static_cast<float>(clouds.bytes[wrap(uv[1]) * 512 + wrap(uv[0])]) / 255;
  };
  constexpr int kSteps = 64;
  float along_columns = 0, along_rows = 0;
  for (int i = 0; i < kSteps; ++i) {
    const float azimuth = kPi / 2 * static_cast<float>(i) / kSteps;
    const float height = 0.03f + 0.08f * static_cast<float>(i) / kSteps;
    float column_low = 1, column_high = 0, row_low = 1, row_high = 0;
    for (int j = 0; j < kSteps; ++j) {
      const float c = cover(azimuth, 0.03f + 0.08f * static_cast<float>(j) / kSteps);
      column_low = std::min(column_low, c);
      column_high = std::max(column_high, c);
      const float r = cover(kPi / 2 * static_cast<float>(j) / kSteps, height);
      row_low = std::min(row_low, r);
      row_high = std::max(row_high, r);
    }
    along_columns += column_high - column_low;
    along_rows += row_high - row_low;
  }
  EXPECT_GT(along_rows, 0.1f * kSteps) << "the band shows clouds at all";
  EXPECT_GT(along_columns, 0.5f * along_rows) << "columns of the low sky are streaks";
}

TEST(SkyDetail, BuiltInImagesDecodeWithFullChains) {
  auto images = sky::load_detail();
  ASSERT_TRUE(images.has_value()) << images.error();
  const auto& clouds = (*images)->clouds;
  const auto& stars = (*images)->stars;
  EXPECT_EQ(clouds.side, 512u);
  EXPECT_EQ(clouds.levels, 10u);
  EXPECT_EQ(stars.side, 256u);
  EXPECT_EQ(stars.layers, 6u);
  EXPECT_EQ(stars.levels, 9u);
  EXPECT_EQ(sky::detail_device_bytes(**images), sky::kDetailDeviceBytes);
  // The cloud cover has both open sky and dense cloud; stars are sparse.
  int open = 0, dense = 0;
  for (std::size_t i = 0; i < 512 * 512; ++i) {
    open += clouds.bytes[i] == 0 ? 1 : 0;
    dense += clouds.bytes[i] > 200 ? 1 : 0;
  }
  EXPECT_GT(open, 512 * 512 / 5);
  EXPECT_GT(dense, 512 * 512 / 50);
  int lit = 0;
  for (std::size_t i = 0; i < 6 * 256 * 256; ++i) lit += stars.bytes[i] > 64 ? 1 : 0;
  EXPECT_GT(lit, 500);
  EXPECT_LT(lit, 6 * 256 * 256 / 20);
}

TEST(Probe, UniformSkyFiltersToItself) {
  const auto cube = lights::float_cube(32, [](std::array<float, 3>) { return Rgb{2, 1, 0.5f}; });
  const auto maps = lights::filter_probe(cube);
  ASSERT_TRUE(maps.diffuse && maps.specular);
  EXPECT_EQ(maps.specular->levels, 6u);
  EXPECT_EQ(maps.specular->side, 32u);
  auto check = [](const lights::CubeBytes& c, const char* name) {
    for (std::size_t i = 0; i + 8 <= c.bytes.size(); i += 8) {
      std::uint16_t h[4];
      std::memcpy(h, c.bytes.data() + i, sizeof h);
      ASSERT_NEAR(half_to_float(h[0]), 2, 0.02f) << name << " at " << i;
      ASSERT_NEAR(half_to_float(h[2]), 0.5f, 0.01f) << name << " at " << i;
    }
  };
  check(*maps.diffuse, "diffuse");
  check(*maps.specular, "specular");
}

TEST(Probe, IrradianceOfAnUpperHemisphere) {
  // A sky of radiance 1 above the horizon and black below: the
  // cosine-weighted mean is 1 facing up, 1/2 facing sideways, 0 facing down.
  const auto cube = lights::float_cube(32, [](std::array<float, 3> d) { return d[1] > 0 ? Rgb{1, 1, 1} : Rgb{0, 0, 0}; });
  EXPECT_NEAR(lights::irradiance_of(cube, {0, 1, 0})[0], 1.0f, 0.07f);
  EXPECT_NEAR(lights::irradiance_of(cube, {1, 0, 0})[0], 0.5f, 0.05f);
  EXPECT_NEAR(lights::irradiance_of(cube, {0, -1, 0})[0], 0.0f, 0.07f);
  // Rough levels blur a bright spot: the last level is close to the mean.
  const auto spot = lights::float_cube(32, [](std::array<float, 3> d) { return d[0] > 0.95f ? Rgb{100, 100, 100} : Rgb{0, 0, 0}; });
  const auto maps = lights::filter_probe(spot);
  std::uint16_t h[4];
  const std::size_t last = maps.specular->bytes.size() - 8;  // the single texel of the 1 x 1 level's -Z face
  std::memcpy(h, maps.specular->bytes.data() + last, sizeof h);
  EXPECT_LT(half_to_float(h[0]), 10.0f);
  // Damaged radiance counts as black rather than spreading NaN.
  const auto damaged = lights::float_cube(8, [](std::array<float, 3>) { return Rgb{NAN, -1, INFINITY}; });
  const auto clean = lights::filter_probe(damaged);
  for (std::size_t i = 0; i + 2 <= clean.diffuse->bytes.size(); i += 2) {
    std::uint16_t v;
    std::memcpy(&v, clean.diffuse->bytes.data() + i, 2);
    ASSERT_TRUE(std::isfinite(half_to_float(v)));
  }
}

TEST(AuthoredProbe, MadeOncePerPanoramaAndDroppedWhenNotWanted) {
  auto cube_bytes = std::make_shared<lights::CubeBytes>();
  cube_bytes->side = 8;
  cube_bytes->bytes.resize(6 * 8 * 8 * 8);
  authored_sky::AuthoredCube cube;
  cube.lighting = 1.0f;
  cube.cube = cube_bytes;
  cube.source = 7;
  std::optional<authored_sky::AuthoredCube> published = cube;
  EXPECT_FALSE(lights::authored_probe_wanted(published, true, false, true)) << "no environment compute";
  EXPECT_FALSE(lights::authored_probe_wanted(published, true, true, false)) << "no enhanced shading";
  EXPECT_FALSE(lights::authored_probe_wanted(published, false, true, true)) << "not presentable";
  ASSERT_TRUE(lights::authored_probe_wanted(published, true, true, true));
  auto background_only = cube;
  background_only.lighting.reset();
  EXPECT_FALSE(lights::authored_probe_wanted(background_only, true, true, true));

  lights::AuthoredProbe probe;
  EXPECT_TRUE(lights::sync_authored(probe, published, true));
  const auto first = probe.maps.specular;
  ASSERT_TRUE(first && probe.maps.diffuse);
  EXPECT_FALSE(lights::sync_authored(probe, published, true)) << "same panorama: kept";
  EXPECT_EQ(probe.maps.specular, first);
  published->source = 8;
  EXPECT_TRUE(lights::sync_authored(probe, published, true)) << "another panorama: remade in the same frame";
  EXPECT_NE(probe.maps.specular, first);
  EXPECT_TRUE(lights::sync_authored(probe, published, false)) << "switched off: dropped";
  EXPECT_FALSE(probe.maps.diffuse);
  EXPECT_FALSE(lights::sync_authored(probe, published, false)) << "nothing left to drop";
  // A cube with missing faces lights nothing rather than reading past its bytes.
  auto short_cube = std::make_shared<lights::CubeBytes>();
  short_cube->side = 8;
  short_cube->bytes.resize(2 * 8 * 8 * 8);
  published->cube = short_cube;
  published->source = 9;
  ASSERT_TRUE(lights::sync_authored(probe, published, true));
  for (std::size_t i = 0; i + 2 <= probe.maps.diffuse->bytes.size(); i += 8) {
    std::uint16_t v;
    std::memcpy(&v, probe.maps.diffuse->bytes.data() + i, 2);
    ASSERT_EQ(half_to_float(v), 0.0f);
  }
}

TEST(SkyPreview, TenNamedCubesAndTheirFailures) {
  const auto& names = sky_preview::sky_preview_names();
  EXPECT_STREQ(names[0], "Kloofendal 48d Partly Cloudy");
  EXPECT_STREQ(names[8], "Mud Road");
  EXPECT_STREQ(names[9], "Evening Road 01");
  auto unknown = sky_preview::load(10);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Unknown sky preview");
  for (std::uint64_t i = 0; i < sky_preview::kCount; ++i) {
    auto cube = sky_preview::load(i);
    ASSERT_TRUE(cube.has_value()) << i << ": " << cube.error();
    EXPECT_EQ((*cube)->side, 512u);
    ASSERT_EQ((*cube)->rgba.size(), 512u * 512 * 6 * 4);
  }
  // Each preview is a sky: the top face is lighter on average than the bottom one.
  auto mud = sky_preview::load(8);
  ASSERT_TRUE(mud.has_value());
  auto face_mean = [&](int face) {
    double sum = 0;
    for (std::size_t i = 0; i < 512 * 512; ++i) sum += (*mud)->rgba[(static_cast<std::size_t>(face) * 512 * 512 + i) * 4 + 1];
    return sum / (512 * 512);
  };
  EXPECT_GT(face_mean(2), face_mean(3) + 20);
}

TEST(SkyPreview, WrongSizeOrDamagedBytesAreRefused) {
  // The preview's own bytes with the frame header's height changed to 3071.
  auto cube = sky_preview::load(0);
  ASSERT_TRUE(cube.has_value());
  std::vector<std::uint8_t> bytes(kestrin_sky_preview_0_begin, kestrin_sky_preview_0_end);
  bool patched = false;
  for (std::size_t i = 0; i + 9 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC1)) {
      // FF C0, length (2), precision (1), height (2), width (2)
      ASSERT_EQ(bytes[i + 5] * 256 + bytes[i + 6], 3072);
      bytes[i + 6] = static_cast<std::uint8_t>((3071) & 0xFF);
      patched = true;
      break;
    }
  ASSERT_TRUE(patched);
  auto wrong = sky_preview::decode(bytes);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "Unexpected sky preview dimensions");
  const std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + 40);
  auto broken = sky_preview::decode(damaged);
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().empty());
}

TEST(Bloom, LevelsAndBlendFactors) {
  // 600 rows at a mip dimension of 256: seven levels from 256 rows down.
  const auto levels = effects::bloom_levels(960, 600, 256);
  ASSERT_EQ(levels.size(), 7u);
  EXPECT_EQ(levels[0], (std::array<std::uint32_t, 2>{410, 256}));
  EXPECT_EQ(levels[6], (std::array<std::uint32_t, 2>{6, 4}));
  EXPECT_TRUE(effects::bloom_levels(960, 600, 0).empty());
  // The largest level blends at the bloom's intensity; the low ones are
  // boosted, energy-conserving, and never above one.
  EXPECT_NEAR(effects::bloom_blend(0, 6), 0.07f, 1e-6);
  EXPECT_NEAR(effects::bloom_blend(6, 6), 0.07f + 0.35f * 0.93f, 1e-4);
  for (int mip = 1; mip <= 6; ++mip) {
    EXPECT_GE(effects::bloom_blend(static_cast<float>(mip), 6), effects::bloom_blend(static_cast<float>(mip - 1), 6));
    EXPECT_LE(effects::bloom_blend(static_cast<float>(mip), 6), 1.0f);
  }
}

}  // namespace
}  // namespace vornet::render
