// A model view that nothing changes keeps its picture: frames the window
// draws for its interface alone (a hover, an animated button) do not draw
// the model again, shadow maps and all, while every change of what the
// picture shows draws it once more.
#include <gtest/gtest.h>

#include <functional>

#include "model_kit.hpp"

namespace vornet::render {
namespace {

using test::Harness;
using test::null_device;

std::uint64_t kept_frames(Harness& h) { return figures(h.app.world()).model_frames; }

// The app's clock, 50 ms on at every step: what moves with time (a
// highlight's pulse) runs its course in a known number of frames.
engine::Clock::time_point kept_now{};

// Steps `n` frames, each finished on the device before the next.
void kept_steps(Harness& h, int n) {
  auto& device = *h.app.world().res<GpuDevice>().device;
  for (int i = 0; i < n; ++i) {
    kept_now += std::chrono::milliseconds(50);
    ASSERT_TRUE(h.app.step().has_value());
    device.wait(device.submitted());
  }
}

// Presents the boxes with the sun's shadows on and steps until the view
// rests: no frame asks for another and none draws the model.
void kept_settle(Harness& h, const std::shared_ptr<const ModelScene>& scene) {
  h.present(scene, 64, 48, false);
  h.bridge().presentation.shadows = true;
  h.bridge().presentation.shadow_quality = ShadowLevel::Low;
  for (int i = 0; i < 60 && !h.report().presented; ++i) kept_steps(h, 1);
  ASSERT_TRUE(std::holds_alternative<Presented>(h.report().take_presentation()));
  h.bridge().presentation.opening = false;
  for (int i = 0; i < 60 && (h.report().redraw_after || h.report().animate_after); ++i) kept_steps(h, 1);
  kept_steps(h, 3);
  ASSERT_FALSE(h.report().redraw_after);
}

TEST(KeptPicture, FramesThatChangeNothingDrawNothingAndEveryChangeDrawsOnce) {
  const auto scene = test::two_boxes();
  const auto element = (*scene->meshes)[1].ids[1];
  struct Change {
    const char* what;
    std::function<void(ModelBridge&)> apply;
  };
  const Change changes[] = {
      {"the camera orbits", [](ModelBridge& b) { b.presentation.camera.eye[0] += 0.5f; }},
      {"the camera zooms", [](ModelBridge& b) { b.presentation.camera.fov_degrees = 30; }},
      {"the sun turns", [](ModelBridge& b) { b.presentation.sun_azimuth += 10; }},
      {"the sun climbs", [](ModelBridge& b) { b.presentation.sun_elevation += 10; }},
      {"shadows go off", [](ModelBridge& b) { b.presentation.shadows = false; }},
      {"a tag is hidden", [](ModelBridge& b) { b.presentation.hidden_groups = {1}; }},
      {"the backdrop changes", [](ModelBridge& b) { b.presentation.backdrop = Backdrop::Gray; }},
      {"the view is resized", [](ModelBridge& b) { b.viewport_width = 80; }},
      {"unlit inspection", [](ModelBridge& b) { b.presentation.unlit = true; }},
      {"an element is highlighted", [element](ModelBridge& b) { b.presentation.highlighted = element; }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    Harness h(null_device(), content::PreparationBudget::create());
    h.app.set_clock([] { return kept_now; });
    kept_settle(h, scene);
    const std::uint64_t rested = kept_frames(h);
    ASSERT_GT(rested, 0u);
    // The interface repaints; the model's picture stands.
    kept_steps(h, 5);
    EXPECT_EQ(kept_frames(h), rested) << "a frame without a change drew the model again";
    EXPECT_GT(figures(h.app.world()).draws, 0u) << "a kept picture keeps its figures";
    change.apply(h.bridge());
    kept_steps(h, 1);
    EXPECT_GT(kept_frames(h), rested) << "the frame of the change kept the old picture";
    // Once whatever the change started is over, the view rests again.
    for (int i = 0; i < 60 && (h.report().redraw_after || h.report().animate_after); ++i) kept_steps(h, 1);
    kept_steps(h, 2);
    const std::uint64_t after = kept_frames(h);
    kept_steps(h, 5);
    EXPECT_EQ(kept_frames(h), after) << "the view did not rest after the change";
  }
}

}  // namespace
}  // namespace vornet::render
