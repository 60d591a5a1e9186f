// The sun while a still holds the 3D view: the sun study following the clock
// or playing back must not move the sun under a still, or the still's view
// ends and a tracing still fails; once the still lets go the study goes on.
#include <gtest/gtest.h>

#include "host/scene_bridge.hpp"
#include "host/still_sun.hpp"
#include "kit/app/model_fixture.hpp"
#include "model_request.hpp"
#include "vornet-render/still.hpp"

namespace still_sun_test {

using namespace app_test;
using namespace std::chrono_literals;
namespace act = application::sunlight::action;
namespace still_sun = vornet::host::still_sun;
using Viewer = vornet::viewer::Viewer;

model::ProjectLocation budapest() {
  model::ProjectLocation l;
  l.coordinates = model::Coordinates{47.5, 19.04};
  l.north = 0;
  l.utc_offset = 60;
  l.city = "Budapest";
  return l;
}

// A shown model at a site whose sun follows the clock from noon, the
// renderer's request for it, and a still's view frozen on that request.
struct HeldRig {
  HeldRig() : viewer(m.app) {
    m.extras->location = budapest();
    show_model(m.app);
    EXPECT_FALSE(m.app.tick_sunlight(noon, false));
    m.app.dispatch(cmd::ChangeSunlight{act::FollowNow{true, noon}});
    EXPECT_TRUE(m.model().sunlight.following);
    (void)still_sun::tick(viewer, noon, true, start, false);
    request();
    still.freeze(bridge);
  }
  // This frame's request, as the host builds it after the interface pass.
  void request() {
    auto presentation = m.app.model_presentation();
    vornet::host::ModelFrame frame;
    frame.scene = scenes.scene(presentation.scene);
    if (presentation.scene)
      frame.camera = vornet::host::SceneBridge::camera(presentation.camera, *presentation.scene, 4.0f / 3.0f);
    frame.viewport_shown = true;
    bridge.request(vornet::host::model_request(presentation, std::move(frame)));
  }
  [[nodiscard]] float azimuth() const { return bridge.presentation.sun_azimuth; }

  ModelApp m;
  Viewer viewer;
  vornet::host::SceneBridge scenes;
  vornet::render::ModelBridge bridge{nullptr};
  vornet::render::Still still;
  sun::DateTime noon{{2021, 6, 21}, 12, 0, 15};
  vornet::viewer::Instant start{};
};

TEST(StillSun, TheClockWaitsWhileAStillHoldsTheView) {
  struct Case {
    bool held;
    bool still_holds;  // the frozen view still matches after the minute turns
  } cases[] = {{false, false}, {true, true}};
  for (const auto& c : cases) {
    HeldRig r;
    ASSERT_TRUE(r.bridge.presentation.scene);
    ASSERT_TRUE(r.still.pauses_viewport(r.bridge)) << "the still holds the view it froze";
    const float before = r.azimuth();
    // Two minutes later the clock has moved the sun unless the still holds it.
    sun::DateTime later = r.noon;
    later.minute = 2;
    const auto repaint = still_sun::tick(r.viewer, later, true, r.start + 105s, c.held);
    r.request();
    EXPECT_EQ(r.azimuth() == before, c.held) << "held " << c.held;
    EXPECT_EQ(r.still.pauses_viewport(r.bridge), c.still_holds) << "held " << c.held;
    EXPECT_EQ(repaint.has_value(), !c.held) << "a held clock asks for no repaint of its own";
    EXPECT_EQ(r.viewer.local_time.minute, 2) << "the viewer's local time is kept either way";
  }
}

TEST(StillSun, TheStudyGoesOnOnceTheStillLetsGo) {
  HeldRig r;
  const float before = r.azimuth();
  sun::DateTime later = r.noon;
  later.hour = 15;
  (void)still_sun::tick(r.viewer, later, true, r.start + 1s, true);
  r.request();
  EXPECT_EQ(r.azimuth(), before);
  // The still closes: the next tick moves the sun to the clock's time.
  r.still.close();
  const auto repaint = still_sun::tick(r.viewer, later, true, r.start + 2s, r.still.holds_view());
  r.request();
  EXPECT_NE(r.azimuth(), before);
  ASSERT_TRUE(repaint);
  EXPECT_EQ(*repaint, 45s) << "the next whole minute of the clock";
}

TEST(StillSun, PlaybackPausesUnderAStillAndResumesWithoutJumping) {
  HeldRig r;
  r.m.app.dispatch(cmd::ChangeSunlight{act::Play{true}});
  const auto& study = r.m.model().sunlight;
  ASSERT_TRUE(study.playback);
  const auto at = study.instant;
  auto t = r.start;
  for (int i = 0; i < 20; ++i) {
    t += 500ms;
    (void)still_sun::tick(r.viewer, r.noon, true, t, true);
  }
  ASSERT_TRUE(study.playback) << "a held playback is kept, not ended";
  EXPECT_EQ(study.instant, at) << "and does not move while held";
  // Released: the next frame plays 16 ms, not the ten seconds spent held.
  t += 16ms;
  (void)still_sun::tick(r.viewer, r.noon, true, t, false);
  ASSERT_TRUE(study.playback);
  ASSERT_TRUE(study.instant && at);
  const auto range = study.playback->range;
  const auto moved = *study.instant - *at;
  EXPECT_GT(moved, 0);
  EXPECT_LT(moved, (range.end - range.start) / 100) << "16 ms of a 20 s playback";
}

}  // namespace still_sun_test
