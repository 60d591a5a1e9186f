// The path-traced still: options, finishing, the tracer on small scenes built
// in code, and the still's life from start to close.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "harness.hpp"
#include "model/access.hpp"
#include "model_kit.hpp"
#include "scene_kit.hpp"
#include "still/cpus.hpp"
#include "still/trace_job.hpp"
#include "still_kit.hpp"
#include "vornet-render/still.hpp"
#include "vornet-render/still/frozen_view.hpp"
#include "vornet-render/still/hdr.hpp"

namespace vornet::render {
namespace {

using still::Options;

// Options for tests that run without a denoiser; the defaults are the smallest side and sample
// count that validation accepts. Tracer tests pass 16 or 32 as sides, which works because they
// build a view straight from the options and do not go through Still::start.
Options small_options(std::uint32_t w = 64, std::uint32_t h = 64, std::uint32_t samples = 64) {
  Options o;
  o.width = w;
  o.height = h;
  o.samples = samples;
  o.denoise = false;
  return o;
}

TEST(StillOptions, FirstBrokenRuleWins) {
  struct Case {
    const char* name;
    void (*edit)(Options&);
    const char* message;  // nullptr: valid
  };
  const char* size = "Choose sides from 64 to 4096 pixels and at most 4 million pixels total";
  // The rows sit at the edges of the rules. 2000 x 2000 is exactly 4,000,000 pixels and passes,
  // 2001 x 2000 = 4,002,000 does not; 4096 x 976 = 3,997,696 passes and 4096 x 977 = 4,001,792
  // does not. The row with both a bad size and a bad exposure expects the size message, which
  // fixes the order of those two checks.
  const Case cases[] = {
      {"2000x2000", [](Options& o) { o.width = 2000, o.height = 2000; }, nullptr},
      {"2001x2000", [](Options& o) { o.width = 2001, o.height = 2000; }, size},
      {"4096x976", [](Options& o) { o.width = 4096, o.height = 976; }, nullptr},
      {"4096x977", [](Options& o) { o.width = 4096, o.height = 977; }, size},
      {"63x64", [](Options& o) { o.width = 63, o.height = 64; }, size},
      {"64x4097", [](Options& o) { o.width = 64, o.height = 4097; }, size},
      {"samples 63", [](Options& o) { o.samples = 63; }, "Choose a sample count from 64 to 2048"},
      {"samples 0", [](Options& o) { o.samples = 0; }, "Choose a sample count from 64 to 2048"},
      {"samples 2049", [](Options& o) { o.samples = 2049; }, "Choose a sample count from 64 to 2048"},
      {"samples huge", [](Options& o) { o.samples = 0xFFFFFFFFu; }, "Choose a sample count from 64 to 2048"},
      {"samples 2048", [](Options& o) { o.samples = 2048; }, nullptr},
      {"exposure -4", [](Options& o) { o.exposure = -4; }, nullptr},
      {"exposure -4.0001", [](Options& o) { o.exposure = -4.0001f; }, "Choose a finite exposure from \u22124 to +4 stops"},
      {"exposure NaN", [](Options& o) { o.exposure = NAN; }, "Choose a finite exposure from \u22124 to +4 stops"},
      {"bounces 0", [](Options& o) { o.max_bounces = 0; }, "Choose a maximum bounce count from 1 to 64"},
      {"sky -0", [](Options& o) { o.sky_light = -0.0f; }, nullptr},
      {"sky negative", [](Options& o) { o.sky_light = -0.5f; }, "Choose a finite sky light multiplier from 0 to 16"},
      {"sun 8.5", [](Options& o) { o.sun_strength = 8.5f; }, "Choose a finite sun strength multiplier from 0 to 8"},
      {"softness 8.5", [](Options& o) { o.sun_softness = 8.5f; }, nullptr},
      {"size and exposure", [](Options& o) { o.width = 10, o.exposure = 9; }, size},
      {"midtones 2.5", [](Options& o) { o.midtones = 2.5f; },
       "Choose finite adjustments from \u22122 to +2 stops for each tonal range"},
      {"white balance inf", [](Options& o) { o.white_balance = INFINITY; },
       "Choose a finite white balance from \u22121 to +1"},
  };
  for (const auto& c : cases) {
    Options o;
    c.edit(o);
    auto got = still::validate(o);
    if (c.message == nullptr) EXPECT_FALSE(got.has_value()) << c.name;
    else EXPECT_EQ(got.value_or("valid"), c.message) << c.name;
  }
}

// A readback of solid texels: colour, albedo and normal.
std::vector<std::uint8_t> readback_of(std::uint32_t w, std::uint32_t h, bool guides, std::array<float, 4> colour) {
  still::Accumulation acc(w, h, guides);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) std::memcpy(&acc.texels[(std::size_t{y} * acc.row_texels() + x) * 4], colour.data(), 16);
  return acc.readback();
}

TEST(StillFinish, RowStridesArePaddedTo256Bytes) {
  // A texel takes 16 bytes: 100 texels are 1600 bytes and go up to 7 x 256 = 1792, 300 are 4800
  // and go up to 19 x 256 = 4864, and 64 are 1024, already a multiple, and get no padding. With
  // guides a row holds three images side by side, so a width of 100 gives 300 texels.
  EXPECT_EQ(still::readback_stride(100), 1792u);
  EXPECT_EQ(still::readback_stride(300), 4864u);
  EXPECT_EQ(still::readback_stride(64), 1024u);
  EXPECT_EQ(readback_of(100, 2, false, {}).size(), 1792u * 2);
  EXPECT_EQ(readback_of(100, 2, true, {}).size(), 4864u * 2);
}

TEST(StillFinish, ChecksLengthAndTurnsNonFiniteBlack) {
  std::atomic<bool> cancel{false};
  Options o = small_options(100, 3);
  // The three colour channels each hold a different kind of non-finite value; the 5 is the sample
  // count.
  auto bytes = readback_of(100, 3, false, {NAN, INFINITY, -INFINITY, 5});
  auto done = still::finish(bytes, o, nullptr, cancel);
  ASSERT_TRUE(done.has_value()) << done.error();
  EXPECT_EQ(done->pixels->size(), 100u * 3 * 4);
  EXPECT_EQ((*done->pixels)[0], 0);
  EXPECT_EQ((*done->pixels)[3], 255);
  EXPECT_EQ((*done->images.colour)[0], 0.0f);
  // One byte too many is enough for a refusal, so callers must pass the readback with exactly the
  // length that the options imply.
  bytes.push_back(0);
  EXPECT_EQ(still::finish(bytes, o, nullptr, cancel).error(), "Unexpected HDR readback size");
}

TEST(StillFinish, GradesThroughTheToneCurve) {
  std::atomic<bool> cancel{false};
  // Two pixels of three floats each, a dark one and a mid grey one, so that byte 0 of the output
  // belongs to the first and byte 4 to the second. There is no denoised image.
  auto image = std::make_shared<still::Radiance>(std::vector<float>{0.01f, 0.01f, 0.01f, 0.5f, 0.5f, 0.5f});
  still::Images images{2, 1, image, nullptr};
  auto flat = still::render(images, {}, cancel, 0);
  ASSERT_TRUE(flat);
  // Works out the expected byte apart from the code under test: tone curve, clamp, sRGB transfer,
  // rounding. For 0.5 the curve gives 0.6425 / 1.0425 = 0.616, the transfer 0.807, and the byte is
  // 206.
  auto byte = [](float c) {
    float t = std::clamp(c * (2.51f * c + 0.03f) / (c * (2.43f * c + 0.59f) + 0.14f), 0.0f, 1.0f);
    float s = t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1 / 2.4f) - 0.055f;
    return static_cast<int>(std::round(s * 255));
  };
  EXPECT_EQ((*flat->pixels)[0], byte(0.01f));
  EXPECT_EQ((*flat->pixels)[4], byte(0.5f));
  // White balance +2: red doubled, blue halved before tone mapping.
  auto warm = still::render(images, {0, 0, 0, 2, false}, cancel, 0);
  // The channels of the grey pixel become 1, 0.5 and 0.25 before the curve. 2 is more than the
  // options accept as a white balance; render applies it all the same, so range checks have to
  // happen before it is called.
  EXPECT_EQ((*warm->pixels)[4], byte(1.0f));
  EXPECT_EQ((*warm->pixels)[5], byte(0.5f));
  EXPECT_EQ((*warm->pixels)[6], byte(0.25f));
  // Lifting the shadows brightens the dark pixel only.
  auto lifted = still::render(images, {2, 0, 0, 0, false}, cancel, 0);
  EXPECT_GT((*lifted->pixels)[0], (*flat->pixels)[0]);
  EXPECT_EQ((*lifted->pixels)[4], (*flat->pixels)[4]);
  EXPECT_EQ(still::render(images, {0, 0, 0, 0, true}, cancel, 0).error(), "The denoised image is unavailable");
  cancel = true;
  EXPECT_EQ(still::render(images, {}, cancel, 0).error(), "Still processing canceled");
}

TEST(StillFinish, AFailedDenoiserKeepsTheUndenoisedPicture) {
  std::atomic<bool> cancel{false};
  Options o = small_options(64, 2);
  o.denoise = true;
  // With denoising on, finish expects rows that carry the guides, so the readback is made with
  // them.
  auto bytes = readback_of(64, 2, true, {0.3f, 0.3f, 0.3f, 64});
  struct Case {
    const char* name;
    still::Denoiser denoiser;
    std::optional<std::string> failure;
  };
  // The three outcomes of a denoiser: it returns an image, it returns an error, or it returns an
  // image of the wrong size. The last gives 3 floats where 64 x 2 pixels need 384, and that must
  // count as a failure too, not be shown.
  const Case cases[] = {
      {"works", [](const still::Hdr& h, const std::atomic<bool>&) { return std::expected<still::Radiance, std::string>(h.colour); },
       std::nullopt},
      {"fails", [](const still::Hdr&, const std::atomic<bool>&) { return std::expected<still::Radiance, std::string>(std::unexpected("Open Image Denoise timed out")); },
       "Open Image Denoise timed out"},
      {"short", [](const still::Hdr&, const std::atomic<bool>&) { return std::expected<still::Radiance, std::string>(still::Radiance(3)); },
       "Unexpected HDR pixel count"},
  };
  for (const auto& c : cases) {
    auto done = still::finish(bytes, o, &c.denoiser, cancel);
    // finish itself succeeds in all three cases. A failed denoiser is reported beside the picture,
    // and the raw colour stays available for showing and for grading again.
    ASSERT_TRUE(done.has_value()) << c.name;
    EXPECT_EQ(done->denoise_failure, c.failure) << c.name;
    EXPECT_EQ(done->shows_denoised, !c.failure) << c.name;
    EXPECT_EQ(done->images.denoised != nullptr, !c.failure) << c.name;
    EXPECT_FLOAT_EQ((*done->images.colour)[0], 0.3f) << c.name;
  }
}

TEST(StillBatches, GrowAndShrinkWithTheBatchTime) {
  using std::chrono::milliseconds;
  // Under 50 ms the batch doubles, over 150 ms it halves, and from 50 to 150 inclusive it stays.
  // It keeps within 1 and 32: a 32 that took 1 ms stays 32, and a 1 that took 500 ms stays 1.
  EXPECT_EQ(still::next_batch(1, milliseconds(49)), 2u);
  EXPECT_EQ(still::next_batch(32, milliseconds(1)), 32u);
  EXPECT_EQ(still::next_batch(8, milliseconds(50)), 8u);
  EXPECT_EQ(still::next_batch(8, milliseconds(150)), 8u);
  EXPECT_EQ(still::next_batch(8, milliseconds(151)), 4u);
  EXPECT_EQ(still::next_batch(1, milliseconds(500)), 1u);
}

// The worker count follows the processors the process may run on, not the
// machine's: a thread pinned to one processor leaves one tracing thread.
TEST(StillBatches, WorkersFollowTheProcessorsThisProcessMayUse) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  EXPECT_EQ(still::usable_cpus(), static_cast<std::uint32_t>(CPU_COUNT(&allowed)));
  // One processor is left free for the rest of the program: 8 usable ones give 7 tracing threads.
  // The max keeps at least one thread, since with a single processor 2 - 1 = 1.
  EXPECT_EQ(still::tracing_threads(), std::max(2u, still::usable_cpus()) - 1);
  std::uint32_t pinned_usable = 0, pinned_threads = 0;
  // On Linux an affinity set for pid 0 applies to the calling thread only, so pinning a
  // short-lived thread leaves the rest of the test process free to use its processors.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &one);
        break;
      }
    // On failure both results stay 0, and the checks after the join fail instead of passing by
    // accident.
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return;
    pinned_usable = still::usable_cpus();
    pinned_threads = still::tracing_threads();
  }).join();
  EXPECT_EQ(pinned_usable, 1u);
  EXPECT_EQ(pinned_threads, 1u);
}

TEST(StillFrozenView, MatchesOnlyTheSameView) {
  kit::SceneBuilder b;
  b.mesh(kit::box({-1, -1, -1}, {1, 1, 1}), b.material({0.8f, 0.8f, 0.8f, 1}));
  auto scene = b.build();
  auto bridge = still_kit::bridge_for(scene, still_kit::camera({0, -5, 0}, {0, 0, 0}), 320, 200);
  auto frozen = still::FrozenView::capture(bridge);
  ASSERT_TRUE(frozen);
  EXPECT_TRUE(frozen->matches(bridge));
  struct Case {
    const char* name;
    void (*edit)(ModelBridge&);
    bool still_matches;
  };
  // The match has no tolerance: moving the eye by 0.0001 ends it. The rows that still match are
  // the section fill, the drawing transparency, the generation, and one that writes the eye
  // coordinate the camera already has.
  const Case cases[] = {
      {"camera moved", [](ModelBridge& m) { m.presentation.camera.eye[0] += 1e-4f; }, false},
      {"resized", [](ModelBridge& m) { m.viewport_width = 321; }, false},
      {"samples", [](ModelBridge& m) { m.samples = 1; }, false},
      {"hidden group", [](ModelBridge& m) { m.presentation.hidden_groups = {1}; }, false},
      {"hidden", [](ModelBridge& m) { m.viewport_shown = false; }, false},
      {"loading", [](ModelBridge& m) { m.presentation.opening = true; }, false},
      {"sun", [](ModelBridge& m) { m.presentation.sun_elevation = 10; }, false},
      {"sun illuminance", [](ModelBridge& m) { m.presentation.sun_illuminance = 20000; }, false},
      {"sky illuminance", [](ModelBridge& m) { m.presentation.sky_illuminance = 1; }, false},
      {"backdrop", [](ModelBridge& m) { m.presentation.backdrop = Backdrop::Sky; }, false},
      {"environment image", [](ModelBridge& m) { m.presentation.environment_image = 0; }, false},
      {"sky preview", [](ModelBridge& m) { m.presentation.sky_preview = 2; }, false},
      {"glass reflections", [](ModelBridge& m) { m.presentation.glass_reflections = true; }, false},
      {"edge smoothing", [](ModelBridge& m) { m.presentation.edge_smoothing = EdgeSmoothing::Off; }, false},
      {"section fill", [](ModelBridge& m) { m.presentation.section_fill.rainbow = true; }, true},
      {"drawing transparency", [](ModelBridge& m) { m.presentation.drawing_transparency = 80; }, true},
      {"generation", [](ModelBridge& m) { m.presentation.generation = 9; }, true},
      {"negative zero fov", [](ModelBridge& m) { m.presentation.camera.eye[1] = -5.0f; }, true},
  };
  for (const auto& c : cases) {
    ModelBridge changed = bridge;
    c.edit(changed);
    EXPECT_EQ(frozen->matches(changed), c.still_matches) << c.name;
  }
  ModelBridge copy = bridge;
  copy.presentation.scene = std::make_shared<ModelScene>(*scene);  // equal, newly prepared
  // Scenes are compared by identity, not by content, so a scene prepared again counts as a change
  // even when it is equal.
  EXPECT_FALSE(frozen->matches(copy));
  ModelBridge nan = bridge;
  // NaN compares unequal to itself, so a frozen view holding one does not match even the bridge it
  // was taken from.
  nan.presentation.camera.fov_degrees = NAN;
  auto frozen_nan = still::FrozenView::capture(nan);
  EXPECT_FALSE(frozen_nan->matches(nan));
}

// A grey wall facing the camera at y = 0, seen from y = -5.
struct Wall {
  std::shared_ptr<const ModelScene> scene;
  ModelBridge bridge;
  // The bridge starts empty and is set once the scene it points to is built. At a distance of 5 a
  // field of view of 40 degrees shows about 5 x tan 20 = 1.8 to each side, so a wall with a half
  // size of 0.5 or 1 leaves background at the corners, and one of 2 or 4 fills the picture.
  explicit Wall(float half = 1, std::array<float, 4> rgba = {0.8f, 0.8f, 0.8f, 1}) : bridge(nullptr) {
    kit::SceneBuilder b;
    b.mesh(kit::quad(0, {-half, -half}, {half, half}), b.material(rgba));
    scene = b.build();
    bridge = still_kit::bridge_for(scene, still_kit::camera({0, -5, 0}, {0, 0, 0}, 40), 64, 64);
    bridge.presentation.backdrop = Backdrop::Gray;
  }
};

TEST(StillTracer, PrimaryMissesAreTheBackgroundExactly) {
  Wall wall(0.5f);
  auto scene = still_kit::build(wall.scene);
  ASSERT_TRUE(scene);
  auto o = small_options(32, 32);
  auto view = still::view_from_model(wall.bridge, o, 1);
  still::Accumulation acc(32, 32, true);
  still_kit::trace_all(*scene, view, acc, 4);
  // Equal, not near: a pixel whose samples all miss must hold the backdrop's colour exactly, with
  // no rounding from averaging the four samples.
  EXPECT_EQ(still_kit::colour_at(acc, 0, 0), (std::array<float, 3>{0.21f, 0.21f, 0.21f}));
  // A row with guides holds the colour in texels 0 to 31, the albedo in 32 to 63 and the normal in
  // 64 to 95. The two pointers therefore read the first pixel, a miss, whose albedo is the
  // background and whose normal is zero.
  const float* albedo = &acc.texels[32 * 4];
  EXPECT_FLOAT_EQ(albedo[2], 0.21f);
  const float* normal = &acc.texels[64 * 4];
  EXPECT_EQ(normal[0], 0.0f);
  EXPECT_EQ(acc.texels[3], 4.0f);  // the sample count
  auto centre = still_kit::colour_at(acc, 16, 16);
  EXPECT_NE(centre, (std::array<float, 3>{0.21f, 0.21f, 0.21f}));
}

// A 4 x 2 panorama of one radiance: RGBE (128, 64, 32, 129) is (1, 0.5, 0.25).
std::shared_ptr<const vornet::model::EnvironmentImage> flat_panorama(bool background, bool lights) {
  auto image = std::make_shared<vornet::model::EnvironmentImage>();
  image->pixels = std::make_shared<const std::vector<std::array<std::uint8_t, 4>>>(
      8, std::array<std::uint8_t, 4>{128, 64, 32, 129});
  image->width = 4;
  image->height = 2;
  // The two intensities differ, so a test that finds 2 or 3 in its result knows which of them was
  // used.
  image->background_intensity = 2;
  image->lighting_intensity = 3;
  image->shown_as_background = background;
  image->lights_model = lights;
  return image;
}

TEST(StillView, BackdropAndIlluminancesComeFromThePresentation) {
  Wall wall;
  auto o = small_options(32, 32);
  // Plain colours use mode 0, the gradient 1 and the sky 2. The environment backdrop is asked for
  // here without an image to show, and falls back to plain white.
  struct Case {
    Backdrop backdrop;
    std::array<float, 3> background;
    std::uint32_t mode;
  } cases[] = {
      {Backdrop::White, {1, 1, 1}, 0}, {Backdrop::Black, {0, 0, 0}, 0},    {Backdrop::Gray, {0.21f, 0.21f, 0.21f}, 0},
      {Backdrop::Sky, {1, 1, 1}, 2},   {Backdrop::Gradient, {1, 1, 1}, 1}, {Backdrop::Environment, {1, 1, 1}, 0},
  };
  for (const auto& c : cases) {
    wall.bridge.presentation.backdrop = c.backdrop;
    const auto v = still::view_from_model(wall.bridge, o, 1);
    EXPECT_EQ(v.background, c.background) << static_cast<int>(c.backdrop);
    EXPECT_EQ(v.background_mode, c.mode) << static_cast<int>(c.backdrop);
    EXPECT_FALSE(v.environment) << "no environment image is presented";
  }
  // Sun radiance and sky scale follow the presented illuminances.
  wall.bridge.presentation.sun_elevation = 60;
  const auto base = still::view_from_model(wall.bridge, o, 1);
  // Twice the illuminance must give twice the sun radiance. At a sky illuminance of 4200 the sky
  // scale is the sky_light option itself, so at that figure the presentation neither raises nor
  // lowers it.
  wall.bridge.presentation.sun_illuminance *= 2;
  wall.bridge.presentation.sky_illuminance = 4200;
  const auto brighter = still::view_from_model(wall.bridge, o, 1);
  for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(brighter.sun_radiance[k], 2 * base.sun_radiance[k]);
  EXPECT_FLOAT_EQ(brighter.sky_scale, o.sky_light);
}

TEST(StillView, AnAuthoredEnvironmentShowsAndLights) {
  Wall wall(0.5f);
  auto scene = std::make_shared<ModelScene>(*wall.scene);
  auto o = small_options(32, 32);
  // Whether the panorama is drawn and whether it lights the model are separate switches: the mode
  // is 3 when it is the background and 0 when not, whatever the lighting says.
  struct Case {
    bool background, lights;
    std::uint32_t mode;
  } cases[] = {{true, true, 3}, {true, false, 3}, {false, true, 0}, {false, false, 0}};
  for (const auto& c : cases) {
    scene->environment_images = {flat_panorama(c.background, c.lights)};
    wall.bridge.presentation.scene = scene;
    wall.bridge.presentation.backdrop = Backdrop::Environment;
    wall.bridge.presentation.environment_image = 0;
    const auto v = still::view_from_model(wall.bridge, o, 1);
    EXPECT_EQ(v.background_mode, c.mode);
    ASSERT_TRUE(v.environment);
    // lighting x 0.45 / the panorama's mean luminance x sky scale; the mean
    // decodes RGBE at the middle of each mantissa step: (128.5, 64.5, 32.5) / 128.
    const float luminance = (0.2126f * 128.5f + 0.7152f * 64.5f + 0.0722f * 32.5f) / 128;
    // The mean luminance is about 75.8 / 128 = 0.592, so with a lighting intensity of 3 the light
    // is 3 x 0.45 / 0.592 = 2.28 times the sky scale. Dividing by the mean lets panoramas of
    // different brightness light the model alike at the same intensity.
    EXPECT_FLOAT_EQ(v.environment_light, c.lights ? 3 * 0.45f / luminance * v.sky_scale : 0.0f);
    auto traced = still_kit::build(scene);
    ASSERT_TRUE(traced);
    still::Accumulation acc(32, 32, false);
    still_kit::trace_all(*traced, v, acc, 2);
    // A primary miss shows the panorama at its background intensity, or white.
    const auto corner = still_kit::colour_at(acc, 0, 0);
    // (1, 0.5, 0.25) times the background intensity of 2. The lighting intensity of 3 must not
    // show up here.
    EXPECT_EQ(corner, c.background ? (std::array<float, 3>{2, 1, 0.5f}) : (std::array<float, 3>{1, 1, 1}));
  }
  EXPECT_EQ(still::environment_radiance(*flat_panorama(true, true), {0, 0, 1}), (std::array<float, 3>{1, 0.5f, 0.25f}));
  // An image index the scene does not have: the backdrop falls back to white.
  wall.bridge.presentation.environment_image = 4;
  const auto missing = still::view_from_model(wall.bridge, o, 1);
  EXPECT_EQ(missing.background_mode, 0u);
  EXPECT_FALSE(missing.environment);
}

TEST(StillTracer, OneBounceGetsNoSkyLight) {
  Wall wall(4);
  wall.bridge.presentation.sun_elevation = -10;  // no sun
  auto scene = still_kit::build(wall.scene);
  auto o = small_options(16, 16);
  // With one bounce the path ends at the wall and never goes on to the sky, and without a sun
  // there is no direct light either, so the pixel is exactly black.
  o.max_bounces = 1;
  auto view = still::view_from_model(wall.bridge, o, 1);
  still::Accumulation acc(16, 16, false);
  still_kit::trace_all(*scene, view, acc, 8);
  EXPECT_EQ(still_kit::colour_at(acc, 8, 8), (std::array<float, 3>{0, 0, 0}));
  o.max_bounces = 4;
  // The options are read when the view is made, so a new bounce count needs a new view.
  view = still::view_from_model(wall.bridge, o, 1);
  still::Accumulation lit(16, 16, false);
  still_kit::trace_all(*scene, view, lit, 8);
  EXPECT_GT(still_kit::colour_at(lit, 8, 8)[0], 0.0f);
}

// One-sided faces: a red wall stands before a green wall, placed so that its
// front faces the camera or away from it. A placement carries the front with
// it, a mirrored one included: the camera sees the red wall only where its
// placed front turns towards it.
TEST(StillTracer, OneSidedFacesAreSkippedFromBehind) {
  struct Case {
    const char* name;
    // Three rows of four numbers, the last of each row being the offset. All four cases put the
    // red wall at y = -1, in front of the green one at y = 2. The second row turns the front: -1
    // in its y column makes the quad's -y front look towards +y, away from the camera, and 1
    // leaves it.
    std::array<float, 12> placement;
    bool front_to_camera;
  };
  // kit::quad faces -y, towards the camera.
  const Case cases[] = {
      {"half turn about z", {-1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 1, 0}, false},
      {"mirror in x", {-1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 1, 0}, true},
      {"mirror in y", {1, 0, 0, 0, 0, -1, 0, -1, 0, 0, 1, 0}, false},
      {"mirror through the centre", {-1, 0, 0, 0, 0, -1, 0, -1, 0, 0, -1, 0}, false},
  };
  for (const auto& c : cases) {
    kit::SceneBuilder b;
    auto red = b.material({1, 0, 0, 1});
    auto green = b.material({0, 1, 0, 1});
    b.mesh(kit::quad(0, {-3, -3}, {3, 3}), red, c.placement);
    b.mesh(kit::quad(0, {-3, -3}, {3, 3}), green, kit::translation(0, 2, 0));
    auto model = b.build();
    // Wraps the usual material lookup and makes every material it finds one-sided. `base` is made
    // once and kept in the closure.
    auto materials = [base = still::appearance_materials(model)](std::optional<std::uint32_t> i, bool uvs) {
      auto m = base(i, uvs);
      if (m) m->cull_back = true;
      return m;
    };
    auto scene = still_kit::build(model, materials);
    ASSERT_TRUE(scene);
    auto bridge = still_kit::bridge_for(model, still_kit::camera({0, -6, 0}, {0, 0, 0}, 20), 16, 16);
    // From -y and -x, low enough that the near wall shades none of the other.
    bridge.presentation.sun_azimuth = 210;
    auto o = small_options(16, 16);
    // Direct light only, so the colour at the centre comes from the wall that is seen and not from
    // light passed between the two.
    o.max_bounces = 1;
    auto view = still::view_from_model(bridge, o, 1);
    still::Accumulation acc(16, 16, false);
    still_kit::trace_all(*scene, view, acc, 4);
    auto colour = still_kit::colour_at(acc, 8, 8);
    if (c.front_to_camera) {
      EXPECT_GT(colour[0], colour[1]) << c.name << ": the red wall faces the camera";
    } else {
      EXPECT_GT(colour[1], colour[0]) << c.name << ": the red wall is seen from behind";
    }
  }
}

TEST(StillTracer, NonFiniteSamplesAndVerticesNeverPoisonAPixel) {
  kit::SceneBuilder b;
  // The quad brings vertices 0 to 3 and its own triangles. Vertices 4 to 6 form one more triangle
  // with NaN in two corners, which the build has to accept without harm to the rays that hit the
  // quad.
  auto bad = std::make_shared<SceneGeometry>(*kit::quad(0, {-1, -1}, {1, 1}));
  bad->positions.push_back({NAN, 0, 0});
  bad->positions.push_back({1, 0, NAN});
  bad->positions.push_back({0, 0, 1});
  for (std::uint32_t i : {4u, 5u, 6u}) bad->indices.push_back(i);
  bad->normals.resize(bad->positions.size(), {0, -1, 0});
  bad->uvs.resize(bad->positions.size(), {0, 0});
  b.mesh(bad, b.material({0.5f, 0.5f, 0.5f, 1}));
  auto model = b.build();
  // A material whose colour is NaN makes every sample that hits it NaN.
  auto materials = [](std::optional<std::uint32_t>, bool) {
    still::StillMaterial m;
    m.base_color = {NAN, 0.5f, 0.5f, 1};
    return std::optional(m);
  };
  auto scene = still_kit::build(model, materials);
  ASSERT_TRUE(scene);
  auto bridge = still_kit::bridge_for(model, still_kit::camera({0, -5, 0}, {0, 0, 0}, 40), 16, 16);
  auto view = still::view_from_model(bridge, small_options(16, 16), 1);
  still::Accumulation acc(16, 16, true);
  still_kit::trace_all(*scene, view, acc, 8);
  for (float v : acc.texels) ASSERT_TRUE(std::isfinite(v));
  // All eight samples count even though each one that hits the wall is non-finite: the count must
  // not depend on the colour.
  EXPECT_EQ(acc.texels[(8 * acc.row_texels() + 8) * 4 + 3], 8.0f);
}

TEST(StillTracer, ResultsDoNotDependOnHowTheWorkIsSplit) {
  kit::SceneBuilder b;
  b.mesh(kit::box({-1, -1, -1}, {1, 1, 1}), b.material({0.8f, 0.6f, 0.4f, 1}));
  b.mesh(kit::box({-5, -5, -2}, {5, 5, -1}), b.material({0.5f, 0.5f, 0.5f, 1}));
  auto model = b.build();
  auto bridge = still_kit::bridge_for(model, still_kit::camera({4, -6, 3}, {0, 0, 0}, 45), 40, 30);
  auto view = still::view_from_model(bridge, small_options(40, 30), 1);
  auto first = still_kit::build(model);
  still::Accumulation whole(40, 30, true);
  still_kit::trace_all(*first, view, whole, 6, 6);
  auto second = still_kit::build(model);
  still::Accumulation tiled(40, 30, true);
  // The first image takes its 6 samples in a single call. Here they come in three rounds of 2 over
  // tiles of 9 x 7, which do not divide 40 x 30: the last column is 4 wide and the last row 2
  // high. A sample may therefore depend on its pixel and its number, but not on the tile or on the
  // order of the calls.
  for (std::uint32_t s = 0; s < 6; s += 2)
    for (std::uint32_t y = 0; y < 30; y += 7)
      for (std::uint32_t x = 0; x < 40; x += 9)
        still::trace_tile(*second, view, tiled, {x, y, std::min(40u, x + 9), std::min(30u, y + 7)}, 2, nullptr);
  EXPECT_EQ(std::memcmp(whole.texels.data(), tiled.texels.data(), whole.texels.size() * 4), 0);
}

// Vertex normals shared across a hard edge tilt the interpolated normal so
// far that a viewer at a grazing angle sees the face from "behind" it. The
// face is still in the sun: every pixel of it must be lit (direct sun only,
// no sky), at least a quarter as bright as with its flat normals.
TEST(StillTracer, TiltedVertexNormalsSeenAtGrazingAnglesStayLit) {
  constexpr std::uint32_t kW = 48, kH = 32;
  const std::array<float, 3> flat{0, -1, 0};
  const float third = 1.0f / 3;
  // The viewer stands at +x, about 18 degrees above the plane of the face. The normal (-0.7071,
  // -0.7071, 0) leans away from it: its product with the direction (2.5, -0.8, 0) is -1.77 + 0.57
  // = -1.2, negative, although the flat normal gives +0.8.
  struct Case {
    const char* name;
    std::array<std::array<float, 3>, 4> normals;  // at (-x, -z), (+x, -z), (+x, +z), (-x, +z)
  } cases[] = {
      {"every normal tilted away from the viewer", {{{-0.7071f, -0.7071f, 0}, {-0.7071f, -0.7071f, 0},
                                                      {-0.7071f, -0.7071f, 0}, {-0.7071f, -0.7071f, 0}}}},
      {"corners shared with hard edges", {{{-third, -2 * third, -2 * third}, flat, flat, {-0.8944f, -0.4472f, 0}}}},
  };
  auto render = [&](const std::array<std::array<float, 3>, 4>& normals) {
    auto quad = std::make_shared<SceneGeometry>(*kit::quad(0, {-1, -1}, {1, 1}));
    for (std::size_t i = 0; i < 4; ++i) quad->normals[i] = normals[i];
    kit::SceneBuilder b;
    b.mesh(quad, b.material({0.8f, 0.8f, 0.8f, 1}));
    auto model = b.build();
    auto scene = still_kit::build(model);
    auto bridge = still_kit::bridge_for(model, still_kit::camera({2.5f, -0.8f, 0}, {0, 0, 0}, 50), kW, kH);
    bridge.presentation.backdrop = Backdrop::Black;
    bridge.presentation.sun_azimuth = 270;  // from -y, in front of the face
    bridge.presentation.sun_elevation = 20;
    auto o = small_options(kW, kH);
    o.max_bounces = 1;
    still::Accumulation acc(kW, kH, false);
    still_kit::trace_all(*scene, still::view_from_model(bridge, o, 1), acc, 4);
    return acc;
  };
  const auto reference = render({flat, flat, flat, flat});
  for (const auto& c : cases) {
    const auto acc = render(c.normals);
    std::size_t face = 0, dark = 0;
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        // The flat render decides which pixels belong to the face and how bright they should be.
        // The negated test also skips a NaN.
        const float lit = still_kit::colour_at(reference, x, y)[1];
        if (!(lit > 0.05f)) continue;
        ++face;
        dark += still_kit::colour_at(acc, x, y)[1] < 0.25f * lit ? 1 : 0;
      }
    // At least 48 x 32 / 8 = 192 pixels must show the face; otherwise the count of dark pixels
    // could be zero for want of anything to look at.
    EXPECT_GT(face, std::size_t{kW} * kH / 8) << c.name;
    EXPECT_EQ(dark, 0u) << c.name << ": of " << face << " pixels of the face";
  }
}

// The still's life through `advance`, driven like the host drives it.
struct Life {
  Wall wall{2};
  ModelReport report;
  GpuCompletion clock;
  Still still;
  // The still gets its time from here and not from the system clock. It stands still unless a test
  // moves it, so a slow machine cannot set off the watchdog.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // Shared: a trace thread may still wake after the test ends.
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);

  Life() {
    report.presented_scene = wall.scene;
    wall.bridge.budget = content::PreparationBudget::create();
  }
  void frame() {
    // The callbacks hold the scene and the counter by shared pointer, so they stay valid for a
    // thread that outlives this call.
    still.advance({wall.bridge, report, clock, now, [s = wall.scene] { return still::appearance_materials(s); },
                   [w = wakes] { ++*w; }});
  }
  // Frames until `done` holds, sleeping between them; false after 60 s.
  template <typename F>
  bool until(F done) {
    // 6000 rounds of 10 ms make the 60 s. The frame comes before the check, so at least one frame
    // runs even if `done` already holds.
    for (int i = 0; i < 6000; ++i) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void retire() {
    // Plays the GPU: three more submissions are made and all of them completed. A closed still
    // waits for this before it lets go and can be started again.
    clock.set_submitted_for_test(clock.submitted() + 3);
    clock.complete(clock.submitted());
  }
};

TEST(StillLife, TracesFinishesRegradesAndCloses) {
  Life life;
  EXPECT_EQ(Still::availability(life.wall.bridge, life.report), 0);
  // start only records the request. The job begins in the next advance, which is why the stage is
  // Requested and there is no job yet.
  ASSERT_TRUE(life.still.start(small_options(), std::nullopt));
  EXPECT_EQ(life.still.stage(), StillStage::Requested);
  EXPECT_TRUE(life.still.condition().pending);
  EXPECT_FALSE(life.still.condition().job);
  EXPECT_EQ(life.still.start(small_options(), std::nullopt).error(), "A still is already active");
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }))
      << static_cast<int>(life.still.stage());
  {
    const auto c = life.still.condition();
    EXPECT_TRUE(c.job && c.finished);
    EXPECT_FALSE(c.pending || c.worker || c.stopping || c.denoise);
    EXPECT_EQ(c.progress, 64u);
    EXPECT_EQ(c.samples, 64u);
    EXPECT_EQ(c.width, 64u);
    EXPECT_EQ(c.height, 64u);
  }
  EXPECT_GT(life.wakes->load(), 0);
  EXPECT_TRUE(life.still.pauses_viewport(life.wall.bridge));
  auto finished = life.still.finished();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->pixels->size(), 64u * 64 * 4);
  EXPECT_EQ(life.still.preview().second, finished->pixels);
  // The batches add up to the 64 samples asked for, and the first is a single sample, from which
  // the size then adapts.
  auto batches = life.still.batches();
  std::uint32_t total = 0;
  for (auto n : batches) total += n;
  EXPECT_EQ(total, 64u);
  EXPECT_EQ(batches.front(), 1u);

  // The same values again start nothing; a brighter grade re-grades.
  EXPECT_TRUE(life.still.set_adjustment({}));
  EXPECT_EQ(life.still.stage(), StillStage::Ready);
  EXPECT_EQ(life.still.set_adjustment({0, NAN, 0, 0, false}).error(),
            "Choose finite adjustments from \u22122 to +2 stops for each tonal range");
  EXPECT_EQ(life.still.set_adjustment({0, 0, 0, 0, true}).error(), "The denoised image is unavailable");
  // Regrading begins inside this call, not at the next frame, so the stage changes at once. The
  // picture that results is a new object, and the old `finished` stays readable for the
  // comparison.
  ASSERT_TRUE(life.still.set_adjustment({0, 2, 0, 0, false}));
  EXPECT_EQ(life.still.stage(), StillStage::Regrading);
  EXPECT_TRUE(life.still.condition().worker);
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  EXPECT_NE(life.still.finished(), finished);
  EXPECT_GT((*life.still.finished()->pixels)[(32 * 64 + 32) * 4], (*finished->pixels)[(32 * 64 + 32) * 4]);

  // A moved camera ends the pause but keeps the finished picture.
  auto moved = life.wall.bridge;
  moved.presentation.camera.eye[2] += 1;
  EXPECT_FALSE(life.still.pauses_viewport(moved));
  EXPECT_EQ(life.still.stage(), StillStage::Ready);

  // Closing takes several steps: the call marks the still as stopping, the next frame drops the
  // job and goes to Cancelling, and a frame after the GPU has caught up goes to Idle. Until then a
  // new start is refused.
  life.still.close();
  EXPECT_EQ(life.still.start(small_options(), std::nullopt).error(), "A still is already active");
  EXPECT_TRUE(life.still.condition().stopping);
  life.frame();
  EXPECT_EQ(life.still.stage(), StillStage::Cancelling);
  EXPECT_TRUE(life.still.condition().retiring);
  EXPECT_FALSE(life.still.condition().job);
  EXPECT_EQ(life.still.start(small_options(), std::nullopt).error(), "A still is already active");
  life.retire();
  life.frame();
  EXPECT_EQ(life.still.stage(), StillStage::Idle);
  EXPECT_FALSE(life.still.busy());
}

TEST(StillLife, AViewChangeWhileTracingFailsTheStill) {
  Life life;
  ASSERT_TRUE(life.still.start(small_options(256, 256, 2048), std::nullopt));
  life.frame();
  ASSERT_TRUE(life.still.holds_view());
  auto moved = life.wall.bridge;
  moved.presentation.camera.eye[0] += 0.5f;
  // pauses_viewport does more than answer: when the view differs while the still is tracing, it
  // fails the still.
  EXPECT_FALSE(life.still.pauses_viewport(moved));
  EXPECT_EQ(life.still.stage(), StillStage::Failed);
  EXPECT_EQ(life.still.failure()->code, "still.unavailable");
  // Returning to the old view does not restore the pause.
  EXPECT_FALSE(life.still.pauses_viewport(life.wall.bridge));
  life.frame();
  life.retire();
  life.frame();
  EXPECT_EQ(life.still.stage(), StillStage::Failed);
  // A new start clears the failure.
  EXPECT_TRUE(life.still.start(small_options(), std::nullopt));
  life.still.close();
}

TEST(StillLife, RefusalsAtStart) {
  Life life;
  Options denoised = small_options();
  denoised.denoise = true;
  denoised.width = 10;
  // The size message comes before the missing denoiser.
  EXPECT_EQ(life.still.start(denoised, std::nullopt).error(),
            "Choose sides from 64 to 4096 pixels and at most 4 million pixels total");
  denoised.width = 64;
  EXPECT_EQ(life.still.start(denoised, std::nullopt).error(), "Open Image Denoise is unavailable in this build");
  EXPECT_EQ(life.still.start(small_options(64, 64, 0), std::nullopt).error(), "Choose a sample count from 64 to 2048");

  // Over the memory budget: the budget's refusal, nothing traced.
  life.wall.bridge.budget = content::PreparationBudget::with_limits(1 << 20, 1 << 20, true);
  // start accepts this, because it does not look at memory; that is asked for in the next frame.
  // 2000 x 2000 texels of 16 bytes are 64,000,000 bytes against a limit of 1,048,576.
  ASSERT_TRUE(life.still.start(small_options(2000, 2000), std::nullopt));
  life.frame();
  EXPECT_EQ(life.still.stage(), StillStage::Failed);
  EXPECT_EQ(life.still.failure()->code, "limit.resource");
  EXPECT_TRUE(life.still.failure()->cause.has_value());

  // Every placement hidden: nothing to trace.
  life.wall.bridge.budget = content::PreparationBudget::create();
  life.wall.bridge.presentation.hidden_groups = {1};
  ASSERT_TRUE(life.still.start(small_options(), std::nullopt));
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Failed; }));
  EXPECT_EQ(life.still.failure()->code, "still.unavailable");

  // A presentation the renderer has not shown yet.
  life.report.presented_scene.reset();
  EXPECT_EQ(Still::availability(life.wall.bridge, life.report), 2);
}

TEST(StillLife, ADrawingOrSectionCutMakesTheStillUnavailable) {
  Life life;
  auto cut = std::make_shared<ModelScene>(*life.wall.scene);
  cut->cut_plane = std::array<float, 4>{1, 0, 0, 0};
  auto drawing = std::make_shared<ModelScene>(*life.wall.scene);
  drawing->overlay.emplace();
  for (const auto& scene : {std::shared_ptr<const ModelScene>(cut), std::shared_ptr<const ModelScene>(drawing)}) {
    life.wall.bridge.presentation.scene = scene;
    life.report.presented_scene = scene;
    // Presented and reported are the same scene, so the answer is 3 for its content and not the 2
    // of a scene that has not been shown yet.
    EXPECT_EQ(Still::availability(life.wall.bridge, life.report), 3);
  }
  // A start is refused as unavailable, nothing traced.
  ASSERT_TRUE(life.still.start(small_options(), std::nullopt));
  life.frame();
  EXPECT_EQ(life.still.stage(), StillStage::Failed);
  EXPECT_EQ(life.still.failure()->code, "still.unavailable");
}

TEST(StillLife, AFailedRegradeKeepsTheFinishedStill) {
  Life life;
  // Replaces only the grader that set_adjustment uses: the first picture still finishes, though
  // this one fails on every call.
  life.still.use_grader([](const still::Images&, const still::Adjustment&, const std::atomic<bool>&, float) {
    return std::expected<still::Finished, std::string>(std::unexpected("Unexpected HDR pixel count"));
  });
  ASSERT_TRUE(life.still.start(small_options(), std::nullopt));
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  const auto finished = life.still.finished();
  ASSERT_TRUE(finished);
  ASSERT_TRUE(life.still.set_adjustment({0, 2, 0, 0, false}));
  EXPECT_EQ(life.still.stage(), StillStage::Regrading);
  ASSERT_TRUE(life.until([&] { return life.still.stage() != StillStage::Regrading; }));
  EXPECT_EQ(life.still.stage(), StillStage::Ready);
  EXPECT_EQ(life.still.finished(), finished) << "the previous picture stays";
  EXPECT_EQ(life.still.preview().second, finished->pixels);
  // A failed re-grade has a place of its own; failure() stays empty, because the still as a whole
  // is good.
  ASSERT_TRUE(life.still.regrade_failure());
  EXPECT_EQ(*life.still.regrade_failure(), "Unexpected HDR pixel count");
  EXPECT_FALSE(life.still.failure());
}

TEST(StillLife, DenoiserFailureLeavesTheUndenoisedStill) {
  Life life;
  Options o = small_options();
  o.denoise = true;
  still::Denoiser broken = [](const still::Hdr&, const std::atomic<bool>&) {
    return std::expected<still::Radiance, std::string>(std::unexpected("Open Image Denoise exited with exit status: 3"));
  };
  ASSERT_TRUE(life.still.start(o, broken));
  // Waits until the still leaves the working stages, so that a Failed ends the wait as well.
  // Requested is not in the list, as the first frame already moves past it.
  ASSERT_TRUE(life.until([&] { return life.still.stage() != StillStage::Preparing &&
                                      life.still.stage() != StillStage::Tracing &&
                                      life.still.stage() != StillStage::AwaitingReadback &&
                                      life.still.stage() != StillStage::Finishing; }));
  ASSERT_EQ(life.still.stage(), StillStage::Ready);
  EXPECT_EQ(life.still.finished()->denoise_failure, "Open Image Denoise exited with exit status: 3");
  EXPECT_FALSE(life.still.finished()->shows_denoised);
  // A re-grade of the raw picture still says why it is not denoised.
  ASSERT_TRUE(life.still.set_adjustment({0, 1, 0, 0, false}));
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  EXPECT_EQ(life.still.finished()->adjustment.midtones, 1);
  EXPECT_EQ(life.still.finished()->denoise_failure, "Open Image Denoise exited with exit status: 3");
}

// The window is woken by the still's threads only when one ends: the trace
// once, when its last batch is in, and each finishing or re-grading worker
// once it has sent its picture; never for each batch of samples.
TEST(StillLife, WakesTheWindowOnlyWhenOneOfItsThreadsEnds) {
  Life life;
  ASSERT_TRUE(life.still.start(small_options(), std::nullopt));
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  EXPECT_GT(life.still.batches().size(), 2u) << "the trace ran in batches";
  EXPECT_EQ(life.wakes->load(), 2) << "the trace's end and the finishing worker";
  ASSERT_TRUE(life.still.set_adjustment({0, 1, 0, 0, false}));
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  EXPECT_EQ(life.wakes->load(), 3) << "and the re-grade";
}

// The frames the still asks for itself, stage by stage: the window otherwise
// rests while the still's threads work.
TEST(StillLife, AsksForAFrameOnlyWhereNoThreadWakesTheWindow) {
  using Ms = std::chrono::milliseconds;
  struct Seen {
    const char* stage;
    std::optional<std::chrono::steady_clock::duration> after;
  };
  std::vector<Seen> seen;
  Life life;
  // Answers are only recorded here and judged at the end. `life.now` stands still, so the times do
  // not depend on how fast the test runs.
  auto look = [&](const char* stage) { seen.push_back({stage, life.still.frame_after(life.now)}); };
  look("idle");
  ASSERT_TRUE(life.still.start(small_options(256, 256, 2048), std::nullopt));
  look("requested");
  life.frame();
  ASSERT_TRUE(life.still.condition().job);
  look("tracing");
  life.still.close();
  look("closed");
  life.frame();
  ASSERT_EQ(life.still.stage(), StillStage::Cancelling);
  look("winding down");
  life.retire();
  life.frame();
  ASSERT_EQ(life.still.stage(), StillStage::Idle);
  look("idle again");
  ASSERT_TRUE(life.still.start(small_options(), std::nullopt));
  ASSERT_TRUE(life.until([&] { return life.still.condition().worker; }) ||
              life.still.stage() == StillStage::Ready);
  // The worker may be done before a frame sees it, so this stage is recorded only when it is
  // caught.
  if (life.still.condition().worker) look("finishing");
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  look("ready");
  ASSERT_TRUE(life.still.set_adjustment({0, 1, 0, 0, false}));
  look("re-grading");
  ASSERT_TRUE(life.until([&] { return life.still.stage() == StillStage::Ready; }));
  auto moved = life.wall.bridge;
  moved.presentation.camera.eye[2] += 1;
  EXPECT_FALSE(life.still.pauses_viewport(moved));
  life.still.close();
  life.frame();
  life.retire();
  life.frame();
  ASSERT_TRUE(life.still.start(small_options(256, 256, 2048), std::nullopt));
  life.frame();
  EXPECT_FALSE(life.still.pauses_viewport(moved));
  ASSERT_EQ(life.still.stage(), StillStage::Failed);
  life.frame();
  life.retire();
  life.frame();
  look("failed");

  const std::optional<std::chrono::steady_clock::duration> none;
  for (const auto& s : seen) {
    SCOPED_TRACE(s.stage);
    const std::string_view stage = s.stage;
    if (stage == "requested") {
      // A frame is wanted at once, because only advance can turn the request into a job.
      EXPECT_EQ(s.after, std::chrono::steady_clock::duration::zero());
    } else if (stage == "tracing") {
      // Only the watchdog: its first deadline is two minutes out.
      ASSERT_TRUE(s.after);
      EXPECT_GT(*s.after, std::chrono::seconds(60));
      EXPECT_LE(*s.after, std::chrono::seconds(120));
    } else if (stage == "closed" || stage == "winding down") {
      // No thread wakes the window while the still winds down, so it looks again every 33 ms,
      // about 30 times a second.
      EXPECT_EQ(s.after, Ms(33));
    } else {
      EXPECT_EQ(s.after, none);
    }
  }
}

TEST(StillLife, TheWatchdogFailsAStillWithoutProgress) {
  Life life;
  ASSERT_TRUE(life.still.start(small_options(256, 256, 2048), std::nullopt));
  life.frame();
  // Moves the clock past the 120 s limit without waiting. The frame before it has started the job,
  // so the watchdog is already running.
  life.now += std::chrono::seconds(121);
  life.frame();
  // Either no sample yet (120 s) or none for 45 s: both fail the same way.
  EXPECT_EQ(life.still.stage(), StillStage::Failed);
  EXPECT_EQ(life.still.failure(), (still::StillFailure{"viewer.failed", "still renderer stopped making progress"}));
}

}  // namespace
}  // namespace vornet::render

namespace vornet::render {
namespace {

// Installed in the app: the still takes the renderer's resident materials,
// runs after the presentation and holds the camera while it shows the view.
TEST(StillInstalled, TracesTheResidentModelAndHoldsTheCamera) {
  test::Harness h(test::null_device(), content::PreparationBudget::create());
  auto wakes = std::make_shared<std::atomic<int>>(0);
  install_still(h.app, [wakes] { ++*wakes; });
  kit::SceneBuilder b;
  b.mesh(kit::box({0, 0, 0}, {1, 1, 1}), b.material({0.8f, 0.2f, 0.2f, 1}));
  h.present(b.build(), 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(40)));
  h.bridge().presentation.opening = false;
  ASSERT_TRUE(h.app.step().has_value());
  auto& still = h.app.world().res<Still>();
  ASSERT_EQ(Still::availability(h.bridge(), h.report()), 0);
  ASSERT_TRUE(still.start(small_options(), std::nullopt));
  // 3000 steps of 10 ms allow 30 s. Failed ends the loop too, so the assert after it can name the
  // failure code.
  for (int i = 0; i < 3000 && still.stage() != StillStage::Ready && still.stage() != StillStage::Failed; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(still.stage(), StillStage::Ready) << (still.failure() ? still.failure()->code : "");
  EXPECT_GT(wakes->load(), 0);
  EXPECT_FALSE(model::main_state(h.app.world())->target.active) << "the camera is held for the still";
  // The red box is in the picture.
  const auto& px = *still.finished()->pixels;
  bool red = false;
  // Red at more than twice the green and above 40 picks out the box; a grey background pixel has
  // equal channels and cannot pass.
  for (std::size_t i = 0; i < px.size(); i += 4) red = red || (px[i] > 2 * px[i + 1] && px[i] > 40);
  EXPECT_TRUE(red);
  still.close();
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_TRUE(model::main_state(h.app.world())->target.active);
}

}  // namespace
}  // namespace vornet::render
