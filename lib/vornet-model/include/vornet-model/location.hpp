#pragma once
// The geographic placement of a project as its reader gives it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vornet-model/time.hpp"

namespace vornet::model {

struct Coordinates {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  friend bool operator==(const Coordinates&, const Coordinates&) = default;
};

struct OrdinalDate {
  std::uint16_t day_of_year = 0;
  std::uint16_t minute_of_day = 0;
  friend bool operator==(const OrdinalDate&, const OrdinalDate&) = default;
};

struct ProjectLocation {
  std::optional<Coordinates> coordinates;
  std::optional<double> north;     // degrees
  std::optional<double> altitude;
  std::optional<std::int32_t> utc_offset;  // minutes east of UTC, -1439 to 1439
  std::optional<bool> summer_time;
  std::optional<std::string> city;
  std::optional<LocalDateTime> date_time;
  std::optional<OrdinalDate> ordinal_date;
  std::vector<std::string> notes;

  // True when no field is set.
  [[nodiscard]] bool empty() const { return *this == ProjectLocation{}; }
  friend bool operator==(const ProjectLocation&, const ProjectLocation&) = default;
};

}  // namespace vornet::model
