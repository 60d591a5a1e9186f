#include "host/still_sun.hpp"

namespace vornet::host::still_sun {

std::optional<std::chrono::nanoseconds> tick(viewer::Viewer& viewer, const sun::DateTime& local, bool focused,
                                             viewer::Instant now, bool still_holds_view) {
  if (!still_holds_view) return viewer.tick_sunlight(local, focused, now);
  // Ticking inactive would end a playback; not ticking at all keeps it where
  // it is. The time spent held is not played back afterwards.
  viewer.local_time = local;
  viewer.last_sunlight_tick = now;
  return std::nullopt;
}

}  // namespace vornet::host::still_sun
