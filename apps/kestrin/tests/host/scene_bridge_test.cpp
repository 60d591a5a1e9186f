// The scene bridge's turn to Z up for what the renderer takes besides meshes:
// the drawing overlay, the sky-visibility grid and the environment panoramas.
#include <gtest/gtest.h>

#include <cmath>

#include "host/scene_bridge.hpp"

namespace scene_bridge_test {

using namespace vornet;

// The cell of a grid holding point `p`, as x + dx (y + dy z).
std::optional<std::size_t> cell_of(const std::array<float, 3>& p, const std::array<float, 3>& origin, float cell,
                                   const std::array<std::uint32_t, 3>& dims) {
  std::array<std::size_t, 3> at{};
  for (int a = 0; a < 3; ++a) {
    const float u = (p[a] - origin[a]) / cell;
    if (u < 0 || u >= static_cast<float>(dims[a])) return std::nullopt;
    at[a] = static_cast<std::size_t>(u);
  }
  return at[0] + dims[0] * (at[1] + dims[1] * at[2]);
}

TEST(SceneBridge, TheSkyGridKeepsEveryCellsValueAtItsPlace) {
  view::SkyVisibility sky;
  sky.dims = {2, 3, 4};
  sky.cell_size = 0.5f;
  sky.origin = {-1, 2, 3};
  for (std::size_t i = 0; i < 24; ++i) sky.values.push_back(static_cast<std::uint8_t>(10 * i));
  auto turned = host::bridged_sky(sky);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->dims, (std::array<std::uint32_t, 3>{2, 4, 3}));
  ASSERT_EQ(turned->values.size(), 24u);
  // Every cell centre, turned to Z up, finds the same value in the new grid.
  for (std::uint32_t z = 0; z < 4; ++z)
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 2; ++x) {
        const std::array<float, 3> centre{sky.origin[0] + (x + 0.5f) * sky.cell_size,
                                          sky.origin[1] + (y + 0.5f) * sky.cell_size,
                                          sky.origin[2] + (z + 0.5f) * sky.cell_size};
        auto cell = cell_of(host::z_up(centre), turned->origin, turned->cell_size, turned->dims);
        ASSERT_TRUE(cell) << x << y << z;
        EXPECT_EQ(turned->values[*cell], sky.values[x + 2 * (y + 3 * z)]) << x << y << z;
      }
  // A grid its values do not fill is left out.
  sky.values.pop_back();
  EXPECT_FALSE(host::bridged_sky(sky));
}

TEST(SceneBridge, TheDrawingOverlayTurnsWithItsPlane) {
  view::Overlay overlay;
  auto image = std::make_shared<view::OverlayImage>();
  image->width = 10;
  image->height = 5;
  image->format = 2;
  image->levels = {std::vector<std::uint8_t>(3 * 2 * 16, 1), std::vector<std::uint8_t>(2 * 1 * 16, 2)};
  overlay.image = image;
  // A sloping drawing: the plane 0.6 x + 0.8 y - 2 = 0 through its corners.
  overlay.corners = {std::array<float, 3>{0, 2.5f, 0}, {0, 2.5f, 1}, {2, 1, 1}, {2, 1, 0}};
  overlay.plane = {0.6f, 0.8f, 0, -2};
  const auto out = host::bridged_overlay(overlay);
  ASSERT_TRUE(out.image);
  EXPECT_EQ(out.image->content_width, 10u);
  EXPECT_EQ(out.image->content_height, 5u);
  EXPECT_EQ(out.image->texture_width, 12u);
  EXPECT_EQ(out.image->texture_height, 8u);
  EXPECT_EQ(out.image->kind, 2);
  EXPECT_EQ(out.image->levels, image->levels);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(out.corners[i], host::z_up(overlay.corners[i]));
    const auto& c = out.corners[i];
    EXPECT_NEAR(out.plane[0] * c[0] + out.plane[1] * c[1] + out.plane[2] * c[2] + out.plane[3], 0, 1e-5) << i;
  }
}

TEST(SceneBridge, ASceneCarriesItsPanoramasAndSkyGrid) {
  auto scene = std::make_shared<view::ModelScene>();
  auto panorama = std::make_shared<model::EnvironmentImage>();
  scene->environment.images = {panorama};
  auto sky = std::make_shared<view::SkyVisibility>();
  sky->dims = {1, 1, 1};
  sky->cell_size = 1;
  sky->values = {200};
  scene->sky_visibility = sky;
  host::SceneBridge bridge;
  auto out = bridge.scene(scene);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->environment_images.size(), 1u);
  EXPECT_EQ(out->environment_images[0], panorama);
  ASSERT_TRUE(out->sky_visibility);
  EXPECT_EQ(out->sky_visibility->values, std::vector<std::uint8_t>{200});
  EXPECT_FALSE(out->overlay);
  // A derived scene with the same grid shares the converted grid.
  auto next = std::make_shared<view::ModelScene>(scene->clone());
  EXPECT_EQ(bridge.scene(next)->sky_visibility, out->sky_visibility);
}

}  // namespace scene_bridge_test
