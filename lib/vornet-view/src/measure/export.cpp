/*
 * Works out the label texts of a sheet's measurements once, at construction, then turns the same
 * measurements into drawable marks in millimetres. Shape and label sizes are computed in layout
 * units and scaled when emitted. Outlines go out first, then angle arcs, then point dots, so later
 * shapes lie over earlier ones. Labels are only collected during that walk; they are sorted by
 * priority and placed one by one through a single layout at the end. The first drawing call that
 * fails ends the export with its error.
 */
#include "vornet-view/measure/export.hpp"

#include <algorithm>
#include <cmath>

#include "vornet-view/measure/layout.hpp"

namespace vornet::view::measure {

using content::marks::Point;

namespace {
// Five layout units make one millimetre, so a threshold of 28 units below is 5.6 mm on paper.
constexpr float kLayoutMm = 0.2F;  // millimetres per layout unit
constexpr float kEpsilon = 1.1920929e-7F;

// Colours as R, G, B, A bytes from 0xAARRGGBB.
constexpr std::uint32_t argb(std::uint32_t v) {
  return content::marks::rgba(static_cast<std::uint8_t>(v >> 16U), static_cast<std::uint8_t>(v >> 8U),
                              static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24U));
}
constexpr std::uint32_t kAreaFill = argb(0x170C41C2);
constexpr std::uint32_t kBlue = argb(0xFF0C41C2);
constexpr std::uint32_t kWhite = argb(0xFFFFFFFF);
constexpr std::uint32_t kInk = argb(0xFF33291F);
constexpr std::uint32_t kFaintBlue = argb(0x730C41C2);

// A label waiting for the layout. Lower `order` is placed first, then lower `kind`; only totals
// carry an alternate position.
struct Pending {
  std::string text;
  std::uint32_t order = 0;
  LabelKind kind = LabelKind::Total;
  LabelPlacement primary;
  std::optional<LabelPlacement> alternate;
};

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
float len(Point a) { return std::hypot(a.x, a.y); }
Point scaled(Point a, float k) { return {a.x * k, a.y * k}; }

LabelPlacement placement(Point anchor, Point direction) {
  return LabelPlacement{{anchor.x, anchor.y}, {direction.x, direction.y}};
}

// Unit vector from c to p, or (-1, 1) normalised when they (nearly) coincide.
Point away(Point c, Point p) {
  // The negated comparison also catches NaN. An infinite length is refused because scaling by its
  // inverse would produce NaN.
  const Point d = sub(p, c);
  const float l = len(d);
  if (!(l > kEpsilon) || std::isinf(l)) return {-1 / std::sqrt(2.0F), 1 / std::sqrt(2.0F)};
  return scaled(d, 1 / l);
}

content::marks::Ring mm(const content::marks::Ring& ring) {
  content::marks::Ring out;
  out.reserve(ring.size());
  for (const auto& p : ring) out.push_back({p.x * kLayoutMm, p.y * kLayoutMm});
  return out;
}
}  // namespace

// An angle that could not be measured keeps an empty slot, so that index k still names the same
// vertex when the arcs are drawn. The total is left out for a single length, which it would merely
// repeat.
Texts texts(const Metrics& m, Labeller& labeller) {
  Texts t;
  for (double l : m.lengths) t.lengths.push_back(labeller.length(l));
  for (const auto& a : m.angles) t.angles.push_back(a ? std::optional(labeller.angle(*a)) : std::nullopt);
  if (m.lengths.size() >= 2) t.total = labeller.total(m.total);
  if (m.area) t.area = labeller.area(*m.area);
  return t;
}

namespace labels {
// Area centroid by the shoelace sum. `s` is twice the signed area, hence the division by 3s
// instead of six times the area. The square (0,0), (2,0), (2,2), (0,2) gives s = 8 and cx = 24, so
// x = 24 / 24 = 1. The winding direction cancels out.
Point centroid(const std::vector<Point>& pts) {
  if (pts.empty()) return {0, 0};
  float s = 0, cx = 0, cy = 0;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const Point a = pts[i], b = pts[(i + 1) % pts.size()];
    const float c = a.x * b.y - b.x * a.y;
    s += c;
    cx += (a.x + b.x) * c;
    cy += (a.y + b.y) * c;
  }
  // Two points or points on one line enclose no area, and dividing by `s` would blow up; the mean
  // of the points stands in.
  if (std::abs(s) < 2.3841858e-7F) {
    float mx = 0, my = 0;
    for (const auto& p : pts) {
      mx += p.x;
      my += p.y;
    }
    return {mx / static_cast<float>(pts.size()), my / static_cast<float>(pts.size())};
  }
  return {cx / (3 * s), cy / (3 * s)};
}
}  // namespace labels

MeasuredSheet::MeasuredSheet(const SheetMeasurements& sheet, const SheetGeometry& geometry, const Scale& scale,
                             Labeller& labeller) {
  for (const auto& m : sheet.measurements) items_.emplace_back(m, texts(m.metrics(geometry, scale), labeller));
}

// Pass the geometry the constructor was given: the texts are already fixed, while positions are
// recomputed here.
std::expected<content::marks::Marks, std::string> MeasuredSheet::marks(
    const SheetGeometry& geometry, std::shared_ptr<const content::marks::text::LabelFonts> fonts) const {
  content::marks::Marks out;
  std::vector<Pending> pending;
  std::vector<std::vector<Point>> arcs;
  const std::size_t n = items_.size();
// The do-while wrapper makes the macro one statement, so it can follow an unbraced `if` as in the
// area fill.
#define KESTRIN_TRY(expr)                              \
  do {                                                 \
    if (auto r_ = (expr); !r_) return std::unexpected(r_.error()); \
  } while (false)
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [m, t] = items_[i];
    std::vector<Point> pts;
    for (const auto& p : m.points) {
      // Half a pixel moves to the pixel's centre; metres become millimetres, then layout units.
      // Column 99 at 0.0001 m per pixel gives 9.95 mm, or 49.75 units.
      pts.push_back({static_cast<float>((p.column + 0.5) * geometry.pixel_size[0] * 1000 / kLayoutMm),
                     static_cast<float>((p.row + 0.5) * geometry.pixel_size[1] * 1000 / kLayoutMm)});
    }
    if (t.area) KESTRIN_TRY(out.fill({mm(pts)}, kAreaFill));
    const bool ring = m.closed && pts.size() >= 3;
    // The wider white stroke must come first: the blue one covers its middle and leaves a light
    // edge on both sides.
    KESTRIN_TRY(out.stroke(mm(pts), ring, kWhite, 1.0F));
    KESTRIN_TRY(out.stroke(mm(pts), ring, kBlue, 0.4F));
    const Point c = labels::centroid(pts);
    // Later measurements get the smaller number and so the first choice of space: three items
    // receive 3, 2 and 1.
    const auto order = static_cast<std::uint32_t>(n - i);
    if (!pts.empty() && t.total) {
      const Point f = away(c, pts.front()), l = away(c, pts.back());
      // When every point has an angle, the end points carry arcs and angle labels too, so the
      // total starts 30 units further out, beyond the arc radius of 14.
      const float a = t.angles.size() >= pts.size() ? 30.0F : 0.0F;
      pending.push_back({*t.total, order, LabelKind::Total,
                         placement({pts.front().x + a * f.x, pts.front().y + a * f.y}, f),
                         placement({pts.back().x + a * l.x, pts.back().y + a * l.y}, l)});
    }
    if (t.area) pending.push_back({*t.area, order, LabelKind::Area, placement(c, {0, 0}), std::nullopt});
    // The modulo lets the last length of a closed outline run from the last point back to the
    // first.
    for (std::size_t s = 0; s < t.lengths.size() && !pts.empty(); ++s) {
      const Point a = pts[s], b = pts[(s + 1) % pts.size()];
      const Point d = sub(b, a);
      const float l = len(d);
      // Sides too short for a label are skipped, which also keeps the division by `l` below away
      // from zero.
      if (!(l >= 28)) continue;
      const Point mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
      // A perpendicular to the side, flipped if it points towards the centroid. For (0,0) to
      // (100,0) with centroid (50,50) it starts as (0,1) and becomes (0,-1), so the label sits
      // outside.
      Point normal{-d.y / l, d.x / l};
      const Point out_dir = sub(mid, c);
      if (normal.x * out_dir.x + normal.y * out_dir.y < 0) normal = scaled(normal, -1);
      pending.push_back({t.lengths[s], order, LabelKind::Segment, placement(mid, normal), std::nullopt});
    }
    for (std::size_t k = 0; k < t.angles.size() && !pts.empty(); ++k) {
      if (!t.angles[k]) continue;
      // Angle k belongs to point k + 1, the order `outline_metrics` fills; in a closed outline the
      // last one wraps to point 0.
      const std::size_t v = (k + 1) % pts.size();
      const Point V = pts[v], P = pts[(v + pts.size() - 1) % pts.size()], N = pts[(v + 1) % pts.size()];
      const float lp = len(sub(P, V)), ln = len(sub(N, V));
      if (!(lp > kEpsilon) || !(ln > kEpsilon) || !std::isfinite(lp) || !std::isfinite(ln)) continue;
      const Point u = scaled(sub(P, V), 1 / lp), w = scaled(sub(N, V), 1 / ln);
      const float theta0 = std::atan2(u.y, u.x);
      // Cross and dot product give a signed turn of at most half a circle, so the arc spans the
      // inner angle whichever way the outline winds.
      const float sweep = std::atan2(u.x * w.y - u.y * w.x, u.x * w.x + u.y * w.y);
      std::vector<Point> arc;
      for (int j = 0; j <= 12; ++j) {
        const float th = theta0 + static_cast<float>(j) * sweep / 12;
        arc.push_back({V.x + 14 * std::cos(th), V.y + 14 * std::sin(th)});
      }
      arcs.push_back(std::move(arc));
      const Point sum{u.x + w.x, u.y + w.y};
      const float sl = len(sum);
      Point dir;
      // The label goes opposite the bisector, outside the corner: arms (1,0) and (0,1) give about
      // (-0.71, -0.71). In a nearly straight angle the arms cancel and the bisector is
      // meaningless, so the direction away from the centroid is used.
      if (sl > kEpsilon && sl >= 0.001F) {
        dir = scaled(sum, -1 / sl);
      } else {
        const Point cv = sub(V, c);
        const float cl = len(cv);
        dir = cl > 0 ? scaled(cv, 1 / cl) : Point{0, 0};
      }
      pending.push_back({*t.angles[k], order, LabelKind::Angle, placement(V, dir), std::nullopt});
    }
  }
  for (const auto& arc : arcs) KESTRIN_TRY(out.stroke(mm(arc), false, kBlue, 0.25F));
  for (const auto& [m, t] : items_) {
    (void)t;
    // Dots get their own pass so that no outline or arc of another measurement covers them. These
    // points are already in millimetres and skip `mm`.
    for (const auto& p : m.points) {
      const Point q{static_cast<float>((p.column + 0.5) * geometry.pixel_size[0] * 1000),
                    static_cast<float>((p.row + 0.5) * geometry.pixel_size[1] * 1000)};
      KESTRIN_TRY(out.stroke({q}, false, kWhite, 1.5F));
      KESTRIN_TRY(out.stroke({q}, false, kBlue, 0.9F));
    }
  }

  // Stability keeps the side labels of one measurement in side order, since they tie on both keys.
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.order != b.order ? a.order < b.order : a.kind < b.kind;
  });
  content::marks::text::Typesetter typesetter(std::move(fonts));
  LabelLayout layout;
  // Text is measured at 12 layout units, which must match the 2.4 mm size given to `outline`
  // below.
  const float th = (typesetter.ascent() - typesetter.descent()) * 12;
  for (const auto& p : pending) {
    const auto weight = p.kind == LabelKind::Total ? content::marks::text::Weight::Semibold
                                                   : content::marks::text::Weight::Regular;
    const float tw = typesetter.width(p.text, weight) * 12;
    LabelRequest request;
    request.alternate = p.alternate;
    request.size[0] = tw + 12;
    request.size[1] = th + 4;
    request.primary = p.primary;
    request.kind = p.kind;
    const auto box = layout.place(request);
    // A label that finds no place is dropped without failing the export.
    if (!box) continue;
    const float half = (box->max_y - box->min_y) / 2;
    auto pill = content::marks::rounded_rect({box->min_x * kLayoutMm, box->min_y * kLayoutMm},
                                             {box->max_x * kLayoutMm, box->max_y * kLayoutMm}, half * kLayoutMm);
    auto inner = content::marks::rounded_rect({(box->min_x + 1) * kLayoutMm, (box->min_y + 1) * kLayoutMm},
                                              {(box->max_x - 1) * kLayoutMm, (box->max_y - 1) * kLayoutMm},
                                              (half - 1) * kLayoutMm);
    // Opposite winding makes the inner outline a hole in the outer one, so filling both together
    // paints just a border one layout unit wide.
    std::reverse(inner.begin(), inner.end());
    const bool total = p.kind == LabelKind::Total;
    const std::uint32_t background = total ? kBlue : kWhite;
    const std::uint32_t ring = total ? kWhite : (p.kind == LabelKind::Angle ? kFaintBlue : kBlue);
    const std::uint32_t ink = total ? kWhite : kInk;
    KESTRIN_TRY(out.fill({pill}, background));
    KESTRIN_TRY(out.fill({pill, inner}, ring));
    const float cx = (box->min_x + box->max_x) / 2, cy = (box->min_y + box->max_y) / 2;
    auto glyphs = typesetter.outline(p.text, weight, {(cx - tw / 2) * kLayoutMm, (cy - th / 2) * kLayoutMm}, 2.4F);
    KESTRIN_TRY(out.fill(std::move(glyphs), ink));
  }
#undef KESTRIN_TRY
  return out;
}

}  // namespace vornet::view::measure
