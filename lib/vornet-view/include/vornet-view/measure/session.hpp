/*
 * Keeps, per sheet, a list of finished outlines, at most one outline still being drawn, and the
 * selection, drag and scale that go with them. A change arrives as one MeasureEdit value, handed
 * to Session::apply with the sheet's key and geometry. Selection, Drag and Handle name an outline
 * by its index, not by pointer, so removing an entry from the list shifts the meaning of later
 * indices.
 */
#pragma once
// The measuring state of every sheet of the open document, changed only
// through `Session::apply`. Points are pixel indices of a sheet's finest
// raster; a point stands for its pixel centre wherever distances are taken.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vornet-view/measure/geometry.hpp"

namespace vornet::view::measure {

inline constexpr std::size_t kMaxMeasurements = 256;
inline constexpr std::size_t kMaxPoints = 1024;

struct Measurement {
  std::vector<RasterPoint> points;
  bool closed = false;

  [[nodiscard]] Metrics metrics(const SheetGeometry& geometry, const Scale& scale) const;
  [[nodiscard]] bool joins_neighbour(std::size_t index, RasterPoint point) const;
  [[nodiscard]] std::optional<std::pair<double, double>> midpoint(std::size_t side) const;
  [[nodiscard]] std::optional<std::size_t> previous(std::size_t index) const;
  [[nodiscard]] std::optional<std::size_t> next(std::size_t index) const;
  // The closed flag alone does not make a ring: with two points the closing side would only run
  // back over the first one, so three are needed.
  [[nodiscard]] bool ring() const { return closed && points.size() >= 3; }
  [[nodiscard]] std::size_t side_count() const;
  // Points compare in order, so a ring stored as a, b, c differs from the same ring stored as b,
  // c, a.
  friend bool operator==(const Measurement&, const Measurement&) = default;
};

struct Selection {
  std::size_t measurement = 0;
  std::optional<std::size_t> point;
  friend bool operator==(const Selection&, const Selection&) = default;
};

struct Drag {
  // A copy of the whole outline, so it stays as it was however the live one changes, even in its
  // number of points.
  Measurement before;
  std::size_t measurement = 0;
  std::size_t point = 0;
};

enum class HandleKind { Point, Side };

struct Handle {
  std::size_t measurement = 0;
  HandleKind kind = HandleKind::Point;
  // Read together with kind: in an open outline of four points, index 3 is a point but not a side,
  // as there are only three sides.
  std::size_t index = 0;
  friend bool operator==(const Handle&, const Handle&) = default;
};

struct SheetMeasurements {
  std::vector<Measurement> measurements;
  // Held outside measurements, so no index into that list reaches it until finish moves it there.
  std::optional<Measurement> unfinished;
  std::optional<Selection> selection;
  std::optional<Drag> drag;
  // Empty is distinct from a default Scale, which holds Paper.
  std::optional<Scale> scale;
  std::optional<double> custom;
  // A bare double has no guaranteed range; a Custom or Placed scale needs a FreeScale, which
  // FreeScale::make grants only from 1 to 1,000,000.
  std::optional<double> calibrated;
  std::optional<SheetGeometry> geometry;
  bool calibrating = false;

  [[nodiscard]] bool empty() const;
  std::expected<std::size_t, std::string> insert_point(std::uint32_t width, std::uint32_t height,
                                                       std::size_t measurement, std::size_t side, RasterPoint at);
  std::optional<std::string> drag_to(std::uint32_t width, std::uint32_t height, RasterPoint to);
  [[nodiscard]] std::optional<std::size_t> hit(Position position, float radius) const;
  [[nodiscard]] std::optional<Handle> handle(Position position, float radius, bool any) const;
  [[nodiscard]] std::optional<RasterPoint> drag_anchor() const;
  [[nodiscard]] std::optional<std::vector<RasterPoint>> calibration_points() const;
  [[nodiscard]] std::optional<double> calibration_paper_length(const SheetGeometry& geometry) const;
};

// Moves the unfinished measurement into the finished list.
std::optional<std::string> finish(SheetMeasurements& sheet);

namespace edit {
struct Mode { bool active = false; };
struct AddPoint { RasterPoint point; };
struct UndoPoint {};
struct Finish {};
struct Close {};
struct Select { std::optional<std::size_t> measurement; };
struct SelectPoint { std::size_t measurement = 0, point = 0; };
struct MovePoint { std::size_t measurement = 0, point = 0; RasterPoint to; };
struct InsertPoint { std::size_t measurement = 0, side = 0; RasterPoint at; };
struct RemovePoint { std::size_t measurement = 0, point = 0; };
struct BeginDrag { HandleKind handle = HandleKind::Point; std::size_t index = 0; std::size_t measurement = 0; RasterPoint at; };
// Carries no index, so it depends on the drag already recorded in the sheet.
struct DragTo { RasterPoint point; };
struct EndDrag {};
struct CancelDrag {};
struct Delete { std::size_t measurement = 0; };
struct Clear {};
struct SetScale { Scale scale; };
struct StartCalibration {};
struct CancelCalibration {};
struct Calibrate { double metres = 0; };
}  // namespace edit

using MeasureEdit =
    std::variant<edit::Mode, edit::AddPoint, edit::UndoPoint, edit::Finish, edit::Close, edit::Select,
                 edit::SelectPoint, edit::MovePoint, edit::InsertPoint, edit::RemovePoint, edit::BeginDrag,
                 edit::DragTo, edit::EndDrag, edit::CancelDrag, edit::Delete, edit::Clear, edit::SetScale,
                 edit::StartCalibration, edit::CancelCalibration, edit::Calibrate>;

struct Session {
  // Indexing with an absent key inserts an empty sheet; use find for a pure lookup.
  std::map<std::uint32_t, SheetMeasurements> sheets;
  bool active = false;

  std::optional<std::string> apply(std::uint32_t sheet, const SheetGeometry& geometry, const MeasureEdit& edit);
  void leave();
};

}  // namespace vornet::view::measure
