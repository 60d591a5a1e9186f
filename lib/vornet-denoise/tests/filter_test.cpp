// The still denoiser's filter on made-up stills whose true picture is known:
// a lit floor with a hard shadow edge, a checkered texture across it, a wall
// turned another way, and noise that grows with the light as a path tracer's
// does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "vornet-denoise/filter.hpp"

namespace vornet::denoise {
namespace {

constexpr std::uint32_t kW = 120, kH = 80;
constexpr std::uint32_t kShadowEdge = 40;  // columns from here on lie in shadow
constexpr std::uint32_t kTextureFrom = 64;  // a checker of 4-pixel squares from here on
constexpr std::uint32_t kWallFrom = 60;     // rows from here on face another way

struct Still {
  std::vector<float> truth, colour, albedo, normal;
  Still(float noise, std::uint32_t seed = 3) {
    const std::size_t n = std::size_t{kW} * kH * 3;
    truth.resize(n);
    colour.resize(n);
    albedo.resize(n);
    normal.resize(n);
    std::mt19937 random(seed);
    std::normal_distribution<float> gauss(0, 1);
    for (std::uint32_t y = 0; y < kH; ++y)
      for (std::uint32_t x = 0; x < kW; ++x) {
        const std::size_t i = (std::size_t{y} * kW + x) * 3;
        const bool wall = y >= kWallFrom;
        const float light = wall ? 0.5f : (x < kShadowEdge ? 2.0f : 0.3f);
        const bool dark_square = x >= kTextureFrom && ((x / 4 + y / 4) % 2 == 0);
        const float a = dark_square ? 0.15f : 0.8f;
        const float e = 1 + noise * gauss(random);
        for (int c = 0; c < 3; ++c) {
          albedo[i + c] = a;
          truth[i + c] = a * light;
          colour[i + c] = std::max(0.0f, truth[i + c] * e);
        }
        normal[i] = wall ? 1.0f : 0.0f;
        normal[i + 2] = wall ? 0.0f : 1.0f;
      }
  }
  [[nodiscard]] Guided input() const { return {kW, kH, colour, albedo, normal}; }
};

float at(const std::vector<float>& v, std::uint32_t x, std::uint32_t y) { return v[(std::size_t{y} * kW + x) * 3 + 1]; }

// Mean and spread of the green channel over a rectangle.
std::pair<double, double> stats(const std::vector<float>& v, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1,
                                std::uint32_t y1) {
  double sum = 0, squares = 0;
  int n = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      sum += at(v, x, y);
      squares += double(at(v, x, y)) * at(v, x, y);
      ++n;
    }
  const double mean = sum / n;
  return {mean, std::sqrt(std::max(0.0, squares / n - mean * mean))};
}

double squared_error(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += double(a[i] - b[i]) * (a[i] - b[i]);
  return sum / double(a.size());
}

TEST(DenoiseFilter, SmoothsFlatLightAndKeepsShadowTextureAndCreaseEdges) {
  const Still still(0.35f);
  auto out = filter(still.input());
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->size(), still.colour.size());
  // The noise of the lit and the shadowed floor mostly goes.
  for (auto [x0, x1] : {std::pair{4u, 34u}, std::pair{44u, 60u}}) {
    const auto before = stats(still.colour, x0, 4, x1, 54), after = stats(*out, x0, 4, x1, 54);
    EXPECT_LT(after.second, before.second / 3) << "floor columns " << x0 << " to " << x1;
    EXPECT_NEAR(after.first, stats(still.truth, x0, 4, x1, 54).first, 0.03 * before.first);
  }
  EXPECT_LT(squared_error(*out, still.truth), squared_error(still.colour, still.truth) / 6);
  // The columns on either side of the shadow's edge keep their own light.
  for (std::uint32_t x : {kShadowEdge - 1, kShadowEdge}) {
    const double truth = stats(still.truth, x, 4, x + 1, 54).first, got = stats(*out, x, 4, x + 1, 54).first;
    EXPECT_NEAR(got, truth, 0.1 * truth) << "column " << x;
  }
  // The rows on either side of the crease where the wall begins.
  for (std::uint32_t y : {kWallFrom - 1, kWallFrom}) {
    const double truth = stats(still.truth, 4, y, 34, y + 1).first, got = stats(*out, 4, y, 34, y + 1).first;
    EXPECT_NEAR(got, truth, 0.1 * truth) << "row " << y;
  }
  // Every square of the checker keeps its own shade, up to its borders.
  double worst = 0;
  for (std::uint32_t y = 8; y < 52; ++y)
    for (std::uint32_t x = kTextureFrom; x < kW; ++x) {
      const double t = at(still.truth, x, y);
      worst = std::max(worst, std::abs(at(*out, x, y) - t) / t);
    }
  EXPECT_LT(worst, 0.35) << "a texel lost its shade to its neighbours";
}

// Behind glass the first hit is the pane or what lies behind it, pixel by
// pixel: the guides are noise themselves, and a pixel shares them with few of
// its neighbours. Its light is smoothed all the same.
TEST(DenoiseFilter, LightBehindGlassIsSmoothedThoughItsGuidesAreNoise) {
  Still still(0.35f);
  constexpr std::uint32_t x0 = 8, x1 = 32, y0 = 8, y1 = 40;
  std::mt19937 random(5);
  std::uniform_int_distribution<int> pick(0, 7);
  const float directions[4][3] = {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.6f, 0, 0.8f}};
  std::normal_distribution<float> gauss(0, 1);
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const std::size_t i = (std::size_t{y} * kW + x) * 3;
      const int k = pick(random);
      const float a = k < 4 ? 0.8f : 0.3f, e = 1 + 0.35f * gauss(random);
      for (int c = 0; c < 3; ++c) {
        still.albedo[i + c] = a;
        still.normal[i + c] = directions[k % 4][c];
        still.truth[i + c] = a * 1.0f;
        still.colour[i + c] = std::max(0.0f, still.truth[i + c] * e);
      }
    }
  auto out = filter(still.input());
  ASSERT_TRUE(out.has_value());
  double before = 0, after = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (std::size_t{y} * kW + x) * 3 + c;
        before += double(still.colour[i] - still.truth[i]) * (still.colour[i] - still.truth[i]);
        after += double((*out)[i] - still.truth[i]) * ((*out)[i] - still.truth[i]);
      }
  EXPECT_LT(after, before / 6) << "the pane kept much of its noise: " << before / after << " times less";
}

TEST(DenoiseFilter, AFireflyStaysOnePixelAndDoesNotSpread) {
  Still still(0.2f);
  const std::uint32_t fx = 20, fy = 20;
  for (int c = 0; c < 3; ++c) still.colour[(std::size_t{fy} * kW + fx) * 3 + c] = 5000.0f;
  auto out = filter(still.input());
  ASSERT_TRUE(out.has_value());
  const float level = at(still.truth, fx, fy);
  for (std::uint32_t y = fy - 3; y <= fy + 3; ++y)
    for (std::uint32_t x = fx - 3; x <= fx + 3; ++x) EXPECT_LT(at(*out, x, y), 1.5f * level) << x << ", " << y;
  for (float v : *out) ASSERT_TRUE(std::isfinite(v));
}

TEST(DenoiseFilter, ANoiselessPictureComesBackAsItWas) {
  const Still still(0.0f);
  auto out = filter(still.input());
  ASSERT_TRUE(out.has_value());
  for (std::size_t i = 0; i < out->size(); ++i) ASSERT_NEAR((*out)[i], still.truth[i], 1e-3f * still.truth[i]) << i;
}

TEST(DenoiseFilter, TheSameWhateverTheThreadsAndRefusesMismatchedGuides) {
  const Still still(0.3f);
  auto one = filter(still.input(), 1), several = filter(still.input(), 5);
  ASSERT_TRUE(one && several);
  EXPECT_EQ(std::memcmp(one->data(), several->data(), one->size() * 4), 0);
  // Negative and huge colour values are clamped, not passed on.
  Still wild(0.3f);
  wild.colour[0] = -4;
  wild.colour[3] = 3e38f;
  auto clamped = filter(wild.input());
  ASSERT_TRUE(clamped.has_value());
  for (float v : *clamped) ASSERT_TRUE(std::isfinite(v) && v >= 0);

  Guided shorter = still.input();
  shorter.albedo = shorter.albedo.first(shorter.albedo.size() - 3);
  EXPECT_EQ(filter(shorter).error(), "the colour, albedo and normal images differ in size");
  EXPECT_EQ(filter({0, 0, {}, {}, {}}).error(), "the picture has no pixels");
}

}  // namespace
}  // namespace vornet::denoise
