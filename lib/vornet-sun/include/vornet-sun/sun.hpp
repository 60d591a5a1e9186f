#pragma once
// The sun's direction for a place and an instant, the day's solar noon,
// sunrise and sunset, and local wall-clock time arithmetic for sun studies.
// The NOAA solar position equations (after Meeus), restricted to the years
// 1901 to 2099. Instants are signed seconds since the Unix epoch in UTC;
// angles are degrees.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace vornet::sun {

using Instant = std::int64_t;

enum class Error : std::uint8_t {
  DateRange,
  InvalidTime,
  InvalidOffset,
  InvalidCoordinates,
  NoNoon,
  NoDaylight,
};

// The text users read ("date outside 1901-2099", ...).
std::string_view message(Error error);

template <typename T>
using Result = std::expected<T, Error>;

// A proleptic Gregorian calendar date without time zone.
struct Date {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  friend auto operator<=>(const Date&, const Date&) = default;
};

struct DateTime {
  Date date;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

struct Site {
  double latitude = 0;      // north positive
  double longitude = 0;     // east positive
  std::int32_t utc_offset = 0;  // minutes east of UTC, the standard offset
};

struct SolarPosition {
  // Clockwise from north in [0, 360); absent when the sun stands at the zenith
  // or the nadir and has no horizontal direction.
  std::optional<double> azimuth;
  // Geometric elevation in [-90, 90], without refraction.
  double elevation = 0;
};

Result<SolarPosition> position(Instant instant, double latitude, double longitude);

// The instant of solar noon on a local date at a site.
Result<Instant> noon(const Date& date, const Site& site);

namespace daylight {
// (sunrise, sunset) on a local date; both are the last second at or below the
// horizon next to a second above it.
Result<std::pair<Instant, Instant>> daylight(const Date& date, const Site& site);
// The first horizon crossing from `start` going back (direction -1) or forward
// (+1) in time, within 24 hours.
Result<Instant> crossing(Instant start, int direction, double latitude, double longitude);
}  // namespace daylight

// The compass bearing of a view direction (y up) given the true-north angle;
// absent without a usable north angle or for a vertical view.
std::optional<double> bearing(std::optional<double> north, double x, double y, double z);

namespace time {
inline constexpr std::int32_t kMaxOffset = 1439;  // minutes, either way

Result<Instant> local_to_utc(const Date& date, unsigned hour, unsigned minute, std::int32_t offset);
Result<Instant> study_instant(const DateTime& local, std::int32_t offset);
// The offset with an hour of summer time added when `summer` is set.
Result<std::int32_t> summer_offset(std::int32_t offset, bool summer);
Result<DateTime> local(Instant instant, std::int32_t offset);
// Reads "YYYY-MM-DD" and "HH:MM" (24-hour) as local time at `offset`.
Result<Instant> parse(std::string_view date, std::string_view time, std::int32_t offset);
// The UTC date-time of an instant within 1901 to 2099.
std::optional<DateTime> date_time(Instant instant);
}  // namespace time

namespace detail {
// The sun's declination (radians) and the equation of time (minutes).
struct Orbit {
  double declination;
  double equation_of_time;
};
Orbit orbit(Instant instant);
}  // namespace detail

}  // namespace vornet::sun
