/*
 * Works out which pixel a measurement point should land on for a given pointer position. The two
 * entry points, for drawing and for dragging, gather existing points as snap candidates and hand
 * them with an anchor to snap::aim, which picks a nearby point, a 45-degree step from the anchor
 * or the plain pixel. Precision is separate: it keeps a slower aim of its own, steered by small
 * pointer movements or key steps, and returns to the plain pointer when inactive.
 */
#include "vornet-view/measure/snap.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vornet::view::measure {

namespace {
// Entry k is the pixel step for 45 * k degrees, counter-clockwise. Rows grow downwards, so k = 2,
// straight up, is (0, -1).
constexpr int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

double dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

struct Step {
  RasterPoint point;
  double degrees;
};

// Finds the pixel on the nearest of eight directions from the anchor that best matches the
// pointer. Gives nothing if the sheet's edge leaves no room for a step.
std::optional<Step> step_candidate(const SnapRequest& r, RasterPoint anchor) {
  const double dx = static_cast<double>(r.pointer.x) - (anchor.column + 0.5);
  const double dy = static_cast<double>(r.pointer.y) - (anchor.row + 0.5);
  if (!std::isfinite(dx) || !std::isfinite(dy)) return std::nullopt;
  double deg = std::atan2(-dy, dx) * 180.0 / std::numbers::pi;
  deg = std::fmod(deg, 360.0);
  if (deg < 0) deg += 360.0;
  const double q = std::round(deg / 45.0);
  // Angles near a full turn round to 8 and must wrap to 0: 350 degrees divided by 45 rounds to 8.
  const int k = std::isnan(q) ? 0 : static_cast<int>(static_cast<long long>(q) % 8);
  const int sx = kStepX[k], sy = kStepY[k];
  // Projects the pointer onto the direction, where a diagonal step has squared length 2. An offset
  // of (10, -8) picks the diagonal (1, -1) and gives 18 / 2 = 9 steps.
  double n = std::round((dx * sx + dy * sy) / static_cast<double>(sx * sx + sy * sy));
  if (!(n >= 1)) n = 1;
  const double w = r.geometry.width, h = r.geometry.height;
  // Shortening the step count, rather than clamping column and row separately, keeps the point
  // exactly on its direction at the edge.
  if (sx == 1) n = std::min(n, w - 1 - anchor.column);
  if (sx == -1) n = std::min(n, static_cast<double>(anchor.column));
  if (sy == 1) n = std::min(n, h - 1 - anchor.row);
  if (sy == -1) n = std::min(n, static_cast<double>(anchor.row));
  if (!(n > 0)) return std::nullopt;
  const auto steps = static_cast<std::int64_t>(n);
  return Step{RasterPoint{static_cast<std::uint32_t>(anchor.column + steps * sx),
                          static_cast<std::uint32_t>(anchor.row + steps * sy)},
              45.0 * k};
}

// Landing on the first point of a closable outline is reported as its own kind.
Aim snapped(RasterPoint p, const Candidates& c) {
  return PointAim{p, (c.closable && c.first && *c.first == p) ? SnapKind::First : SnapKind::Point};
}

// The upper bound is the centre of the last pixel: size 100 gives 99.5, which still falls in pixel
// 99. A size of 0 gives 0.
double clamp_axis(double v, std::uint32_t size) {
  return std::clamp(v, 0.0, std::max(static_cast<double>(size) - 0.5, 0.0));
}

bool finite(Position p) { return std::isfinite(p.x) && std::isfinite(p.y); }
}  // namespace

namespace snap {
std::optional<Aim> aim(const SnapRequest& request, std::optional<RasterPoint> anchor, Candidates candidates) {
  const auto pixel = request.geometry.pixel_at(request.pointer);
  // An exact request overrides both point and angle snapping.
  if (request.exact) {
    if (pixel) return PointAim{*pixel, SnapKind::Free};
    return std::nullopt;
  }
  std::optional<Step> step;
  if (request.angle && anchor) step = step_candidate(request, *anchor);
  const double r = request.radius < 0 ? 0.0 : static_cast<double>(request.radius);
  const double px = request.pointer.x, py = request.pointer.y;
  auto pointer_distance = [&](RasterPoint q) { return dist(q.column + 0.5, q.row + 0.5, px, py); };

  std::optional<RasterPoint> best;
  double best_distance = 0;
  if (step) {
    const double ax = anchor->column + 0.5, ay = anchor->row + 0.5;
    const double vx = step->point.column + 0.5 - ax, vy = step->point.row + 0.5 - ay;
    const double vv = vx * vx + vy * vy;
    auto ray_distance = [&](RasterPoint q) {
      const double qx = q.column + 0.5, qy = q.row + 0.5;
      if (vv == 0) return dist(qx, qy, ax, ay);
      // Clamping at zero makes this a ray and not a full line: points behind the anchor are
      // measured to the anchor itself.
      const double t = std::max(0.0, ((qx - ax) * vx + (qy - ay) * vy) / vv);
      return dist(qx, qy, ax + t * vx, ay + t * vy);
    };
    while (auto q = candidates.next ? candidates.next() : std::nullopt) {
      const double d = pointer_distance(*q);
      // With an angle in force, a point must be near both the pointer and the ray. It then wins
      // over the step, even if it lies slightly off the angle. Of equally near points the first is
      // kept.
      if (d <= r && ray_distance(*q) <= r && (!best || d < best_distance)) {
        best = *q;
        best_distance = d;
      }
    }
    candidates.next = nullptr;
    if (!best) return AngleAim{step->degrees, step->point};
    return snapped(*best, candidates);
  }
  while (auto q = candidates.next ? candidates.next() : std::nullopt) {
    const double d = pointer_distance(*q);
    if (d <= r && (!best || d < best_distance)) {
      best = *q;
      best_distance = d;
    }
  }
  candidates.next = nullptr;
  if (best) return snapped(*best, candidates);
  if (pixel) return PointAim{*pixel, SnapKind::Free};
  return std::nullopt;
}
}  // namespace snap

namespace {
// Walks the points of the finished measurements, skipping what `skip` names,
// then an optional extra list.
class Walk {
 public:
  // The sheet and the extra list are held by reference and pointer, so both must outlive the walk.
  Walk(const SheetMeasurements& s, std::function<bool(std::size_t, std::size_t)> skip,
       const std::vector<RasterPoint>* extra, std::size_t extra_count)
      : s_(s), skip_(std::move(skip)), extra_(extra), extra_count_(extra_count) {}

  std::optional<RasterPoint> operator()() {
    while (m_ < s_.measurements.size()) {
      const auto& pts = s_.measurements[m_].points;
      if (p_ < pts.size()) {
        // The index advances before the skip test; otherwise a skipped point would be visited
        // forever.
        const std::size_t p = p_++;
        if (skip_ && skip_(m_, p)) continue;
        return pts[p];
      }
      ++m_;
      p_ = 0;
    }
    if (extra_ && e_ < extra_count_) return (*extra_)[e_++];
    return std::nullopt;
  }

 private:
  const SheetMeasurements& s_;
  std::function<bool(std::size_t, std::size_t)> skip_;
  const std::vector<RasterPoint>* extra_;
  std::size_t extra_count_;
  std::size_t m_ = 0, p_ = 0, e_ = 0;
};
}  // namespace

std::optional<Aim> aim_next(const SheetMeasurements& sheet, const SheetGeometry& geometry, Position pointer,
                            bool angle, bool exact, float radius) {
  const auto* u = sheet.unfinished ? &sheet.unfinished->points : nullptr;
  // The last drawn point is left out because it is the anchor, and snapping to it would only
  // repeat it.
  const std::size_t extra = u && !u->empty() ? u->size() - 1 : 0;
  Candidates c;
  c.next = Walk(sheet, nullptr, u, extra);
  c.closable = u && u->size() >= 3;
  if (u && !u->empty()) c.first = u->front();
  std::optional<RasterPoint> anchor;
  if (u && !u->empty()) anchor = u->back();
  return snap::aim(SnapRequest{geometry, pointer, radius, angle, exact}, anchor, std::move(c));
}

std::optional<Aim> drag_aim(const SheetMeasurements& sheet, const SheetGeometry& geometry, Position pointer,
                            bool angle, bool exact, float radius) {
  if (!sheet.drag || sheet.drag->measurement >= sheet.measurements.size()) return std::nullopt;
  const std::size_t dm = sheet.drag->measurement, dp = sheet.drag->point;
  const auto& m = sheet.measurements[dm];
  const auto prev = m.previous(dp);
  const auto next = m.next(dp);
  Candidates c;
  c.next = Walk(
      sheet,
      [dm, dp, prev, next](std::size_t mi, std::size_t pi) {
        return mi == dm && (pi == dp || (prev && pi == *prev) || (next && pi == *next));
      },
      nullptr, 0);
  return snap::aim(SnapRequest{geometry, pointer, radius, angle, exact}, sheet.drag_anchor(), std::move(c));
}

Position Precision::aim(Position pointer) const {
  if (mode_ == Mode::Inactive) return pointer;
  return Position{static_cast<float>(aim_[0]), static_cast<float>(aim_[1])};
}

// Called with successive pointer samples; invalid input ends precision aiming. The first fine
// sample only records a starting position, and later ones move the aim by the difference from the
// previous sample.
void Precision::track(const TrackInput& in, const SheetGeometry& g, bool fine) {
  if (!finite(in.pointer) || !finite(in.raster) || !std::isfinite(in.zoom) || !(in.zoom > 0)) {
    mode_ = Mode::Inactive;
    return;
  }
  if (mode_ == Mode::Inactive) {
    if (!fine) return;
    mode_ = Mode::Pointer;
    held_ = true;
    pointer_ = in.pointer;
    aim_[0] = clamp_axis(in.raster.x, g.width);
    aim_[1] = clamp_axis(in.raster.y, g.height);
    return;
  }
  if (fine) {
    // After key steps without the fine modifier, the first fine sample only renews the pointer
    // reference, so the aim does not jump.
    if (held_) {
      // The aim moves at an eighth of the pointer's speed: 8 units of travel at zoom 2 shift it by
      // 0.5.
      const double k = 0.125 / in.zoom;
      aim_[0] = clamp_axis(aim_[0] + k * (static_cast<double>(in.pointer.x) - pointer_.x), g.width);
      aim_[1] = clamp_axis(aim_[1] + k * (static_cast<double>(in.pointer.y) - pointer_.y), g.height);
    }
    held_ = true;
    pointer_ = in.pointer;
    return;
  }
  if (held_) {
    mode_ = Mode::Inactive;
    return;
  }
  // An aim set by keys survives small jitter. The reference position is not updated here, so slow
  // movement adds up and ends the mode beyond 3 units.
  if (dist(in.pointer.x, in.pointer.y, pointer_.x, pointer_.y) > 3) {
    mode_ = Mode::Inactive;
    return;
  }
  held_ = false;
}

void Precision::nudge(RasterPoint pixel, Position pointer, int step_x, int step_y, const SheetGeometry& g) {
  if (!finite(pointer)) return;
  const bool active = mode_ != Mode::Inactive;
  // The first step starts from the pixel's centre: column 10 and a step of 1 give 11.5. Further
  // steps build on the current aim.
  const double bx = active ? aim_[0] : pixel.column + 0.5;
  const double by = active ? aim_[1] : pixel.row + 0.5;
  aim_[0] = clamp_axis(bx + step_x, g.width);
  aim_[1] = clamp_axis(by + step_y, g.height);
  pointer_ = pointer;
  if (!active) held_ = false;
  mode_ = Mode::Keys;
}

void Precision::placed() {
  // After a point is placed, aiming continues only while the fine modifier is held.
  if (mode_ != Mode::Inactive && held_) {
    mode_ = Mode::Pointer;
  } else {
    mode_ = Mode::Inactive;
  }
  held_ = true;
}

}  // namespace vornet::view::measure
