// SketchUp samples drawn as their authors saw them: the four tiles of the
// material sample against the colours its own thumbnail shows.
#include <gtest/gtest.h>

#include <cmath>

#include "harness.hpp"
#include "vornet-render/skp_scene.hpp"

namespace vornet::render {
namespace {

struct TileHsl {
  double hue_degrees, saturation;
};

// Hue and saturation of the mean colour of a w x h block at (x, y).
TileHsl tile_colour(const gpu::Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
  double sum[3] = {0, 0, 0};
  for (std::uint32_t y = y0; y < y0 + h; ++y)
    for (std::uint32_t x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += test::pixel(image, x, y)[c];
  const double n = double(w) * h * 255.0;
  const double r = sum[0] / n, g = sum[1] / n, b = sum[2] / n;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b}), d = hi - lo, l = (hi + lo) / 2;
  if (d < 1e-9) return {0, 0};
  double hue = hi == r ? (g - b) / d : hi == g ? (b - r) / d + 2 : (r - g) / d + 4;
  hue = std::fmod(hue * 60 + 360, 360);
  return {hue, d / (1 - std::fabs(2 * l - 1))};
}

TEST(SkpSamplesLook, MaterialTilesShowTheColoursOfTheirThumbnail) {
  std::filesystem::path path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "MaterialTests.skp";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no sample at " << path;
  auto scene = load_skp_scene(path);
  ASSERT_TRUE(scene) << scene.error();
  auto device = gpu::create_headless_device();
  if (!device) GTEST_SKIP() << "no EGL surfaceless GL 4.5 device";
  test::Harness h(std::shared_ptr<gpu::Device>(std::move(*device)), content::PreparationBudget::create());
  // The four tiles lie side by side in the ground plane; look down on their fronts.
  const auto& b = (*scene)->bounds;
  const float cx = float(b.min[0] + b.max[0]) / 2, cy = float(b.min[1] + b.max[1]) / 2;
  ModelCamera camera;
  camera.eye = {cx, cy - 0.3f, 5.0f};
  camera.target = {cx, cy, 0};
  camera.near_plane = 0.05f;
  camera.far_plane = 20;
  h.present(*scene, 400, 120, /*unlit=*/true, camera);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(60)));
  auto image = capture_model(h.app.world());
  ASSERT_TRUE(image.has_value());
  test::save_png(*image, "material_tests.png");
  // The thumbnail SketchUp saved in the file shows: a plain red tile, the
  // blue-and-sand brick texture (grey on average), the same bricks shifted to
  // green (hue about 104 degrees), and the bricks tinted tan (about 38 degrees).
  struct Tile {
    const char* name;
    std::uint32_t x;
    double hue, hue_tolerance, min_saturation, max_saturation;
  } tiles[] = {
      {"plain colour", 122, 0, 10, 0.4, 1},
      {"texture", 167, 0, 360, 0, 0.05},
      {"colour-shifted texture", 211, 110, 35, 0.04, 1},
      {"tinted texture", 255, 38, 12, 0.2, 1},
  };
  for (const auto& t : tiles) {
    const TileHsl got = tile_colour(*image, t.x, 50, 24, 20);
    const double off = std::fabs(std::remainder(got.hue_degrees - t.hue, 360.0));
    EXPECT_LE(off, t.hue_tolerance) << t.name << " hue " << got.hue_degrees;
    EXPECT_GE(got.saturation, t.min_saturation) << t.name;
    EXPECT_LE(got.saturation, t.max_saturation) << t.name;
  }
}

}  // namespace
}  // namespace vornet::render
