// The recent-file preview waits while the shown sheet's detail comes in, for
// a bounded time, and the wait starts again with the next sheet.
#include <gtest/gtest.h>

#include "host/output.hpp"

namespace preview_hold_test {
namespace {

using namespace vornet;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PreviewWarmingHold, HeldWhileTheSheetComesInAndNoLongerThanTheBound) {
  const Clock::time_point t0{};
  struct Step {
    Clock::duration at;
    bool coming_in;
    bool held;
  };
  const Step steps[] = {
      {0ms, false, false},                                  // nothing shown
      {10ms, true, true},                                   // the sheet is shown, tiles pending
      {900ms, true, true},                                  // still coming in
      {10ms + host::kPreviewWarmingHold - 1ms, true, true}, // just inside the bound
      {10ms + host::kPreviewWarmingHold, true, false},      // the bound passed: the preview goes ahead
      {20s, false, false},                                  // settled
      {21s, true, true},                                    // the next sheet starts a new wait
  };
  std::optional<Clock::time_point> since;
  for (const auto& step : steps) {
    EXPECT_EQ(host::hold_preview_warming(since, step.coming_in, t0 + step.at), step.held)
        << "at " << std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count() << " ms";
  }
}

}  // namespace
}  // namespace preview_hold_test
