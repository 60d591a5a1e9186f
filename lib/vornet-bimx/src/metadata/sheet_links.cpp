/*
 * Collects the typed links of one sheet drawing as convex page regions, each with a target
 * identity. drawing_links counts the links against a limit shared by the whole sheet, then reads
 * the drawing's frame and transformation into a Placement, which maps each link box to the page
 * and clips it. What is wrong with a single link or drawing becomes an issue in SheetLinks and
 * reading goes on; only the work limit fails the call. Links leave here without a resolved
 * destination.
 */
#include "vornet-bimx/metadata/sheet_links.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "common.hpp"
#include "vornet-bimx/metadata/drawings.hpp"

namespace vornet::bimx::metadata::sheet_links {

using namespace detail;

std::vector<xml::Node> children(const xml::Node& node, std::string_view name) { return plain_children(node, name); }

Issue for_drawing(Issue issue, std::size_t drawing) {
  issue.message = fmt::format("Drawing {}: {}", drawing, issue.message);
  return issue;
}

// A length equal to kMaxLayoutBytes still passes. The target index applies the same check before
// it reads a layout.
Status check_xml_bytes(std::uint64_t length) {
  if (length > kMaxLayoutBytes) return fail(IssueKind::WorkLimit, "Sheet link metadata exceeds 32 MiB per layout");
  return {};
}

namespace geometry {

namespace {

double coord(const Point& p, int axis) { return axis == 0 ? p.x : p.y; }

// Keeps the part of the polygon on the inner side of one axis-aligned bound.
std::vector<Point> cut(const std::vector<Point>& in, int axis, double bound, bool keep_above) {
  std::vector<Point> out;
  // The loop starts from in.back(), which an empty polygon does not have; an earlier cut may have
  // removed every point.
  if (in.empty()) return out;
  auto inside = [&](const Point& p) { return keep_above ? coord(p, axis) >= bound : coord(p, axis) <= bound; };
  // Starting with the last vertex makes the closing edge the first one tested.
  Point prev = in.back();
  for (const Point& cur : in) {
    const bool pin = inside(prev), cin = inside(cur);
    // The two ends lie on different sides of the bound, so ck and pk differ and the division below
    // cannot be by zero. For the edge (-2,0) to (2,4) and the bound x = 0, o is 0 + 2/4 * 4 = 2,
    // giving the point (0,2).
    if (pin != cin) {
      const double pk = coord(prev, axis), ck = coord(cur, axis);
      const double po = coord(prev, 1 - axis), co = coord(cur, 1 - axis);
      double o = po + (bound - pk) / (ck - pk) * (co - po);
      // Rounding could push the interpolated value slightly past the edge's ends, so it is held
      // between them.
      const double lo = std::min(po, co), hi = std::max(po, co);
      if (o < lo) o = lo;
      if (o > hi) o = hi;  // a NaN stays NaN and is dropped by the area test
      // The bound itself is stored, not a computed value, so the new point lies exactly on the
      // clip line.
      out.push_back(axis == 0 ? Point{bound, o} : Point{o, bound});
    }
    if (cin) out.push_back(cur);
    prev = cur;
  }
  return out;
}

}  // namespace

// Column 2 is left out because read accepts only transformations where it is zero in both rows;
// column 3 is the translation.
Point Placement::map(double x, double y) const {
  const auto& r = rows;
  return {r[0][0] * x + r[0][1] * y + r[0][3], r[1][0] * x + r[1][1] * y + r[1][3]};
}

Result<Placement> Placement::read(const xml::Node& drawing, double width, double height) {
  auto frame = drawings::rectangular_frame(drawing);
  if (!frame) return std::unexpected(frame.error());
  auto m = drawings::transform(drawing);
  if (!m) return std::unexpected(m.error());
  const auto& t = *m;
  // Dropping the third row and column is valid only if they leave x and y alone, and the 2x2
  // determinant must not be zero, or boxes would collapse to a line or point.
  const bool planar = t[0][2] == 0 && t[1][2] == 0 && t[2][0] == 0 && t[2][1] == 0 && t[2][3] == 0 &&
                      std::fabs(t[2][2] - 1) <= 1e-12 && t[0][0] * t[1][1] - t[0][1] * t[1][0] != 0;
  if (!planar) return fail(IssueKind::Unsupported, "Link transformation must be planar and invertible");
  Placement p;
  p.rows = {t[0], t[1]};
  const auto& f = *frame;
  // The clip area is the frame cut down to the page. If the two do not overlap, a minimum ends up
  // at or above its maximum, which rectangle tests for.
  p.clip_min = {std::max(f[0], 0.0), std::max(f[1], 0.0)};
  p.clip_max = {std::min(f[2], width), std::min(f[3], height)};
  return p;
}

// There are three outcomes: an error for a link that cannot be read, an empty optional for one
// with nothing visible, and a region. Attributes in a namespace are ignored, while an unknown
// plain attribute or a child element rejects the link.
Result<std::optional<Region>> Placement::region(const xml::Node& link) const {
  bool shape_ok = link.elements().empty();
  for (const auto& a : link.attributes()) {
    if (!a.ns.empty()) continue;
    if (a.local != "box" && a.local != "guid" && a.local != "type" && a.local != "subtype" && a.local != "sourceMarker")
      shape_ok = false;
  }
  if (!shape_ok) return fail(IssueKind::Unsupported, "Unsupported sheet link shape or attributes");
  const auto box = xml::attribute(link, "box");
  if (!box) return fail(IssueKind::Missing, "Missing link box");
  return rectangle(*box, "Link");
}

Result<std::optional<Region>> Placement::rectangle(std::string_view box, std::string_view name) const {
  auto v = drawings::values(box, ';');
  if (!v) return std::unexpected(v.error());
  const double x0 = (*v)[0], y0 = (*v)[1], x1 = (*v)[2], y1 = (*v)[3];
  // Written as a negated comparison so that a NaN coordinate is rejected too.
  if (!(x1 > x0 && y1 > y0)) return fail(IssueKind::Malformed, fmt::format("{} box must have positive area", name));
  if (clip_min.x >= clip_max.x || clip_min.y >= clip_max.y) return std::optional<Region>{};
  // The corners go round the perimeter in order, which cut relies on. All four are mapped because
  // a rotated or skewed box is no longer axis-aligned.
  std::vector<Point> poly{map(x0, y0), map(x1, y0), map(x1, y1), map(x0, y1)};
  poly = cut(poly, 0, clip_min.x, true);
  poly = cut(poly, 1, clip_min.y, true);
  poly = cut(poly, 0, clip_max.x, false);
  poly = cut(poly, 1, clip_max.y, false);
  // A vertex lying exactly on a bound can be emitted twice, once as the crossing and once as
  // itself, so equal neighbours are merged, including the last with the first.
  std::vector<Point> clean;
  for (const Point& p : poly)
    if (clean.empty() || !(clean.back() == p)) clean.push_back(p);
  if (clean.size() >= 2 && clean.front() == clean.back()) clean.pop_back();
  if (clean.size() < 3) return std::optional<Region>{};
  // Sums a triangle fan around the first point, giving twice the signed area: the unit square
  // (0,0), (1,0), (1,1), (0,1) gives 1 + 1 = 2.
  double s = 0;
  for (std::size_t i = 1; i + 1 < clean.size(); ++i) {
    const double ux = clean[i].x - clean[0].x, uy = clean[i].y - clean[0].y;
    const double wx = clean[i + 1].x - clean[0].x, wy = clean[i + 1].y - clean[0].y;
    s += ux * wy - uy * wx;
  }
  if (s == 0 || !std::isfinite(s)) return std::optional<Region>{};
  // A mirroring transformation turns the winding round; reversing keeps the signed area of every
  // returned polygon positive.
  if (s < 0) std::reverse(clean.begin(), clean.end());
  // The centre comes from the whole box, not the clipped polygon, and can lie outside it: a box
  // from x = 0 to 10 clipped at 4 still has its centre at 5.
  return std::optional<Region>(Region{std::move(clean), map(midpoint(x0, x1), midpoint(y0, y1))});
}

}  // namespace geometry

namespace {

bool typed(const xml::Node& link) {
  const auto type = xml::attribute(link, "type");
  return type && (*type == "ViewPoint" || *type == "Drawing" || *type == "Layout");
}

std::vector<xml::Node> typed_links(const xml::Node& view) {
  std::vector<xml::Node> out;
  for (const auto& list : children(view, "LinkList"))
    for (const auto& link : children(list, "Link"))
      if (typed(link)) out.push_back(link);
  return out;
}

// ViewPoint must have no subtype, Drawing may have none or IES, and Layout must have IES. Other
// pairs give nullopt, which the caller reports as an issue.
std::optional<TargetKind> kind_of(std::string_view type, std::optional<std::string_view> subtype) {
  if (type == "ViewPoint" && !subtype) return TargetKind::ViewPoint;
  if (type == "Drawing" && (!subtype || *subtype == "IES")) return TargetKind::Drawing;
  if (type == "Layout" && subtype && *subtype == "IES") return TargetKind::Layout;
  return std::nullopt;
}

}  // namespace

Status drawing_links(const xml::Node& drawing, std::size_t index, SheetLinks& links, std::size_t& typed_count) {
  std::size_t count = 0;
  const auto views = children(drawing, "View");
  for (const auto& view : views) {
    for (const auto& list : children(view, "LinkList")) {
      for (const auto& link : children(list, "Link")) {
        // Counting stops one past the limit, which is enough for the sheet-wide test below to fail
        // without walking the rest.
        if (typed(link) && ++count > kMaxTypedLinks) break;
      }
      if (count > kMaxTypedLinks) break;
    }
    if (count > kMaxTypedLinks) break;
  }
  typed_count += count;
  if (typed_count > kMaxTypedLinks) return fail(IssueKind::WorkLimit, "More than 4096 typed links on the source sheet");
  // Leaves before the frame and transformation are read, so a drawing without typed links raises
  // no warnings about them.
  if (count == 0) return {};
  auto warn = [&](Issue issue) { links.issues.push_back(for_drawing(std::move(issue), index)); };
  if (views.size() > 1) {
    warn(error::make(IssueKind::Ambiguous, "Drawing has multiple link source views"));
    return {};
  }
  auto placement = geometry::Placement::read(drawing, links.width, links.height);
  if (!placement) {
    warn(std::move(placement.error()));
    return {};
  }
  for (const auto& node : typed_links(views.front())) {
    auto region = placement->region(node);
    if (!region) {
      warn(std::move(region.error()));
      continue;
    }
    // A link clipped away entirely is dropped silently, before its GUID and type are looked at.
    if (!*region) continue;
    const auto id = parse_id(xml::attribute(node, "guid"));
    if (!id || *id == vornet::model::ModelId{}) {
      warn(error::make(IssueKind::Malformed, "Link requires a nonzero target GUID"));
      continue;
    }
    const auto subtype = xml::attribute(node, "subtype");
    // The dereference holds because typed_links keeps only nodes that have a type.
    const auto kind = kind_of(*xml::attribute(node, "type"), subtype);
    if (!kind) {
      warn(error::make(IssueKind::Unsupported, "Unknown sheet link target type"));
      continue;
    }
    Link link;
    link.target = {*kind, *id};
    link.ies = subtype && *subtype == "IES";
    link.drawing = index;
    link.region = std::move((*region)->polygon);
    link.center = (*region)->center;
    // An unknown flag adds an issue but keeps the link, with its marker left at the default.
    if (const auto marker = xml::attribute(node, "sourceMarker")) {
      if (*marker == "0") link.marker.state = SourceMarker::State::Off;
      else if (*marker == "1") link.marker = {SourceMarker::State::On, link.center};
      else warn(error::make(IssueKind::Unsupported, "Unknown sourceMarker flag"));
    }
    link.destination = error::make(IssueKind::Missing, "Target was not published as a sheet");
    links.links.push_back(std::move(link));
  }
  return {};
}

}  // namespace vornet::bimx::metadata::sheet_links
