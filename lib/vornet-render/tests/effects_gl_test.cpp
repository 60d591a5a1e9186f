// Post effects drawn on the headless device: edge smoothing of a slanted
// silhouette, and that switched-off effects leave no pass and no target.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "atmosphere/physics.hpp"
#include "effects/smaa.hpp"
#include "gl_kit.hpp"
#include "harness.hpp"
#include "vornet-base/half.hpp"
#include "lighting_kit.hpp"
#include "model/access.hpp"
#include "model/state.hpp"
#include "atmosphere/atmosphere.hpp"
#include "render_world.hpp"
#include "scene_kit.hpp"
#include "vornet-render/skp_scene.hpp"

namespace vornet::render::effects_gl_test {

using lighting_kit::device_or_null;
using lighting_kit::request_of;
using lighting_kit::Shading;

struct Shot {
  gpu::Image image;
  nlohmann::json shading;
  std::uint64_t draws = 0;
  bool smaa_targets = false;
};

// A dark box seen from above and turned 30 degrees, so its outline is two
// pairs of slanted edges against the white backdrop.
Shot shoot(const std::shared_ptr<gpu::Device>& device, EdgeSmoothing smoothing, float corner_rounding = effects::kSmaaCornerRounding) {
  kit::SceneBuilder b;
  const float c = std::cos(0.5236f), s = std::sin(0.5236f);
  b.mesh(kit::box({-1, -1, 0}, {1, 1, 0.2f}), b.material({0.05f, 0.05f, 0.05f, 1}), {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0});
  auto scene = b.build();
  const ModelCamera camera{.eye = {0, 0.001f, 6}, .target = {0, 0, 0}, .near_plane = 0.1f, .far_plane = 20, .fov_degrees = 40};
  test::Harness h(device, content::PreparationBudget::create());
  h.run(1);  // start-up: the render side exists
  model::render_world(h.app.world())->post().smaa().corner_rounding = corner_rounding;
  Shading sh;
  sh.backdrop = Backdrop::White;
  sh.smoothing = smoothing;
  EXPECT_TRUE(gl_kit::present(h, request_of(h, scene, camera, 96, 96, sh), 120)) << h.report().status.dump();
  Shot shot;
  auto image = gl_kit::picture(h);
  if (image) shot.image = *image;
  shot.shading = h.report().status["shading"];
  auto* world = model::render_world(h.app.world());
  shot.draws = world->stats().draws;
  shot.smaa_targets = world->post().smaa().holds_targets();
  return shot;
}

// The embedded tables hold what their layout promises: the count of a
// search's last step for every fetched pair, the areas of the end shapes and
// the thin diagonal band's cover.
TEST(SmaaTables, SearchCountsAndEndShapes) {
  auto tables = effects::smaa_tables();
  ASSERT_TRUE(tables.has_value()) << tables.error();
  ASSERT_EQ(tables->search_width, 9u);
  ASSERT_EQ(tables->search_height, 5u);
  for (std::uint32_t g = 0; g < 5; ++g)
    for (std::uint32_t r = 0; r < 9; ++r) {
      // g = 3 near + far run edges; r = 3 near + far crossings (0..2 each).
      const bool near = g >= 3, far = g == 1 || g == 4, crossing = r >= 3;
      const int count = !near ? 0 : (crossing || !far) ? 1 : 2;
      EXPECT_EQ(tables->search[(g * 9 + r) * 4], count * 127) << "run " << g << ", crossing " << r;
    }
  ASSERT_EQ(tables->area_side, 45u);
  auto area = [&](int e1, int e2, int i, int j, int channel) {
    return static_cast<int>(tables->area[((static_cast<std::size_t>(e2 * 9 + j) * 45) + static_cast<std::size_t>(e1 * 9 + i)) * 4 +
                                         static_cast<std::size_t>(channel)]);
  };
  int total_flat = 0;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j)
      for (int channel = 0; channel < 2; ++channel)
        for (auto [e1, e2] : {std::pair{0, 0}, {1, 1}, {3, 3}, {4, 4}, {4, 0}, {0, 4}, {2, 2}})
          total_flat += area(e1, e2, i, j, channel);
  EXPECT_EQ(total_flat, 0) << "no crossing, both ends on one side, or both sides: nothing to blend";
  // A one-pixel step (lower crossing at the left end, upper at the right):
  // the silhouette runs corner to corner, an eighth of the pixel each side.
  EXPECT_NEAR(area(1, 3, 0, 0, 0), 32, 1);
  EXPECT_NEAR(area(1, 3, 0, 0, 1), 32, 1);
  // The same step seen from one end only: the eighth on the crossing's side.
  EXPECT_NEAR(area(1, 0, 0, 0, 1), 32, 1);
  EXPECT_EQ(area(1, 0, 0, 0, 0), 0);
  // Along a long step the area shrinks towards its middle and changes side.
  EXPECT_GT(area(1, 3, 0, 8, 1), area(1, 3, 4, 4, 1));
  EXPECT_GT(area(1, 3, 8, 0, 0), area(1, 3, 4, 4, 0));
  // Thin diagonal lines: inside a chain the band covers an eighth of each
  // side neighbour and three quarters of the pixel, so every row still holds
  // one pixel's worth of line; at a chain's end the band stops at the outer
  // corner and covers only a sixteenth of the neighbour on that side.
  ASSERT_EQ(tables->diagonal_side, 2u);
  auto cover = [&](int i, int j, int channel) {
    return static_cast<int>(tables->diagonal[(static_cast<std::size_t>(j) * 2 + static_cast<std::size_t>(i)) * 4 +
                                             static_cast<std::size_t>(channel)]);
  };
  const struct {
    int i, j, left, right, own;
  } chain_cases[] = {{1, 1, 32, 32, 191}, {0, 1, 16, 32, 191}, {1, 0, 32, 16, 191}, {0, 0, 16, 16, 191}};
  for (const auto& c : chain_cases) {
    EXPECT_NEAR(cover(c.i, c.j, 0), c.left, 1) << c.i << "," << c.j;
    EXPECT_NEAR(cover(c.i, c.j, 1), c.right, 1) << c.i << "," << c.j;
    EXPECT_NEAR(cover(c.i, c.j, 2), c.own, 1) << c.i << "," << c.j;
  }
}

bool same_rgb(const std::uint8_t* a, const std::uint8_t* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Where a run of the outline ends at one of the box's corners rather than at
// a stair step, the blend there keeps only the rounding share: the smoothed
// picture stays nearer the unsmoothed one than with corners blended like
// steps, and only near the corners.
TEST(SmaaGl, CornersKeepOnlyTheRoundingShareOfTheirBlend) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const Shot off = shoot(device, EdgeSmoothing::Off);
  const Shot rounded = shoot(device, EdgeSmoothing::Smaa);
  const Shot stepped = shoot(device, EdgeSmoothing::Smaa, 1.0f);
  test::save_png(rounded.image, "smaa_corners_rounded.png");
  test::save_png(stepped.image, "smaa_corners_as_steps.png");
  ASSERT_EQ(rounded.image.rgba.size(), off.image.rgba.size());
  ASSERT_EQ(stepped.image.rgba.size(), off.image.rgba.size());
  long rounded_change = 0, stepped_change = 0;
  int differ = 0, edge = 0;
  for (std::size_t i = 0; i < off.image.rgba.size(); i += 4) {
    const int o = off.image.rgba[i + 1], r = rounded.image.rgba[i + 1], st = stepped.image.rgba[i + 1];
    rounded_change += std::abs(r - o);
    stepped_change += std::abs(st - o);
    differ += r != st ? 1 : 0;
    edge += st != o ? 1 : 0;
  }
  EXPECT_GT(stepped_change, 0);
  EXPECT_LT(rounded_change, stepped_change) << "corners blend less than steps";
  EXPECT_GT(differ, 0);
  EXPECT_LT(differ, edge) << "smoothing away from the corners is the same";
}

// A thin dark line at 45 degrees, seen from straight above, drawn as a chain
// of single pixels that touch at their corners.
Shot shoot_thin_line(const std::shared_ptr<gpu::Device>& device, EdgeSmoothing smoothing, bool diagonal_lines) {
  kit::SceneBuilder b;
  // One pixel at the floor is 2 * 6 * tan(20 deg) / 96 units; the line is
  // 1 / sqrt(2) pixel wide, so it covers one pixel's width in every row.
  const float pixel = 2 * 6 * std::tan(0.349066f) / 96, half = pixel * 0.70710678f / 2;
  const float c = std::cos(0.785398f), s = std::sin(0.785398f);
  b.mesh(kit::box({-3, -half + 0.3f * pixel, 0}, {3, half + 0.3f * pixel, 0.001f}), b.material({0.05f, 0.05f, 0.05f, 1}),
         {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0});
  auto scene = b.build();
  const ModelCamera camera{.eye = {0, 0.0001f, 6}, .target = {0, 0, 0}, .near_plane = 0.1f, .far_plane = 20, .fov_degrees = 40};
  test::Harness h(device, content::PreparationBudget::create());
  h.run(1);
  model::render_world(h.app.world())->post().smaa().diagonal_lines = diagonal_lines;
  Shading sh;
  sh.backdrop = Backdrop::White;
  sh.smoothing = smoothing;
  EXPECT_TRUE(gl_kit::present(h, request_of(h, scene, camera, 96, 96, sh), 120)) << h.report().status.dump();
  Shot shot;
  if (auto image = gl_kit::picture(h)) shot.image = *image;
  shot.shading = h.report().status["shading"];
  return shot;
}

// Runs along x and y see a thin diagonal line only as a row of notches and
// leave it jagged; found as a diagonal chain it blends like the band it
// stands for: each line pixel keeps three quarters, and the pixels either
// side of it in its row take an eighth of it (in linear light).
TEST(SmaaGl, ThinDiagonalLinesBlendAsTheBandTheyStandFor) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const Shot off = shoot_thin_line(device, EdgeSmoothing::Off, true);
  const Shot lines = shoot_thin_line(device, EdgeSmoothing::Smaa, true);
  const Shot runs_only = shoot_thin_line(device, EdgeSmoothing::Smaa, false);
  test::save_png(off.image, "smaa_thin_line_off.png");
  test::save_png(lines.image, "smaa_thin_line_on.png");
  test::save_png(runs_only.image, "smaa_thin_line_runs_only.png");
  ASSERT_FALSE(off.image.rgba.empty());
  const std::uint32_t w = off.image.width, h = off.image.height;
  const int backdrop = test::pixel(off.image, 1, 1)[1];
  // The line's pixels: one per row in the middle rows, each dark.
  struct Row {
    std::uint32_t y, x;
  };
  std::vector<Row> rows;
  int line_value = 255;
  for (std::uint32_t y = h / 4; y < 3 * h / 4; ++y) {
    std::vector<std::uint32_t> dark;
    for (std::uint32_t x = 1; x + 1 < w; ++x)
      if (test::pixel(off.image, x, y)[1] < backdrop / 2) dark.push_back(x);
    ASSERT_EQ(dark.size(), 1u) << "row " << y << " of the unsmoothed line";
    rows.push_back({y, dark[0]});
    line_value = std::min<int>(line_value, test::pixel(off.image, dark[0], y)[1]);
  }
  // Corner to corner from row to row: a chain along a diagonal.
  for (std::size_t i = 1; i < rows.size(); ++i) ASSERT_EQ(std::abs(int(rows[i].x) - int(rows[i - 1].x)), 1);
  auto expect_band = [&](const Shot& shot, bool want) {
    int matching = 0;
    for (const Row& r : rows) {
      const int centre = test::pixel(shot.image, r.x, r.y)[1];
      const int left = test::pixel(shot.image, r.x - 1, r.y)[1], right = test::pixel(shot.image, r.x + 1, r.y)[1];
      // The picture is blended in linear light and stored sRGB-encoded.
      auto linear = [](int byte) {
        const double c = byte / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      };
      const auto mixed = [&](double share) {
        return lighting_kit::to_srgb_byte(static_cast<float>(share * linear(line_value) + (1 - share) * linear(backdrop)));
      };
      const int keep = mixed(0.75), side = mixed(0.125);
      matching += std::abs(centre - keep) <= 3 && std::abs(left - side) <= 3 && std::abs(right - side) <= 3 ? 1 : 0;
    }
    if (want) EXPECT_EQ(matching, static_cast<int>(rows.size()));
    else EXPECT_LT(matching, static_cast<int>(rows.size()) / 2);
  };
  expect_band(lines, true);
  expect_band(runs_only, false);
}

TEST(SmaaGl, SlantedEdgesGainIntermediateValuesAndTheRestIsUnchanged) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const Shot off = shoot(device, EdgeSmoothing::Off);
  const Shot on = shoot(device, EdgeSmoothing::Smaa);
  test::save_png(off.image, "smaa_off.png");
  test::save_png(on.image, "smaa_on.png");
  ASSERT_EQ(off.image.rgba.size(), on.image.rgba.size());
  ASSERT_FALSE(off.image.rgba.empty());
  EXPECT_EQ(off.shading["antialiasing"], "off");
  EXPECT_EQ(on.shading["antialiasing"], "smaa");
  EXPECT_FALSE(off.smaa_targets) << "smoothing off holds no target";
  EXPECT_TRUE(on.smaa_targets);
  EXPECT_EQ(on.draws, off.draws + 3) << "edges, weights and blend passes, nothing else";
  const std::uint32_t w = off.image.width, h = off.image.height;
  // The box's own colour and the backdrop: the two values of an unsmoothed outline.
  const int box = test::pixel(off.image, w / 2, h / 2)[1], backdrop = test::pixel(off.image, 1, 1)[1];
  ASSERT_GT(backdrop - box, 100);
  auto between = [&](int v) { return v > box + 12 && v < backdrop - 12; };
  int intermediate_off = 0, intermediate_on = 0, uniform = 0, changed = 0;
  for (std::uint32_t y = 2; y + 2 < h; ++y)
    for (std::uint32_t x = 2; x + 2 < w; ++x) {
      intermediate_off += between(test::pixel(off.image, x, y)[1]) ? 1 : 0;
      intermediate_on += between(test::pixel(on.image, x, y)[1]) ? 1 : 0;
      // Away from any edge (a flat 5 x 5 neighbourhood) nothing may move.
      bool flat = true;
      for (int dy = -2; dy <= 2 && flat; ++dy)
        for (int dx = -2; dx <= 2 && flat; ++dx)
          flat = same_rgb(test::pixel(off.image, x + dx, y + dy), test::pixel(off.image, x, y));
      if (!flat) continue;
      ++uniform;
      changed += same_rgb(test::pixel(on.image, x, y), test::pixel(off.image, x, y)) ? 0 : 1;
    }
  EXPECT_GT(uniform, static_cast<int>(w * h / 2));
  EXPECT_EQ(changed, 0) << "flat regions are untouched";
  EXPECT_GT(intermediate_on, intermediate_off + 40) << "the slanted outline is smoothed";
}

// Where a world point lands in a captured picture (rows from the top).
std::array<int, 2> pixel_of(const Mat4& vp, std::array<float, 3> p, std::uint32_t w, std::uint32_t h) {
  float c[4];
  for (int r = 0; r < 4; ++r) c[r] = vp[r] * p[0] + vp[4 + r] * p[1] + vp[8 + r] * p[2] + vp[12 + r];
  const float x = (c[0] / c[3] * 0.5f + 0.5f) * static_cast<float>(w), y = (c[1] / c[3] * 0.5f + 0.5f) * static_cast<float>(h);
  return {static_cast<int>(x), static_cast<int>(h) - 1 - static_cast<int>(y)};
}

struct OcclusionShot {
  gpu::Image picture;
  std::vector<std::byte> occlusion;  // R8 rows from the bottom, empty when off
  Mat4 view_projection{};
  std::uint64_t draws = 0;
  bool targets = false;
  nlohmann::json shading;
};

// A 1 m box standing on a 10 m floor, under enhanced shading with ambient
// occlusion allowed or not.
OcclusionShot occlusion_shot(const std::shared_ptr<gpu::Device>& device, bool allowed) {
  kit::SceneBuilder b;
  b.mesh(kit::box({-5, -5, -0.2f}, {5, 5, 0}), b.material({0.8f, 0.8f, 0.8f, 1}));
  b.mesh(kit::box({-0.5f, -0.5f, 0}, {0.5f, 0.5f, 1}), b.material({0.8f, 0.8f, 0.8f, 1}));
  auto scene = b.build();
  const ModelCamera camera{.eye = {4.5f, -2.5f, 3.5f}, .target = {0.8f, 0, 0.2f}, .near_plane = 0.1f, .far_plane = 40, .fov_degrees = 50};
  test::Harness h(device, content::PreparationBudget::create());
  h.run(1);  // start-up: the device's capabilities are read
  auto* main = model::main_state(h.app.world());
  main->fixed.set_capabilities(allowed, main->effects.caps.environment_compute);
  Shading sh;
  sh.backdrop = Backdrop::White;
  sh.enhanced = true;
  sh.samples = 1;
  sh.altitude = 60;
  EXPECT_TRUE(gl_kit::present(h, request_of(h, scene, camera, 128, 96, sh), 120)) << h.report().status.dump();
  OcclusionShot shot;
  auto image = gl_kit::picture(h);
  if (image) shot.picture = *image;
  auto* world = model::render_world(h.app.world());
  shot.view_projection = figures(h.app.world()).view_projection;
  shot.draws = world->stats().draws;
  shot.targets = world->post().ssao().holds_targets();
  shot.shading = h.report().status["shading"];
  if (shot.targets) {
    auto bytes = device->read_texture(device->target_texture(world->post().ssao().result()), 0);
    EXPECT_TRUE(bytes.has_value());
    if (bytes) shot.occlusion = std::move(*bytes);
  }
  return shot;
}

TEST(SsaoGl, FloorDarkensAtTheBoxBaseAndOffLeavesNoPass) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  const OcclusionShot on = occlusion_shot(device, true);
  const OcclusionShot off = occlusion_shot(device, false);
  test::save_png(on.picture, "ssao_on.png");
  test::save_png(off.picture, "ssao_off.png");
  EXPECT_EQ(on.shading["ambient_occlusion"], true);
  EXPECT_EQ(off.shading["ambient_occlusion"], false);
  EXPECT_EQ(off.shading["enhanced"], true);
  ASSERT_TRUE(on.targets);
  EXPECT_FALSE(off.targets) << "no occlusion target while it is off";
  // The depth pass (one draw per opaque batch, here at most two) and the
  // occlusion and blur passes; nothing of it when off.
  EXPECT_GE(on.draws, off.draws + 3);
  EXPECT_LE(on.draws, off.draws + 4);
  constexpr std::uint32_t W = 128, H = 96;
  ASSERT_EQ(on.occlusion.size(), std::size_t{W} * H);
  gpu::Image ao{W, H, std::vector<std::uint8_t>(std::size_t{W} * H * 4)};
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      auto v = static_cast<std::uint8_t>(on.occlusion[std::size_t{H - 1 - y} * W + x]);
      std::uint8_t* p = ao.rgba.data() + (std::size_t{y} * W + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  test::save_png(ao, "ssao_occlusion.png");
  auto open_at = [&](std::array<float, 3> world) {
    auto [x, y] = pixel_of(on.view_projection, world, W, H);
    EXPECT_TRUE(x >= 0 && y >= 0 && x < static_cast<int>(W) && y < static_cast<int>(H)) << world[0] << " " << world[1] << " " << world[2] << " at " << x << ", " << y;
    return static_cast<int>(test::pixel(ao, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[0]);
  };
  // On the floor before the box's two faces that the camera sees, and far off.
  const int base_x = open_at({0.58f, 0, 0}), base_y = open_at({0, -0.58f, 0});
  const int far = open_at({2.0f, -1.2f, 0}), top = open_at({0, 0, 1});
  EXPECT_LT(base_x, far - 40) << "floor at the box's base against open floor";
  EXPECT_LT(base_y, far - 40);
  EXPECT_GT(far, 230) << "open floor is not occluded";
  EXPECT_GT(top, 230) << "the box's top is open";
  // In the picture the occlusion dims only the floor near the base.
  auto green = [&](const gpu::Image& image, std::array<float, 3> world) {
    auto [x, y] = pixel_of(on.view_projection, world, W, H);
    return static_cast<int>(test::pixel(image, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))[1]);
  };
  EXPECT_LT(green(on.picture, {0.58f, 0, 0}), green(off.picture, {0.58f, 0, 0}) - 3);
  EXPECT_NEAR(green(on.picture, {2.0f, -1.2f, 0}), green(off.picture, {2.0f, -1.2f, 0}), 2);
}

// The model target's scene-referred pixels (RGBA16F) as floats.
std::vector<float> read_model_hdr(gpu::Device& device, RenderWorld& world) {
  auto texture = world.target_texture();
  EXPECT_TRUE(texture.has_value());
  return texture ? gl_kit::read_half_floats(device, *texture) : std::vector<float>{};
}

// Adds a step that takes the air away from the model's frame while `*air`
// is false, so one harness renders the same frame with and without it.
void add_air_switch(RenderWorld& world, const bool* air) {
  world.stages().add(Stage::Prepass, "test::no_air", [air](FrameContext& ctx) {
    if (*air) return;
    ctx.aerial = {};
    ctx.pass.aerial[0] = 0;
  });
}

// The floor of physical daylight seen over a long distance: every pixel of
// it against the same frame without the air, and the air's formula evaluated
// on the CPU for that pixel's ray and distance.
TEST(AerialGl, FloorMatchesTheAirFormula) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 96, H = 64;
  kit::SceneBuilder b;
  b.mesh(kit::box({-4000, -4000, -1}, {4000, 4000, 0}), b.material({0.5f, 0.5f, 0.5f, 1}));
  auto scene = b.build();
  // north, 2 degrees down: the floor runs out to kilometres
  const ModelCamera camera{.eye = {0, 0, 20}, .target = {0, 1, 19.965f}, .near_plane = 0.5f, .far_plane = 12000, .fov_degrees = 10};
  test::Harness h(device, content::PreparationBudget::create());
  h.run(1);  // start-up: the render side exists
  bool air = true;
  auto* world = model::render_world(h.app.world());
  add_air_switch(*world, &air);
  Shading sh;
  sh.backdrop = Backdrop::Sky;
  sh.enhanced = true;
  sh.samples = 1;
  sh.azimuth = 0;  // the sun to the east, across the view
  sh.altitude = 30;
  ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, W, H, sh), 200)) << h.report().status.dump();
  auto* main = model::main_state(h.app.world());
  ASSERT_TRUE(main->atmosphere.on);
  ASSERT_TRUE(main->atmosphere.aerial);
  const auto with_air = read_model_hdr(*device, *world);
  gl_kit::picture(h, "aerial_on.png");
  air = false;
  h.run(1);
  const auto without_air = read_model_hdr(*device, *world);
  gl_kit::picture(h, "aerial_off.png");
  ASSERT_EQ(with_air.size(), std::size_t{W} * H * 4);
  ASSERT_EQ(without_air.size(), with_air.size());
  const Mat4 world_from_clip = inverse(figures(h.app.world()).view_projection);
  const float height_km = atmosphere::ground_depth(scene->bounds) / 1000.0f;
  const float scale = main->atmosphere.sun_illuminance * main->environment.lighting.exposure;
  const auto sun = main->atmosphere.sun;
  int compared = 0, agree = 0, far = 0;
  double worst = 0;
  for (std::uint32_t y = 0; y < H; ++y)
    for (std::uint32_t x = 0; x < W; ++x) {
      const float ndc_x = (static_cast<float>(x) + 0.5f) / W * 2 - 1, ndc_y = (static_cast<float>(y) + 0.5f) / H * 2 - 1;
      auto unproject = [&](float z) {
        std::array<float, 4> p{};
        for (int r = 0; r < 4; ++r)
          p[static_cast<std::size_t>(r)] = world_from_clip[r] * ndc_x + world_from_clip[4 + r] * ndc_y +
                                           world_from_clip[8 + r] * z + world_from_clip[12 + r];
        return std::array<float, 3>{p[0] / p[3], p[1] / p[3], p[2] / p[3]};
      };
      const auto a = unproject(1), bpt = unproject(0.5f);
      std::array<float, 3> d{bpt[0] - a[0], bpt[1] - a[1], bpt[2] - a[2]};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (auto& v : d) v /= len;
      if (d[2] > -0.004f) continue;  // the sky, or the floor too close to the horizon
      // The floor's top at z = 0 along the pixel's ray from the eye.
      const float t = -camera.eye[2] / d[2];
      const float hit_x = camera.eye[0] + d[0] * t, hit_y = camera.eye[1] + d[1] * t;
      if (std::abs(hit_x) > 3900 || std::abs(hit_y) > 3900) continue;
      const std::array<float, 3> cube{d[0], d[2], -d[1]};
      const auto expected_air = atmosphere::aerial_perspective(atmosphere::tables(), height_km, cube, sun, t / 1000.0f);
      ++compared;
      far += t > 500 ? 1 : 0;
      bool ok = true;
      for (std::size_t c = 0; c < 3; ++c) {
        const std::size_t i = (std::size_t{y} * W + x) * 4 + c;
        const double expected = without_air[i] * expected_air.transmittance + expected_air.inscatter[c] * scale;
        const double error = std::abs(with_air[i] - expected) / std::max(expected, 1e-3);
        worst = std::max(worst, error);
        ok = ok && error < 0.01;
      }
      agree += ok ? 1 : 0;
    }
  EXPECT_GT(compared, static_cast<int>(W * H / 4));
  EXPECT_GT(far, 20) << "rays reaching far into the air are compared";
  EXPECT_GE(agree, compared * 97 / 100) << "worst relative error " << worst;
  // The air matters at these distances: without it the picture differs.
  double change = 0;
  for (std::size_t i = 0; i < with_air.size(); ++i) change = std::max(change, static_cast<double>(std::abs(with_air[i] - without_air[i])));
  EXPECT_GT(change, 0.01);
  // Leaving physical daylight frees the table.
  EXPECT_TRUE(world->sky_passes().aerial());
  sh.backdrop = Backdrop::White;
  h.bridge().request(request_of(h, scene, camera, W, H, sh));
  h.run(3);
  EXPECT_FALSE(main->atmosphere.on);
  EXPECT_FALSE(world->sky_passes().aerial()) << "no aerial table without physical daylight";
  std::printf("aerial: %d pixels compared (%d beyond 500 m), %d agree, worst relative error %.4f, largest change %.4f\n", compared,
              far, agree, worst, change);
}

// A box cut by a plane facing the camera, with ambient occlusion on: where
// the cut removed the box, the occlusion's depth holds the cap's plane, not
// the inside of the box's far wall behind it.
TEST(SsaoGl, TheSectionCapIsInTheOcclusionDepth) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 64, H = 48;
  kit::SceneBuilder b;
  b.mesh(kit::box({-2, 8, -2}, {2, 12, 2}), b.material({0.6f, 0.6f, 0.6f, 1}));
  auto scene = std::make_shared<ModelScene>(*b.build());
  scene->cut_plane = std::array<float, 4>{0, 1, 0, -10};  // the near half is cut away
  const ModelCamera camera{.eye = {0, 0, 0}, .target = {0, 1, 0}, .near_plane = 0.5f, .far_plane = 100, .fov_degrees = 12};
  test::Harness h(device, content::PreparationBudget::create());
  Shading sh;
  sh.backdrop = Backdrop::White;
  sh.enhanced = true;
  sh.samples = 1;
  ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, W, H, sh), 120)) << h.report().status.dump();
  gl_kit::picture(h, "ssao_cut_box.png");
  ASSERT_EQ(h.report().status["shading"]["ambient_occlusion"], true);
  auto* world = model::render_world(h.app.world());
  ASSERT_TRUE(world->post().ssao().holds_targets());
  auto bytes = device->read_texture(device->target_depth(world->post().ssao().depth()), 0);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), std::size_t{W} * H * 4);
  float depth = 0;
  std::memcpy(&depth, bytes->data() + (std::size_t{H / 2} * W + W / 2) * 4, 4);
  const Mat4 vp = figures(h.app.world()).view_projection;
  // Window depth of the point (0, y, 0) on the view axis; column-major.
  auto depth_of = [&vp](float y) { return (vp[6] * y + vp[14]) / (vp[7] * y + vp[15]); };
  EXPECT_NEAR(depth, depth_of(10), 1e-4f) << "the cap's plane; the far wall lies at " << depth_of(12);
}

// A block two kilometres away cut by a plane facing the camera: the cap that
// closes the cut stands in the air like the model's own faces, so the air
// dims and brightens it as it does the block's faces beside it.
TEST(AerialGl, TheSectionCapLooksThroughTheAir) {
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  constexpr std::uint32_t W = 64, H = 48;
  kit::SceneBuilder b;
  b.mesh(kit::box({-60, 1900, 0}, {60, 2100, 120}), b.material({0.5f, 0.5f, 0.5f, 1}));
  auto scene = std::make_shared<ModelScene>(*b.build());
  scene->cut_plane = std::array<float, 4>{0, 1, 0, -2000};  // the near half is cut away
  const ModelCamera camera{.eye = {0, 0, 60}, .target = {0, 1, 60}, .near_plane = 1, .far_plane = 12000, .fov_degrees = 2};
  test::Harness h(device, content::PreparationBudget::create());
  h.run(1);
  bool air = true;
  auto* world = model::render_world(h.app.world());
  add_air_switch(*world, &air);
  Shading sh;
  sh.backdrop = Backdrop::Sky;
  sh.enhanced = true;
  sh.samples = 1;
  sh.azimuth = 0;  // east
  sh.altitude = 30;
  ASSERT_TRUE(gl_kit::present(h, request_of(h, scene, camera, W, H, sh), 200)) << h.report().status.dump();
  ASSERT_TRUE(model::main_state(h.app.world())->atmosphere.aerial);
  const auto with_air = read_model_hdr(*device, *world);
  gl_kit::picture(h, "aerial_cap_on.png");
  air = false;
  h.run(1);
  const auto without_air = read_model_hdr(*device, *world);
  gl_kit::picture(h, "aerial_cap_off.png");
  ASSERT_EQ(with_air.size(), std::size_t{W} * H * 4);
  ASSERT_EQ(without_air.size(), with_air.size());
  // The middle of the view is the cap, in the section fill's orange.
  const std::size_t centre = (std::size_t{H / 2} * W + W / 2) * 4;
  EXPECT_GT(without_air[centre], 2 * without_air[centre + 2]) << "the cap's fill colour";
  // Two kilometres of air: the orange is dimmed and the blue sky light added.
  EXPECT_LT(with_air[centre] / without_air[centre], 0.97f);
  EXPECT_GT(with_air[centre + 2] - without_air[centre + 2], 0.01f);
}

// The large sample at noon with edge smoothing and ambient occlusion on, and
// with both off: PNGs to look at, the status of each, and pictures that differ.
TEST(EffectsGl, SampleWithSmoothingAndOcclusionOnAndOff) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample " << path;
  auto device = device_or_null();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  auto scene = load_skp_scene(path);
  ASSERT_TRUE(scene.has_value()) << scene.error();
  std::vector<gpu::Image> pictures;
  for (bool on : {true, false}) {
    test::Harness h(device, content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true));
    h.run(1);
    auto* main = model::main_state(h.app.world());
    main->fixed.set_capabilities(on, main->effects.caps.environment_compute);
    Shading s;
    s.azimuth = 270;  // south
    s.altitude = 58;
    s.enhanced = true;
    s.smoothing = on ? EdgeSmoothing::Smaa : EdgeSmoothing::Off;
    s.samples = 1;
    ModelCamera camera = ModelCamera::looking_at((*scene)->bounds);
    camera.eye[2] = camera.target[2] + 0.15f * (camera.eye[2] - camera.target[2]);
    ASSERT_TRUE(gl_kit::present(h, request_of(h, *scene, camera, 640, 400, s), 400, 3)) << h.report().status.dump();
    auto image = gl_kit::picture(h, fmt::format("2021_lc_noon_smaa_ssao_{}.png", on ? "on" : "off"));
    ASSERT_TRUE(image.has_value());
    const auto& shading = h.report().status["shading"];
    EXPECT_EQ(shading["antialiasing"], on ? "smaa" : "off");
    EXPECT_EQ(shading["ambient_occlusion"], on);
    EXPECT_EQ(shading["physical_daylight"], true);
    const auto* world = model::render_world(h.app.world());
    EXPECT_EQ(world->post().smaa().holds_targets(), on);
    EXPECT_EQ(world->post().ssao().holds_targets(), on);
    pictures.push_back(std::move(*image));
  }
  EXPECT_NE(pictures[0].rgba, pictures[1].rgba);
}

}  // namespace vornet::render::effects_gl_test
