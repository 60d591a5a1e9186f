#pragma once
// Frame pacing: update starts held at least 1 / frame_limit apart, and the
// frames-per-second figure measured over windows of half a second.
#include <chrono>
#include <cstdint>
#include <optional>

namespace vornet::host::pacing {

using Clock = std::chrono::steady_clock;

struct FrameTiming {
  std::optional<double> fps;
  Clock::duration window{0};
  std::uint32_t count = 0;
  std::optional<Clock::time_point> last;

  // One update began at `now`; the figure after it (none after a gap of more
  // than a second, until half a second of updates was measured again).
  std::optional<double> observe(Clock::time_point now);
};

// How long to sleep before an update that starts at `now`, the previous one
// having started at `last`; zero without a limit (0) or previous update.
Clock::duration pace(std::uint16_t limit, std::optional<Clock::time_point> last, Clock::time_point now);

// The wait of the reactive loop for the interface's shortest repaint delay
// `delay` (none: no request): 1 ms to 16 ms while work is pending, else 1 ms to 60 s.
Clock::duration reactive_wait(std::optional<Clock::duration> delay, bool pending);

}  // namespace vornet::host::pacing

namespace vornet::host {

// How long the recent-file preview waits at most for the shown sheet's
// detail to come in before it goes ahead all the same.
inline constexpr std::chrono::seconds kPreviewWarmingHold{10};

}  // namespace vornet::host
