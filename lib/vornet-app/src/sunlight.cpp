// The sun study: where the site is, which offset is in force, the day's
// playback range, and the application's sun clock acting on the shown model.
#include <cmath>
#include <limits>
#include <numbers>

#include "vornet-app/application.hpp"

#include "vornet-app/session_lock.hpp"

namespace vornet::app::application {

namespace sunlight {

// Folds the sun library's errors into two application codes: a bad offset or bad coordinates count
// as missing site data, and everything else falls through the default to an unusable date.
Failure failure_of(sun::Error error) {
  switch (error) {
    case sun::Error::InvalidOffset:
    case sun::Error::InvalidCoordinates: return Failure(FailureCode::SunDataMissing);
    default: return Failure(FailureCode::SunDateUnusable);
  }
}

// A stored site wins over a stored failure. With neither, as in a study that has just been reset,
// the answer is still SunDataMissing, so callers need no separate case for "not loaded yet".
std::expected<Site, Failure> Sunlight::known_site() const {
  if (site) return *site;
  if (site_failure) return std::unexpected(*site_failure);
  return std::unexpected(Failure(FailureCode::SunDataMissing));
}

// Worked out afresh from the site's own offset and summer_time on each call, so a change of
// summer_time takes effect at once and there is no cached value to keep in step.
std::expected<std::int32_t, Failure> Sunlight::effective_offset() const {
  const auto s = known_site();
  if (!s) return std::unexpected(s.error());
  const auto offset = sun::time::summer_offset(s->utc_offset, summer_time);
  if (!offset) return std::unexpected(failure_of(offset.error()));
  return *offset;
}

// The day is the local date of the current instant under the offset in force, so without an
// instant there is no day to play and the call fails.
std::expected<Range, Failure> Sunlight::playback_range() const {
  const auto offset = effective_offset();
  if (!offset) return std::unexpected(offset.error());
  if (!instant) return std::unexpected(Failure(FailureCode::SunDateUnusable));
  const auto local = sun::time::local(*instant, *offset);
  if (!local) return std::unexpected(failure_of(local.error()));
  return playback_range_for_date(local->date);
}

std::expected<Range, Failure> Sunlight::playback_range_for_date(const sun::Date& date) const {
  const auto offset = effective_offset();
  if (!offset) return std::unexpected(offset.error());
  // The dereference needs no check of its own: effective_offset() has just succeeded, and it
  // cannot do so without a known site.
  const auto s = *known_site();
  const auto day = sun::daylight::daylight(date, sun::Site{s.latitude, s.longitude, *offset});
  if (!day) return std::unexpected(failure_of(day.error()));
  // Widens the day by half an hour, 1800 seconds, at each end: a day from 21600 to 64800 gives a
  // range from 19800 to 66600.
  const Range range{day->first - 1800, day->second + 1800};
  // The widening can push an end past what converts to local time, so both ends are tried here
  // rather than failing in the middle of playback.
  for (const auto end : {range.start, range.end}) {
    if (auto local = sun::time::local(end, *offset); !local) return std::unexpected(failure_of(local.error()));
  }
  return range;
}

// Only the rate survives a reset. The change counter goes up by one and stays at its maximum
// instead of wrapping to zero.
void Sunlight::reset() {
  Sunlight fresh;
  fresh.rate = rate;
  fresh.changes = changes == std::numeric_limits<std::uint64_t>::max() ? changes : changes + 1;
  *this = std::move(fresh);
}

// Ends playback, clock following and the geographic flag but keeps the instant, position and site.
// A later successful calculate_sun() sets the flag again.
void Sunlight::stop_study() {
  playback.reset();
  following = false;
  geographic = false;
}

}  // namespace sunlight

namespace {

// Rounds towards negative infinity where plain division truncates towards zero: floor_div(-90, 60)
// is -2, not -1. Instants before zero therefore fall into the right minute.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Brings a finite angle into [0, 360): -30 becomes 330. The last test is needed because a tiny
// negative remainder plus 360 can round to exactly 360.
double wrap_degrees(double value) {
  double out = std::fmod(value, 360.0);
  if (out < 0) out += 360.0;
  if (out >= 360.0) out = 0;
  return out;
}

std::optional<sun::DateTime> clock_of(const model::LocalDateTime& t) {
  if (!t.valid()) return std::nullopt;
  return sun::DateTime{{t.year, t.month, t.day}, t.hour, t.minute, t.second};
}

}  // namespace

// Every check comes before the first write, so a failure records study.failure and leaves the
// previous angles and instant in place. With no model shown it returns false and records nothing.
bool Application::calculate_sun(sun::Instant instant) {
  if (!shows_model()) return false;
  auto& study = state_.model.sunlight;
  const auto site = study.known_site();
  if (!site) {
    study.failure = site.error();
    return false;
  }
  const auto position = sun::position(instant, site->latitude, site->longitude);
  if (!position) {
    study.failure = sunlight::failure_of(position.error());
    return false;
  }
  auto& degrees = state_.model.environment.sun_degrees;
  // Subtracting from north turns a clockwise azimuth into the model's opposite sense: north 90 and
  // azimuth 180 give -90, wrapped to 270. Without an azimuth the old horizontal angle stays and
  // only the elevation moves.
  if (position->azimuth) degrees[0] = static_cast<float>(wrap_degrees(study.north - *position->azimuth));
  degrees[1] = static_cast<float>(position->elevation);
  study.instant = instant;
  study.minute = floor_div(instant, 60);
  study.position = *position;
  study.geographic = true;
  study.failure.reset();
  return true;
}

// Reads the clock time under the offset in force and passes the instant on. The result is true
// only if the offset, the conversion and the sun calculation all succeed.
bool Application::calculate_clock(const sun::DateTime& local) {
  auto& study = state_.model.sunlight;
  const auto offset = study.effective_offset();
  if (!offset) {
    study.failure = offset.error();
    return false;
  }
  const auto instant = sun::time::study_instant(local, *offset);
  if (!instant) {
    study.failure = sunlight::failure_of(instant.error());
    return false;
  }
  return calculate_sun(*instant);
}

// Any action ends a running playback first, even one that is then refused. Refusals are not
// returned but left in study.failure.
void Application::sun(const sunlight::Action& action) {
  namespace act = sunlight::action;
  auto& study = state_.model.sunlight;
  study.playback.reset();
  // Following is dropped before the action is tried; otherwise the next tick would pull the sun
  // back to the current time.
  if (std::holds_alternative<act::SetInstant>(action) || std::holds_alternative<act::Noon>(action) ||
      std::holds_alternative<act::SetSummerTime>(action)) {
    study.following = false;
  }
  auto store = [&](Failure failure) { study.failure = std::move(failure); };
  if (const auto* a = std::get_if<act::SetInstant>(&action)) {
    calculate_sun(a->instant);
  } else if (const auto* a = std::get_if<act::SetClock>(&action)) {
    calculate_clock(a->local);
  } else if (const auto* a = std::get_if<act::FollowNow>(&action)) {
    // Following starts only if the current time could be calculated; switching it off skips the
    // calculation.
    study.following = a->on && calculate_clock(a->now);
  } else if (std::holds_alternative<act::Noon>(action)) {
    const auto site = study.known_site();
    if (!site) return store(site.error());
    // Noon means noon of the day under study, not of today, so there must already be an instant to
    // take the date from.
    if (!study.instant) return store(Failure(FailureCode::SunDateUnusable));
    const auto offset = study.effective_offset();
    if (!offset) return store(offset.error());
    const auto local = sun::time::local(*study.instant, *offset);
    if (!local) return store(sunlight::failure_of(local.error()));
    const auto noon = sun::noon(local->date, sun::Site{site->latitude, site->longitude, *offset});
    if (!noon) return store(sunlight::failure_of(noon.error()));
    calculate_sun(*noon);
  } else if (const auto* a = std::get_if<act::Play>(&action)) {
    if (!a->on) return;
    const auto range = study.playback_range();
    if (!range) return store(range.error());
    // The start is shown before playback is stored, so a failure here leaves nothing running and
    // does not touch following.
    if (!calculate_sun(range->start)) return;
    study.following = false;
    study.playback = sunlight::Playback{*range, std::chrono::nanoseconds(0),
                                        std::chrono::seconds(study.rate)};
  } else if (const auto* a = std::get_if<act::SetRate>(&action)) {
    // Keeps the rate within 1 to 600: 0 becomes 1 and 900 becomes 600. The rate is the length of a
    // whole playback in seconds, so it must not be zero.
    study.rate = a->seconds == 0 ? 1 : std::min<std::uint32_t>(a->seconds, 600);
  } else if (const auto* a = std::get_if<act::SetSummerTime>(&action)) {
    if (!study.instant) return store(Failure(FailureCode::SunDateUnusable));
    const auto site = study.known_site();
    if (!site) return store(site.error());
    // Keeps the clock reading and moves the instant: 12:00 under the old offset is read back as
    // 12:00 under the new one. The flag changes only after every conversion has succeeded.
    const auto before = sun::time::summer_offset(site->utc_offset, study.summer_time);
    if (!before) return store(sunlight::failure_of(before.error()));
    const auto local = sun::time::local(*study.instant, *before);
    if (!local) return store(sunlight::failure_of(local.error()));
    const auto after = sun::time::summer_offset(site->utc_offset, a->on);
    if (!after) return store(sunlight::failure_of(after.error()));
    const auto moved = sun::time::study_instant(*local, *after);
    if (!moved) return store(sunlight::failure_of(moved.error()));
    study.summer_time = a->on;
    calculate_sun(*moved);
  }
}

std::optional<std::int64_t> Application::tick_sunlight(const sun::DateTime& now, bool active) {
  const auto& reader = state_.reader;
  if (!shows_model()) return std::nullopt;
  const Scene source = base_scene();
  auto& study = state_.model.sunlight;
  const auto& project = reader.project();
  const bool entry = project && project->displayed.has_value();
  const std::uint64_t content = project ? project->session->number : 0;
  // The weak scene handle, the entry flag and, for a displayed entry, the session number must all
  // match; any difference starts a new study.
  const bool same = study.source && study.source->scene.lock() == source && study.source->entry == entry &&
                    (!entry || study.source->content == content);
  if (!same) {
    const auto& location = source->location;
    const auto& published = source->environment;
    {
      study.reset();
      // Both 0 and 360 are accepted, and fmod folds 360 to 0. An unusable north also rules out the
      // site below.
      study.north_valid = location.north && std::isfinite(*location.north) && *location.north >= 0 &&
                          *location.north <= 360;
      study.north = study.north_valid ? std::fmod(*location.north, 360.0) : 0;
      const auto& c = location.coordinates;
      if (c && study.north_valid && std::isfinite(c->latitude) && std::isfinite(c->longitude) &&
          std::abs(c->latitude) <= 90 && std::abs(c->longitude) <= 180 && location.utc_offset &&
          std::abs(*location.utc_offset) <= sun::time::kMaxOffset) {
        study.site = sunlight::Site{c->latitude, c->longitude, study.north, *location.utc_offset, location.city};
      } else {
        study.site_failure = Failure(FailureCode::SunDataMissing);
      }
      study.summer_time = published.summer_time.value_or(location.summer_time.value_or(false));
      // Recorded even when the site was refused, so the same model is not loaded again on each
      // tick.
      study.source = sunlight::Sunlight::Source{source, entry, content};
    }
    const auto sun_time = published.sun_time ? published.sun_time : location.date_time;
    if (sun_time) {
      if (const auto local = clock_of(*sun_time); !local) {
        study.failure = Failure(FailureCode::SunDateUnusable);
      } else if (const auto offset = study.effective_offset(); !offset) {
        study.failure = offset.error();
      } else if (const auto instant = sun::time::study_instant(*local, *offset); !instant) {
        study.failure = sunlight::failure_of(instant.error());
      } else {
        // The instant is kept even if the model does not place its sun by date, which gives Noon,
        // Play and SetSummerTime a day to work from without moving the sun.
        study.instant = *instant;
        if (published.sun_by_date.value_or(false)) calculate_sun(*instant);
      }
    }
  }
  if (!active || !study.following || reader.opening()) return std::nullopt;
  const auto offset = study.effective_offset();
  if (!offset) return std::nullopt;
  const auto t = sun::time::study_instant(now, *offset);
  if (!t) return std::nullopt;
  if (!study.minute || *study.minute != floor_div(*t, 60)) calculate_sun(*t);
  // Seconds until the next minute, from 1 to 60: an instant of 125 gives 55, and exactly 120 gives
  // 60.
  return 60 - (*t - floor_div(*t, 60) * 60);
}

// Playback is taken out first and put back only after a successful step with time left, so each
// early return also ends it.
void Application::advance_sunlight_playback(std::chrono::nanoseconds interval, bool active) {
  auto& study = state_.model.sunlight;
  auto playback = std::exchange(study.playback, std::nullopt);
  if (!playback) return;
  if (!active || !state_.model_view || state_.reader.opening()) return;
  using ns = std::chrono::nanoseconds;
  // Comparing with the room left keeps the addition from overflowing, and a negative interval
  // counts as no time at all.
  const auto room = ns::max() - playback->elapsed;
  const auto step = interval.count() < 0 ? ns(0) : interval;
  playback->elapsed = step > room ? ns::max() : playback->elapsed + step;
  const ns t = std::min(playback->elapsed, playback->length);
  const auto span = std::max<std::int64_t>(playback->range.end - playback->range.start, 0);
  const auto length = std::max<std::int64_t>(playback->length.count(), 1);
  __extension__ using Wide = __int128;
  // Multiplying before dividing keeps the fraction: 30 of 60 seconds over a span of 48000 lands
  // 24000 after the start. The 128-bit product cannot overflow, and length is at least 1.
  const auto part = static_cast<Wide>(t.count()) * span / length;
  const auto instant = playback->range.start + static_cast<std::int64_t>(part);
  if (calculate_sun(instant) && t < playback->length) {
    playback->elapsed = t;
    study.playback = playback;
  }
}

std::optional<double> Application::compass_bearing() const {
  if (!state_.model_view) return std::nullopt;
  const auto& shown = state_.reader.shown_model();
  const auto frame = state_.model.camera.frame(shown ? shown->scale : 1.0f, 1.0f);
  const double x = static_cast<double>(frame.target[0]) - frame.eye[0];
  const double z = static_cast<double>(frame.target[2]) - frame.eye[2];
  // A camera looking straight up or down has no horizontal direction, so there is no bearing to
  // give.
  if (!std::isfinite(x) || !std::isfinite(z) || std::hypot(x, z) < 1e-6) return std::nullopt;
  const auto& study = state_.model.sunlight;
  if (!study.north_valid) return std::nullopt;
  // Uses the same sense as the sun's angle: with north at 90, looking along +x gives 90 and
  // looking along -z gives 0.
  return wrap_degrees(study.north - std::atan2(-z, x) * 180.0 / std::numbers::pi);
}

}  // namespace vornet::app::application
