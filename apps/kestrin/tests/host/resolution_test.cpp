// The 3D view's render scale as the host drives it each frame: the camera
// seen, the clock and the loop's running total of the frame limit's sleeps.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "viewer/viewer.hpp"

namespace {

using namespace std::chrono_literals;
using vornet::viewer::Resolution;
using Camera = vornet::view::ModelCamera;

struct Frame {
  double apart_ms;  // since the previous frame
  double slept_ms;  // the frame limit's sleep before this frame
  bool moved;       // the camera differs from the previous frame's
};

// Runs `frames` (each repeated `times`) from a controller at `start`; the
// scale of the last frame.
float run(float start, std::chrono::nanoseconds paced_before, const std::vector<std::pair<int, Frame>>& frames) {
  Resolution r;
  r.adaptive = vornet::view::AdaptiveScale::starting_at(start);
  Camera camera = Camera::standard();
  auto t = r.start;
  auto paced = paced_before;
  r.frame(camera, t, paced);
  for (const auto& [times, f] : frames)
    for (int i = 0; i < times; ++i) {
      t += std::chrono::microseconds(std::lround(f.apart_ms * 1000));
      paced += std::chrono::microseconds(std::lround(f.slept_ms * 1000));
      if (f.moved) camera.angles[0] = std::fmod(camera.angles[0] + 0.01f, 6.0f);
      r.frame(camera, t, paced);
    }
  return r.scale;
}

TEST(Resolution, AnOrbitHeldToTheFrameLimitIsJudgedByItsOwnTime) {
  struct Case {
    const char* name;
    float start;
    std::chrono::nanoseconds paced_before;
    std::vector<std::pair<int, Frame>> frames;
    float scale;
  };
  const Case cases[] = {
      {"an orbit held to 30 per second with time to spare climbs a level", 0.5f, 0ns, {{46, {33.4, 23.4, true}}}, 0.6f},
      {"an orbit held to 30 per second from full stays full", 1.0f, 0ns, {{60, {33.4, 20.0, true}}}, 1.0f},
      {"slow frames with no sleep step down", 1.0f, 0ns, {{4, {45.0, 0.0, true}}}, 0.85f},
      // The running total: sleeps before the controller's first frame were
      // never part of a frame it judged.
      {"sleeps before the first frame do not make later frames fast", 1.0f, 5s, {{4, {45.0, 0.0, true}}}, 0.85f},
      {"resting 250 ms after an orbit returns to full", 0.5f, 0ns, {{5, {33.4, 23.4, true}}, {1, {1.0, 0.0, false}}, {1, {260.0, 0.0, false}}}, 1.0f},
      {"the first 250 ms of rest keep the orbit's scale", 0.5f, 0ns, {{5, {33.4, 23.4, true}}, {1, {1.0, 0.0, false}}, {1, {200.0, 0.0, false}}}, 0.5f},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.start, c.paced_before, c.frames), c.scale) << c.name;
}

}  // namespace
