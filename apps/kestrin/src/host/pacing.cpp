/*
 * Measures the update rate and computes how long the loop may sleep. FrameTiming carries its state
 * from one update to the next, while pace and reactive_wait depend on their arguments alone.
 */
#include "host/pacing.hpp"

#include <algorithm>
#include <limits>

#include "vornet-base/log.hpp"

namespace vornet::host::pacing {

std::optional<double> FrameTiming::observe(Clock::time_point now) {
  // The start is stored before any early return, so the next interval is measured from this
  // update.
  const auto previous = last;
  last = now;
  if (!previous) return fps;
  const Clock::duration interval = now > *previous ? now - *previous : Clock::duration::zero();
  if (interval == Clock::duration::zero()) return fps;
  log_event(LogLevel::Trace, "Application frame interval",
            {{"target", "kestrin::frame_pacing"},
             {"interval_ms", std::to_string(std::chrono::duration<double, std::milli>(interval).count())}});
  if (interval > std::chrono::seconds(1)) {
    window = Clock::duration::zero();
    count = 0;
    fps.reset();
    return fps;
  }
  // Saturates instead of overflowing the duration.
  window = window > Clock::duration::max() - interval ? Clock::duration::max() : window + interval;
  if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
  // Intervals are counted, not updates: 25 intervals of 20 ms fill 0.5 s and give 50.
  if (window >= std::chrono::milliseconds(500)) {
    fps = static_cast<double>(count) / std::chrono::duration<double>(window).count();
    window = Clock::duration::zero();
    count = 0;
  }
  return fps;
}

// With a limit of 50 the period is 20 ms; 8 ms after the last start, 12 ms remain.
Clock::duration pace(std::uint16_t limit, std::optional<Clock::time_point> last, Clock::time_point now) {
  if (limit == 0 || !last) return Clock::duration::zero();
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / limit));
  if (*last > Clock::time_point::max() - period) return Clock::duration::zero();
  const auto target = *last + period;
  return now < target ? target - now : Clock::duration::zero();
}

Clock::duration reactive_wait(std::optional<Clock::duration> delay, bool pending) {
  const Clock::duration top = pending ? Clock::duration(std::chrono::milliseconds(16))
                                      : Clock::duration(std::chrono::seconds(60));
  // No request counts as the longest delay, which the upper bound then cuts to 16 ms or 60 s.
  const Clock::duration d = delay.value_or(Clock::duration::max());
  if (pending && d >= std::chrono::seconds(1)) return top;
  return std::clamp<Clock::duration>(d, std::chrono::milliseconds(1), top);
}

}  // namespace vornet::host::pacing
