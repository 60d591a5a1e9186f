/*
 * Converts between calendar dates and day numbers with integer arithmetic, and holds the date and
 * year checks used by the rest of the library. days_from_civil and civil_from_days undo each
 * other; both count years from March within 400-year eras of 146,097 days. Floor division keeps
 * days and eras right before 1970 and before year 0.
 */
#pragma once
// Proleptic Gregorian day counting (days since 1970-01-01).
#include <cstdint>

#include "vornet-sun/sun.hpp"

namespace vornet::sun::calendar {

inline constexpr std::int64_t kSecondsPerDay = 86'400;

constexpr bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; valid tests it first.
constexpr unsigned days_in_month(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

constexpr bool valid(const Date& d) {
  return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= days_in_month(d.year, d.month);
}

constexpr bool in_study_range(std::int64_t year) { return year >= 1901 && year <= 2099; }

// Rounds toward minus infinity: -1 / 86,400 gives -1, not 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since the epoch of a valid date.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February become months 10 and 11 of the previous year, which puts the leap day
  // last.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: era 4, year 369, day 306, so 584,388 + 135,080 - 719,468 = 0.
  return era * 146'097 + doe - 719'468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = floor_div(z, 146'097);
  const std::int64_t doe = z - era * 146'097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// The UTC year of an instant (days by floor division).
constexpr std::int64_t year_of(Instant t) { return civil_from_days(floor_div(t, kSecondsPerDay)).year; }

}  // namespace vornet::sun::calendar
