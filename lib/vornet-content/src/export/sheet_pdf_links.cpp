/*
 * Turns a sheet's hotspots into PDF link annotations. For each hotspot, write() derives a Region
 * in page points, draws a normal and a rollover appearance from it, and emits an annotation that
 * refers to both. A link to a rectangle on another page needs that page's size, so write() only
 * reserves an action number and queues it in Targets. Targets::page() fills in the queued actions
 * once sizes are known, so a call to it has to follow the last write() that queues one.
 */
#include "vornet-content/export/sheet_pdf_links.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "vornet-content/export/sheet_pdf.hpp"

namespace vornet::content::sheet_pdf::links {

namespace {
// Control distance of a quarter circle, as a fraction of the radius, measured
// from the corner of a rounded rectangle.
constexpr double kCorner = 0.44771522;
// The same measured from the arc's ends, for a full circle.
constexpr double kCircle = 0.5522848;

std::string ref(std::int32_t n) { return fmt::format("{} 0 R", n); }

// A point in metres (paper top-left, y down) as page points (bottom-left, y up).
std::optional<std::array<float, 2>> to_page(const std::array<double, 2>& p, PageSize page) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
  // Points off the sheet are pulled to its edge rather than rejected, so a hotspot that overhangs
  // keeps its visible part.
  const double x = std::clamp(p[0] * kPointsPerMetre, 0.0, page.width);
  const double y = std::clamp(page.height - p[1] * kPointsPerMetre, 0.0, page.height);
  const std::array<float, 2> f = {static_cast<float>(x), static_cast<float>(y)};
  if (!std::isfinite(f[0]) || !std::isfinite(f[1])) return std::nullopt;
  return f;
}

// The tolerance of 0.01 point absorbs the rounding left by the conversion from metres to float.
bool near_either(float v, float a, float b) { return std::fabs(v - a) <= 0.01F || std::fabs(v - b) <= 0.01F; }

// Appends the operands, then the operator, each followed by a space, so calls can be chained
// without separators.
void op(std::string& s, std::initializer_list<double> values, const char* name) {
  for (double v : values) s += num(v) + ' ';
  s += name;
  s += ' ';
}
}  // namespace

// Yields nothing when the hotspot has a non-finite point, fewer than three points or no area. The
// outline is checked before the marker, so a valid marker does not rescue a bad outline.
std::optional<Region> Region::of(const Hotspot& hotspot, PageSize page, const LinkStyle& style) {
  Region region;
  for (const auto& p : hotspot.points) {
    auto q = to_page(p, page);
    if (!q) return std::nullopt;
    region.points.push_back(*q);
  }
  if (region.points.size() < 3) return std::nullopt;
  auto& b = region.bounds;
  b = {region.points[0][0], region.points[0][1], region.points[0][0], region.points[0][1]};
  for (const auto& p : region.points) {
    b[0] = std::min(b[0], p[0]);
    b[1] = std::min(b[1], p[1]);
    b[2] = std::max(b[2], p[0]);
    b[3] = std::max(b[3], p[1]);
  }
  // An outline wholly beyond one page edge was clamped onto that edge. It has no width or height
  // left and is dropped here.
  if (!(b[0] < b[2]) || !(b[1] < b[3])) return std::nullopt;

  if (hotspot.marker) {
    if (auto c = to_page(*hotspot.marker, page)) {
      // The circle shrinks to stay on the page: with a style radius of 10, a centre 3 points from
      // the left edge gives r = 3. At 1 point from the edge r is below 2, and the hotspot falls
      // back to its outline.
      const float r = std::min({style.marker_radius, (*c)[0], static_cast<float>(page.width) - (*c)[0], (*c)[1],
                                static_cast<float>(page.height) - (*c)[1]});
      if (r >= 2.0F) {
        region.kind = Kind::Marker;
        region.bounds = {(*c)[0] - r, (*c)[1] - r, (*c)[0] + r, (*c)[1] + r};
        // Without this, a marker on a four-point hotspot would still get the outline's /QuadPoints
        // in write().
        region.points.clear();
        return region;
      }
    }
  }
  // Each point must lie at a corner of the bounds. The diamond (5,0) (10,5) (5,10) (0,5) fails,
  // since x = 5 is near neither 0 nor 10, and stays a polygon.
  const bool rectangle = region.points.size() == 4 && std::all_of(region.points.begin(), region.points.end(),
                                                                   [&](const std::array<float, 2>& p) {
                                                                     return near_either(p[0], b[0], b[2]) &&
                                                                            near_either(p[1], b[1], b[3]);
                                                                   });
  region.kind = rectangle ? Kind::Rectangle : Kind::Polygon;
  return region;
}

// Coordinates are relative to the lower left of the bounds, matching the form's /BBox. The path is
// closed but not painted, and ends without a space, so the caller's next operator must bring its
// own.
void Region::outline(std::string& s, float w, float h, float corner_radius) const {
  switch (kind) {
    case Kind::Marker: {
      // Marker bounds are square, so w serves both axes. For w = 20, d is 10 and k about 5.52; the
      // first curve runs from (20,10) to (10,20) through (20,15.52) and (15.52,20).
      const double d = w / 2.0, k = kCircle * d;
      op(s, {w, d}, "m");
      op(s, {w, d + k, d + k, w, d, w}, "c");
      op(s, {d - k, w, 0, d + k, 0, d}, "c");
      op(s, {0, d - k, d - k, 0, d, 0}, "c");
      op(s, {d + k, 0, w, d - k, w, d}, "c");
      break;
    }
    case Kind::Rectangle: {
      // Capping the radius at half the shorter side keeps neighbouring arcs from crossing: a 30 by
      // 8 box with radius 6 uses 4.
      const double r = std::max(0.0, std::min({static_cast<double>(corner_radius), w / 2.0, h / 2.0}));
      const double k = kCorner * r;
      op(s, {r, 0}, "m");
      op(s, {w - r, 0}, "l");
      op(s, {w - k, 0, w, k, w, r}, "c");
      op(s, {w, h - r}, "l");
      op(s, {w, h - k, w - k, h, w - r, h}, "c");
      op(s, {r, h}, "l");
      op(s, {k, h, 0, h - k, 0, h - r}, "c");
      op(s, {0, r}, "l");
      op(s, {0, k, k, 0, r, 0}, "c");
      break;
    }
    case Kind::Polygon:
      for (std::size_t i = 0; i < points.size(); ++i) {
        op(s, {points[i][0] - bounds[0], points[i][1] - bounds[1]}, i == 0 ? "m" : "l");
      }
      break;
  }
  s += "h";
}

std::expected<std::int32_t, std::string> Region::appearance(Objects& objects, const LinkStyle& style, float width,
                                                            std::uint8_t alpha) const {
  // PDF sets opacity through a graphics state, not a content operator. /ca covers fills only, so
  // strokes stay opaque; an alpha of 51 gives 0.2.
  auto state = objects.object(fmt::format("<< /Type /ExtGState /ca {} >>", num(alpha / 255.0F)));
  if (!state) return std::unexpected(io_error(state.error()));
  const float w = bounds[2] - bounds[0], h = bounds[3] - bounds[1];
  std::string s;
  outline(s, w, h, style.corner_radius);
  // Clips to the outline without painting. Ending or painting a path discards it, which is why the
  // outline is written again for the fill and for the stroke.
  s += " W n ";
  const auto channel = [&](int i) { return num(style.colour[static_cast<std::size_t>(i)] / 255.0F); };
  const std::string colour = fmt::format("{} {} {}", channel(0), channel(1), channel(2));
  // The clip hides the outer half of the stroke, so the line width is doubled: a width of 1.5
  // strokes 3 and shows 1.5 inside the edge. The q and Q pair confines the transparency to the
  // fill.
  s += fmt::format("{} rg {} RG {} w q /Fill gs ", colour, colour, num(2.0 * width));
  outline(s, w, h, style.corner_radius);
  s += " f Q ";
  outline(s, w, h, style.corner_radius);
  s += " S";
  const float t = style.corner_tab;
  // The opaque tab fills the top right corner and follows its rounding. It is left out when it
  // would pass the middle of a side: a tab of 6 needs at least 12 by 12.
  if (kind == Kind::Rectangle && w >= 2 * t && h >= 2 * t) {
    const double r = std::max(0.0, std::min({static_cast<double>(style.corner_radius), w / 2.0, h / 2.0}));
    const double k = kCorner * r;
    s += ' ';
    op(s, {w - t, h}, "m");
    op(s, {w - r, h}, "l");
    op(s, {w - k, h, w, h - k, w, h - r}, "c");
    op(s, {w, h - t}, "l");
    s += "h f";
  }
  auto form = objects.reserve();
  if (!form) return std::unexpected(io_error(form.error()));
  const std::string dictionary = fmt::format(
      "/Type /XObject /Subtype /Form /BBox [0 0 {} {}] /Resources << /ExtGState << /Fill {} >> >>", num(w), num(h),
      ref(*state));
  if (auto r = objects.stream_at(*form, dictionary, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
      !r) {
    return std::unexpected(io_error(r.error()));
  }
  return *form;
}

// Builds the view part of a destination from a rectangle in metres, y down. Non-finite, empty or
// off-page rectangles, and those covering at least 90% of the page, show the whole page instead.
std::string fit(const std::array<double, 4>& t, PageSize g) {
  if (!std::all_of(t.begin(), t.end(), [](double v) { return std::isfinite(v); })) return "/Fit";
  const double k = kPointsPerMetre;
  // The y axis flips, so the rectangle's bottom t[3] gives the lower edge and its top t[1] the
  // upper one.
  const std::array<double, 2> e = {t[0] * k, g.height - t[3] * k};
  const std::array<double, 2> f = {t[2] * k, g.height - t[1] * k};
  if (!(f[0] > e[0]) || !(f[1] > e[1])) return "/Fit";
  const double vw = std::max(0.0, std::min(f[0], g.width) - std::max(e[0], 0.0));
  const double vh = std::max(0.0, std::min(f[1], g.height) - std::max(e[1], 0.0));
  const double area = vw * vh;
  if (area == 0 || area >= 0.9 * g.width * g.height) return "/Fit";
  // The margin is 2% of the shorter side, cut at the page edges. A box from (100,100) to (300,500)
  // gets u = 4 and becomes /FitR 96 96 304 504.
  const double u = 0.02 * std::min(f[0] - e[0], f[1] - e[1]);
  return fmt::format("/FitR {} {} {} {}", num(std::max(e[0] - u, 0.0)), num(std::max(e[1] - u, 0.0)),
                     num(std::min(f[0] + u, g.width)), num(std::min(f[1] + u, g.height)));
}

Targets Targets::make(std::vector<std::int32_t> pages, const LinkStyle& style) {
  Targets t;
  // Must come before the move, which empties pages. Both vectors share one index.
  t.sizes_.resize(pages.size());
  t.pages_ = std::move(pages);
  t.style_ = style;
  return t;
}

// Records one page's size, then writes every queued action whose target size is known, not just
// those for this page. A target whose size is never given leaves its reserved action number
// without an object.
std::expected<void, std::string> Targets::page(Objects& objects, std::size_t index, PageSize size) {
  if (index >= sizes_.size()) return std::unexpected(std::string("Cannot write PDF: link target page is not in the set"));
  sizes_[index] = size;
  std::vector<Pending> waiting;
  for (const auto& p : pending_) {
    const auto& g = sizes_[p.target];
    if (!g) {
      waiting.push_back(p);
      continue;
    }
    const std::string body = fmt::format("<< /Type /Action /S /GoTo /D [{} {}] >>", ref(pages_[p.target]),
                                         fit(p.rect, *g));
    if (auto r = objects.object_at(p.action, body); !r) return std::unexpected(io_error(r.error()));
  }
  pending_ = std::move(waiting);
  return {};
}

std::expected<std::vector<std::int32_t>, std::string> write(Objects& objects, PageSize page,
                                                            std::span<const Hotspot> hotspots, Targets& targets,
                                                            const std::function<bool()>& cancelled) {
  std::vector<std::int32_t> annotations;
  const LinkStyle& style = targets.style();
  for (const auto& hotspot : hotspots) {
    if (auto k = check_cancelled(cancelled); !k) return std::unexpected(k.error());
    // A target outside the set drops the link quietly, as does an unusable region below; neither
    // fails the export.
    if (hotspot.target >= targets.size()) continue;
    const auto region = Region::of(hotspot, page, style);
    if (!region) continue;
    std::optional<std::int32_t> action;
    if (hotspot.target_rect) {
      // Reserved only after the region is accepted, so a dropped hotspot leaves no action behind.
      auto n = objects.reserve();
      if (!n) return std::unexpected(io_error(n.error()));
      action = *n;
      targets.add(hotspot.target, *n, *hotspot.target_rect);
    }
    const bool marker = region->kind == Region::Kind::Marker;
    auto normal = region->appearance(objects, style, marker ? style.marker_width : style.area_width, style.fill_alpha);
    if (!normal) return std::unexpected(normal.error());
    auto rollover = region->appearance(objects, style, style.rollover_width, style.rollover_alpha);
    if (!rollover) return std::unexpected(rollover.error());
    const auto& b = region->bounds;
    std::string body = fmt::format("<< /Type /Annot /Subtype /Link /F 0 /Rect [{} {} {} {}] /Border [0 0 0]", num(b[0]),
                                   num(b[1]), num(b[2]), num(b[3]));
    // A link without a target rectangle needs no page size, so its destination is written at once.
    body += action ? " /A " + ref(*action) : fmt::format(" /Dest [{} /Fit]", ref(targets.number(hotspot.target)));
    // /QuadPoints takes points in groups of four, so other outlines rely on /Rect alone.
    if (region->points.size() == 4) {
      body += " /QuadPoints [";
      for (std::size_t i = 0; i < 4; ++i) {
        body += fmt::format("{}{} {}", i ? " " : "", num(region->points[i][0]), num(region->points[i][1]));
      }
      body += "]";
    }
    body += fmt::format(" /AP << /N {} /R {} >> >>", ref(*normal), ref(*rollover));
    auto annotation = objects.object(body);
    if (!annotation) return std::unexpected(io_error(annotation.error()));
    annotations.push_back(*annotation);
  }
  return annotations;
}

}  // namespace vornet::content::sheet_pdf::links
