#pragma once
// Regional formats: how one region writes and reads numbers, dates and times.
// Everything is derived from ICU's CLDR data by formatting sample values and
// reading the labelled parts of the output back.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vornet::localization {

class Regional;

// The sink a formatter writes into when its output must be taken apart.
namespace parts {
struct Part {
  std::string_view category;  // "decimal", "datetime"
  std::string_view value;     // "minusSign", "decimal", "group", "year", "month", "day", ...
};
struct Parts {
  std::string text;
  struct Range {
    Part part;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::vector<Range> parts;
  // The text of the first range labelled `part`, or none.
  [[nodiscard]] std::optional<std::string> value(Part part) const;
};
}  // namespace parts

namespace numbers {

struct Formatters;

class Numbers {
 public:
  // Steps 2 to 5 of building the regional formats: the formatters, the
  // symbols and the local digits of a canonical locale.
  static std::expected<Numbers, std::string> create(const std::string& locale);

  // An ASCII decimal ("-12.50") in the region's form; leading and trailing
  // zeros written in the text stay.
  [[nodiscard]] std::expected<std::string, std::string> decimal(std::string_view ascii, bool grouping) const;
  // A typed number in the region's form.
  [[nodiscard]] std::expected<double, std::string> parse(std::string_view text) const;
  // Local digits as ASCII digits; none when a character is not a local digit.
  [[nodiscard]] std::optional<std::string> ascii_digits(std::string_view text) const;

  std::string decimal_separator;
  std::string minus_sign;
  std::optional<std::string> group_separator;
  std::array<std::string, 10> digits;

 private:
  std::shared_ptr<const Formatters> formatters_;
};

}  // namespace numbers

struct CalendarDate {
  std::int32_t year = 1970;
  std::uint8_t month = 1;  // 1-12
  std::uint8_t day = 1;    // 1-31
  friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};
struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// True for a valid proleptic Gregorian date.
bool valid_date(std::int32_t year, unsigned month, unsigned day);

namespace dates {

struct Token {
  std::string literal;               // used when `field` is empty
  std::string_view field;            // "year", "month" or "day"
  std::size_t width = 0;
};

class Dates {
 public:
  static std::expected<Dates, std::string> create(const std::string& locale);
  [[nodiscard]] std::expected<CalendarDate, std::string> parse(std::string_view text,
                                                               const numbers::Numbers& numbers) const;
  [[nodiscard]] std::expected<std::string, std::string> format(const CalendarDate& date,
                                                              const numbers::Numbers& numbers) const;
  std::vector<Token> tokens;  // literal, field, literal, field, literal, field, literal
};

}  // namespace dates

namespace times {

// Runs of whitespace become one space; the text is lower-cased.
std::string normalize(std::string_view text);

struct Times {
  std::vector<std::string> labels;                     // 1440, minute of day
  std::unordered_map<std::string, std::uint16_t> lookup;  // normalised label to minute
  [[nodiscard]] std::expected<TimeOfDay, std::string> parse(std::string_view text) const;
};

}  // namespace times

namespace calendar {

struct Formatter;

class CalendarNames {
 public:
  [[nodiscard]] std::expected<std::string, std::string> month(std::int32_t year, unsigned month) const;
  [[nodiscard]] std::expected<std::string, std::string> name(const CalendarDate& date) const;

  std::array<std::string, 7> weekdays;  // Monday first
  std::array<std::string, 31> days;     // 1 to 31 in local digits
  std::uint8_t first_weekday = 0;       // 0 Monday to 6 Sunday

 private:
  friend class localization::Regional;
  std::shared_ptr<const Formatter> month_year_;
  std::shared_ptr<const Formatter> day_;
};

}  // namespace calendar

class Regional {
 public:
  static std::expected<Regional, std::string> create(std::string_view identifier);
  // The region subtag of `locale`, or none.
  [[nodiscard]] std::optional<std::string> region() const;

  calendar::CalendarNames calendar;
  std::string locale;
  numbers::Numbers numbers;
  dates::Dates dates;
  times::Times times;
};

}  // namespace vornet::localization
