// The model camera against fixed memory: a still of the same view freezes
// the viewport, and the shadow cascades drawn are the ones accounted.
#include <gtest/gtest.h>

#include <cmath>

#include "cascades.hpp"
#include "model/access.hpp"
#include "model_kit.hpp"
#include "vornet-render/still.hpp"

namespace vornet::render {
namespace {

using test::Harness;
using test::null_device;
using test::two_boxes;


TEST(StillFreeze, TheCameraStopsOnlyAfterAPresentedFrameAndWakesWhenTheViewMoves) {
  Harness h(null_device(), content::PreparationBudget::create());
  h.present(two_boxes(), 64, 48, false);
  auto& main = *model::main_state(h.app.world());
  // A still cannot hold a view that is still loading: the viewport keeps
  // rendering and the still lets go of the view.
  h.app.world().insert(Still{});
  auto& still = h.app.world().res<Still>();
  still.freeze(h.bridge());
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_TRUE(main.target.active);
  EXPECT_FALSE(main.target.camera_latch);
  EXPECT_FALSE(still.holds_view());
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(40)));
  ASSERT_TRUE(h.report().presented_image);
  // Once the presentation is accepted, a still of this view stops the camera.
  h.bridge().presentation.opening = false;
  still.freeze(h.bridge());
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_FALSE(main.target.active);
  EXPECT_FALSE(main.target.armed->load());
  EXPECT_TRUE(main.target.camera_latch);
  EXPECT_TRUE(h.report().presented_image) << "the last frame stays on screen";
  // Frozen frames draw nothing and the latch holds frame after frame.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.app.step().has_value());
    EXPECT_EQ(figures(h.app.world()).draws, 0u);
    EXPECT_TRUE(main.target.camera_latch);
  }
  // The view moves: the still lets go of its view and the camera draws again,
  // asking for an immediate redraw on the frame the latch was released.
  h.bridge().presentation.camera.eye[0] += 1;
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_FALSE(still.holds_view());
  EXPECT_TRUE(main.target.active);
  EXPECT_FALSE(main.target.camera_latch);
  EXPECT_EQ(h.report().redraw_after, std::chrono::nanoseconds::zero());
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_GT(figures(h.app.world()).draws, 0u);
  // Moving back does not refreeze: the still forgot its view.
  h.bridge().presentation.camera.eye[0] -= 1;
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_TRUE(main.target.active);
}

TEST(StillFreeze, AnErrorOrAnotherStillViewKeepsTheCameraLive) {
  Harness h(null_device(), content::PreparationBudget::create());
  h.present(two_boxes(), 64, 48, false);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.run(40)));
  auto& main = *model::main_state(h.app.world());
  h.app.world().insert(Still{});
  auto& still = h.app.world().res<Still>();
  // A still of another viewport size does not match.
  BridgeRequest other;
  other.presentation = h.bridge().presentation;
  other.viewport_width = 32;
  other.viewport_height = 32;
  other.viewport_shown = true;
  ModelBridge elsewhere(h.budget);
  elsewhere.request(other);
  still.freeze(elsewhere);
  ASSERT_TRUE(h.app.step().has_value());
  EXPECT_TRUE(main.target.active);
  EXPECT_FALSE(still.holds_view());
}

// Points of the view frustum up to where the scene ends fall inside a cascade.
TEST(Cascades, SlicesCoverTheViewUpToTheSceneAndGrowWithDistance) {
  ViewFrustum v;
  v.eye = {0, -30, 10};
  float len = std::sqrt(30.0f * 30.0f + 10.0f * 10.0f);
  v.forward = {0, 30 / len, -10 / len};
  v.right = {1, 0, 0};
  v.up = {0, 10 / len, 30 / len};
  v.tan_half_x = 0.6f;
  v.tan_half_y = 0.45f;
  v.near_plane = 0.5f;
  v.far_plane = 500;
  Aabb scene{{-20, -20, 0}, {20, 20, 8}};
  std::array<float, 3> to_sun{0.3f, -0.4f, 0.866f};
  for (std::size_t count : {1u, 2u, 4u}) {
    auto c = fit_cascades(v, scene, to_sun, count);
    ASSERT_EQ(c.matrices.size(), count);
    ASSERT_EQ(c.far_bounds.size(), count);
    for (std::size_t i = 1; i < count; ++i) EXPECT_GT(c.far_bounds[i], c.far_bounds[i - 1]);
    EXPECT_LT(c.far_bounds.back(), 80.0f) << "ends where the scene ends, not at the far plane";
    // Each slice is wider than the last (coarser texels further away).
    auto width = [&](std::size_t i) { return 1 / std::hypot(c.matrices[i][0], c.matrices[i][4], c.matrices[i][8]); };
    for (std::size_t i = 1; i < count; ++i) EXPECT_GT(width(i), width(i - 1));
    int missed = 0;
    for (float d = v.near_plane; d < c.far_bounds.back(); d += 0.37f)
      for (float sx : {-0.9f, 0.0f, 0.9f})
        for (float sy : {-0.9f, 0.3f, 0.9f}) {
          std::array<float, 3> p;
          for (int k = 0; k < 3; ++k)
            p[k] = v.eye[k] + v.forward[k] * d + v.right[k] * d * v.tan_half_x * sx + v.up[k] * d * v.tan_half_y * sy;
          bool inside = false;
          for (const auto& m : c.matrices) {
            float x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
            float y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
            inside = inside || (std::abs(x) <= 1 && std::abs(y) <= 1);
          }
          // Depth covers the scene along the light, whatever the slice.
          if (p[2] >= 0 && p[2] <= 8 && std::abs(p[0]) <= 20 && std::abs(p[1]) <= 20) {
            const auto& m = c.matrices.back();
            float z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
            EXPECT_GE(z, 0);
            EXPECT_LE(z, 1);
          }
          missed += inside ? 0 : 1;
        }
    EXPECT_EQ(missed, 0) << count << " cascades";
  }
}

// The maps drawn are the ones fixed memory admitted: resolution and count.
TEST(Cascades, TheRenderSideHoldsWhatFixedMemoryAccounts) {
  struct Case {
    std::uint64_t device_limit;
    ShadowLevel level;
    std::uint32_t size;
    std::size_t maps;
  } cases[] = {
      {2ull << 30, ShadowLevel::Medium, 2048, 4},   // fits as asked
      {64ull << 20, ShadowLevel::Medium, 1024, 4},  // 2048 x 4 and x 2 exceed a quarter of 64 MiB
      {2ull << 30, ShadowLevel::High, 4096, 2},     // high asks for two cascades
      {40ull << 20, ShadowLevel::Low, 1024, 2},     // 2048 with two cascades exceeds 10 MiB
  };
  for (const auto& c : cases) {
    auto budget = content::PreparationBudget::with_limits(1ull << 30, c.device_limit, false);
    Harness h(null_device(), budget);
    h.present(two_boxes(), 64, 48, false);
    h.bridge().presentation.shadow_quality = c.level;
    auto outcome = h.run(40);
    ASSERT_TRUE(std::holds_alternative<Presented>(outcome))
        << c.device_limit << " " << (std::holds_alternative<Failed>(outcome) ? std::get<Failed>(outcome).message : "none");
    ASSERT_TRUE(h.app.step().has_value());
    ASSERT_TRUE(h.app.step().has_value());
    auto shadow = model::main_state(h.app.world())->fixed.shadow();
    ASSERT_TRUE(shadow.has_value());
    EXPECT_TRUE(shadow->enabled);
    EXPECT_EQ(shadow->resolution, c.size);
    EXPECT_EQ(shadow->cascades, c.maps);
    auto f = figures(h.app.world());
    EXPECT_EQ(f.shadow_size, shadow->resolution);
    EXPECT_EQ(f.shadow_maps, shadow->cascades);
  }
}

}  // namespace
}  // namespace vornet::render
