// The measuring overlay and the aiming cues: outlines in halo and accent,
// translucent area fills, angle arcs, handles, and labels placed newest and
// most important first so that they avoid each other.
#include <vornet-desk/measure/labels.hpp>
#include <vornet-desk/measure/overlay.hpp>

#include <vornet-widgets/l10n.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vornet::ui::measure {

namespace vm = view::measure;
using namespace colours;

namespace overlay_detail {
constexpr gui::Color32 kWhite = gui::Color32::white();
// One over the square root of two: a move of lens_offset along a diagonal is this share of it on
// each axis.
constexpr float kDiag = 0.70710677f;

// A label waiting for its place. Outlines only collect these; Scene::paint sorts them and lays
// them out once all outlines are drawn, a lower priority number going first.
struct Pending {
  std::optional<std::size_t> measurement;
  vm::LabelRequest request;
  std::size_t priority = 0;
  vm::LabelKind kind = vm::LabelKind::Total;
  std::shared_ptr<const gui::Galley> text;
  LabelStyle style = LabelStyle::Segment;
};

enum class Role : std::uint8_t { Finished = 0, Draft = 1, Selected = 2 };

// One shape to draw. `measurement` stays unset for the unfinished draft, and `rubber` marks the
// last segment as still following the pointer, so it is dashed.
struct Outline {
  std::vector<vm::RasterPoint> points;
  std::optional<std::size_t> measurement;
  std::optional<std::size_t> selected_point;
  std::size_t priority = 0;
  bool closed = false, rubber = false, calibrating = false;
  Role role = Role::Finished;
};

vm::LabelKind kind_of(LabelStyle s) {
  switch (s) {
    case LabelStyle::Segment: return vm::LabelKind::Segment;
    case LabelStyle::Angle: return vm::LabelKind::Angle;
    case LabelStyle::Total: return vm::LabelKind::Total;
    case LabelStyle::Area: return vm::LabelKind::Area;
  }
  return vm::LabelKind::Segment;
}

// A vector of zero length has no direction, so the label goes down and to the left, y growing
// downwards on screen.
gui::Vec2 unit_or_default(gui::Vec2 v) {
  const float l = v.length();
  gui::Vec2 u = l > 0 ? v / l : gui::Vec2{};
  if (!std::isfinite(u.x) || (u.x == 0 && u.y == 0)) return gui::Vec2{-1, 1}.normalized();
  return u;
}

// Twice the signed area of the triangle the two vectors span; on screen, a positive value is a
// clockwise turn from a to b.
float cross2(gui::Vec2 a, gui::Vec2 b) { return a.x * b.y - a.y * b.x; }

std::shared_ptr<const gui::Galley> line_text(gui::Context& ctx, std::string text, gui::FontId font, gui::Color32 c) {
  return ctx.fonts().layout_line(text, font, c);
}

struct Labels {
  const Scene& scene;
  gui::Context& ctx;
  std::vector<Pending>& out;
  std::optional<std::size_t> measurement;
  std::size_t priority = 0;

  void push_with(std::string text, gui::Vec2 anchor, gui::Vec2 dir, std::optional<std::pair<gui::Vec2, gui::Vec2>> second,
                 LabelStyle style) const {
    // Labels anchored more than 120 points outside the visible part are dropped before their text
    // is laid out.
    if (!scene.painter.clip_rect().expand(120).contains(anchor)) return;
    const bool total = style == LabelStyle::Total;
    auto g = line_text(ctx, std::move(text), gui::FontId{12, total ? gui::FontFamily::Semibold : gui::FontFamily::Proportional},
                       total ? kWhite : kInk);
    Pending p;
    p.measurement = measurement;
    p.priority = priority;
    p.kind = kind_of(style);
    p.style = style;
    // Padding of 6 points at each side and 2 above and below, since paint_label centres the text
    // in the box.
    p.request.size[0] = g->size.x + 12;
    p.request.size[1] = g->size.y + 4;
    p.request.primary = vm::LabelPlacement{{anchor.x, anchor.y}, {dir.x, dir.y}};
    // The second placement gives the layout another place to try; here only totals have one, at
    // the other end of the outline.
    if (second) p.request.alternate = vm::LabelPlacement{{second->first.x, second->first.y}, {second->second.x, second->second.y}};
    p.request.kind = p.kind;
    p.text = std::move(g);
    out.push_back(std::move(p));
  }
};

void outline(const Scene& scene, gui::Context& ctx, const Outline& o, std::vector<Pending>& pending) {
  const gui::Painter& painter = scene.painter;
  const std::size_t n = o.points.size();
  std::vector<gui::Vec2> pts;
  pts.reserve(n);
  for (auto p : o.points) pts.push_back(scene.screen(p));
  // While calibrating, the scene's scale is withheld and the metrics use a default-made one, as
  // they do when the scene has none.
  std::optional<vm::Scale> scale = o.calibrating ? std::nullopt : scene.scale;
  const vm::Metrics metrics = vm::outline_metrics(o.points, o.closed, scene.geometry, scale.value_or(vm::Scale{}));
  if (metrics.area) {
    // An outline that cannot be cut into triangles goes without its tint, but still gets its area
    // label.
    if (auto tris = fill::mesh(pts))
      for (const auto& t : *tris)
        painter.add(gui::PathShape{{pts[t[0]], pts[t[1]], pts[t[2]]}, true, kAreaTint, {}});
  }
  std::vector<gui::Vec2> line = pts;
  if (o.closed && !pts.empty()) line.push_back(pts.front());
  std::vector<gui::Vec2> tail;
  if (o.rubber) {
    // The last segment moves from the solid line to the dashed tail. A closing draft p0, p1, p2
    // gives the line p0, p1, p2, p0, so p2 to p0 is dashed and the rest stays solid.
    if (line.size() >= 2) {
      tail = {line[line.size() - 2], line.back()};
      line.pop_back();
    } else {
      line.clear();
    }
  }
  const float w = o.role == Role::Selected ? 3.0f : 2.0f;
  // Both halos come before both accent lines, otherwise the tail's halo would cover the end of the
  // solid line.
  if (line.size() >= 2) painter.line(line, {w + 3, kWhite});
  if (!tail.empty()) dashed(painter, tail, 6, 4, {w + 3, kWhite});
  if (line.size() >= 2) painter.line(line, {w, kAccent});
  if (!tail.empty()) dashed(painter, tail, 6, 4, {w, kAccent});

  // The zero fallback applies to an outline without points, for which no label below is made.
  const gui::Vec2 c = fill::centroid(pts).value_or(gui::Vec2{});
  Labels labels{scene, ctx, pending, o.measurement, o.priority};
  // A lone segment already shows its length, so a total appears from two lengths on.
  if (metrics.lengths.size() >= 2 && n > 0) {
    // When there is an angle entry for each point, the ends carry arcs and angle labels of their
    // own, so the total starts 30 points further out.
    const float k = metrics.angles.size() >= n ? 30.0f : 0.0f;
    const gui::Vec2 d0 = unit_or_default(pts.front() - c), dl = unit_or_default(pts.back() - c);
    labels.push_with(message(ctx, msg::Text{"ui-measure-total-value", labels::length(ctx, scene.unit, metrics.total)}),
                     pts.front() + d0 * k, d0, std::pair{pts.back() + dl * k, dl}, LabelStyle::Total);
  }
  if (metrics.area) labels.push_with(labels::area(ctx, scene.unit, *metrics.area), c, {}, std::nullopt, LabelStyle::Area);
  for (std::size_t i = 0; i < metrics.lengths.size() && n > 0; ++i) {
    const gui::Vec2 a = pts[i % n], b = pts[(i + 1) % n];
    const gui::Vec2 d = b - a;
    // A segment under 28 points on screen has no room for a label; its length still counts in the
    // total.
    if (d.length() < 28.0f) continue;
    const gui::Vec2 mid = (a + b) / 2;
    gui::Vec2 normal = gui::Vec2{d.y, -d.x} / d.length();
    const gui::Vec2 away = mid - c;
    // The normal is turned to point away from the centroid, so labels stand outside the shape. For
    // d = (10, 0) it is (0, -1), upwards, and with the centroid above the segment it flips to (0,
    // 1).
    if (away.x * normal.x + away.y * normal.y < 0) normal = -normal;
    labels.push_with(labels::length(ctx, scene.unit, metrics.lengths[i]), mid, normal, std::nullopt, LabelStyle::Segment);
  }
  for (std::size_t k = 0; k < metrics.angles.size() && n > 0; ++k) {
    if (!metrics.angles[k]) continue;
    // Entry k belongs to the corner after point k. With four points, k = 3 gives corner 0 between
    // points 3 and 1.
    const std::size_t v = (k + 1) % n, prev = (v + n - 1) % n, next = (v + 1) % n;
    const gui::Vec2 u = (pts[prev] - pts[v]).normalized(), t = (pts[next] - pts[v]).normalized();
    const float a0 = std::atan2(u.y, u.x);
    // The signed turn from the previous side to the next, at most half a turn either way, so the
    // arc spans the smaller angle. For u = (1, 0) and t = (0, 1) it is a quarter turn.
    const float sweep = std::atan2(cross2(u, t), u.x * t.x + u.y * t.y);
    const auto arc = Scene::arc(pts[v], a0, sweep);
    painter.line(std::vector<gui::Vec2>(arc.begin(), arc.end()), {1.25f, kAccent});
    // The label goes opposite the bisector, outside the corner. On a straight run the two
    // directions cancel out, and the line away from the centroid is used instead.
    gui::Vec2 dir = -(u + t);
    if (dir.length() < 0.001f) dir = pts[v] - c;
    dir = dir.normalized();
    labels.push_with(labels::angle(ctx, *metrics.angles[k]), pts[v], dir, std::nullopt, LabelStyle::Angle);
  }
  if (o.role == Role::Selected) {
    // One midpoint handle per segment: four closed points give 4, four open ones 3. A closed flag
    // on fewer than three points adds no segment.
    const std::size_t m = o.closed && n >= 3 ? n : (n > 0 ? n - 1 : 0);
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t j = i == n - 1 ? 0 : i + 1;
      // Segments under 16 points get no midpoint handle, as it would crowd the handles at their
      // ends.
      if ((pts[j] - pts[i]).length() >= 16.0f) painter.circle((pts[i] + pts[j]) / 2, 4, kWhite, {1.5f, kAccent});
    }
    for (std::size_t i = 0; i < n; ++i)
      painter.circle(pts[i], 5, o.selected_point == i ? kAccent : kWhite, {2, kAccent});
  } else {
    for (const auto& p : pts) painter.circle(p, 3, kAccent, {1.5f, kWhite});
  }
}

std::shared_ptr<const gui::Galley> cue_text(gui::Context& ctx, std::string text, float size, gui::Color32 c) {
  return line_text(ctx, std::move(text), gui::FontId{size}, c);
}
}  // namespace overlay_detail

namespace od = overlay_detail;

// The pattern carries on round corners instead of starting anew at each point. With dash 6 and gap
// 4 on two segments of 8, the first ends 2 into a gap and the second begins with the other 2. One
// of dash and gap must be above zero, or the inner loop would not advance.
void dashed(const gui::Painter& painter, const std::vector<gui::Vec2>& points, float dash, float gap, gui::Stroke stroke) {
  bool on = true;
  float left = dash;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    gui::Vec2 a = points[i];
    const gui::Vec2 b = points[i + 1];
    float seg = (b - a).length();
    // An infinite segment would never be used up by the loop below.
    if (!std::isfinite(seg)) return;
    const gui::Vec2 dir = seg > 0 ? (b - a) / seg : gui::Vec2{};
    while (seg > 0) {
      const float step = std::min(left, seg);
      const gui::Vec2 e = a + dir * step;
      if (on) painter.line_segment(a, e, stroke);
      a = e;
      seg -= step;
      left -= step;
      if (left <= 0) {
        on = !on;
        left = on ? dash : gap;
      }
    }
  }
}

namespace fill {
// Cuts a simple polygon into triangles by clipping ears: a corner goes when its triangle holds no
// other remaining point. Triangles are indices into `p`; a square gives two. The search grows
// steeply with the point count, hence the limit of 256.
std::optional<std::vector<std::array<std::uint32_t, 3>>> mesh(const std::vector<gui::Vec2>& p) {
  const std::size_t n = p.size();
  if (n < 3 || n > 256) return std::nullopt;
  float area = 0;
  for (std::size_t i = 0; i < n; ++i) area += od::cross2(p[i], p[(i + 1) % n]);
  area *= 0.5f;
  if (std::isnan(area)) return std::nullopt;
  // The sign of the area tells which way round the points run, so the tests below work for both
  // directions.
  const float sigma = area < 0 ? -1.0f : 1.0f;
  std::vector<std::uint32_t> left(n);
  for (std::size_t i = 0; i < n; ++i) left[i] = std::uint32_t(i);
  std::vector<std::array<std::uint32_t, 3>> out;
  std::size_t ears = 0;
  while (left.size() > 2 && ears < n * n) {
    bool found = false;
    for (std::size_t k = 0; k < left.size(); ++k) {
      const std::uint32_t a = left[k], b = left[(k + 1) % left.size()], c = left[(k + 2) % left.size()];
      // Corners that bend inwards and points on a straight line are no ears.
      if (!(sigma * od::cross2(p[b] - p[a], p[c] - p[a]) > 0)) continue;
      bool empty = true;
      for (std::uint32_t q : left) {
        if (q == a || q == b || q == c) continue;
        // The edges count as inside, so a point that touches the triangle blocks it as well.
        if (sigma * od::cross2(p[b] - p[a], p[q] - p[a]) >= 0 && sigma * od::cross2(p[c] - p[b], p[q] - p[b]) >= 0 &&
            sigma * od::cross2(p[a] - p[c], p[q] - p[c]) >= 0) {
          empty = false;
          break;
        }
      }
      if (!empty) continue;
      out.push_back({a, b, c});
      left.erase(left.begin() + std::ptrdiff_t((k + 1) % left.size()));
      ++ears;
      found = true;
      break;
    }
    // With no ear left, as when the remaining points lie on one line, the whole mesh is given up
    // and no partial fill is returned.
    if (!found) return std::nullopt;
  }
  return out;
}

// The area centroid, or the plain mean of the points when the area is close to zero, as for a
// straight line. The square (0, 0), (2, 0), (2, 2), (0, 2) has area 4 and sum (24, 24), which
// divided by 24 gives (1, 1). The signs cancel, so direction does not matter.
std::optional<gui::Vec2> centroid(const std::vector<gui::Vec2>& p) {
  const std::size_t n = p.size();
  if (n == 0 || n > 65535) return std::nullopt;
  float a = 0;
  gui::Vec2 sum{};
  for (std::size_t i = 0; i < n; ++i) {
    const float c = od::cross2(p[i], p[(i + 1) % n]);
    a += c;
    sum = sum + (p[i] + p[(i + 1) % n]) * c;
  }
  a *= 0.5f;
  if (std::fabs(a) < std::numeric_limits<float>::epsilon()) {
    gui::Vec2 m{};
    for (const auto& q : p) m = m + q;
    return m / float(n);
  }
  return sum / (6 * a);
}
}  // namespace fill

vm::RasterPoint aimed_point(const vm::Aim& aim) {
  if (const auto* p = std::get_if<vm::PointAim>(&aim)) return p->point;
  return std::get<vm::AngleAim>(aim).point;
}
// An aim held to an angle does not snap, so it counts as free.
vm::SnapKind aimed_snap(const vm::Aim& aim) {
  if (const auto* p = std::get_if<vm::PointAim>(&aim)) return p->snap;
  return vm::SnapKind::Free;
}
std::optional<double> aimed_angle(const vm::Aim& aim) {
  if (const auto* a = std::get_if<vm::AngleAim>(&aim)) return a->degrees;
  return std::nullopt;
}

// Twelve equal steps on a circle of radius 14, with both ends included; a negative sweep runs the
// other way.
std::array<gui::Vec2, 13> Scene::arc(gui::Vec2 vertex, float start, float sweep) {
  std::array<gui::Vec2, 13> out;
  for (int k = 0; k <= 12; ++k) {
    const float phi = start + float(k) * sweep / 12;
    out[std::size_t(k)] = vertex + gui::Vec2{std::cos(phi), std::sin(phi)} * 14.0f;
  }
  return out;
}

// Draws finished outlines first, then the draft, the ghost of a drag and the selected outline on
// top, and after them the labels. The result pairs the box of each placed label with the index of
// its measurement.
std::vector<std::pair<gui::Rect, std::size_t>> Scene::paint(gui::Context& ctx, const vm::SheetMeasurements& sheet,
                                                            const std::optional<vm::Aim>& aim) const {
  std::vector<od::Pending> pending;
  const std::size_t count = sheet.measurements.size();
  const std::optional<std::size_t> selected = sheet.selection ? std::optional(sheet.selection->measurement) : std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    if (selected == i) continue;
    const auto& m = sheet.measurements[i];
    // Lower numbers are placed first. Three measurements get 5, 4 and 3, so the newest leads,
    // behind the draft with 1 and the selection with 0.
    od::outline(*this, ctx, {m.points, i, std::nullopt, count + 2 - i, m.closed, false, false, od::Role::Finished}, pending);
  }
  if (sheet.unfinished) {
    od::Outline o{sheet.unfinished->points, std::nullopt, std::nullopt, 1, false, aim.has_value(), sheet.calibrating,
                  od::Role::Draft};
    const bool closes = aim && aimed_snap(*aim) == vm::SnapKind::First;
    // A closing aim adds no point, since the outline then runs back to its first one.
    if (aim && !closes) o.points.push_back(aimed_point(*aim));
    o.closed = closes;
    o.rubber = aim.has_value();
    od::outline(*this, ctx, o, pending);
  }
  // The shape as it was before the drag stays visible as a thin dashed ghost.
  if (sheet.drag) {
    std::vector<gui::Vec2> ghost;
    for (auto p : sheet.drag->before.points) ghost.push_back(screen(p));
    if (sheet.drag->before.closed && !ghost.empty()) ghost.push_back(ghost.front());
    dashed(painter, ghost, 5, 4, {1, kAccent80});
  }
  // A selection index past the end is skipped.
  if (selected && *selected < count) {
    const auto& m = sheet.measurements[*selected];
    od::outline(*this, ctx, {m.points, *selected, sheet.selection->point, 0, m.closed, false, false, od::Role::Selected},
                pending);
  }
  // Within one priority the label kind decides, in the numeric order of LabelKind, so reordering
  // that enum changes which labels win space. The stable sort keeps equal ones in the order they
  // were pushed.
  std::stable_sort(pending.begin(), pending.end(), [](const od::Pending& a, const od::Pending& b) {
    return std::pair(a.priority, int(a.kind)) < std::pair(b.priority, int(b.kind));
  });
  vm::LabelLayout layout;
  std::vector<std::pair<gui::Rect, std::size_t>> placed;
  for (const auto& p : pending) {
    auto box = layout.place(p.request);
    // A label that finds no place is left out.
    if (!box) continue;
    const gui::Rect r{{box->min_x, box->min_y}, {box->max_x, box->max_y}};
    paint_label(r, p.text, p.style);
    // Labels of the draft have no measurement index and are not reported.
    if (p.measurement) placed.push_back({r, *p.measurement});
  }
  return placed;
}

void Scene::paint_label(gui::Rect rect, const std::shared_ptr<const gui::Galley>& text, LabelStyle style) const {
  // Half the height makes the ends round, so the box looks like a pill.
  const float radius = std::clamp(std::round(rect.height() / 2), 0.0f, 255.0f);
  const bool total = style == LabelStyle::Total;
  const gui::Color32 outline = style == LabelStyle::Angle ? kAccent45 : total ? od::kWhite : kAccent;
  painter.rect(rect, gui::Rounding::same(radius), total ? kAccent : od::kWhite, {1, outline}, gui::StrokeKind::Inside);
  painter.galley(rect.center() - text->size / 2, text);
}

void Scene::cue(gui::Context& ctx, const vm::Aim& aim, std::optional<vm::RasterPoint> anchor) const {
  const gui::Vec2 at_ = screen(aimed_point(aim));
  switch (aimed_snap(aim)) {
    case vm::SnapKind::Free:
      painter.circle(at_, 6, {}, {3, od::kWhite});
      painter.circle(at_, 6, {}, {1.5f, kAccent});
      painter.circle(at_, 1.5f, kAccent, {});
      break;
    case vm::SnapKind::Point: {
      const gui::Rect r{at_ - gui::Vec2{6, 6}, at_ + gui::Vec2{6, 6}};
      painter.rect_stroke(r, {}, {4, od::kWhite}, gui::StrokeKind::Outside);
      painter.rect_stroke(r, {}, {1.5f, kAccent}, gui::StrokeKind::Inside);
      break;
    }
    case vm::SnapKind::First: {
      painter.circle(at_, 8, kAccent, {1.5f, od::kWhite});
      painter.circle(at_, 2.5f, od::kWhite, {});
      auto g = od::cue_text(ctx, message(ctx, msg::Plain{"ui-measure-close-shape"}), 12, kInk);
      vm::LabelRequest req;
      const gui::Vec2 anchor_at = at_ + gui::Vec2{-od::kDiag, -od::kDiag} * lens_offset;
      const gui::Vec2 dir = gui::Vec2{-1, -1}.normalized();
      req.primary = vm::LabelPlacement{{anchor_at.x, anchor_at.y}, {dir.x, dir.y}};
      req.size[0] = g->size.x + 12;
      req.size[1] = g->size.y + 4;
      req.kind = vm::LabelKind::Angle;
      const auto candidates = req.candidates();
      // This label takes its first candidate without going through a LabelLayout, so it does not
      // make way for other labels.
      if (!candidates.empty()) {
        const auto& b = candidates.front();
        paint_label({{b.min_x, b.min_y}, {b.max_x, b.max_y}}, g, LabelStyle::Angle);
      }
      break;
    }
  }
  if (auto angle = aimed_angle(aim); angle && anchor) guide(ctx, screen(*anchor), *angle, at_);
}

// While dragging, a free aim gets no ring; just snaps and the angle guide are shown.
void Scene::drag_cue(gui::Context& ctx, const vm::Aim& aim, std::optional<vm::RasterPoint> anchor) const {
  if (aimed_snap(aim) != vm::SnapKind::Free) {
    cue(ctx, aim, anchor);
    return;
  }
  if (auto angle = aimed_angle(aim); angle && anchor) guide(ctx, screen(*anchor), *angle, screen(aimed_point(aim)));
}

void Scene::guide(gui::Context& ctx, gui::Vec2 anchor, double degrees, gui::Vec2 aim) const {
  const double theta = degrees * std::numbers::pi / 180.0;
  const gui::Vec2 d{float(std::cos(theta)), -float(std::sin(theta))};
  // The diagonal of the visible part is long enough to cross it both ways from an anchor inside:
  // 300 by 400 gives 500. An infinite length would make dashed() give up, so a fixed one replaces
  // it.
  const float l = painter.clip_rect().size().length();
  const float len = std::isfinite(l) ? l : 10000.0f;
  dashed(painter, {anchor - d * len, anchor + d * len}, 4, 4, {1, kGuide});
  auto g = od::cue_text(ctx, message(ctx, msg::Text{"ui-measure-shift-angle", labels::angle(ctx, degrees)}), 11, kAccent);
  painter.galley(aim + gui::Vec2{14, 10} + gui::Vec2{od::kDiag, od::kDiag} * lens_offset, g);
}

void Scene::precision(gui::Context& ctx, gui::Vec2 aim, bool fine) const {
  auto g = od::cue_text(ctx, message(ctx, msg::Plain{fine ? "ui-measure-cue-fine" : "ui-measure-cue-nudge"}), 11, kAccent);
  // The text's height is taken off too, so it ends above the aim, while the angle text of guide()
  // starts below; the two can show together.
  painter.galley({aim.x + 14 + od::kDiag * lens_offset, aim.y - 10 - od::kDiag * lens_offset - g->size.y}, g);
}

}  // namespace vornet::ui::measure
