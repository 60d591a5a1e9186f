// The view environment, shadow quality and adaptive render scale.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vornet-view/scene/environment.hpp"

namespace {

using namespace vornet::view;
using std::chrono::milliseconds;

TEST(ShadowQuality, NamesAndResolutions) {
  EXPECT_EQ(shadow_quality_from_name("very-high"), ShadowQuality::VeryHigh);
  EXPECT_FALSE(shadow_quality_from_name("Very-high"));
  EXPECT_FALSE(shadow_quality_from_name("ultra "));
  EXPECT_EQ(debug(ShadowQuality::Extreme), "Extreme");
  EXPECT_EQ(name(ShadowQuality::VeryHigh), "very-high");
  struct Case {
    ShadowQuality q;
    std::uint32_t limit, resolution;
  };
  const Case cases[] = {{ShadowQuality::Extreme, 10'000, 8192}, {ShadowQuality::High, 3000, 2048},
                        {ShadowQuality::Low, 65'536, 2048},     {ShadowQuality::Ultra, 0, 1},
                        {ShadowQuality::Medium, 2048, 2048},    {ShadowQuality::Extreme, 16384, 16384}};
  for (const auto& c : cases) EXPECT_EQ(resolution_at_limit(c.q, c.limit), c.resolution) << c.limit;
}

TEST(Environment, PublishedDefaultsAndValidity) {
  vornet::model::Environment published;
  auto e = Environment::published(published);
  EXPECT_EQ(e.background, vornet::model::Background::White);
  EXPECT_EQ(e.sun_degrees, (std::array<float, 2>{240, 35}));
  EXPECT_EQ(e.shadow_quality, ShadowQuality::High);
  EXPECT_TRUE(e.valid());
  published.background = vornet::model::Background::Environment;
  published.active_image = 0;  // no images published
  published.sun = vornet::model::Sun{180, 45.5f};
  e = Environment::published(published);
  EXPECT_EQ(e.background, vornet::model::Background::White);
  EXPECT_FALSE(e.image);
  EXPECT_EQ(e.sun_degrees, (std::array<float, 2>{180, 45.5f}));
  published.images.push_back(std::make_shared<vornet::model::EnvironmentImage>());
  e = Environment::published(published);
  EXPECT_EQ(e.background, vornet::model::Background::Environment);
  EXPECT_EQ(e.image, 0u);

  Environment v;
  v.sun_degrees[1] = 90.5f;
  EXPECT_FALSE(v.valid());
  v.sun_degrees[1] = -90;
  EXPECT_TRUE(v.valid());
  v.ambient = std::nanf("");
  EXPECT_FALSE(v.valid());
  v.ambient = 350;
  v.background = vornet::model::Background::Environment;
  EXPECT_FALSE(v.valid());
  EXPECT_NE(v, Environment{});
}

TEST(AdaptiveScale, StartsSlowsDownRecoversAndRests) {
  EXPECT_EQ(AdaptiveScale::starting_at(0.75f).step(), 2);
  EXPECT_EQ(AdaptiveScale::starting_at(0.84999996f).step(), 1);
  EXPECT_EQ(AdaptiveScale::starting_at(1.0f).step(), 0);
  EXPECT_EQ(AdaptiveScale::starting_at(0.1f).step(), 4);

  AdaptiveScale a = AdaptiveScale::starting_at(1);
  AdaptiveScale::Instant t{};
  EXPECT_EQ(a.frame(t, true), 1.0f);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(a.frame(t += milliseconds(40), true), 1.0f);
  EXPECT_EQ(a.frame(t += milliseconds(40), true), 0.85f);
  // 45 fast frames raise it a notch; a 25 ms frame restarts the count.
  for (int i = 0; i < 30; ++i) a.frame(t += milliseconds(16), true);
  a.frame(t += milliseconds(25), true);
  for (int i = 0; i < 44; ++i) EXPECT_EQ(a.frame(t += milliseconds(16), true), 0.85f);
  EXPECT_EQ(a.frame(t += milliseconds(16), true), 1.0f);
  // Exactly 33 ms is not slow.
  for (int i = 0; i < 3; ++i) a.frame(t += milliseconds(33), true);
  EXPECT_EQ(a.step(), 0);
  for (int i = 0; i < 3; ++i) a.frame(t += milliseconds(50), true);
  EXPECT_EQ(a.step(), 1);

  // Resting: the reduced scale holds for 250 ms, then full resolution.
  const auto rest = t;
  EXPECT_EQ(a.frame(rest, false), 0.85f);
  EXPECT_EQ(a.settling(rest + milliseconds(200)), milliseconds(50));
  EXPECT_EQ(a.frame(rest + milliseconds(200), false), 0.85f);
  EXPECT_EQ(a.frame(rest + milliseconds(250), false), 1.0f);
  EXPECT_FALSE(a.settling(rest + milliseconds(250)));
  EXPECT_EQ(a.settling(rest - milliseconds(5)), milliseconds(250));
  EXPECT_EQ(a.frame(rest + milliseconds(300), true), 0.85f);  // moving again resumes reduced
  EXPECT_FALSE(a.settling(rest + milliseconds(300)));
}

// A moving frame is judged by its own time: the time since the previous
// frame less what the loop slept to hold the frame limit. Each case starts at
// a scale, runs runs of equal frames and ends at a level.
TEST(AdaptiveScale, JudgesAMovingFrameByItsTimeWithoutTheFrameLimitsSleep) {
  using std::chrono::microseconds;
  struct Run {
    int frames;
    double apart_ms, held_ms;
  };
  struct Case {
    const char* name;
    float start;
    std::vector<Run> runs;
    std::uint8_t level;
  };
  const Case cases[] = {
      {"held to 30 per second with 10 ms of work: 45 frames step up", 0.5f, {{45, 33.4, 23.4}}, 3},
      {"44 such frames are not yet enough", 0.5f, {{44, 33.4, 23.4}}, 4},
      {"held to 30 per second a whole drag long: from half to full", 0.5f, {{181, 33.4, 23.4}}, 0},
      {"held to 30 per second from full: stays full", 1.0f, {{60, 33.4, 20.0}}, 0},
      {"filling the limit's slot with work is slow", 1.0f, {{3, 33.4, 0.0}}, 1},
      {"28 ms of work in a 33 ms slot keeps the level", 0.7f, {{90, 33.4, 5.4}}, 2},
      {"a sleep does not hide slow work", 1.0f, {{6, 60.0, 20.0}}, 2},
      {"unpaced slow frames step down to half and no further", 1.0f, {{30, 50.0, 0.0}}, 4},
      {"a sleep longer than the interval counts as no time", 0.5f, {{45, 30.0, 40.0}}, 3},
      {"load comes: fast frames then slow ones step back down", 0.5f, {{45, 33.4, 23.4}, {3, 45.0, 0.0}}, 4},
      {"a slow frame between fast ones restarts the fast count", 0.5f, {{30, 33.4, 23.4}, {1, 40.0, 0.0}, {44, 33.4, 23.4}}, 4},
  };
  for (const auto& c : cases) {
    AdaptiveScale a = AdaptiveScale::starting_at(c.start);
    AdaptiveScale::Instant t{};
    a.frame(t, true);
    for (const auto& run : c.runs)
      for (int i = 0; i < run.frames; ++i) {
        t += microseconds(std::lround(run.apart_ms * 1000));
        a.frame(t, true, microseconds(std::lround(run.held_ms * 1000)));
      }
    EXPECT_EQ(a.step(), c.level) << c.name;
  }
}

// The level's scale is what the first frame of a view (or the first after a
// stop) is drawn at, whatever the starting scale and however it moved since.
TEST(AdaptiveScale, LevelScaleIsTheFirstStillFramesScale) {
  for (float start : {1.0f, 0.9f, 0.75f, 0.6f, 0.5f, 0.1f}) {
    AdaptiveScale a = AdaptiveScale::starting_at(start);
    const float level = a.level_scale();
    EXPECT_EQ(a.frame(AdaptiveScale::Instant{}, false), level) << start;
  }
  AdaptiveScale a = AdaptiveScale::starting_at(1);
  AdaptiveScale::Instant t{};
  for (int i = 0; i < 4; ++i) a.frame(t += milliseconds(40), true);
  EXPECT_EQ(a.level_scale(), 0.85f);
  // Resting past the delay draws at full scale; the level stays for the next stop.
  a.frame(t += milliseconds(40), false);
  EXPECT_EQ(a.frame(t += milliseconds(300), false), 1.0f);
  EXPECT_EQ(a.level_scale(), 0.85f);
}

}  // namespace
