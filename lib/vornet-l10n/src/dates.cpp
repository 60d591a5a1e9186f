// Typed dates and times: the regional all-digit date pattern, the table of the
// 1440 regional times of day, and their readers with ISO-style fallbacks.
#include <algorithm>
#include <array>
#include <charconv>

#include <unicode/datefmt.h>
#include <unicode/fpositer.h>

#include "icu_parts.hpp"
#include "regional_internal.hpp"
#include "text_util.hpp"
#include "vornet-l10n/regional.hpp"

namespace vornet::localization {
namespace {

// Empty text counts as false, which lets the readers reject a missing field such as the month in
// "2026--3" without a separate test.
bool ascii_digits_only(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects a short run of ASCII digits, which the callers check first. They pass at most four, so
// the value fits; on overflow from_chars would leave the result at 0.
unsigned to_number(std::string_view digits) {
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

std::optional<CalendarDate> checked(std::int32_t year, unsigned month, unsigned day) {
  // The check must come before the narrowing casts: a month of 257 would otherwise wrap to 1 and
  // look valid.
  if (!valid_date(year, month, day)) return std::nullopt;
  return CalendarDate{year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day)};
}

// "%Y-%m-%d" over the whole text.
std::optional<CalendarDate> read_iso(std::string_view text) {
  // The length test also guards the access to text[4]. In "2026-2-3" the second hyphen is at 6,
  // which gives month "2" and day "3"; one-digit fields are accepted, but the year needs four
  // digits.
  if (text.size() < 5 || !ascii_digits_only(text.substr(0, 4)) || text[4] != '-') return std::nullopt;
  const auto second = text.find('-', 5);
  if (second == std::string_view::npos) return std::nullopt;
  const auto month = text.substr(5, second - 5);
  const auto day = text.substr(second + 1);
  if (!ascii_digits_only(month) || month.size() > 2 || !ascii_digits_only(day) || day.size() > 2) {
    return std::nullopt;
  }
  return checked(static_cast<std::int32_t>(to_number(text.substr(0, 4))), to_number(month), to_number(day));
}

// "%d %b %Y" with English month names, abbreviated or full, in any letter case.
std::optional<CalendarDate> read_day_month_year(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "january", "february", "march", "april", "may", "june",
      "july", "august", "september", "october", "november", "december"};
  const auto words = text_util::words(text);
  if (words.size() != 3 || words[2].size() != 4) return std::nullopt;
  if (!ascii_digits_only(words[0]) || words[0].size() > 2 || !ascii_digits_only(words[2])) return std::nullopt;
  std::string name(words[1]);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t m = 0; m < kMonths.size(); ++m) {
    // Only the full name or its first three letters match, so "3 Feb 2026" and "3 february 2026"
    // are read while "3 Sept 2026" is not.
    if (name == kMonths[m] || name == kMonths[m].substr(0, 3)) {
      return checked(static_cast<std::int32_t>(to_number(words[2])), static_cast<unsigned>(m + 1),
                     to_number(words[0]));
    }
  }
  return std::nullopt;
}

}  // namespace

namespace dates {

// Learns the region's short date pattern by formatting one sample date and cutting the output at
// its year, month and day. A region that writes the sample as "2/3/26" yields the tokens "",
// month, "/", day, "/", year, "". parse and format both walk this list.
std::expected<Dates, std::string> Dates::create(const std::string& locale) {
  const icu::Locale loc = internal::gregorian(locale);
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, loc));
  if (!format) return std::unexpected(internal::loading_error(U_MISSING_RESOURCE_ERROR));
  // The zone is pinned so that the host's own time zone cannot move the sample to another day. The
  // format object takes ownership of the zone.
  format->adoptTimeZone(icu::TimeZone::createTimeZone(u"Etc/UTC"));
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text;
  icu::FieldPositionIterator fields;
  // February 3 has a one-digit month and day, so the output shows whether the region pads: "2/3"
  // gives width 1 and "03.02" gives width 2.
  format->format(internal::udate({2026, 2, 3}, 12, 0), text, &fields, status);
  if (U_FAILURE(status)) return std::unexpected(internal::loading_error(status));
  const auto sample = icu_text::date_parts(text, fields);

  // Other labelled fields, such as an era, are not kept as fields; their text falls between the
  // kept ranges and becomes part of a literal.
  std::vector<parts::Parts::Range> kept;
  for (const auto& range : sample.parts) {
    const auto v = range.part.value;
    if (range.part.category == "datetime" && (v == "year" || v == "month" || v == "day")) kept.push_back(range);
  }
  // The token loop cuts the text from left to right and needs the ranges in order of position,
  // whatever order the iterator reported.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  if (kept.size() != 3) return std::unexpected(std::string("Unsupported date field order"));

  Dates dates;
  std::size_t position = 0;
  const std::string_view whole = sample.text;
  for (const auto& range : kept) {
    // Offsets are bytes in UTF-8 text. A range that overlaps the previous one or starts inside a
    // character would make the cuts below wrong.
    if (range.start < position || !text_util::is_boundary(whole, range.start)) {
      return std::unexpected(std::string("Invalid date pattern"));
    }
    if (!text_util::is_boundary(whole, range.end) || range.end < range.start) {
      return std::unexpected(std::string("Invalid date field"));
    }
    dates.tokens.push_back({std::string(whole.substr(position, range.start - position)), {}, 0});
    // The year is always written with four digits, even if the sample shows "26". Other widths
    // count characters, not bytes, because local digits may take several bytes each.
    const std::size_t width =
        range.part.value == "year" ? 4 : text_util::count_chars(whole.substr(range.start, range.end - range.start));
    dates.tokens.push_back({{}, range.part.value, width});
    position = range.end;
  }
  if (!text_util::is_boundary(whole, position)) return std::unexpected(std::string("Invalid date pattern"));
  // Text after the last field is kept too, such as the final full stop in "26. 2. 3.".
  dates.tokens.push_back({std::string(whole.substr(position)), {}, 0});
  return dates;
}

std::expected<CalendarDate, std::string> Dates::parse(std::string_view text, const numbers::Numbers& numbers) const {
  if (text.size() > 128) return std::unexpected(std::string("Date is too long"));
  std::string_view rest = text_util::trim(text);
  // The two fixed forms are tried before the regional pattern, so they work in every region. Text
  // that fits neither falls through to the token walk.
  if (auto iso = read_iso(rest)) return *iso;
  if (auto named = read_day_month_year(rest)) return *named;

  std::int32_t year = 0;
  unsigned month = 0;
  unsigned day = 0;
  for (const auto& token : tokens) {
    if (token.field.empty()) {
      // Literals must match exactly: with "/" as the separator, "2-3-2026" is refused.
      if (!rest.starts_with(token.literal)) {
        return std::unexpected(std::string("Use the regional date format or YYYY-MM-DD"));
      }
      rest.remove_prefix(token.literal.size());
      continue;
    }
    std::size_t taken = 0;
    std::size_t count = 0;
    // Takes the longest run of local digits, counting characters for the length rule and bytes for
    // the cut. In this regional form, ASCII digits count only if they are the region's own digits.
    while (taken < rest.size()) {
      const auto length = text_util::char_length(rest.substr(taken));
      if (length == 0) break;
      const auto character = rest.substr(taken, length);
      if (std::find(numbers.digits.begin(), numbers.digits.end(), character) == numbers.digits.end()) break;
      taken += length;
      ++count;
    }
    const bool is_year = token.field == "year";
    // The stored width is not enforced on input, so both "2/3/2026" and "02/03/2026" are read. The
    // year must have four digits, which rules out guessing a century.
    if (is_year ? count != 4 : (count < 1 || count > 2)) {
      return std::unexpected(std::string("Use a four-digit year and a valid month/day"));
    }
    const auto ascii = numbers.ascii_digits(rest.substr(0, taken));
    if (!ascii) return std::unexpected(std::string("Use a four-digit year and a valid month/day"));
    const unsigned value = to_number(*ascii);
    if (is_year) {
      year = static_cast<std::int32_t>(value);
    } else if (token.field == "month") {
      month = value;
    } else {
      day = value;
    }
    rest.remove_prefix(taken);
  }
  if (!rest.empty()) return std::unexpected(std::string("Unexpected text after date"));
  const auto date = checked(year, month, day);
  if (!date) return std::unexpected(std::string("Enter a valid Gregorian date"));
  return *date;
}

std::expected<std::string, std::string> Dates::format(const CalendarDate& date, const numbers::Numbers& numbers) const {
  std::string out;
  for (const auto& token : tokens) {
    if (token.field.empty()) {
      out += token.literal;
      continue;
    }
    const std::int64_t value = token.field == "year" ? date.year : token.field == "month" ? date.month : date.day;
    // The magnitude is padded first and the sign added after, so year -5 becomes "-0005". The
    // 64-bit value lets even the lowest 32-bit year be negated without overflow.
    std::string ascii = std::to_string(value < 0 ? -value : value);
    if (ascii.size() < token.width) ascii.insert(0, token.width - ascii.size(), '0');
    if (value < 0) ascii.insert(0, "-");
    // Grouping is off, as a year would otherwise come out like "2,026". The padding zeros survive
    // because decimal keeps leading zeros.
    auto local = numbers.decimal(ascii, false);
    if (!local) return std::unexpected(local.error());
    out += *local;
  }
  return out;
}

}  // namespace dates

namespace times {

// Table labels and typed text both pass through here, so a change to these rules applies to both
// sides of the lookup at once.
std::string normalize(std::string_view text) {
  std::string joined;
  for (const auto word : text_util::words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return text_util::lower(joined);
}

std::expected<TimeOfDay, std::string> Times::parse(std::string_view text) const {
  if (text.size() > 128) return std::unexpected(std::string("Time is too long"));
  const std::string_view trimmed = text_util::trim(text);
  const auto colon = trimmed.find(':');
  if (colon != std::string_view::npos) {
    const auto hour = trimmed.substr(0, colon);
    const auto minute = trimmed.substr(colon + 1);
    // Reads 24-hour input in every region: "9:5" gives 09:05. Input such as "1:30 pm" fails the
    // digit test on "30 pm" and goes on to the regional table instead of being rejected.
    if (ascii_digits_only(hour) && hour.size() <= 2 && ascii_digits_only(minute) && minute.size() <= 2 &&
        to_number(hour) < 24 && to_number(minute) < 60) {
      return TimeOfDay{static_cast<std::uint8_t>(to_number(hour)), static_cast<std::uint8_t>(to_number(minute))};
    }
  }
  const auto it = lookup.find(normalize(trimmed));
  if (it == lookup.end()) return std::unexpected(std::string("Use the regional time format or HH:MM"));
  if (it->second >= 1440) return std::unexpected(std::string("Invalid time"));
  // The table stores minutes of the day, so 870 becomes hour 14 and minute 30.
  return TimeOfDay{static_cast<std::uint8_t>(it->second / 60), static_cast<std::uint8_t>(it->second % 60)};
}

}  // namespace times

// Formats every minute of a day, so that reading a regional time is a lookup and not a second
// parser. The index in labels is the minute of the day.
std::expected<times::Times, std::string> internal::build_times(const icu::Locale& loc) {
  UErrorCode status = U_ZERO_ERROR;
  // "j" follows the locale's hour cycle, including an hour-cycle keyword.
  auto format = skeleton_formatter(loc, u"jmm", status);
  if (U_FAILURE(status)) return std::unexpected(loading_error(status));
  times::Times table;
  table.labels.reserve(1440);
  table.lookup.reserve(1440);
  for (int minute = 0; minute < 1440; ++minute) {
    icu::UnicodeString out;
    format->format(udate({2026, 1, 1}, minute / 60, minute % 60), out);
    std::string label = icu_text::utf8(out);
    // Two minutes with one normalised label would make typed text ambiguous, for example 1:30 and
    // 13:30 in a 12-hour form without a day marker. The whole table is then refused.
    if (!table.lookup.emplace(times::normalize(label), static_cast<std::uint16_t>(minute)).second) {
      return std::unexpected(std::string("Regional time format is ambiguous"));
    }
    table.labels.push_back(std::move(label));
  }
  return table;
}

}  // namespace vornet::localization
