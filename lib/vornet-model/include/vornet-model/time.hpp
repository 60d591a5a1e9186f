#pragma once
// A local calendar date and time without time zone.
#include <compare>
#include <cstdint>
#include <optional>

namespace vornet::model {

struct LocalDateTime {
  std::uint16_t year = 1;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  // The value when it names a real Gregorian date (years 1 to 9999) and a
  // 24-hour time; otherwise nothing.
  [[nodiscard]] std::optional<LocalDateTime> valid() const;
  static std::optional<LocalDateTime> valid(std::uint16_t year, std::uint8_t month, std::uint8_t day,
                                            std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
    return LocalDateTime{year, month, day, hour, minute, second}.valid();
  }

  friend auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;
};

}  // namespace vornet::model
