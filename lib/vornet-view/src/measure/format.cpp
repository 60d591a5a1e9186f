/*
 * Turns metres, square metres and degrees into rounded number texts paired with a unit, and maps
 * length units to and from their ids. Each measure picks its unit from the chosen `LengthUnit` and
 * formats through `decimal`. Where a rounded value decides the unit or the split into feet and
 * inches, rounding happens before that decision.
 */
#include "vornet-view/measure/format.hpp"

#include <fmt/core.h>

#include <cmath>

namespace vornet::view::measure {

namespace {
struct UnitId {
  LengthUnit unit;
  std::string_view id;
};
constexpr UnitId kUnitIds[] = {{LengthUnit::AutoMetric, "auto-metric"},
                               {LengthUnit::Millimetres, "mm"},
                               {LengthUnit::Metres, "m"},
                               {LengthUnit::FeetInches, "ft-in"},
                               {LengthUnit::Inches, "in"}};

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// Negative and NaN measures become 0; infinity passes through.
double non_negative(double v) { return (std::isnan(v) || v < 0) ? 0 : v; }

double round_at(double v, double scale) { return std::round(v * scale) / scale; }
}  // namespace

// Ids match exactly, including case, unlike the region codes below; an unknown id gives none.
std::optional<LengthUnit> length_unit_from_id(std::string_view id) {
  for (const auto& u : kUnitIds) {
    if (u.id == id) return u.unit;
  }
  return std::nullopt;
}

std::string_view length_unit_id(LengthUnit unit) {
  for (const auto& u : kUnitIds) {
    if (u.unit == unit) return u.id;
  }
  return {};
}

LengthUnit regional_default(std::optional<std::string_view> region) {
  if (region) {
    for (std::string_view code : {"US", "LR", "MM"}) {
      if (equals_ascii_nocase(*region, code)) return LengthUnit::FeetInches;
    }
  }
  return LengthUnit::AutoMetric;
}

namespace format {

// Rounds half away from zero, then trims: 2.50 becomes "2.5" and 3.00 becomes "3". With 0 places
// there is no point, so the zeros of "100" survive.
std::string decimal(double value, unsigned places) {
  const double scale = std::pow(10.0, places);
  double rounded = std::round(value * scale) / scale;
  std::string text = fmt::format("{:.{}f}", rounded, places);
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  // A small negative such as -0.04 at one place rounds to negative zero, which would otherwise
  // show its sign.
  if (text == "-0") text = "0";
  return text;
}

LengthText length(LengthUnit unit, double metres) {
  const double x = non_negative(metres);
  switch (unit) {
    case LengthUnit::AutoMetric:
      // Tests the value rounded to millimetres, so 0.9996 m reads "1" metre and not "100"
      // centimetres, while 0.9994 m reads "99.9" centimetres.
      if (round_at(x, 1000) < 1) return Quantity{decimal(x * 100, 1), ValueUnit::Centimetres};
      return Quantity{decimal(x, 3), ValueUnit::Metres};
    case LengthUnit::Millimetres:
      return Quantity{decimal(x * 1000, 0), ValueUnit::Millimetres};
    case LengthUnit::Metres:
      return Quantity{decimal(x, 3), ValueUnit::Metres};
    case LengthUnit::FeetInches: {
      // Rounding to tenths of an inch must precede the split into feet: 23.97 inches becomes 24,
      // giving 2 ft 0 in instead of 1 ft 12 in.
      const double i = round_at(x / 0.0254, 10);
      const double f = std::floor(i / 12);
      return FeetAndInches{Quantity{decimal(f, 0), ValueUnit::Feet},
                           Quantity{decimal(i - 12 * f, 1), ValueUnit::Inches}};
    }
    case LengthUnit::Inches:
      return Quantity{decimal(x / 0.0254, 1), ValueUnit::Inches};
  }
  // Reached only by a value outside the enumeration.
  return Quantity{decimal(x, 3), ValueUnit::Metres};
}

Quantity area(LengthUnit unit, double square_metres) {
  const double a = non_negative(square_metres);
  switch (unit) {
    case LengthUnit::AutoMetric:
      if (round_at(a, 1000) < 1) return Quantity{decimal(a * 10'000, 1), ValueUnit::SquareCentimetres};
      return Quantity{decimal(a, 3), ValueUnit::SquareMetres};
    // Millimetres share square metres with metres, and inches share square feet with feet.
    case LengthUnit::Millimetres:
    case LengthUnit::Metres:
      return Quantity{decimal(a, 3), ValueUnit::SquareMetres};
    case LengthUnit::FeetInches:
    case LengthUnit::Inches:
      return Quantity{decimal(a / ((12 * 0.0254) * (12 * 0.0254)), 2), ValueUnit::SquareFeet};
  }
  return Quantity{decimal(a, 3), ValueUnit::SquareMetres};
}

Quantity angle(double degrees) { return Quantity{decimal(degrees, 1), ValueUnit::Degrees}; }

}  // namespace format
}  // namespace vornet::view::measure
