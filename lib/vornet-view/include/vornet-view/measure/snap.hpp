#pragma once
// Where the next measuring point goes: snapped to existing points within a
// radius, held to 45-degree steps from an anchor, or the exact pixel; and the
// precise-aim state (fine pointer movement and key nudges).
#include <functional>
#include <optional>
#include <variant>

#include "vornet-view/measure/geometry.hpp"
#include "vornet-view/measure/session.hpp"

namespace vornet::view::measure {

enum class SnapKind { Free, Point, First };

struct PointAim {
  RasterPoint point;
  SnapKind snap = SnapKind::Free;
  friend bool operator==(const PointAim&, const PointAim&) = default;
};

struct AngleAim {
  double degrees = 0;
  RasterPoint point;
  friend bool operator==(const AngleAim&, const AngleAim&) = default;
};

using Aim = std::variant<PointAim, AngleAim>;

struct SnapRequest {
  SheetGeometry geometry;
  Position pointer;
  float radius = 0;
  bool angle = false;
  bool exact = false;
};

struct Candidates {
  // Yields the next candidate, or nothing at the end; produced lazily.
  std::function<std::optional<RasterPoint>()> next;
  bool closable = false;
  std::optional<RasterPoint> first;
};

namespace snap {
std::optional<Aim> aim(const SnapRequest& request, std::optional<RasterPoint> anchor, Candidates candidates);
}  // namespace snap

std::optional<Aim> aim_next(const SheetMeasurements& sheet, const SheetGeometry& geometry, Position pointer,
                            bool angle, bool exact, float radius);
std::optional<Aim> drag_aim(const SheetMeasurements& sheet, const SheetGeometry& geometry, Position pointer,
                            bool angle, bool exact, float radius);

struct TrackInput {
  Position pointer;  // screen points
  Position raster;   // raster position under the pointer
  float zoom = 1;    // screen points per raster pixel
};

class Precision {
 public:
  enum class Mode { Pointer, Keys, Inactive };

  [[nodiscard]] Position aim(Position pointer) const;
  void track(const TrackInput& input, const SheetGeometry& geometry, bool fine);
  void nudge(RasterPoint pixel, Position pointer, int step_x, int step_y, const SheetGeometry& geometry);
  void placed();

  [[nodiscard]] Mode mode() const { return mode_; }
  [[nodiscard]] double aim_x() const { return aim_[0]; }
  [[nodiscard]] double aim_y() const { return aim_[1]; }
  [[nodiscard]] bool held() const { return held_; }

 private:
  double aim_[2] = {0, 0};
  Position pointer_;
  bool held_ = false;
  Mode mode_ = Mode::Inactive;
};

}  // namespace vornet::view::measure
