/*
 * Holds the measurements of each sheet and applies user edits to them. Session::apply finds or
 * creates the sheet's record, ends a drag that the edit does not continue, and dispatches the edit
 * to the matching Apply overload, which returns a message on refusal and nothing otherwise.
 * Finished outlines live in one list, while the outline being drawn and the two points of a
 * calibration share the unfinished slot, so the calibrating flag decides what that slot means.
 * Selection and drag refer to points by index and must be adjusted whenever points or measurements
 * are added or removed. Records with nothing worth keeping are erased after each edit.
 */
#include "vornet-view/measure/session.hpp"

#include <fmt/core.h>

#include <cmath>

namespace vornet::view::measure {

namespace {
const char* const kOutside = "Measurement point is outside the drawing";
const char* const kUnknown = "Unknown measurement or point";
const char* const kJoins = "A point cannot join its neighbour";
const char* const kKeepTwo = "A measurement keeps at least two points";
const char* const kPickEnds = "Pick both ends of the known length first";
const char* const kScaleRange = "The length gives a scale outside 1:1 to 1:1,000,000";

std::string too_many_measurements() {
  return fmt::format("A drawing keeps at most {} measurements; delete one first", kMaxMeasurements);
}

bool outside(const SheetGeometry& g, RasterPoint p) { return p.column >= g.width || p.row >= g.height; }

// A pixel's centre lies half a unit in from its corner, so pixel (3, 4) is measured from (3.5,
// 4.5).
double centre_distance(RasterPoint p, Position q) {
  return std::hypot(static_cast<double>(q.x) - (p.column + 0.5), static_cast<double>(q.y) - (p.row + 0.5));
}

// Distances here are never NaN (positions are checked finite); a candidate
// replaces the best only when strictly nearer.
bool better(double candidate, const std::optional<double>& best) { return !best || candidate < *best; }

// An empty result makes the callers find nothing. A negative radius counts as zero, leaving only
// exact hits.
std::optional<double> usable_radius(Position p, float radius) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(radius)) return std::nullopt;
  return radius < 0 ? 0.0 : static_cast<double>(radius);
}
}  // namespace

Metrics Measurement::metrics(const SheetGeometry& geometry, const Scale& scale) const {
  return outline_metrics(points, closed, geometry, scale);
}

// A ring has one extra side from the last point back to the first: four points give four sides, or
// three when open.
std::size_t Measurement::side_count() const {
  if (points.size() < 2) return 0;
  return ring() ? points.size() : points.size() - 1;
}

// The first point has a predecessor only in a ring, where the index wraps to the last point. An
// index past the end gives nothing.
std::optional<std::size_t> Measurement::previous(std::size_t index) const {
  if (index >= points.size()) return std::nullopt;
  if (index > 0) return index - 1;
  if (ring()) return points.size() - 1;
  return std::nullopt;
}

std::optional<std::size_t> Measurement::next(std::size_t index) const {
  if (index >= points.size()) return std::nullopt;
  if (index + 1 < points.size()) return index + 1;
  if (ring()) return 0;
  return std::nullopt;
}

// Only direct neighbours are compared, so an outline may still pass through the same pixel twice
// elsewhere.
bool Measurement::joins_neighbour(std::size_t index, RasterPoint point) const {
  const auto p = previous(index);
  const auto n = next(index);
  return (p && points[*p] == point) || (n && points[*n] == point);
}

std::optional<std::pair<double, double>> Measurement::midpoint(std::size_t side) const {
  if (side >= side_count()) return std::nullopt;
  const auto a = points[side];
  // The modulo serves the closing side of a ring, whose second end is point 0.
  const auto b = points[(side + 1) % points.size()];
  return std::pair{(a.column + 0.5 + b.column + 0.5) / 2, (a.row + 0.5 + b.row + 0.5) / 2};
}

// Decides whether a record survives an edit. A selection, a drag or a remembered custom scale does
// not keep it alive on its own.
bool SheetMeasurements::empty() const { return measurements.empty() && !unfinished && !scale && !calibrating; }

// Moves the outline being drawn into the finished list. One with fewer than two points is dropped
// without a message. Callers must clear calibration points first, or they would be stored as a
// measurement.
std::optional<std::string> finish(SheetMeasurements& sheet) {
  if (!sheet.unfinished) return std::nullopt;
  Measurement m = std::move(*sheet.unfinished);
  sheet.unfinished.reset();
  if (m.points.size() < 2) return std::nullopt;
  // At the limit the outline goes back into the slot so the user's work is not lost. It is
  // reopened because a Close edit may already have marked it closed.
  if (sheet.measurements.size() >= kMaxMeasurements) {
    m.closed = false;
    sheet.unfinished = std::move(m);
    return too_many_measurements();
  }
  sheet.measurements.push_back(std::move(m));
  return std::nullopt;
}

// Returns the index of the new point. All checks come before the insertion, so a refusal leaves
// the outline unchanged.
std::expected<std::size_t, std::string> SheetMeasurements::insert_point(std::uint32_t width, std::uint32_t height,
                                                                         std::size_t measurement, std::size_t side,
                                                                         RasterPoint at) {
  if (at.column >= width || at.row >= height) return std::unexpected(std::string(kOutside));
  if (measurement >= measurements.size() || side >= measurements[measurement].side_count()) {
    return std::unexpected(std::string(kUnknown));
  }
  auto& m = measurements[measurement];
  if (m.points.size() >= kMaxPoints) {
    return std::unexpected(fmt::format("A measurement has at most {} points", kMaxPoints));
  }
  if (m.points[side] == at || m.points[(side + 1) % m.points.size()] == at) {
    return std::unexpected(std::string(kJoins));
  }
  // Side n runs from point n to n + 1, so the new point goes at n + 1. For the closing side of a
  // four-point ring, side 3, that is index 4, the end of the list.
  m.points.insert(m.points.begin() + static_cast<std::ptrdiff_t>(side + 1), at);
  // Points behind the new one move up by one, and the selection must follow: with point 2
  // selected, an insertion on side 1 makes it point 3.
  if (selection && selection->measurement == measurement && selection->point && *selection->point > side) {
    ++*selection->point;
  }
  return side + 1;
}

std::optional<std::string> SheetMeasurements::drag_to(std::uint32_t width, std::uint32_t height, RasterPoint to) {
  if (!drag) return std::nullopt;
  if (to.column >= width || to.row >= height) return std::string(kOutside);
  if (drag->measurement >= measurements.size() || drag->point >= measurements[drag->measurement].points.size()) {
    return std::string(kUnknown);
  }
  auto& m = measurements[drag->measurement];
  // Dragging over a neighbour is no error: the point waits at its last accepted pixel until the
  // pointer moves on. A MovePoint edit reports the same case with a message.
  if (m.joins_neighbour(drag->point, to)) return std::nullopt;
  m.points[drag->point] = to;
  return std::nullopt;
}

std::optional<std::size_t> SheetMeasurements::hit(Position position, float radius) const {
  const auto r = usable_radius(position, radius);
  if (!r) return std::nullopt;
  // The selected measurement has first claim when it is within reach, even if another one lies
  // nearer.
  if (selection && selection->measurement < measurements.size()) {
    const auto& m = measurements[selection->measurement];
    if (distance_to(m.points, m.closed, position) <= *r) return selection->measurement;
  }
  std::optional<std::size_t> found;
  std::optional<double> best;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const double d = distance_to(measurements[i].points, measurements[i].closed, position);
    if (!(d <= *r)) continue;
    // Equal distances go to the later measurement.
    if (!best || d <= *best) {
      best = d;
      found = i;
    }
  }
  return found;
}

// Searches in three stages, each used only if the one before found nothing: points of the selected
// measurement, midpoints of its sides, then, if `any` is set, the points of all measurements.
std::optional<Handle> SheetMeasurements::handle(Position position, float radius, bool any) const {
  const auto r = usable_radius(position, radius);
  if (!r) return std::nullopt;
  if (selection && selection->measurement < measurements.size()) {
    const auto& m = measurements[selection->measurement];
    std::optional<double> best;
    std::optional<Handle> found;
    for (std::size_t i = 0; i < m.points.size(); ++i) {
      const double d = centre_distance(m.points[i], position);
      if (d <= *r && better(d, best)) {
        best = d;
        found = Handle{selection->measurement, HandleKind::Point, i};
      }
    }
    // A point in reach wins over a side midpoint that is closer to the pointer, so crowded
    // outlines can still be reshaped by their points.
    if (found) return found;
    best.reset();
    for (std::size_t s = 0; s < m.side_count(); ++s) {
      const auto mid = m.midpoint(s);
      const double d = std::hypot(position.x - mid->first, position.y - mid->second);
      if (d <= *r && better(d, best)) {
        best = d;
        found = Handle{selection->measurement, HandleKind::Side, s};
      }
    }
    if (found) return found;
  }
  if (!any) return std::nullopt;
  std::optional<double> best;
  std::optional<Handle> found;
  for (std::size_t mi = 0; mi < measurements.size(); ++mi) {
    // The nearest point is found per measurement first because the tie rules differ: the earlier
    // point wins inside one measurement.
    std::optional<double> local;
    std::optional<std::size_t> index;
    const auto& pts = measurements[mi].points;
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const double d = centre_distance(pts[i], position);
      if (d <= *r && better(d, local)) {
        local = d;
        index = i;
      }
    }
    // Between measurements the later one wins ties.
    if (index && (!best || *local <= *best)) {
      best = local;
      found = Handle{mi, HandleKind::Point, *index};
    }
  }
  return found;
}

// The fixed point from which an angle is taken during a drag. It is the previous point, or the
// next one when the first point of an open outline is dragged.
std::optional<RasterPoint> SheetMeasurements::drag_anchor() const {
  if (!drag || drag->measurement >= measurements.size()) return std::nullopt;
  const auto& m = measurements[drag->measurement];
  if (drag->point >= m.points.size()) return std::nullopt;
  if (const auto p = m.previous(drag->point)) return m.points[*p];
  if (drag->point + 1 < m.points.size()) return m.points[drag->point + 1];
  return std::nullopt;
}

// An empty list means that calibration is running with nothing picked yet; no value means that it
// is not running.
std::optional<std::vector<RasterPoint>> SheetMeasurements::calibration_points() const {
  if (!calibrating) return std::nullopt;
  return unfinished ? unfinished->points : std::vector<RasterPoint>{};
}

std::optional<double> SheetMeasurements::calibration_paper_length(const SheetGeometry& g) const {
  if (!calibrating || !unfinished || unfinished->points.size() != 2) return std::nullopt;
  // The default scale is used so that the scale currently set on the sheet does not influence the
  // length.
  const double total = outline_metrics(unfinished->points, false, g, Scale{}).total;
  if (!(total > 0)) return std::nullopt;
  return total;
}

namespace {
// One overload per edit type, for std::visit. It holds references to the session and the record,
// so it must not outlive the apply call that builds it.
struct Apply {
  Session& session;
  SheetMeasurements& s;
  const SheetGeometry& g;

  std::optional<std::string> unknown() const { return std::string(kUnknown); }
  [[nodiscard]] bool valid(std::size_t m, std::size_t p) const {
    return m < s.measurements.size() && p < s.measurements[m].points.size();
  }
  // Discards the picked ends along with the flag. Outside calibration it does nothing, so an
  // ordinary outline stays for finish.
  void end_calibration() {
    if (s.calibrating) {
      s.unfinished.reset();
      s.calibrating = false;
    }
  }

  std::optional<std::string> operator()(const edit::Mode& e) {
    if (e.active) {
      session.active = true;
      return std::nullopt;
    }
    end_calibration();
    // If the outline cannot be stored, the session stays active and the outline is kept.
    if (auto msg = finish(s)) return msg;
    session.active = false;
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::AddPoint& e) {
    // Calibration needs exactly two ends, so further points are ignored until it is completed or
    // cancelled.
    if (s.calibrating && s.unfinished && s.unfinished->points.size() >= 2) return std::nullopt;
    if (outside(g, e.point)) return std::string(kOutside);
    if (!s.unfinished) {
      // The limit is checked at the first point, before the user draws an outline that could not
      // be stored. Calibration is exempt because it adds no measurement.
      if (!s.calibrating && s.measurements.size() >= kMaxMeasurements) return too_many_measurements();
      s.unfinished = Measurement{};
    }
    auto& pts = s.unfinished->points;
    if (!pts.empty()) {
      // Repeating the last point is ignored, which prevents a side of zero length.
      if (pts.back() == e.point) return std::nullopt;
      if (pts.size() >= kMaxPoints) {
        return fmt::format("A measurement has at most {} points; finish it first", kMaxPoints);
      }
    }
    pts.push_back(e.point);
    s.selection.reset();
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::UndoPoint&) {
    if (s.unfinished) {
      if (!s.unfinished->points.empty()) s.unfinished->points.pop_back();
      // An outline without points is removed altogether, so an existing one has at least one
      // point.
      if (s.unfinished->points.empty()) s.unfinished.reset();
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::Finish&) {
    if (s.calibrating) return std::nullopt;
    return finish(s);
  }
  std::optional<std::string> operator()(const edit::Close&) {
    if (s.calibrating) return std::nullopt;
    // Closing takes three points. With two, the edit stores an open line instead.
    if (s.unfinished) s.unfinished->closed = s.unfinished->points.size() >= 3;
    return finish(s);
  }
  // A missing or out-of-range index clears the selection rather than giving a message.
  std::optional<std::string> operator()(const edit::Select& e) {
    if (e.measurement && *e.measurement < s.measurements.size()) {
      s.selection = Selection{*e.measurement, std::nullopt};
    } else {
      s.selection.reset();
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::SelectPoint& e) {
    if (!valid(e.measurement, e.point)) return unknown();
    s.selection = Selection{e.measurement, e.point};
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::MovePoint& e) {
    if (outside(g, e.to)) return std::string(kOutside);
    if (!valid(e.measurement, e.point)) return unknown();
    auto& m = s.measurements[e.measurement];
    if (m.joins_neighbour(e.point, e.to)) return std::string(kJoins);
    m.points[e.point] = e.to;
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::InsertPoint& e) {
    auto r = s.insert_point(g.width, g.height, e.measurement, e.side, e.at);
    if (!r) return r.error();
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::RemovePoint& e) {
    if (!valid(e.measurement, e.point)) return unknown();
    auto& m = s.measurements[e.measurement];
    if (m.points.size() < 3) return std::string(kKeepTwo);
    m.points.erase(m.points.begin() + static_cast<std::ptrdiff_t>(e.point));
    // A triangle that loses a corner becomes an open line of two points.
    if (m.points.size() < 3) m.closed = false;
    // If the selected point itself is removed, its measurement stays selected; a later point moves
    // down by one index.
    if (s.selection && s.selection->measurement == e.measurement && s.selection->point) {
      auto& sp = *s.selection->point;
      if (sp == e.point) {
        s.selection->point.reset();
      } else if (sp > e.point) {
        --sp;
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::BeginDrag& e) {
    if (e.measurement >= s.measurements.size()) return unknown();
    // The copy is taken before a point is inserted, so that cancelling also undoes the insertion.
    Measurement before = s.measurements[e.measurement];
    std::size_t point = 0;
    // Dragging a side's midpoint creates a new point there and drags that point from then on.
    if (e.handle == HandleKind::Side) {
      auto r = s.insert_point(g.width, g.height, e.measurement, e.index, e.at);
      if (!r) return r.error();
      point = *r;
    } else {
      if (e.index >= s.measurements[e.measurement].points.size()) return unknown();
      point = e.index;
    }
    s.selection = Selection{e.measurement, point};
    s.drag = Drag{std::move(before), e.measurement, point};
    // The point goes to the pointer at once. If this step is refused, the message is returned but
    // the drag has already begun.
    return s.drag_to(g.width, g.height, e.at);
  }
  std::optional<std::string> operator()(const edit::DragTo& e) { return s.drag_to(g.width, g.height, e.point); }
  // Session::apply clears the drag before dispatching this edit, so nothing remains to be done.
  std::optional<std::string> operator()(const edit::EndDrag&) { return std::nullopt; }
  std::optional<std::string> operator()(const edit::CancelDrag&) {
    if (!s.drag) return std::nullopt;
    Drag d = std::move(*s.drag);
    s.drag.reset();
    if (d.measurement >= s.measurements.size()) return std::nullopt;
    // Fewer points before than now means the drag inserted one. That point disappears with the
    // restore, so only the measurement is selected, not a point.
    const bool moved = d.before.points.size() >= s.measurements[d.measurement].points.size();
    s.measurements[d.measurement] = std::move(d.before);
    s.selection = Selection{d.measurement, moved ? std::optional<std::size_t>(d.point) : std::nullopt};
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::Delete& e) {
    if (e.measurement >= s.measurements.size()) return std::nullopt;
    s.measurements.erase(s.measurements.begin() + static_cast<std::ptrdiff_t>(e.measurement));
    // Later measurements move down by one, so a selection of number 3 becomes 2 when number 1 is
    // deleted.
    if (s.selection) {
      if (s.selection->measurement == e.measurement) {
        s.selection.reset();
      } else if (s.selection->measurement > e.measurement) {
        --s.selection->measurement;
      }
    }
    return std::nullopt;
  }
  // Removes outlines only; the sheet's scale is kept.
  std::optional<std::string> operator()(const edit::Clear&) {
    s.measurements.clear();
    s.unfinished.reset();
    s.selection.reset();
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::SetScale& e) {
    s.scale = e.scale;
    if (const auto* c = std::get_if<Scale::Custom>(&e.scale.kind)) {
      const double v = c->scale.value();
      // The remembered calibration length belongs to one custom scale. Choosing the same value
      // again keeps it, a different value drops it, and a scale of another kind leaves both
      // untouched.
      if (!(s.custom && *s.custom == v)) s.calibrated.reset();
      s.custom = v;
    }
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::StartCalibration&) {
    // An earlier calibration must end first, or its points would be stored as a measurement by
    // finish. If finish refuses, calibration does not start and the outline remains.
    end_calibration();
    if (auto msg = finish(s)) return msg;
    s.unfinished.reset();
    s.selection.reset();
    s.calibrating = true;
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::CancelCalibration&) {
    end_calibration();
    return std::nullopt;
  }
  std::optional<std::string> operator()(const edit::Calibrate& e) {
    if (!s.calibrating || !s.unfinished || s.unfinished->points.size() != 2) return std::string(kPickEnds);
    const double paper = outline_metrics(s.unfinished->points, false, g, Scale{}).total;
    if (!(paper > 0)) return std::string(kPickEnds);
    // Real length over paper length gives the scale: 5 metres over a paper length of 0.05 is 100,
    // that is 1:100.
    const double ratio = e.metres / paper;
    if (!std::isfinite(ratio) || ratio < 1 || ratio > 1'000'000) return std::string(kScaleRange);
    // The raw ratio is the fallback when calibrated_scale offers no value.
    const double denominator = calibrate::calibrated_scale(paper, e.metres).value_or(ratio);
    s.unfinished.reset();
    s.calibrating = false;
    s.custom = denominator;
    s.scale = Scale{Scale::Custom{*FreeScale::make(denominator)}};
    s.calibrated = e.metres;
    return std::nullopt;
  }
};
}  // namespace

std::optional<std::string> Session::apply(std::uint32_t sheet, const SheetGeometry& geometry,
                                          const MeasureEdit& e) {
  auto& record = sheets[sheet];
  record.geometry = geometry;
  // Edits outside this list end the drag, since many of them change the indices it holds.
  // CancelDrag is exempt because it still needs the saved copy.
  if (!std::holds_alternative<edit::DragTo>(e) && !std::holds_alternative<edit::CancelDrag>(e) &&
      !std::holds_alternative<edit::SetScale>(e)) {
    record.drag.reset();
  }
  Apply apply{*this, record, geometry};
  auto message = std::visit(apply, e);
  if (std::holds_alternative<edit::StartCalibration>(e) && !message) active = true;
  // This must stay after the last use of the record, since it may erase the very entry the
  // reference points to.
  std::erase_if(sheets, [](const auto& kv) { return kv.second.empty(); });
  return message;
}

// Throws away outlines in progress on all sheets, whereas switching the mode off by an edit tries
// to store the current one. Finished measurements and scales remain.
void Session::leave() {
  active = false;
  for (auto& [_, s] : sheets) {
    s.unfinished.reset();
    s.calibrating = false;
    s.drag.reset();
  }
  std::erase_if(sheets, [](const auto& kv) { return kv.second.empty(); });
}

}  // namespace vornet::view::measure
