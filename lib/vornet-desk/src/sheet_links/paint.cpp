// Painting the sheet marks: tinted outlines with a corner accent, round
// markers with a count badge, zone areas under highlighted zone stamps, and
// slate dashed outlines for links that cannot be followed.
#include "sheet_links/marks.hpp"

#include <vornet-desk/measure/overlay.hpp>

#include <cmath>
#include <numbers>

namespace vornet::ui::sheet_links {

namespace links = view::sheet::links;

namespace mark_paint_detail {
constexpr gui::Color32 kTeal = gui::Color32::rgb(3, 110, 120);
constexpr gui::Color32 kSlate = gui::Color32::rgb(86, 95, 106);
constexpr gui::Color32 kMarkWhite = gui::Color32::white();
// Slack for the visibility test in `paint_mark`, since focus rings and badges reach past the mark
// itself.
constexpr float kPaintMargin = 22;

// The sRGB decoding curve with its constants scaled by 255, so it takes byte values and gives 0 to
// 1; 255 gives exactly 1.
double to_linear(double t) { return t <= 10 ? t / 3294.6 : std::pow((t + 14.025) / 269.025, 2.4); }
// The inverse of `to_linear`. The added 0.5 rounds, because the cast truncates, and the clamp
// before the cast keeps slightly negative or too large results within a byte.
std::uint8_t to_byte(double c) {
  const double v = c <= 0.0031308 ? c * 3294.6 + 0.5 : 269.025 * std::pow(c, 1 / 2.4) - 14.025 + 0.5;
  return std::uint8_t(std::clamp(v, 0.0, 255.0));
}

// Takes the points by value because it repeats the first at the end to close the outline.
void dashed_outline(const gui::Painter& painter, std::vector<gui::Vec2> points, gui::Stroke stroke) {
  if (points.empty()) return;
  points.push_back(points.front());
  measure::dashed(painter, points, 5, 3, stroke);
}

// The colour is drawn over a wider white stroke on the same line, leaving 1 point of white on both
// sides so the ring stands out on dark drawings too.
void focus_ring(const gui::Painter& painter, gui::Rect r, float radius, gui::Color32 colour) {
  painter.rect_stroke(r, gui::Rounding::same(radius), {4, kMarkWhite}, gui::StrokeKind::Middle);
  painter.rect_stroke(r, gui::Rounding::same(radius), {2, colour}, gui::StrokeKind::Middle);
}

void region_mark(const gui::Painter& painter, const std::vector<gui::Vec2>& pts, bool unresolved, bool link, MarkState state) {
  const bool rest = state == MarkState::Rest;
  const gui::Color32 tint = unresolved ? paper_tint(kSlate, rest ? 31 : 51) : paper_tint(kTeal, rest ? 41 : 82);
  const gui::Color32 colour = unresolved ? kSlate : kTeal;
  const float w = rest ? 1.25f : 2.0f;
  gui::Rect bounds = gui::Rect::nothing();
  for (auto p : pts) bounds = bounds.union_with({p, p});
  // Four points count as an upright rectangle when each lies within half a point of a vertical and
  // a horizontal edge of the bounds. A corner at y 30 with the bounds ending at 30.3 still passes,
  // and the mark is then drawn from the bounds with rounded corners.
  bool rectangle = pts.size() == 4;
  for (auto p : pts) {
    const bool x = std::fabs(p.x - bounds.min.x) < 0.5f || std::fabs(p.x - bounds.max.x) < 0.5f;
    const bool y = std::fabs(p.y - bounds.min.y) < 0.5f || std::fabs(p.y - bounds.max.y) < 0.5f;
    rectangle = rectangle && x && y;
  }
  if (rectangle) {
    const gui::Rect r = bounds;
    if (state == MarkState::Focused) focus_ring(painter, r.expand(3), 5, colour);
    if (unresolved) {
      painter.rect_filled(r, gui::Rounding::same(2), tint);
      dashed_outline(painter, {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}}, {w, kSlate});
      return;
    }
    painter.rect(r, gui::Rounding::same(2), tint, {w, kTeal}, gui::StrokeKind::Inside);
    // The corner accent takes 10 points along both edges, so rectangles under 20 points either way
    // go without it.
    if (link && r.width() >= 20 && r.height() >= 20) {
      const gui::Vec2 c{r.max.x, r.min.y};
      std::vector<gui::Vec2> tab{{c.x - 10, c.y}};
      // Follows the rounded corner from the top edge to the right edge in steps of 22.5 degrees.
      // The angle runs from -90 to 0 because y points down; the first point is 2 left of the
      // corner and the last 2 below it.
      for (int i = 0; i <= 4; ++i) {
        const float a = -float(std::numbers::pi / 2) * (1 - float(i) / 4);
        tab.push_back(gui::Vec2{c.x - 2, c.y + 2} + gui::Vec2{std::cos(a), std::sin(a)} * 2.0f);
      }
      tab.push_back({c.x, c.y + 10});
      painter.add(gui::PathShape{tab, true, kTeal, {}});
    }
    return;
  }
  if (state == MarkState::Focused) {
    // Without points the bounds are still the empty start value, which must not be expanded, so a
    // plain default rectangle is used.
    const gui::Rect box = pts.empty() ? gui::Rect{} : bounds.expand(3);
    focus_ring(painter, box, 3, colour);
  }
  painter.add(gui::PathShape{pts, true, tint, {}});
  if (unresolved) dashed_outline(painter, pts, {w, kSlate});
  else painter.add(gui::PathShape{pts, true, {}, {w, kTeal}});
}

void round_marker(const gui::Painter& painter, gui::Vec2 c, float r, MarkState state, bool unresolved) {
  const gui::Color32 colour = unresolved ? kSlate : kTeal;
  if (state == MarkState::Focused) {
    painter.circle(c, r + 3, {}, {4, kMarkWhite});
    painter.circle(c, r + 3, {}, {2, colour});
  }
  const bool rest = state == MarkState::Rest;
  const float w = rest ? 1.5f : 2.0f;
  painter.circle(c, r, unresolved ? paper_tint(kSlate, rest ? 31 : 51) : paper_tint(kTeal, rest ? 41 : 82), {});
  if (!unresolved) {
    // The radius is reduced by half the stroke so the line stays inside `r`: at rest with radius
    // 30 and width 1.5 it covers 28.5 to 30.
    painter.circle(c, r - w / 2, {}, {w, kTeal});
    return;
  }
  std::vector<gui::Vec2> ring;
  // Dashes are laid along a list of points, so the circle becomes 48 points, 7.5 degrees apart.
  for (int k = 0; k < 48; ++k) {
    const float a = float(k) * 2 * float(std::numbers::pi) / 48;
    ring.push_back(c + gui::Vec2{std::cos(a), std::sin(a)} * (r - w / 2));
  }
  dashed_outline(painter, ring, {w, kSlate});
}

void count_badge(const gui::Painter& painter, gui::Vec2 at, std::size_t count, bool unresolved) {
  auto g = painter.ctx().fonts().layout_line(std::to_string(count), gui::FontId{11}, kMarkWhite);
  // Half the badge width. Text 7 wide would give 17 and is raised to 18, which makes a circle with
  // the fixed height of 18; text 20 wide gives a pill of 30.
  const float h = std::max(g->size.x + 10, 18.0f) / 2;
  const gui::Rect badge{{at.x - h, at.y - 9}, {at.x + h, at.y + 9}};
  painter.rect(badge, gui::Rounding::same(9), unresolved ? kSlate : kTeal, {1.5f, kMarkWhite}, gui::StrokeKind::Outside);
  painter.galley(badge.center() - g->size / 2, g);
}

std::vector<gui::Vec2> on_screen(const sheet::Placement& at, const std::vector<view::sheet::Vec2>& pts) {
  std::vector<gui::Vec2> out;
  out.reserve(pts.size());
  for (auto p : pts) out.push_back(at.to_screen(p));
  return out;
}
}  // namespace mark_paint_detail

namespace mpd = mark_paint_detail;

// Finds the most transparent colour that, blended in linear light over white, looks like `colour`
// laid on white at opacity `a` in sRGB bytes. For (3, 110, 120) at 41 the target is (214, 232,
// 233). Red is darkest, so it comes out as 0 with an alpha of about 0.33. The result is
// premultiplied.
gui::Color32 paper_tint(gui::Color32 colour, std::uint8_t a) {
  const std::uint8_t bytes[3] = {colour.r, colour.g, colour.b};
  double lin[3];
  for (int i = 0; i < 3; ++i) {
    const double t = 255 - std::round((255.0 - bytes[i]) * a / 255.0);
    lin[i] = mpd::to_linear(t);
  }
  const double alpha = 1 - std::min({lin[0], lin[1], lin[2], 1.0});
  // A target of pure white, as with opacity 0, needs no tint, and going on would divide by zero.
  if (alpha <= 0) return gui::Color32::transparent();
  std::uint8_t out[3];
  for (int i = 0; i < 3; ++i) out[i] = mpd::to_byte((lin[i] - (1 - alpha)) / alpha);
  const auto ab = std::uint8_t(std::clamp(alpha * 255 + 0.5, 0.0, 255.0));
  if (ab == 0) return gui::Color32::transparent();
  // Adding 127 rounds to nearest: 200 at alpha 84 gives 66, where plain division would give 65.
  auto pm = [ab](std::uint8_t c) { return std::uint8_t((unsigned(c) * ab + 127) / 255); };
  return {pm(out[0]), pm(out[1]), pm(out[2]), ab};
}

void paint_mark(const gui::Painter& painter, const sheet::Placement& at, const links::SheetLinks& sl, const Item& item,
                MarkState state) {
  const gui::Rect b = screen_bounds(at, sl, item);
  const gui::Rect& c = at.canvas;
  if (!(c.min.x <= b.max.x + mpd::kPaintMargin && b.min.x - mpd::kPaintMargin <= c.max.x &&
        c.min.y <= b.max.y + mpd::kPaintMargin && b.min.y - mpd::kPaintMargin <= c.max.y))
    return;
  if (!item.key) {
    // One region with a destination is enough to paint the whole mark as a link that can be
    // followed. Indices outside the table are skipped.
    bool unresolved = true;
    for (auto r : item.regions)
      if (r < sl.regions.size() && std::holds_alternative<document::links::Destination>(sl.regions[r].destination))
        unresolved = false;
    if (item.marker) {
      const gui::Vec2 centre = at.to_screen(*item.marker);
      mpd::round_marker(painter, centre, 30, state, unresolved);
      // The offset is 30 divided by the square root of 2, which puts the badge's centre on the
      // circle's edge at the upper right.
      if (item.regions.size() > 1) mpd::count_badge(painter, centre + gui::Vec2{21.2132f, -21.2132f}, item.regions.size(), unresolved);
      return;
    }
    // Without a marker, only the first region found in the table is painted.
    for (auto r : item.regions)
      if (r < sl.regions.size()) {
        mpd::region_mark(painter, mpd::on_screen(at, sl.regions[r].polygon), unresolved, true, state);
        return;
      }
    return;
  }
  // The extent goes down before the mark's own area, so the area stays visible on top of it.
  if (state != MarkState::Rest && item.extent) {
    painter.add(gui::PathShape{mpd::on_screen(at, item.extent->points), true, paper_tint(mpd::kTeal, 41), {1.5f, mpd::kTeal}});
  }
  std::vector<gui::Vec2> outline = mpd::on_screen(at, item.area.points);
  // A mark without an outline gets the corners of its screen bounds, which `region_mark` then
  // recognises as a rectangle.
  if (outline.empty()) {
    const gui::Rect r = screen_bounds(at, sl, item);
    outline = {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}};
  }
  mpd::region_mark(painter, outline, false, false, state);
}

}  // namespace vornet::ui::sheet_links
