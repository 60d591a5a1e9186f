// The sparkle's timing and the button's state.
#include <vornet-desk/agents/parts.hpp>

#include <gtest/gtest.h>

namespace {

using namespace vornet::ui::agents;

// Checks the numbers behind the sparkle without drawing it: keyframe gives a pair of values for a
// point in the cycle, phase turns a state and a time into a fraction of that state's period, and
// sparkle_state derives the state from the agent's presence.
TEST(Sparkle, KeyframesTwinkleAndOvershoot) {
  auto k = sparkle::keyframe(0.45f);
  EXPECT_FLOAT_EQ(k.first, 0.45f);
  EXPECT_FLOAT_EQ(k.second, 0.35f);
  k = sparkle::keyframe(0.6f);
  EXPECT_FLOAT_EQ(k.first, 1.2f);
  k = sparkle::keyframe(0.0f);
  EXPECT_FLOAT_EQ(k.first, 1);
  k = sparkle::keyframe(0.95f);  // dot half a period on from 0.45
  EXPECT_NEAR(k.first, 1.0f, 0.01f);
  const auto mid = sparkle::keyframe(0.225f);  // half way from the first key to the second
  // Half way between 1 at 0 and 0.45 at 0.45 is (1 + 0.45) / 2 = 0.725.
  EXPECT_NEAR(mid.first, 0.725f, 1e-5);
}

// A plain remainder of a negative time would be negative, so phase has to wrap it.
TEST(Sparkle, PhaseStaysInRangeBeforeZero) {
  for (double t : {-5.0, -0.1, 0.0, 1.3, 100.7}) {
    const float p = sparkle::phase(3, t);
    EXPECT_GE(p, 0.0f) << t;
    EXPECT_LE(p, 1.0f) << t;
  }
  EXPECT_NEAR(sparkle::phase(2, 1.6), 0.5f, 1e-6) << "connected breathes every 3.2 s";
  EXPECT_NEAR(sparkle::phase(3, 0.7), 0.5f, 1e-6) << "working pulses every 1.4 s";
}

// Each step adds one condition to those already set, raising the state by one.
TEST(Sparkle, StateFollowsAccessAndAgent) {
  vornet::ui::AgentPresence p;
  EXPECT_EQ(sparkle_state(p), 0);
  p.access_enabled = true;
  EXPECT_EQ(sparkle_state(p), 1);
  p.agent_name = "claude";
  EXPECT_EQ(sparkle_state(p), 2);
  p.activity = vornet::ui::AgentActivity{};
  EXPECT_EQ(sparkle_state(p), 3);
}

}  // namespace
