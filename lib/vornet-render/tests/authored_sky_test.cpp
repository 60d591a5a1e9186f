// The authored panorama as a cube map and its mean radiance.
#include <gtest/gtest.h>

#include <cstring>

#include "sky/authored_sky.hpp"
#include "vornet-base/half.hpp"

namespace vornet::render {
namespace {

using Texel = std::array<std::uint8_t, 4>;

vornet::model::EnvironmentImage panorama(std::uint32_t w, std::uint32_t h, std::vector<Texel> texels, float rotation = 0) {
  vornet::model::EnvironmentImage image;
  image.pixels = std::make_shared<const std::vector<Texel>>(std::move(texels));
  image.width = w;
  image.height = h;
  image.rotation = rotation;
  return image;
}

std::array<float, 4> cube_texel(const lights::CubeBytes& cube, int face, std::uint32_t x, std::uint32_t y) {
  std::uint16_t h[4];
  std::memcpy(h, cube.bytes.data() + ((std::size_t{static_cast<std::size_t>(face)} * cube.side + y) * cube.side + x) * 8, 8);
  return {half_to_float(h[0]), half_to_float(h[1]), half_to_float(h[2]), half_to_float(h[3])};
}

TEST(AuthoredSky, OneTexelFillsTheWholeCube) {
  auto image = panorama(1, 1, {{128, 128, 128, 129}});
  auto cube = authored_sky::cubemap(image);
  ASSERT_EQ(cube.bytes.size(), 12'582'912u);
  for (int face = 0; face < 6; ++face)
    for (std::uint32_t y : {0u, 100u, 511u})
      for (std::uint32_t x : {0u, 256u, 511u}) {
        auto t = cube_texel(cube, face, x, y);
        EXPECT_EQ(t[0], 1.00390625f);
        EXPECT_EQ(t[2], 1.00390625f);
        EXPECT_EQ(t[3], 1.0f);
      }
  EXPECT_NEAR(authored_sky::mean_radiance(image), 1.00390625f, 1e-6);
}

TEST(AuthoredSky, RotationSeamPolesAndDamagedSizes) {
  // Eight columns whose red mantissa is the column number.
  std::vector<Texel> row;
  for (std::uint8_t c = 0; c < 8; ++c) row.push_back({c, 0, 0, 136});
  auto value = [](int column) { return column + 0.5f; };
  auto centre = [](const lights::CubeBytes& cube, int face) {
    // The four texels round the centre average to the centre's direction.
    float sum = 0;
    for (std::uint32_t y : {255u, 256u})
      for (std::uint32_t x : {255u, 256u}) sum += cube_texel(cube, face, x, y)[0];
    return sum / 4;
  };
  auto plain = authored_sky::cubemap(panorama(8, 1, row));
  EXPECT_NEAR(centre(plain, 0), (value(3) + value(4)) / 2, 0.05f) << "+X looks at u = 0.5";
  auto turned = authored_sky::cubemap(panorama(8, 1, row, 90));
  EXPECT_NEAR(centre(turned, 0), (value(5) + value(6)) / 2, 0.05f) << "turned 90 degrees, +X looks at u = 0.75";
  // -X looks at the seam: the last and the first column blend.
  EXPECT_NEAR(centre(plain, 1), (value(7) + value(0)) / 2, 0.05f);
  // Exponent 0 is black whatever the mantissas; width 0 counts as 1.
  auto black = authored_sky::cubemap(panorama(0, 1, {{255, 255, 255, 0}}));
  EXPECT_EQ(cube_texel(black, 2, 256, 256)[0], 0.0f);
  EXPECT_EQ(authored_sky::mean_radiance(panorama(0, 1, {{255, 255, 255, 0}})), 0.0f);
  // A height beyond 65,535 counts as 65,535: the rows past it are never
  // sampled (the nadir stays black) and never counted in the mean.
  std::vector<Texel> rows(70'000, Texel{0, 0, 0, 0});
  for (std::size_t r = 65'535; r < rows.size(); ++r) rows[r] = {128, 128, 128, 129};
  auto tall = panorama(1, 70'000, rows);
  EXPECT_EQ(cube_texel(authored_sky::cubemap(tall), 3, 256, 256)[0], 0.0f);
  EXPECT_EQ(authored_sky::mean_radiance(tall), 0.0f);
  // A list shorter than the image: the missing rows read black and are not counted.
  EXPECT_NEAR(authored_sky::mean_radiance(panorama(1, 4, {{128, 128, 128, 129}})), 1.00390625f, 1e-6);
  // No texels: a black cube and a mean of 0.
  vornet::model::EnvironmentImage empty;
  EXPECT_EQ(authored_sky::mean_radiance(empty), 0.0f);
  EXPECT_EQ(cube_texel(authored_sky::cubemap(empty), 4, 10, 10)[1], 0.0f);
}

TEST(AuthoredSky, MeanWeighsRowsBySolidAngle) {
  // A bright top row and a dark bottom row of a two-row panorama weigh
  // equally (sin 45 and sin 135); a bright equator in three rows weighs more.
  auto two = panorama(1, 2, {{255, 255, 255, 129}, {0, 0, 0, 0}});
  const float bright = 255.5f / 128;
  EXPECT_NEAR(authored_sky::mean_radiance(two), bright / 2, 1e-5);
  auto three = panorama(1, 3, {{0, 0, 0, 0}, {255, 255, 255, 129}, {0, 0, 0, 0}});
  EXPECT_NEAR(authored_sky::mean_radiance(three), bright * 1.0 / (0.5 + 1 + 0.5), 1e-5);
}

}  // namespace
}  // namespace vornet::render
