// Building the regional formats of one locale from ICU's data.
#include <algorithm>

#include <fmt/format.h>
#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "icu_parts.hpp"
#include "regional_internal.hpp"
#include "text_util.hpp"
#include "vornet-l10n/locale.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization {

namespace calendar {
struct Formatter {
  std::unique_ptr<icu::DateFormat> format;
};
}  // namespace calendar

namespace internal {

// Some regions default to another calendar in ICU. Thailand's, for example, would show 2024 as
// 2567, which would no longer match the year in a CalendarDate.
icu::Locale gregorian(const std::string& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale loc = icu::Locale::forLanguageTag(locale, status);
  loc.setKeywordValue("calendar", "gregorian", status);
  return loc;
}

std::string loading_error(UErrorCode status) { return std::string("Data loading error: ") + u_errorName(status); }

std::unique_ptr<icu::DateFormat> skeleton_formatter(const icu::Locale& loc, const char16_t* skeleton,
                                                    UErrorCode& status) {
  // A skeleton names only the wanted fields, and ICU picks their order and punctuation for the
  // locale. On failure the result is null and `status` tells why, so check it before use.
  std::unique_ptr<icu::DateFormat> format(
      icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), loc, status));
  if (U_FAILURE(status) || !format) return nullptr;
  // The format takes ownership of the zone. UTC is required because udate() counts in UTC: in a
  // zone west of it, midnight would print as the previous day.
  format->adoptTimeZone(icu::TimeZone::createTimeZone(u"Etc/UTC"));
  return format;
}

// Milliseconds since 1970 (UTC) of a proleptic Gregorian date and time.
double udate(const CalendarDate& date, int hour, int minute) {
  // Days from civil (Howard Hinnant's algorithm), valid for the whole i32 year range.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  // Rounds down for negative years too: y = -1 gives era -1 and yoe 399. Plain division would give
  // era 0 and a negative year of era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t m = date.month;
  // Months count from March = 0, so February comes last and a leap day never shifts another month.
  // For 5 January 1970: y is 1969, era 4, yoe 369, doy 310, doe 135084, and days comes out as 4.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = era * 146097 + doe - 719468;
  return (static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0) * 1000.0;
}

}  // namespace internal

// The month is checked first because it indexes the table. Century years are leap only when
// divisible by 400: 29 February is valid in 2000 but not in 1900.
bool valid_date(std::int32_t year, unsigned month, unsigned day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const unsigned limit = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= limit;
}

namespace calendar {

namespace {
// udate() does no checking and would turn 31 April into 1 May, so the date is validated before it
// is converted.
std::expected<std::string, std::string> format_date(const Formatter& f, const CalendarDate& date) {
  if (!valid_date(date.year, date.month, date.day)) {
    return std::unexpected(std::string("The date is out of range"));
  }
  icu::UnicodeString out;
  f.format->format(internal::udate(date, 0, 0), out);
  return icu_text::utf8(out);
}
}  // namespace

// The guard keeps the narrowing cast from wrapping, which would turn 257 into January. Values from
// 13 to 255 pass it and are refused by format_date(). Day 1 stands for the whole month.
std::expected<std::string, std::string> CalendarNames::month(std::int32_t year, unsigned month) const {
  if (month > 255) return std::unexpected(std::string("out of range integral type conversion attempted"));
  return format_date(*month_year_, {year, static_cast<std::uint8_t>(month), 1});
}

std::expected<std::string, std::string> CalendarNames::name(const CalendarDate& date) const {
  return format_date(*day_, date);
}

}  // namespace calendar

// Any failing step returns its error, so callers get a complete Regional or none. The parts are
// built from the canonical form of the identifier, not from the text as given.
std::expected<Regional, std::string> Regional::create(std::string_view identifier) {
  const auto parsed = locale::parse_locale(identifier);
  if (!parsed) return std::unexpected(parsed.error());
  const std::string canonical = parsed->text();

  auto numbers = numbers::Numbers::create(canonical);
  if (!numbers) return std::unexpected(numbers.error());

  const icu::Locale loc = internal::gregorian(canonical);
  UErrorCode status = U_ZERO_ERROR;
  calendar::CalendarNames names;
  auto month_year = internal::skeleton_formatter(loc, u"yMMMM", status);
  // Each later formatter is tried only while the status is good. One check after the three then
  // reports the first failure, and no null formatter is used past it.
  auto day = U_SUCCESS(status) ? internal::skeleton_formatter(loc, u"yMMMMd", status) : nullptr;
  auto weekday = U_SUCCESS(status) ? internal::skeleton_formatter(loc, u"EEE", status) : nullptr;
  if (U_FAILURE(status)) return std::unexpected(internal::loading_error(status));

  std::unique_ptr<icu::Calendar> week(icu::Calendar::createInstance(loc, status));
  if (U_FAILURE(status)) return std::unexpected(internal::loading_error(status));
  const int first = week->getFirstDayOfWeek(status);  // 1 Sunday .. 7 Saturday
  if (U_FAILURE(status)) return std::unexpected(internal::loading_error(status));
  // Converts ICU's numbering to Monday = 0: Monday 2 gives 7 % 7 = 0, Sunday 1 gives 6 and
  // Saturday 7 gives 12 % 7 = 5. The result indexes `weekdays` directly.
  names.first_weekday = static_cast<std::uint8_t>((first + 5) % 7);

  for (int i = 0; i < 7; ++i) {
    // 5 January 1970 was a Monday.
    icu::UnicodeString out;
    // Days 5 to 11 fill the names from Monday to Sunday, matching the base of `first_weekday`.
    weekday->format(internal::udate({1970, 1, static_cast<std::uint8_t>(5 + i)}, 12, 0), out);
    names.weekdays[static_cast<std::size_t>(i)] = icu_text::utf8(out);
  }
  for (int d = 1; d <= 31; ++d) {
    // Goes through Numbers so that day numbers use the region's own digits. Day 1 is stored at
    // index 0.
    auto text = numbers->decimal(std::to_string(d), false);
    if (!text) return std::unexpected(text.error());
    names.days[static_cast<std::size_t>(d - 1)] = std::move(*text);
  }
  names.month_year_ = std::make_shared<const calendar::Formatter>(calendar::Formatter{std::move(month_year)});
  names.day_ = std::make_shared<const calendar::Formatter>(calendar::Formatter{std::move(day)});

  auto dates = dates::Dates::create(canonical);
  if (!dates) return std::unexpected(dates.error());

  auto times = internal::build_times(loc);
  if (!times) return std::unexpected(times.error());

  Regional regional;
  regional.calendar = std::move(names);
  // Keeps the identifier as the caller wrote it, and region() parses it again on each call.
  regional.locale = std::string(identifier);
  regional.numbers = std::move(*numbers);
  regional.dates = std::move(*dates);
  regional.times = std::move(*times);
  return regional;
}

// An identifier without a region, such as "de", gives nullopt, and so does one that does not
// parse.
std::optional<std::string> Regional::region() const {
  const auto parsed = locale::parse_locale(locale);
  if (!parsed || parsed->id.region.empty()) return std::nullopt;
  return parsed->id.region;
}

}  // namespace vornet::localization
