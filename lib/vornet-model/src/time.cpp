/*
 * Decides whether a date and time can exist, using the Gregorian leap-year rule for February.
 */
#include "vornet-model/time.hpp"

namespace vornet::model {

namespace {
unsigned month_length(unsigned year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}
}  // namespace

std::optional<LocalDateTime> LocalDateTime::valid() const {
  // The month must be checked before the day, since month_length indexes its table with month - 1
  // and would read outside it for 0 or 13.
  if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > month_length(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return *this;
}

}  // namespace vornet::model
