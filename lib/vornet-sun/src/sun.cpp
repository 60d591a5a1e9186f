/*
 * Computes the sun's place in the sky from a short orbit series and finds noon, sunrise and sunset
 * by searching over it. position takes declination and equation of time from orbit and turns them
 * into azimuth and elevation. noon iterates on the equation of time, and daylight starts from that
 * noon and calls crossing once in each direction. Errors of an inner call are passed up unchanged,
 * and no state is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "calendar.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet::sun {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double rad(double degrees) { return degrees * kPi / 180.0; }
constexpr double deg(double radians) { return radians * 180.0 / kPi; }

// x modulo m, moved into [0, m).
double wrap(double x, double m) {
  double r = std::fmod(x, m);
  if (r < 0) r += m;
  // Adding m to a tiny negative remainder can round to m itself, as with -1e-20 + 360, so that
  // case becomes 0.
  return r >= m ? 0.0 : r;
}

// 288 steps of 300 seconds make exactly one day.
constexpr int kCrossingSteps = 288;
constexpr Instant kCrossingStep = 300;

}  // namespace

std::string_view message(Error error) {
  switch (error) {
    case Error::DateRange: return "date outside 1901-2099";
    case Error::InvalidTime: return "invalid date or 24-hour time";
    case Error::InvalidOffset: return "invalid UTC offset";
    case Error::InvalidCoordinates: return "invalid geographic coordinates";
    case Error::NoNoon: return "no solar noon on this local date";
    case Error::NoDaylight: return "no sunrise and sunset on this date";
  }
  return "invalid date or 24-hour time";
}

namespace detail {
Orbit orbit(Instant instant) {
  // Julian centuries since J2000: 2440587.5 is the Julian date of the Unix epoch and 2451545.0
  // that of J2000.
  const double t = (static_cast<double>(instant) / 86400.0 + 2440587.5 - 2451545.0) / 36525.0;
  const double l0 = wrap(280.46646 + t * (36000.76983 + 0.0003032 * t), 360.0);
  const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  const double c = std::sin(rad(m)) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                   std::sin(rad(2 * m)) * (0.019993 - 0.000101 * t) + std::sin(rad(3 * m)) * 0.000289;
  const double omega = 125.04 - 1934.136 * t;
  const double lambda = l0 + c - 0.00569 - 0.00478 * std::sin(rad(omega));
  const double epsilon =
      23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - 0.001813 * t))) / 60.0) / 60.0 +
      0.00256 * std::cos(rad(omega));
  const double declination = std::asin(std::sin(rad(epsilon)) * std::sin(rad(lambda)));
  const double y = std::pow(std::tan(rad(epsilon) / 2.0), 2);
  const double l0r = rad(l0);
  const double mr = rad(m);
  const double eq = y * std::sin(2 * l0r) - 2 * e * std::sin(mr) + 4 * e * y * std::sin(mr) * std::cos(2 * l0r) -
                    0.5 * y * y * std::sin(4 * l0r) - 1.25 * e * e * std::sin(2 * mr);
  // The angle becomes minutes of time at 4 minutes per degree, since 360 degrees take 1,440
  // minutes.
  return Orbit{declination, 4.0 * deg(eq)};
}
}  // namespace detail

Result<SolarPosition> position(Instant instant, double latitude, double longitude) {
  if (!calendar::in_study_range(calendar::year_of(instant))) return std::unexpected(Error::DateRange);
  if (!(std::isfinite(latitude) && std::isfinite(longitude) && std::abs(latitude) <= 90.0 &&
        std::abs(longitude) <= 180.0)) {
    return std::unexpected(Error::InvalidCoordinates);
  }
  const auto [declination, equation] = detail::orbit(instant);
  const Instant seconds_of_day = instant - calendar::floor_div(instant, calendar::kSecondsPerDay) * calendar::kSecondsPerDay;
  // Each degree east adds 4 minutes. At 12:00 UTC and 15 degrees east, leaving the equation aside,
  // this is 720 + 60 = 780 minutes, an hour angle of 780 / 4 - 180 = 15 degrees past noon.
  const double true_solar = wrap(static_cast<double>(seconds_of_day) / 60.0 + equation + 4.0 * longitude, 1440.0);
  const double hour_angle = rad(true_solar / 4.0 - 180.0);
  const double phi = rad(latitude);
  // x, y and z are the north, east and up parts of the unit vector to the sun, so atan2(y, x) runs
  // clockwise from north.
  const double x = std::cos(phi) * std::sin(declination) - std::sin(phi) * std::cos(declination) * std::cos(hour_angle);
  const double y = -std::cos(declination) * std::sin(hour_angle);
  const double z = std::cos(phi) * std::cos(declination) * std::cos(hour_angle) + std::sin(phi) * std::sin(declination);
  SolarPosition result;
  if (std::hypot(y, x) > 1e-10) result.azimuth = wrap(deg(std::atan2(y, x)), 360.0);
  // Rounding can push z just past 1, where asin would return NaN.
  result.elevation = deg(std::asin(std::clamp(z, -1.0, 1.0)));
  return result;
}

Result<Instant> noon(const Date& date, const Site& site) {
  if (std::abs(site.latitude) >= 89.999999) return std::unexpected(Error::NoNoon);
  const auto midnight = time::local_to_utc(date, 0, 0, site.utc_offset);
  if (!midnight) return std::unexpected(midnight.error());
  const Instant m = *midnight;
  Instant t = m + 43'200;
  // The equation of time depends on the very instant being sought, so the guess is refined from
  // 12:00 local. It drifts by less than a minute a day, which lets five rounds settle.
  for (int i = 0; i < 5; ++i) {
    const double equation = detail::orbit(t).equation_of_time;
    // Seconds after local midnight. For longitude 139.7 and offset 540 this is 720 - 558.8 + 540 =
    // 701.2 minutes, about 11:41, before the equation.
    const double s = 60.0 * (720.0 - 4.0 * site.longitude - equation + site.utc_offset);
    // Keeps NaN and huge values away from llround, whose result would be unspecified.
    if (!std::isfinite(s) || std::abs(s) > 172'800.0) return std::unexpected(Error::NoNoon);
    t = m + static_cast<Instant>(std::llround(s));
  }
  if (t < m || t >= m + calendar::kSecondsPerDay) return std::unexpected(Error::NoNoon);
  // The position itself is not needed; the call brings out range and coordinate errors.
  const auto at_noon = position(t, site.latitude, site.longitude);
  if (!at_noon) return std::unexpected(at_noon.error());
  return t;
}

namespace daylight {

Result<std::pair<Instant, Instant>> daylight(const Date& date, const Site& site) {
  const auto t0 = noon(date, site);
  if (!t0) return std::unexpected(t0.error());
  const auto at_noon = position(*t0, site.latitude, site.longitude);
  if (!at_noon) return std::unexpected(at_noon.error());
  // crossing takes its start as above the horizon without testing it, so this check has to come
  // first.
  if (at_noon->elevation <= 0) return std::unexpected(Error::NoDaylight);
  const auto rise = crossing(*t0, -1, site.latitude, site.longitude);
  if (!rise) return std::unexpected(rise.error());
  const auto set = crossing(*t0, +1, site.latitude, site.longitude);
  if (!set) return std::unexpected(set.error());
  return std::pair{*rise, *set};
}

Result<Instant> crossing(Instant start, int direction, double latitude, double longitude) {
  // Steps go at most a day either way; keep them clear of the integer range
  // (such instants lie far outside the supported years anyway).
  constexpr Instant kLimit = Instant{1} << 50;
  if (start > kLimit || start < -kLimit) return std::unexpected(Error::DateRange);
  const Instant step = direction < 0 ? -kCrossingStep : kCrossingStep;
  Instant above = start;
  std::optional<Instant> below;
  for (int i = 1; i <= kCrossingSteps; ++i) {
    const Instant t = start + step * i;
    const auto p = position(t, latitude, longitude);
    if (!p) return std::unexpected(p.error());
    if (p->elevation > 0) {
      above = t;
      continue;
    }
    below = t;
    break;
  }
  // A whole day without reaching the horizon is polar day.
  if (!below) return std::unexpected(Error::NoDaylight);
  Instant low = *below;
  // Bisects between `low`, at or below the horizon, and `above`, over it. With a gap of 2 or more
  // the middle is distinct from both ends, so the loop ends on neighbouring seconds in either
  // direction.
  while (std::abs(above - low) >= 2) {
    const Instant mid = low + (above - low) / 2;
    const auto p = position(mid, latitude, longitude);
    if (!p) return std::unexpected(p.error());
    if (p->elevation > 0) {
      above = mid;
    } else {
      low = mid;
    }
  }
  return low;
}

}  // namespace daylight

std::optional<double> bearing(std::optional<double> north, double x, double /*y*/, double z) {
  if (!std::isfinite(x) || !std::isfinite(z) || std::hypot(x, z) < 0.000001) return std::nullopt;
  if (!north || !std::isfinite(*north) || *north > 360.0 || *north < 0.0) return std::nullopt;
  // With north at 0, a view along z = -1 gives atan2(1, 0) = 90, and -90 wraps to 270.
  return wrap(*north - deg(std::atan2(-z, x)), 360.0);
}

}  // namespace vornet::sun
