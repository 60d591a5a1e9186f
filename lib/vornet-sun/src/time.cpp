/*
 * Turns local wall-clock times into UTC instants and back, for offsets of less than a day and the
 * years 1901 to 2099. local_to_utc and study_instant check offset and fields, then leave the sum
 * to utc_of. parse reads typed text and hands the result to local_to_utc. Instants become
 * date-times again through date_time_of, whose callers check the year beforehand.
 */
#include <cctype>
#include <string>

#include "calendar.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet::sun::time {

namespace {

bool valid_offset(std::int64_t offset) { return offset >= -kMaxOffset && offset <= kMaxOffset; }

// Seconds since the epoch of a local date-time, less the offset; DateRange when
// the UTC year leaves the supported span.
Result<Instant> utc_of(const Date& date, unsigned hour, unsigned minute, unsigned second, std::int32_t offset) {
  // Years this far out cannot be in range, and the day count stays exact.
  if (date.year < -1'000'000 || date.year > 1'000'000) return std::unexpected(Error::DateRange);
  // The date must have been validated by the caller; the day count does not check it.
  const Instant local = calendar::days_from_civil(date.year, date.month, date.day) * calendar::kSecondsPerDay +
                        hour * 3600 + minute * 60 + second;
  const Instant utc = local - static_cast<Instant>(offset) * 60;
  // The UTC year decides, not the local one: 1901-01-01 00:30 at offset 60 falls in 1900 and is
  // refused.
  if (!calendar::in_study_range(calendar::year_of(utc))) return std::unexpected(Error::DateRange);
  return utc;
}

DateTime date_time_of(Instant t) {
  // Floor division leaves 0 to 86,399 seconds even before 1970: instant -1 is day -1 with 86,399
  // seconds, or 23:59:59.
  const std::int64_t days = calendar::floor_div(t, calendar::kSecondsPerDay);
  const std::int64_t seconds = t - days * calendar::kSecondsPerDay;
  const auto civil = calendar::civil_from_days(days);
  return DateTime{Date{static_cast<std::int32_t>(civil.year), static_cast<std::uint8_t>(civil.month),
                       static_cast<std::uint8_t>(civil.day)},
                  static_cast<std::uint8_t>(seconds / 3600), static_cast<std::uint8_t>(seconds / 60 % 60),
                  static_cast<std::uint8_t>(seconds % 60)};
}

// Reads `min`..`max` ASCII digits; false when there are fewer than `min`.
bool digits(std::string_view& text, std::size_t min, std::size_t max, std::int64_t& value) {
  std::size_t n = 0;
  value = 0;
  // isdigit is undefined for negative values, hence the cast. Stopping at `max` also bounds the
  // number: nine digits still fit in 32 bits.
  while (n < text.size() && n < max && std::isdigit(static_cast<unsigned char>(text[n])) != 0) {
    value = value * 10 + (text[n] - '0');
    ++n;
  }
  // The text is consumed only on success.
  if (n < min) return false;
  text.remove_prefix(n);
  return true;
}

bool literal(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

Result<Instant> local_to_utc(const Date& date, unsigned hour, unsigned minute, std::int32_t offset) {
  // The offset is tested before the fields, so when both are wrong the error is InvalidOffset.
  if (!valid_offset(offset)) return std::unexpected(Error::InvalidOffset);
  if (hour > 23 || minute > 59 || !calendar::valid(date)) return std::unexpected(Error::InvalidTime);
  return utc_of(date, hour, minute, 0, offset);
}

Result<Instant> study_instant(const DateTime& local, std::int32_t offset) {
  if (!valid_offset(offset)) return std::unexpected(Error::InvalidOffset);
  if (local.hour > 23 || local.minute > 59 || local.second > 59 || !calendar::valid(local.date)) {
    return std::unexpected(Error::InvalidTime);
  }
  return utc_of(local.date, local.hour, local.minute, local.second, offset);
}

Result<std::int32_t> summer_offset(std::int32_t offset, bool summer) {
  // Widened to 64 bits so that adding 60 cannot overflow before the checks. Both the given and the
  // resulting offset must be valid: 1400 passes alone, but 1460 does not.
  const std::int64_t result = static_cast<std::int64_t>(offset) + (summer ? 60 : 0);
  if (!valid_offset(offset) || !valid_offset(result)) return std::unexpected(Error::InvalidOffset);
  return static_cast<std::int32_t>(result);
}

Result<DateTime> local(Instant instant, std::int32_t offset) {
  if (!valid_offset(offset)) return std::unexpected(Error::InvalidOffset);
  // Checking the instant first also keeps the addition below from overflowing.
  if (!calendar::in_study_range(calendar::year_of(instant))) return std::unexpected(Error::DateRange);
  const Instant shifted = instant + static_cast<Instant>(offset) * 60;
  // The shift can cross a year's end: the last second of 2099 in UTC is already 2100 at offset 60.
  if (!calendar::in_study_range(calendar::year_of(shifted))) return std::unexpected(Error::DateRange);
  return date_time_of(shifted);
}

Result<Instant> parse(std::string_view date, std::string_view time, std::int32_t offset) {
  // The pattern "%Y-%m-%d %H:%M" over the date text, one space and the time text.
  std::string text(date);
  text += ' ';
  text += time;
  std::string_view rest(text);
  bool negative = false;
  // One sign is accepted, in front of the year only.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  // Each step eats its part of `rest`, and && stops at the first mismatch. One digit is enough for
  // each number, so "2024-6-1" and "9:05" match, while the final empty test refuses "12:00:00". A
  // year of eleven digits fails at the dash after nine, which gives InvalidTime and not DateRange.
  const bool matched = digits(rest, 1, 9, year) && literal(rest, '-') && digits(rest, 1, 2, month) &&
                       literal(rest, '-') && digits(rest, 1, 2, day) && literal(rest, ' ') &&
                       digits(rest, 1, 2, hour) && literal(rest, ':') && digits(rest, 1, 2, minute) && rest.empty();
  if (!matched || month < 1 || month > 12) return std::unexpected(Error::InvalidTime);
  // The narrowing casts lose nothing: the month is already 1 to 12, the day has two digits at most
  // and the year nine.
  const Date parsed{static_cast<std::int32_t>(negative ? -year : year), static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day)};
  if (day < 1 || day > 31 || !calendar::valid(parsed) || hour > 23 || minute > 59) {
    return std::unexpected(Error::InvalidTime);
  }
  // The offset is checked last here, so unreadable text is reported ahead of a bad offset.
  return local_to_utc(parsed, static_cast<unsigned>(hour), static_cast<unsigned>(minute), offset);
}

std::optional<DateTime> date_time(Instant instant) {
  if (!calendar::in_study_range(calendar::year_of(instant))) return std::nullopt;
  return date_time_of(instant);
}

}  // namespace vornet::sun::time
