/*
 * Carries one measuring edit as a plain value: a variant with one alternative per kind of edit,
 * each a small record of its operands. The readers turn decoded content into such a value or an
 * error text, the writers take the value back out through a Writer, and the schema functions
 * return JSON values. Nothing declared here holds a drawing, so an index is a bare number and its
 * type cannot show whether it exists.
 */
#pragma once
// Measuring edits on the shown drawing and the measuring magnifier choice.
// Pixels are [column, row] indices of the drawing's finest raster with the
// origin at the top-left pixel; lengths are metres.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vornet-control/content.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

enum class MagnifierMode : std::uint8_t { BesidePointer, AtPointer, Off };

using Pixel = std::array<std::uint32_t, 2>;

namespace measure {
struct Add {
  std::vector<Pixel> points;
  bool finish = false;
  bool close = false;
  bool operator==(const Add&) const = default;
};
struct Mode {
  bool active = false;
  bool operator==(const Mode&) const = default;
};
struct Select {
  // Presence is separate from the number: index 0 is a real value, so test for a value before
  // reading it.
  std::optional<std::uint64_t> index;
  bool operator==(const Select&) const = default;
};
struct SelectPoint {
  std::uint64_t index = 0;
  std::uint64_t point = 0;
  bool operator==(const SelectPoint&) const = default;
};
struct MovePoint {
  std::uint64_t index = 0;
  std::uint64_t point = 0;
  // Starts as [0, 0], which is the top-left pixel and so cannot serve as a mark for "not set".
  Pixel to{};
  bool operator==(const MovePoint&) const = default;
};
struct InsertPoint {
  std::uint64_t index = 0;
  std::uint64_t side = 0;
  Pixel at{};
  bool operator==(const InsertPoint&) const = default;
};
struct RemovePoint {
  std::uint64_t index = 0;
  std::uint64_t point = 0;
  bool operator==(const RemovePoint&) const = default;
};
struct Delete {
  std::uint64_t index = 0;
  bool operator==(const Delete&) const = default;
};
struct Clear {
  bool operator==(const Clear&) const = default;
};
struct CustomScale {
  // Equality compares doubles exactly, so a record holding NaN is unequal even to itself.
  double denominator = 0;
  bool operator==(const CustomScale&) const = default;
};
struct StartCalibration {
  std::vector<Pixel> points;
  bool operator==(const StartCalibration&) const = default;
};
struct CancelCalibration {
  bool operator==(const CancelCalibration&) const = default;
};
struct Calibrate {
  Pixel from{};
  Pixel to{};
  double metres = 0;
  bool operator==(const Calibrate&) const = default;
};
struct Magnifier {
  MagnifierMode mode = MagnifierMode::BesidePointer;
  bool operator==(const Magnifier&) const = default;
};
}  // namespace measure

struct MeasureAction {
  // A default-constructed action holds the first alternative, an Add without points. Equality
  // compares the alternative before its contents, so Clear and CancelCalibration differ although
  // both are empty.
  std::variant<measure::Add, measure::Mode, measure::Select, measure::SelectPoint, measure::MovePoint,
               measure::InsertPoint, measure::RemovePoint, measure::Delete, measure::Clear, measure::CustomScale,
               measure::StartCalibration, measure::CancelCalibration, measure::Calibrate, measure::Magnifier>
      edit;
  bool operator==(const MeasureAction&) const = default;
};

std::expected<MagnifierMode, std::string> read_magnifier_mode(const Content& v);
std::expected<MeasureAction, std::string> read_measure_action(const Content& v);

void write(Writer& w, MagnifierMode v);
void write(Writer& w, const MeasureAction& v);

nlohmann::json magnifier_mode_schema();
nlohmann::json measure_action_schema();

}  // namespace vornet::control
