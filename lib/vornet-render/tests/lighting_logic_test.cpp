// The lighting, sky, effects and temporal decisions, without a device.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>

#include "effects/effects.hpp"
#include "environment/environment.hpp"
#include "lights/diffuse_fill.hpp"
#include "temporal/history.hpp"
#include "temporal/resolve.hpp"

namespace vornet::render {
namespace {

using environment::daylight;
using environment::Inputs;

// Both factors are smooth ramps, 3t² - 2t³, clamped at their ends: s0 runs from 0 to 20 degrees
// and s1 from -8 to 6. At altitude 6, s0 has t = 6 / 20 = 0.3, so 0.09 * 2.4 = 0.216, while s1 has
// just reached 1. At -1, s1 is halfway along its 14 degrees and gives 0.5.
TEST(Environment, DaylightFactorsAtTheirEdges) {
  struct Case {
    float altitude, s0, s1;
  } cases[] = {{-15, 0, 0}, {-8, 0, 0}, {-1, 0, 0.5f}, {6, 0.216f, 1}, {10, 0.5f, 1}, {20, 1, 1}, {60, 1, 1}};
  for (const auto& c : cases) {
    auto d = daylight(c.altitude);
    EXPECT_NEAR(d.s0, c.s0, 2e-3) << c.altitude;
    EXPECT_NEAR(d.s1, c.s1, 2e-3) << c.altitude;
    // The gains are checked against the returned s0 and s1, not the rounded table values, which
    // allows the much tighter tolerance. k0 therefore spans 0.25 to 1 and k1 spans 0.58 to 1.6.
    EXPECT_NEAR(d.k0, 0.25f + 0.75f * d.s0, 1e-6);
    EXPECT_NEAR(d.k1, 0.58f + 1.02f * d.s1, 1e-6);
  }
  // A NaN altitude lights as the horizon, never as NaN.
  EXPECT_TRUE(std::isfinite(daylight(NAN).k0));
}

// Plain shading passes the levels through and cuts the sun at the horizon. Enhanced shading scales
// the ambient by 0.1 * k1 * 0.45, so 350 becomes 25.2 at 35 degrees, where k1 is 1.6. Physical
// daylight uses 13 in place of 0.1 and keeps the sun at altitude 0 with k0 = 0.25, giving 13 *
// 10000 * 0.25 = 32500. Unlit overrides the other two flags.
TEST(Environment, SunAndAmbientByMode) {
  Inputs in;
  in.illuminance = 10000;
  in.ambient = 350;
  struct Case {
    const char* name;
    bool unlit, enhanced, physical;
    float altitude, sun, ambient;
  } cases[] = {
      {"plain above", false, false, false, 35, 10000, 350},
      {"plain at the horizon", false, false, false, 0, 0, 350},
      {"enhanced high", false, true, false, 35, 10000, 0.1f * 350 * 1.6f * 0.45f},
      {"enhanced below", false, true, false, -8, 0, 0.1f * 350 * 0.58f * 0.45f},
      {"physical at the horizon keeps a quarter", false, true, true, 0, 13 * 10000 * 0.25f, 13 * 350 * daylight(0).k1 * 0.45f},
      {"unlit", true, true, true, 35, 0, 0},
  };
  for (const auto& c : cases) {
    in.unlit = c.unlit;
    in.enhanced = c.enhanced;
    in.physical = c.physical;
    in.altitude = c.altitude;
    auto l = environment::lighting(in);
    // The relative part of the tolerance vanishes when the expected value is 0, so the added 1e-3
    // leaves room for rounding there.
    EXPECT_NEAR(l.sun_illuminance, c.sun, c.sun * 1e-3 + 1e-3) << c.name;
    EXPECT_NEAR(l.ambient_brightness, c.ambient, c.ambient * 2e-3 + 1e-3) << c.name;
  }
  // Enhanced shading warms the low sun; above 20 degrees it is (1, 0.98, 0.94) in sRGB.
  in = {};
  // The last table row left unlit and physical set; without the reset to defaults above, the
  // colours and the plain exposure below would be read in the wrong mode.
  in.enhanced = true;
  in.altitude = 25;
  auto high = environment::lighting(in);
  // Light colours are linear, so the sRGB figures are converted before the comparison.
  EXPECT_NEAR(high.sun_colour[1], environment::srgb_to_linear(0.98f), 1e-5);
  EXPECT_NEAR(high.sun_colour[2], environment::srgb_to_linear(0.94f), 1e-5);
  in.altitude = -8;
  auto low = environment::lighting(in);
  EXPECT_NEAR(low.ambient_colour[0], environment::srgb_to_linear(0.96f), 1e-5);
  EXPECT_NEAR(low.ambient_colour[2], environment::srgb_to_linear(0.96f), 1e-5);
  // Plain exposure is EV100 9.7: a cube shown at 998.0956 reaches the screen at its own value.
  EXPECT_NEAR(environment::kSkyBrightness * high.exposure, 1.0f, 1e-3);
}

// Damaged values must be caught in inputs_of, ahead of the lighting, direction and cube code that
// uses them. The same sanitised azimuth and altitude feed all three here, so a NaN that slipped
// through would show up in the direction check.
TEST(Environment, DamagedInputsLightAsTheSettingsAllow) {
  ModelPresentation p;
  p.sun_azimuth = NAN;
  p.sun_elevation = INFINITY;
  p.sun_illuminance = -5;
  p.sky_illuminance = INFINITY;
  auto in = environment::inputs_of(p, std::nullopt);
  auto l = environment::lighting(in);
  EXPECT_EQ(l.sun_illuminance, 0.0f) << "a negative sun gives no light";
  EXPECT_EQ(l.ambient_brightness, 0.0f) << "an infinite ambient counts as none";
  for (float v : environment::sun_direction(in.azimuth, in.altitude)) EXPECT_TRUE(std::isfinite(v));
  // A finite but excessive ambient is clamped to 2000, unlike the infinite one above, which drops
  // to 0.
  p.sky_illuminance = 1e9f;
  EXPECT_EQ(environment::inputs_of(p, std::nullopt).ambient, 2000.0f);
  auto cube = environment::cubemap(Backdrop::Sky, in.altitude,
                                   environment::to_cube_frame(environment::sun_direction(in.azimuth, in.altitude)));
  // Six faces of 64 by 64 texels at 4 bytes each make 98304; the cube keeps its full size even
  // when its inputs were damaged.
  EXPECT_EQ(cube.size(), 98'304u);
}

TEST(Environment, ClearColourAndSkyByBackdrop) {
  Inputs in;
  // The lambda sets all three fields on each call, so no mode leaks from one expectation to the
  // next although they share one Inputs.
  auto with = [&](Backdrop b, bool enhanced, bool physical) {
    in.background = b;
    in.enhanced = enhanced;
    in.physical = physical;
    return environment::lighting(in);
  };
  // White depends on the mode: enhanced shading clears to 64 in linear light, plain shading to 1.
  EXPECT_EQ(with(Backdrop::White, true, false).clear[0], 64.0f);
  EXPECT_EQ(with(Backdrop::White, false, false).clear[0], 1.0f);
  EXPECT_EQ(with(Backdrop::Black, false, false).clear[1], 0.0f);
  // 0.21404 is sRGB 0.5 in linear light: ((0.5 + 0.055) / 1.055) ^ 2.4.
  EXPECT_NEAR(with(Backdrop::Gray, false, false).clear[2], 0.21404f, 1e-4);
  EXPECT_TRUE(with(Backdrop::Sky, false, false).sky_box);
  EXPECT_TRUE(with(Backdrop::Gradient, true, false).sky_box);
  auto physical = with(Backdrop::Sky, true, true);
  EXPECT_FALSE(physical.sky_box) << "the atmosphere draws the physical sky";
  EXPECT_EQ(physical.clear[0], 0.0f);
  EXPECT_FALSE(with(Backdrop::Environment, false, false).sky_box);
}

TEST(Environment, CubeFacesFollowTheCubeMapConvention) {
  // The centre of each face looks along its axis.
  const std::array<std::array<float, 3>, 6> axes{{{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}};
  // Faces are numbered +X, -X, +Y, -Y, +Z, -Z, and (0, 0) is a face's centre because u and v run
  // from -1 to 1. Swapping two faces would still give a plausible sky, but turned the wrong way.
  for (int f = 0; f < 6; ++f) {
    auto d = environment::face_direction(f, 0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i], axes[f][i], 1e-6) << f;
  }
  // +X: u grows towards -Z, v grows towards -Y.
  auto d = environment::face_direction(0, 1, 1);
  // Only signs are compared, so the corner direction may be normalised or not.
  EXPECT_LT(d[2], 0);
  EXPECT_LT(d[1], 0);
}

TEST(Environment, ProceduralCubeColours) {
  const auto sun = environment::to_cube_frame(environment::sun_direction(240, 35));
  auto cube = environment::cubemap(Backdrop::Sky, 35, sun);
  ASSERT_EQ(cube.size(), 98'304u);
  auto texel = [&](int face, std::uint32_t c, std::uint32_t r) {
    // Texels are stored face by face, then row by row, with four bytes each.
    const std::uint8_t* p = cube.data() + ((face * 64 + r) * 64 + c) * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Near the zenith: h close to 1, so close to (0.2, 0.42, 0.72).
  auto zenith = texel(2, 32, 32);
  // The colours are 0.2, 0.42 and 0.72 times 255. A face with an even side has no texel exactly at
  // its centre, so h falls slightly short of 1 and the tolerance of 2 absorbs that.
  EXPECT_NEAR(zenith[0], 51, 2);
  EXPECT_NEAR(zenith[1], 107, 2);
  EXPECT_NEAR(zenith[2], 183, 2);
  EXPECT_EQ(zenith[3], 255);
  // Below the horizon: the flat ground.
  EXPECT_EQ(texel(3, 10, 50), (std::array<int, 4>{96, 99, 102, 255}));
  // The glow sits on the sun: the texel nearest the sun is the brightest red of the upper half.
  int best = 0;
  // The scan covers the ground too, which cannot win: its red is 96.
  for (int f = 0; f < 6; ++f)
    for (std::uint32_t r = 0; r < 64; ++r)
      for (std::uint32_t c = 0; c < 64; ++c) best = std::max(best, texel(f, c, r)[0]);
  // Without the glow the reddest sky is 0.78 * 255, about 199, so a value above 200 can only come
  // from the sun.
  EXPECT_GT(best, 200) << "the glow reaches near white at the sun";
  // Below the horizon the sun adds no glow to the sky.
  auto night = environment::cubemap(Backdrop::Sky, -10, environment::to_cube_frame(environment::sun_direction(240, -10)));
  int brightest = 0;
  for (std::size_t i = 0; i < night.size(); i += 4) brightest = std::max<int>(brightest, night[i]);
  EXPECT_LE(brightest, 199) << "0.78 at the horizon is the reddest sky without a glow";
  // The gradient ignores the sun: 0.95 up, 0.15 down.
  auto gradient = environment::cubemap(Backdrop::Gradient, 35, sun);
  // 0.95 * 255 rounds to 242 and 0.15 * 255 to 38, read from the middle of the +Y and -Y faces.
  EXPECT_EQ(gradient[(2 * 64 * 64 + 32 * 64 + 32) * 4], 242);
  EXPECT_EQ(gradient[(3 * 64 * 64 + 32 * 64 + 32) * 4], 38);
}

TEST(DiffuseFill, StepsTintsAndReuse) {
  // Steps run from 0 at -8 degrees to 32 at 6, and lower altitudes clamp to 0. A NaN altitude
  // takes the horizon's step, as it does in daylight().
  EXPECT_EQ(lights::fill_step(-8), 0);
  EXPECT_EQ(lights::fill_step(-40), 0);
  EXPECT_EQ(lights::fill_step(6), 32);
  EXPECT_EQ(lights::fill_step(NAN), lights::fill_step(0));
  // Step 0: tint 0.91, intensity 1.38, no key lobe; the horizon value is 0.42 I.
  auto low = lights::fill_radiance(0, false, {0, 0, 1});
  EXPECT_NEAR(low[0], 0.42f * 1.38f * 0.91f, 1e-5);
  EXPECT_NEAR(low[2], 0.42f * 1.38f * 0.91f, 1e-5);
  // Step 32: tint (1, 0.94, 0.8), intensity 2 (60000 physical); the key lobe at its peak.
  const std::array<float, 3> key{0.7779099f, 0.23337297f, -0.58343244f};
  // The direction is the key lobe's own unit axis, so the lobe counts in full. The sum is 0.42 +
  // 0.056 + 0.08 + 0.48 = 1.036, and intensity 2 makes it about 2.072 before the tint.
  auto high = lights::fill_radiance(32, false, key);
  const float value = (0.42f + 0.24f * key[1] + 0.08f + 0.48f) * 2.0f;
  EXPECT_NEAR(high[0], value, 1e-4);
  EXPECT_NEAR(high[1], value * 0.94f, 1e-4);
  EXPECT_NEAR(high[2], value * 0.8f, 1e-4);
  // Dividing by 2 takes out the plain intensity before the physical 60000 is applied, giving about
  // 62161; hence the tolerance of a whole unit.
  EXPECT_NEAR(lights::fill_radiance(32, true, key)[0], value / 2 * 60000, 1);
  lights::DiffuseFill fill;
  // Altitudes 30 and 40 are both past the 6-degree top of the ramp, so they share step 32.
  auto a = fill.update(false, 30);
  auto b = fill.update(false, 40);
  EXPECT_EQ(a.get(), b.get()) << "within one step the image is reused";
  EXPECT_EQ(a->bytes.size(), 12'288u);
  auto c = fill.update(true, 40);
  // The first image is still held by a, so its address cannot be reused and a different pointer
  // does mean a new image.
  EXPECT_NE(a.get(), c.get()) << "switching physical daylight redraws";
  EXPECT_EQ(fill.fallback_specular().get(), fill.fallback_specular().get());
}

// SMAA is wanted when asked for by name, when automatic smoothing meets one sample with enhanced
// shading, or as the fallback when TAA was requested but the quality has it switched off. Four
// samples or active TAA make it unnecessary.
TEST(Effects, DecisionTable) {
  TargetQuality q;
  q.width = 640;
  q.height = 400;
  q.enhanced = true;
  q.samples = 1;
  effects::Capabilities caps{true, true, true};
  effects::Built all{true, true, true};
  struct Case {
    const char* name;
    std::uint32_t samples;
    bool enhanced, taa;
    EdgeSmoothing smoothing;
    bool smaa;
  } cases[] = {
      {"automatic, one sample, enhanced", 1, true, false, EdgeSmoothing::Automatic, true},
      {"automatic, one sample, plain", 1, false, false, EdgeSmoothing::Automatic, false},
      {"off", 1, true, false, EdgeSmoothing::Off, false},
      {"smaa plain", 1, false, false, EdgeSmoothing::Smaa, true},
      {"taa dropped by the ladder", 1, false, false, EdgeSmoothing::Taa, true},
      {"taa kept", 1, true, true, EdgeSmoothing::Taa, false},
      {"four samples", 4, true, false, EdgeSmoothing::Sample4, false},
  };
  for (const auto& c : cases) {
    q.samples = c.samples;
    q.enhanced = c.enhanced;
    q.temporal_antialiasing = c.taa;
    EXPECT_EQ(effects::wanted(q, true, c.smoothing, caps, all).smaa, c.smaa) << c.name;
    // The first check assumes that all effects are built; this one repeats it with the renderer's
    // real set, so the two must agree on SMAA.
    EXPECT_EQ(effects::wanted(q, true, c.smoothing, caps, effects::kBuilt).smaa, c.smaa) << c.name << ": the renderer draws it";
    EXPECT_EQ(effects::shading_status(true, effects::wanted(q, true, c.smoothing, caps, effects::kBuilt), q)["antialiasing"],
              c.taa ? "taa" : c.samples == 4 ? "msaa-4x" : c.smaa ? "smaa" : "off")
        << c.name;
  }
  // Starting from defaults drops the four samples and plain shading of the last row, leaving the
  // bloom checks to depend on the fields set here.
  q = {};
  q.enhanced = true;
  q.atmosphere = true;
  q.height = 7;
  // Bloom's first level follows the render height up to 256. Seven rows are too few and give 0,
  // which means no bloom, and 600 rows are capped.
  EXPECT_EQ(effects::wanted(q, true, EdgeSmoothing::Off, caps, all).bloom_mip, 0u);
  q.height = 600;
  EXPECT_EQ(effects::wanted(q, true, EdgeSmoothing::Off, caps, all).bloom_mip, 256u);
  EXPECT_FALSE(effects::wanted(q, false, EdgeSmoothing::Off, caps, all).any) << "a paused viewport wants nothing";
  auto g = effects::grading(true, true, -8);
  EXPECT_EQ(g.temperature, 0.0f);
  EXPECT_NEAR(g.saturation, 0.85f, 1e-6);
  EXPECT_NEAR(g.lift, 0.02f, 1e-6);
  EXPECT_EQ(effects::grading(false, false, 30), (effects::Grading{0, 1, 1, 0}));
}

TEST(Effects, ShadingStatusMembers) {
  TargetQuality q;
  q.width = 320;
  q.height = 200;
  q.samples = 4;
  q.enhanced = true;
  // Capabilities are left at their defaults here, and the expected status reports no ambient
  // occlusion although enhanced shading is on.
  auto w = effects::wanted(q, true, EdgeSmoothing::Automatic, {});
  auto status = effects::shading_status(true, w, q);
  // The whole object is compared, so a member added to or dropped from the status fails this test
  // too.
  EXPECT_EQ(status, nlohmann::json::parse(R"({"requested": true, "enhanced": true, "ambient_occlusion": false,
      "antialiasing": "msaa-4x", "tone_mapping": "khronos-pbr-neutral", "environment_lighting": true,
      "physical_daylight": false, "render_size": [320, 200]})"));
  // TAA takes precedence over the sample count in the reported name: q still has four samples.
  q.temporal_antialiasing = true;
  EXPECT_EQ(effects::shading_status(true, w, q)["antialiasing"], "taa");
  // q still asks for TAA and four samples, yet a viewport that is not shown reports smoothing off
  // and a null size.
  auto none = effects::wanted(q, false, EdgeSmoothing::Automatic, {});
  auto paused = effects::shading_status(false, none, q);
  EXPECT_EQ(paused["antialiasing"], "off");
  EXPECT_EQ(paused["tone_mapping"], "reinhard");
  EXPECT_TRUE(paused["render_size"].is_null());
}

// Angles are in radians and Z is up; zoom is the distance from eye to target. The eye moves along
// with the target, so a shifted target leaves yaw, pitch and zoom unchanged.
ModelPresentation orbit(float yaw, float pitch, float zoom, std::array<float, 3> target) {
  ModelPresentation p;
  p.camera.target = target;
  p.camera.eye = {target[0] + zoom * std::cos(pitch) * std::cos(yaw), target[1] + zoom * std::cos(pitch) * std::sin(yaw),
                  target[2] + zoom * std::sin(pitch)};
  return p;
}

TEST(TemporalFrame, Discontinuities) {
  const auto base = temporal::Frame::of(orbit(0.5f, 0.3f, 10, {0, 0, 0}), {640, 400});
  struct Case {
    const char* name;
    temporal::Frame next;
    bool jump;
  };
  // Copies the base frame and alters one field, so a jump can only be due to that field.
  auto with = [&](auto change) {
    auto f = base;
    change(f);
    return f;
  };
  // Pairs of rows bracket each camera limit: yaw between 0.2 and 0.3 radians, target shift between
  // 0.04 and 0.06, zoom ratio between 1.2 and 1.3. A changed size, hidden group or glass setting
  // breaks the history outright, while a moved sun does not.
  Case cases[] = {
      {"yaw 0.2", temporal::Frame::of(orbit(0.7f, 0.3f, 10, {0, 0, 0}), {640, 400}), false},
      {"yaw 0.3", temporal::Frame::of(orbit(0.8f, 0.3f, 10, {0, 0, 0}), {640, 400}), true},
      {"target 0.04", temporal::Frame::of(orbit(0.5f, 0.3f, 10, {0.04f, 0, 0}), {640, 400}), false},
      {"target 0.06", temporal::Frame::of(orbit(0.5f, 0.3f, 10, {0, 0.06f, 0}), {640, 400}), true},
      {"zoom 10 to 12", temporal::Frame::of(orbit(0.5f, 0.3f, 12, {0, 0, 0}), {640, 400}), false},
      {"zoom 10 to 13", temporal::Frame::of(orbit(0.5f, 0.3f, 13, {0, 0, 0}), {640, 400}), true},
      {"size", with([](auto& f) { f.size = {641, 400}; }), true},
      {"hidden tag", with([](auto& f) { f.hidden_groups = {1}; }), true},
      {"glass reflections", with([](auto& f) { f.glass_reflections = true; }), true},
      {"sun azimuth", with([](auto& f) { f.azimuth += 30; }), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.next.discontinuous(base), c.jump) << c.name;
  // Wrapping from 6.2 to 0.1 radians is a turn of about 0.18.
  auto before = temporal::Frame::of(orbit(6.2f, 0.3f, 10, {0, 0, 0}), {640, 400});
  // The turn is 0.1 + 2π - 6.2, about 0.18 and under the yaw limit; a plain subtraction would give
  // 6.1 and discard the history.
  auto after = temporal::Frame::of(orbit(0.1f, 0.3f, 10, {0, 0, 0}), {640, 400});
  EXPECT_FALSE(after.discontinuous(before));
}

TEST(TemporalHistory, CountdownRunsOnReadyFramesOnly) {
  ModelBridge bridge(content::PreparationBudget::create());
  bridge.presentation.scene = std::make_shared<ModelScene>();
  bridge.viewport_shown = true;
  bridge.presentation.edge_smoothing = EdgeSmoothing::Taa;
  TargetQuality q;
  q.temporal_antialiasing = true;
  ModelReport report;
  temporal::History h;
  std::atomic<bool> ready{false};
  // Switching on resets the history and starts the countdown. This frame is not ready, so it uses
  // up none of the eight.
  temporal::sync(h, bridge, report, q, false, ready);
  EXPECT_TRUE(h.on);
  EXPECT_TRUE(h.reset);
  EXPECT_EQ(h.countdown, 8);
  ASSERT_TRUE(report.redraw_after.has_value());
  // Not ready: the countdown holds while redraws go on.
  for (int i = 0; i < 3; ++i) temporal::sync(h, bridge, report, q, false, ready);
  EXPECT_EQ(h.countdown, 8);
  ready = true;
  int redraws = 0;
  for (int i = 0; i < 20; ++i) {
    // Cleared before each sync so that a request left over from an earlier frame is not counted
    // again.
    report.redraw_after.reset();
    temporal::sync(h, bridge, report, q, false, ready);
    redraws += report.redraw_after ? 1 : 0;
  }
  EXPECT_EQ(redraws, 8) << "eight ready frames, then idle";
  // The sun moves: eight more, without a reset.
  h.reset = false;
  // The reset flag was cleared by hand just above, so a true value afterwards would have to come
  // from the sun's change.
  bridge.presentation.sun_azimuth += 10;
  temporal::sync(h, bridge, report, q, false, ready);
  // The sun's move puts the countdown back to 8, and this same ready frame already takes one off.
  EXPECT_EQ(h.countdown, 7);
  EXPECT_FALSE(h.reset);
  // A failure switches it off.
  report.failure = "boom";
  // TAA is still requested and the frame is ready, so the failure alone turns the history off and
  // clears the countdown.
  temporal::sync(h, bridge, report, q, false, ready);
  EXPECT_FALSE(h.on);
  EXPECT_EQ(h.countdown, 0);
}

// Offsets are centred on the pixel, in the half-open range from -0.5 to 0.5. A plain Halton
// sequence does not repeat after eight entries, so equality of entries 8 and 0 shows that the
// index wraps. The cycle is as long as the history's countdown.
TEST(TemporalJitter, EightDistinctSubpixelOffsets) {
  std::set<std::pair<float, float>> seen;
  for (std::uint32_t i = 0; i < 8; ++i) {
    auto j = temporal::halton_jitter(i);
    EXPECT_GE(j[0], -0.5f);
    EXPECT_LT(j[0], 0.5f);
    EXPECT_GE(j[1], -0.5f);
    EXPECT_LT(j[1], 0.5f);
    seen.insert({j[0], j[1]});
  }
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(temporal::halton_jitter(8), temporal::halton_jitter(0));
}

}  // namespace
}  // namespace vornet::render
