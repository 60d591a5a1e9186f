// Frame pacing, the frames-per-second window and the reactive wait.
#include <gtest/gtest.h>

#include "host/pacing.hpp"

namespace {

using namespace vornet::host::pacing;
using namespace std::chrono_literals;

TEST(Pacing, FrameLimitHoldsStartsApart) {
  const Clock::time_point t0{};
  EXPECT_EQ(pace(0, t0, t0 + 1ms), Clock::duration::zero()) << "0 means no limit";
  EXPECT_EQ(pace(30, std::nullopt, t0), Clock::duration::zero()) << "nothing before the first update";
  // 30 per second means 33.333 ms between starts; 10 ms have passed, so about 23.333 ms remain.
  // After 40 ms the frame is already late and the wait is zero, not negative.
  const auto sleep = pace(30, t0, t0 + 10ms);
  const double slept_ms = std::chrono::duration<double, std::milli>(sleep).count();
  EXPECT_NEAR(slept_ms, 33.333 - 10, 0.01);
  EXPECT_EQ(pace(30, t0, t0 + 40ms), Clock::duration::zero());
}

TEST(Pacing, FramesPerSecondOverHalfSecondWindowsAndGaps) {
  FrameTiming timing;
  Clock::time_point t{};
  // The first call has no earlier frame to measure from, so it gives no figure.
  EXPECT_FALSE(timing.observe(t));
  // 24 intervals of 20 ms make 480 ms, still short of the half-second window; the next one
  // completes it, and 25 / 0.5 s = 50.
  for (int i = 0; i < 24; ++i) EXPECT_FALSE(timing.observe(t += 20ms)) << i;
  auto fps = timing.observe(t += 20ms);  // 25 intervals of 20 ms = 0.5 s
  ASSERT_TRUE(fps);
  EXPECT_NEAR(*fps, 50.0, 1e-9);
  auto slow = timing.observe(t += 1s);
  ASSERT_TRUE(slow) << "exactly one second is an interval, not a gap";
  EXPECT_NEAR(*slow, 1.0, 1e-9);
  EXPECT_FALSE(timing.observe(t += 1s + 1ns)) << "a longer pause resets the figure";
}

TEST(Pacing, ReactiveWaitBounds) {
  struct Case {
    std::optional<Clock::duration> delay;
    bool pending;
    Clock::duration wait;
  };
  // The wait never falls below 1 ms. Its ceiling is 16 ms with work pending and 60 s without, and
  // a missing delay takes the ceiling: 2 s pending becomes 16 ms, 120 s idle becomes 60 s.
  const Case cases[] = {
      {5ms, true, 5ms},          {500ms, false, 500ms},      {std::nullopt, false, 60s},
      {0ms, false, 1ms},         {0ms, true, 1ms},           {std::nullopt, true, 16ms},
      {2s, true, 16ms},          {120s, false, 60s},         {500us, true, 1ms},
  };
  for (const auto& c : cases)
    EXPECT_EQ(reactive_wait(c.delay, c.pending), c.wait)
        << (c.delay ? std::chrono::duration<double>(*c.delay).count() : -1) << " pending " << c.pending;
}

}  // namespace
