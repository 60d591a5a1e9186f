#pragma once
// Length, area and angle texts in the user's unit, and the layout that places
// measurement labels next to their marks without overlapping.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vornet::view::measure {

enum class LengthUnit { AutoMetric, Millimetres, Metres, FeetInches, Inches };

std::optional<LengthUnit> length_unit_from_id(std::string_view id);
std::string_view length_unit_id(LengthUnit unit);
LengthUnit regional_default(std::optional<std::string_view> region);

enum class ValueUnit {
  Millimetres,
  Centimetres,
  Metres,
  Feet,
  Inches,
  SquareCentimetres,
  SquareMetres,
  SquareFeet,
  Degrees
};

struct Quantity {
  std::string text;
  ValueUnit unit = ValueUnit::Metres;
  friend bool operator==(const Quantity&, const Quantity&) = default;
};

struct FeetAndInches {
  Quantity feet, inches;
  friend bool operator==(const FeetAndInches&, const FeetAndInches&) = default;
};

using LengthText = std::variant<Quantity, FeetAndInches>;

namespace format {
std::string decimal(double value, unsigned places);
LengthText length(LengthUnit unit, double metres);
Quantity area(LengthUnit unit, double square_metres);
Quantity angle(double degrees);
}  // namespace format

}  // namespace vornet::view::measure
