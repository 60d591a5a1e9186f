/*
 * Turns the drawings of one sheet into placements that can be checked and mapped to world space.
 * read fetches the layout text and parses it, then stores for each drawing either a placement or
 * the issue that stopped it, so one unsupported drawing does not fail the sheet. placement
 * collects matrix, frame, insets, cut plane, floor and scale through the small strict parsers.
 * Placement::world and Placement::region work later from those stored fields; both rely on axes,
 * which tests the matrix again.
 */
#include "vornet-bimx/metadata/drawings.hpp"

#include <cmath>

#include "common.hpp"
#include "vornet-bimx/document.hpp"

namespace vornet::bimx::metadata::drawings {

using namespace detail;

namespace {

// Limit on the size of a coordinate, applied to parsed numbers and again to computed world points.
constexpr double kRange = 1e12;
// Absolute tolerance for matrix entries that have to be 0 or 1.
constexpr double kTight = 1e-12;


// One number piece of a coordinate text.
Result<double> piece(std::string_view text) {
  const auto value = parse_f64(trim(text));
  if (!value) return fail(IssueKind::Malformed, "Invalid drawing coordinate");
  // Finiteness needs its own test: a NaN compares false with everything and would pass the
  // magnitude test.
  if (!std::isfinite(*value) || std::fabs(*value) > kRange)
    return fail(IssueKind::Unsupported, "Drawing coordinate exceeds finite range");
  return *value;
}

// Demands an exact row count; the caller supplies the message because transform wants three rows
// and placement wants four.
Result<std::vector<xml::Node>> rows(const xml::Node& parent, std::size_t count, const char* message) {
  auto matrix = child(parent, "Matrix");
  if (!matrix) return std::unexpected(matrix.error());
  auto list = local_children(*matrix, "Row");
  if (list.size() != count) return fail(IssueKind::Malformed, message);
  return list;
}

double norm(const Vec3& v) { return std::hypot(v[0], v[1], v[2]); }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
bool in_range(double v) { return std::isfinite(v) && std::fabs(v) <= kRange; }

}  // namespace

// Keeps scanning after the first match, because a second one must give Ambiguous instead of
// silently taking the first. No match gives Missing.
Result<xml::Node> child(const xml::Node& element, std::string_view name) {
  std::optional<xml::Node> found;
  for (auto c = element.first_child(); c; c = c->next_sibling()) {
    if (!local(*c, name)) continue;
    if (found) return fail(IssueKind::Ambiguous, std::string(name));
    found = *c;
  }
  if (!found) return fail(IssueKind::Missing, std::string(name));
  return *found;
}

Result<double> number(const xml::Node& element, std::string_view attribute) {
  const auto text = xml::attribute(element, attribute);
  if (!text) return fail(IssueKind::Missing, std::string(attribute));
  const auto comma = text->find(',');
  // Without a comma, substr(0, npos) takes the whole text. The first piece is parsed before the
  // comma is refused, so "1,2" reports a wrong count while "abc,2" reports an invalid coordinate.
  auto value = piece(text->substr(0, comma));
  if (!value) return value;
  if (comma != std::string_view::npos) return fail(IssueKind::Malformed, "Wrong drawing coordinate count");
  return value;
}

// Splits text into exactly four numbers. After the last piece start is set to size + 1, which
// marks the text as used up. "1,2,3" has size 5, so start is 6 after three pieces and the fourth
// turn fails. "1,2,3,4," has size 8 and leaves start at 8, so the check after the loop refuses the
// trailing separator.
Result<std::array<double, 4>> values(std::string_view text, char separator) {
  std::array<double, 4> out{};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (start > text.size()) return fail(IssueKind::Malformed, "Wrong drawing coordinate count");
    const auto end = text.find(separator, start);
    auto value = piece(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!value) return std::unexpected(value.error());
    out[i] = *value;
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
  }
  if (start <= text.size()) return fail(IssueKind::Malformed, "Wrong drawing coordinate count");
  return out;
}

Result<std::array<double, 4>> rectangular_frame(const xml::Node& element) {
  auto poly = child(element, "FramePoly");
  if (!poly) return std::unexpected(poly.error());
  // Child elements under FramePoly mean the outline is more than its box attribute, so the box
  // alone would misstate it.
  if (!poly->elements().empty()) return fail(IssueKind::Unsupported, "Nonrectangular drawing frame unsupported");
  auto box = values(xml::attribute(*poly, "box").value_or(""), ';');
  if (!box) return box;
  // Fixes the order of the box as low x, low y, high x, high y. Placement::world divides by half
  // sizes derived from it, so an empty or inverted box must stop here.
  if (!((*box)[2] > (*box)[0] && (*box)[3] > (*box)[1]))
    return fail(IssueKind::Malformed, "Drawing frame must have positive area");
  return box;
}

Result<Rows3> transform(const xml::Node& element) {
  auto t = child(element, "Transformation");
  if (!t) return std::unexpected(t.error());
  auto list = rows(*t, 3, "Drawing transform needs three rows");
  if (!list) return std::unexpected(list.error());
  Rows3 out{};
  for (std::size_t r = 0; r < 3; ++r) {
    // Matrix rows are split at commas, whereas the frame box is split at semicolons.
    auto row = values(first_text((*list)[r]), ',');
    if (!row) return std::unexpected(row.error());
    out[r] = *row;
  }
  return out;
}

// Returns the uniform factor of the layout drawing. The matrix must have the rows (s, 0, 0, tx),
// (0, s, 0, ty) and (0, 0, 1, 0) with s above 0; tx and ty are not constrained. The two diagonal
// entries may differ by one part in a million of s, while the others use the absolute kTight.
Result<double> scale(const xml::Node& drawing, const xml::Node& view) {
  auto m = transform(drawing);
  if (!m) return std::unexpected(m.error());
  const auto& a = *m;
  const double s = a[0][0];
  const bool plain_scale = s > 0 && std::fabs(s - a[1][1]) <= 1e-6 * s && std::fabs(a[0][1]) <= kTight &&
                           std::fabs(a[0][2]) <= kTight && std::fabs(a[1][0]) <= kTight &&
                           std::fabs(a[1][2]) <= kTight && std::fabs(a[2][0]) <= kTight &&
                           std::fabs(a[2][1]) <= kTight && std::fabs(a[2][3]) <= kTight &&
                           std::fabs(a[2][2] - 1) <= kTight;
  if (!plain_scale) return fail(IssueKind::Unsupported, "Rotated, reflected or skewed layout drawing unsupported");
  auto v = transform(view);
  if (!v) return std::unexpected(v.error());
  // The view must add no transformation of its own, otherwise s from the drawing alone would not
  // be the whole scale.
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 4; ++c)
      if (!(std::fabs((*v)[r][c] - (r == c ? 1.0 : 0.0)) <= kTight))
        return fail(IssueKind::Unsupported, "Nonidentity drawing view transformation unsupported");
  return s;
}

Result<Placement> placement(const xml::Node& drawing) {
  auto view = child(drawing, "View");
  if (!view) return std::unexpected(view.error());
  auto geometry = child(*view, "Geometry");
  if (!geometry) return std::unexpected(geometry.error());
  Placement p;
  const auto profile = xml::attribute(*geometry, "type");
  if (!profile || (*profile != "Elevation" && *profile != "Section" && *profile != "Story"))
    return fail(IssueKind::Unsupported, "Drawing geometry profile not supported");
  p.profile = std::string(*profile);
  auto list = rows(*geometry, 4, "Drawing geometry needs four rows");
  if (!list) return std::unexpected(list.error());
  for (std::size_t r = 0; r < 4; ++r) {
    auto row = values(first_text((*list)[r]), ',');
    if (!row) return std::unexpected(row.error());
    p.matrix[r] = *row;
  }
  const std::array<double, 4> last{0, 0, 0, 1};
  // A last row of 0, 0, 0, 1 makes the matrix affine, which lets axes and world use its columns
  // directly as three vectors and an origin.
  for (std::size_t c = 0; c < 4; ++c)
    if (!(std::fabs(p.matrix[3][c] - last[c]) <= kTight))
      return fail(IssueKind::Unsupported, "Projective drawing placement unsupported");
  auto frame = rectangular_frame(drawing);
  if (!frame) return std::unexpected(frame.error());
  p.frame = *frame;
  auto inset = child(*geometry, "Inset");
  if (!inset) return std::unexpected(inset.error());
  // The slots and names run in parallel, so their order must be changed together.
  double* slots[] = {&p.inset.left, &p.inset.bottom, &p.inset.right, &p.inset.top};
  const char* names[] = {"left", "bottom", "right", "top"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = number(*inset, names[i]);
    if (!v) return std::unexpected(v.error());
    *slots[i] = *v;
  }
  // Insets are fractions of the frame size. Opposite sides must add up to less than 1 so that some
  // area is left between them.
  for (double v : {p.inset.left, p.inset.bottom, p.inset.right, p.inset.top})
    if (!(v >= 0 && v < 1)) return fail(IssueKind::Unsupported, "Invalid drawing inset");
  if (!(p.inset.left + p.inset.right < 1 && p.inset.bottom + p.inset.top < 1))
    return fail(IssueKind::Unsupported, "Invalid drawing inset");
  // The cut plane is optional here, but child reports an absent element as an error, so presence
  // is tested first. Two of them still fail as Ambiguous.
  if (!local_children(*geometry, "CutPlane").empty()) {
    auto cut = child(*geometry, "CutPlane");
    if (!cut) return std::unexpected(cut.error());
    auto z = number(*cut, "z");
    if (!z) return std::unexpected(z.error());
    p.cut_plane = *z;
  }
  if (const auto floor = xml::attribute(*view, "floor")) {
    const auto parsed = parse_i32(*floor);
    if (!parsed) return fail(IssueKind::Malformed, "Invalid drawing floor");
    p.floor = *parsed;
  }
  auto s = scale(drawing, *view);
  if (!s) return std::unexpected(s.error());
  p.scale = *s;
  return p;
}

// Returns the first three matrix columns with their lengths kept, because world compares those
// lengths with the frame. It tests the profile and matrix itself and so does not depend on
// placement having filled them.
Result<std::array<Vec3, 3>> Placement::axes() const {
  bool ok = profile == "Elevation" || profile == "Section" || profile == "Story";
  for (const auto& row : matrix)
    for (double v : row) ok = ok && in_range(v);
  ok = ok && std::fabs(matrix[3][0]) <= kTight && std::fabs(matrix[3][1]) <= kTight &&
       std::fabs(matrix[3][2]) <= kTight && std::fabs(matrix[3][3] - 1) <= kTight;
  if (!ok) return fail(IssueKind::Unsupported, "Unsupported drawing geometry matrix");
  std::array<Vec3, 3> axis{};
  for (std::size_t c = 0; c < 3; ++c) axis[c] = {matrix[0][c], matrix[1][c], matrix[2][c]};
  for (const auto& a : axis) {
    const double n = norm(a);
    // Keeps the divisions by length in unit and in world away from zero.
    if (!std::isfinite(n) || n < 1e-9) return fail(IssueKind::Unsupported, "Degenerate drawing geometry");
  }
  auto unit = [](const Vec3& v) {
    const double n = norm(v);
    return Vec3{v[0] / n, v[1] / n, v[2] / n};
  };
  const Vec3 x = unit(axis[0]), y = unit(axis[1]), z = unit(axis[2]);
  // The dot products are taken on unit vectors, so the tolerance limits the angle between axes
  // whatever their lengths.
  if (!(std::fabs(dot(x, y)) <= 1e-6 && std::fabs(dot(x, z)) <= 1e-6 && std::fabs(dot(z, y)) <= 1e-6))
    return fail(IssueKind::Unsupported, "Skew drawing geometry unsupported");
  return axis;
}

Result<WorldPlacement> Placement::world(double width, double height, std::optional<double> elevation) const {
  for (double d : {width, height})
    if (!(std::isfinite(d) && d > 0 && d <= 100)) return fail(IssueKind::Unsupported, "Invalid drawing page dimensions");
  for (double v : {inset.left, inset.bottom, inset.right, inset.top})
    if (!(std::isfinite(v) && v >= 0 && v < 1)) return fail(IssueKind::Unsupported, "Invalid drawing insets");
  if (!(inset.bottom + inset.top < 1 && inset.left + inset.right < 1))
    return fail(IssueKind::Unsupported, "Invalid drawing insets");
  auto a = axes();
  if (!a) return std::unexpected(a.error());
  const auto& [X, Y, Z] = *a;
  const double zn = norm(Z);
  const Vec3 n{Z[0] / zn, Z[1] / zn, Z[2] / zn};
  // Depth counts in lengths of Z from the matrix origin. Without a cut plane, -1 selects the face
  // of the box on the side opposite to Z. A story has no such default and must bring its own cut
  // plane.
  double depth = -1;
  if (profile == "Story") {
    if (!cut_plane) return fail(IssueKind::Unsupported, "Source story cut plane missing");
    depth = *cut_plane;
  } else if (cut_plane) {
    depth = *cut_plane;
  }
  Vec3 P{matrix[0][3] + depth * Z[0], matrix[1][3] + depth * Z[1], matrix[2][3] + depth * Z[2]};
  WorldPlacement out;
  // Plane as normal and offset, with n.p + d = 0 on it. For n = (0, 0, -1) and a point at height
  // 1.2, d is 1.2 and points below the cut give positive values. This must be computed before the
  // story branch changes P[2], so that the plane stays at the cut height.
  out.plane = {n[0], n[1], n[2], -dot(n, P)};
  if (profile == "Story") {
    if (!(std::fabs(n[0]) <= 1e-6 && std::fabs(n[1]) <= 1e-6 && n[2] <= -0.999999))
      return fail(IssueKind::Unsupported, "Nonhorizontal story placement unsupported");
    if (!elevation || !in_range(*elevation))
      return fail(IssueKind::Unsupported, "Drawing story elevation missing or ambiguous in this model");
    // Moves the drawn sheet of a story to 0.05 above its elevation; the clipping plane above is
    // unaffected. Other profiles ignore the elevation.
    P[2] = *elevation + 0.05;
  }
  const double fw = frame[2] - frame[0], fh = frame[3] - frame[1];
  // Shrinks the frame by its insets. A frame from 0 to 0.4 with left and right insets of 0.1 gives
  // 0.04 to 0.36, hence centre cx 0.2 and half width hw 0.16.
  const double ix0 = frame[0] + inset.left * fw, iy0 = frame[1] + inset.bottom * fh;
  const double ix1 = frame[2] - inset.right * fw, iy1 = frame[3] - inset.top * fh;
  const double cx = midpoint(ix0, ix1), cy = midpoint(iy0, iy1);
  const double hw = (ix1 - ix0) * 0.5, hh = (iy1 - iy0) * 0.5;
  const double lx = norm(X), ly = norm(Y);
  // X and Y are half extents in world units, so each length times scale must equal the half size
  // on the sheet. With hw 0.16 and scale 0.01, X must have length 16, within 5e-5 of the half
  // size.
  const bool agree = std::isfinite(scale) && scale > 0 && hw > 0 && hh > 0 &&
                     std::fabs(lx * scale - hw) <= 5e-5 * hw && std::fabs(ly * scale - hh) <= 5e-5 * hh;
  if (!agree) return fail(IssueKind::Unsupported, "Drawing geometry/frame/scale disagree");
  // Maps a sheet point to the world: u and v run from -1 to 1 across the inset frame and go beyond
  // that outside it. With cx 0.2 and hw 0.16, sx 0.36 gives u = 1, and the page edge at 0 gives u
  // = -1.25.
  auto map = [&](double sx, double sy) {
    const double u = (sx - cx) / hw, v = (sy - cy) / hh;
    return Vec3{P[0] + u * X[0] + v * Y[0], P[1] + u * X[1] + v * Y[1], P[2] + u * X[2] + v * Y[2]};
  };
  out.page = {map(0, 0), map(width, 0), map(width, height), map(0, height)};
  out.frame = {map(frame[0], frame[1]), map(frame[2], frame[1]), map(frame[2], frame[3]), map(frame[0], frame[3])};
  // Inputs within range can still add up to points outside it, so the results are tested as well.
  bool finite = true;
  for (const auto& set : {out.page, out.frame})
    for (const auto& p : set)
      for (double v : p) finite = finite && in_range(v);
  for (double v : out.plane) finite = finite && in_range(v);
  if (!finite) return fail(IssueKind::Unsupported, "Drawing world coordinate exceeds renderer range");
  return out;
}

Result<WorldBox> Placement::region(double width, double height) const {
  // Runs world for its checks and drops the result. The elevation 0.0 merely satisfies the story
  // test and has no effect on the box.
  if (auto w = world(width, height, 0.0); !w) return std::unexpected(w.error());
  auto a = axes();
  if (!a) return std::unexpected(a.error());
  const auto& [X, Y, Z] = *a;
  const Vec3 T{matrix[0][3], matrix[1][3], matrix[2][3]};
  // Minima come first, then maxima. The infinite start values are replaced by the first corner.
  WorldBox box{HUGE_VAL, HUGE_VAL, HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int sx : {-1, 1})
    for (int sy : {-1, 1})
      for (int sz : {-1, 1})
        for (std::size_t k = 0; k < 3; ++k) {
          // One of the eight corners, origin plus or minus each axis. An origin of 0 with X = (2,
          // 0, 0) and no x part in Y or Z spans -2 to 2 in x.
          const double v = T[k] + sx * X[k] + sy * Y[k] + sz * Z[k];
          box[k] = std::min(box[k], v);
          box[k + 3] = std::max(box[k + 3], v);
        }
  for (double v : box)
    if (!in_range(v)) return fail(IssueKind::Unsupported, "Drawing world coordinate exceeds renderer range");
  return box;
}

Result<Drawings> read(const document::BimxDocument& doc, std::size_t occurrence, const CancelCheck& cancelled) {
  constexpr const char* kCanceled = "Drawing loading canceled";
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  auto text = doc.layout_xml(occurrence, xml::stream::ProjectionKind::Drawings, cancelled);
  if (!text) return std::unexpected(text.error());
  const auto& entries = doc.catalog().entries;
  if (occurrence >= entries.size() || !entries[occurrence].model_id)
    return fail(IssueKind::Missing, "Missing sheet publishing identity");
  auto layout = catalog::layout::parse_descriptor(text->text(), *entries[occurrence].model_id);
  if (!layout) return std::unexpected(layout.error());
  auto parsed = xml::bounded(text->text(), vornet::xml::kStandard);
  if (!parsed) return std::unexpected(parsed.error());
  Drawings out;
  out.layout = *layout;
  out.xml = std::string(text->text());
  out.occurrence = occurrence;
  out.layout_member = text->member;
  // A layout with a view of its own returns an empty drawing list.
  if (!layout->view) {
    auto sheet = child(parsed->root(), "Layout");
    if (!sheet) return std::unexpected(sheet.error());
    std::uint64_t index = 0;
    for (const auto& node : local_children(*sheet, "Drawing")) {
      Drawing d;
      // Counts drawings that fail placement too, which keeps the index in step with
      // drawing_ranges.
      d.index = index++;
      // Offsets in the member: an extracted text's own offsets point nowhere useful.
      if (d.index < text->drawing_ranges.size()) {
        d.range = text->drawing_ranges[d.index];
      } else {
        const auto r = node.range();
        d.range = {r.start, r.end};
      }
      d.id = parse_id(xml::attribute(node, "id"));
      d.name = std::string(xml::attribute(node, "name").value_or("Untitled drawing"));
      if (auto view = child(node, "View")) d.view_point_id = parse_id(xml::attribute(*view, "viewPointId"));
      auto p = placement(node);
      if (p) d.placement = std::move(*p);
      else d.placement = std::move(p.error());
      out.drawings.push_back(std::move(d));
    }
  }
  // A second source check discards results if the document changed while it was being read.
  if (auto v = doc.validate_source(); !v) return std::unexpected(v.error());
  if (auto c = operation::check_cancelled(cancelled, kCanceled); !c) return std::unexpected(c.error());
  return out;
}

}  // namespace vornet::bimx::metadata::drawings
