// Mesh bytes to decoded meshes, and instance placements.
#include <cmath>
#include <cstring>

#include "vornet-sda/pools.hpp"

namespace vornet::sda {

namespace mesh {

namespace {

// Reads count groups of N indices and refuses an index that is not below vertices. With keep false
// the groups are still consumed and checked but not stored, so the cursor ends at the same place.
template <std::size_t N>
Status indices(binary::Cursor& c, std::uint32_t count, std::uint32_t vertices, std::uint32_t width, const Check& check,
               bool keep, std::vector<std::array<std::uint32_t, N>>& out) {
  if (count == 0) return {};
  if (keep) {
    try {
      out.reserve(count);
    } catch (const std::exception& e) {
      return allocation(e);
    }
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    // Polls at item 0 and then once per 4096 items, so a cancelled job stops early at little cost.
    if (i % 4096 == 0)
      if (auto ok = check(); !ok) return ok;
    std::array<std::uint32_t, N> item{};
    for (std::size_t k = 0; k < N; ++k) {
      std::uint32_t v = 0;
      if (width == 2) {
        auto r = binary::u16_value(c);
        if (!r) return std::unexpected(r.error());
        v = *r;
      } else {
        auto r = binary::u32_value(c);
        if (!r) return std::unexpected(r.error());
        v = *r;
      }
      if (v >= vertices) return malformed("SDA vertex index outside mesh");
      item[k] = v;
    }
    if (keep) out.push_back(item);
  }
  return {};
}

}  // namespace

// Decodes in stored order: vertices, triangles, then lines, with one cursor running through them.
// Both budgets are the caller's and are reduced before a byte is read; a later failure doesn't
// give the amounts back.
Result<data::Mesh> decode_mesh_bytes(MeshDescriptor d, std::span<const std::uint8_t> bytes,
                                     std::uint64_t& vertex_budget, std::uint64_t& aggregate_budget, bool keep_lines,
                                     const Check& check) {
  if (d.vertices > vertex_budget) return limit("SDA geometry resource limit exceeded");
  vertex_budget -= d.vertices;
  // Counts decoded size: 12 position and 8 attribute bytes per vertex, 12 per triangle, 8 per
  // line. A cube with 8 vertices, 12 triangles and 12 lines costs 160 + 144 + 96 = 400. Lines are
  // charged even if keep_lines is false.
  const std::uint64_t agg = 20ULL * d.vertices + 12ULL * d.triangles + 8ULL * d.lines;
  if (agg > aggregate_budget) return limit("SDA aggregate geometry resource limit exceeded");
  aggregate_budget -= agg;
  data::Mesh m;
  try {
    m.positions.reserve(d.vertices);
    m.attributes.reserve(d.vertices);
  } catch (const std::exception& e) {
    return allocation(e);
  }
  binary::Cursor c{bytes};
  for (std::uint32_t v = 0; v < d.vertices; ++v) {
    if (v % 4096 == 0)
      if (auto ok = check(); !ok) return std::unexpected(ok.error());
    auto p = binary::floats<3>(c);
    if (!p) return std::unexpected(p.error());
    auto a = binary::take(c, 8);
    if (!a) return std::unexpected(a.error());
    // Steps over what the stride holds beyond the 20 bytes used, 2 for a stride of 22. The stride
    // must be at least 20.
    if (auto skip = binary::take(c, d.stride - 20); !skip) return std::unexpected(skip.error());
    m.positions.push_back(*p);
    std::array<std::uint8_t, 8> attr{};
    std::memcpy(attr.data(), a->data(), 8);
    m.attributes.push_back(attr);
  }
  const std::uint32_t width = d.index_bytes == 2 ? 2 : 4;
  if (auto ok = indices<3>(c, d.triangles, d.vertices, width, check, true, m.triangles); !ok)
    return std::unexpected(ok.error());
  if (auto ok = indices<2>(c, d.lines, d.vertices, width, check, keep_lines, m.lines); !ok)
    return std::unexpected(ok.error());
  // Subtracting first keeps the sum from wrapping: first 0xFFFFFFFF with count 1 leaves room for
  // 0, so it is refused instead of adding up to 0.
  for (const auto& r : d.ranges)
    if (r.count > UINT32_MAX - r.first || r.first + r.count > d.triangles)
      return malformed("SDA material triangle range outside mesh");
  m.ranges = std::move(d.ranges);
  m.vertex_format = d.vertex_format;
  m.pool = d.pool;
  m.offset = d.offset;
  return m;
}

}  // namespace mesh

namespace placement {

// Builds a row-major 3x4 matrix that scales by v[0..2], turns about x by g, then y by b, then z by
// a (radians), and last moves by v[6..8].
Result<Transform> transform(const data::Instance& instance) {
  const auto& v = instance.values;
  const std::string who = "instance " + instance.id.text();
  for (float f : v)
    if (!std::isfinite(f)) return malformed(who + ": non-finite transform");
  if (v[9] != 0 || v[10] != 0) return unsupported(who + ": unsupported reserved placement fields");
  if (v[0] == 0 || v[1] == 0 || v[2] == 0) return malformed(who + ": singular zero-scale transform");
  const double sx = v[0], sy = v[1], sz = v[2];
  const double a = v[3], b = v[4], g = v[5];
  const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cg = std::cos(g),
               sg = std::sin(g);
  Transform t;
  t.m = {ca * cb * sx, (ca * sb * sg - sa * cg) * sy, (ca * sb * cg + sa * sg) * sz, static_cast<double>(v[6]),
         sa * cb * sx, (sa * sb * sg + ca * cg) * sy, (sa * sb * cg - ca * sg) * sz, static_cast<double>(v[7]),
         -sb * sx,     cb * sg * sy,                  cb * cg * sz,                  static_cast<double>(v[8])};
  // An odd number of negative scales flips handedness, while rotation leaves it alone: (1, 1, -1)
  // is mirrored, (-1, -1, 1) is not.
  const int negatives = std::signbit(v[0]) + std::signbit(v[1]) + std::signbit(v[2]);
  t.mirrored = negatives % 2 == 1;
  return t;
}

Result<std::array<double, 3>> Transform::point(std::array<float, 3> p) const {
  for (float f : p)
    if (!std::isfinite(f)) return malformed("non-finite source placement position");
  std::array<double, 3> out{};
  for (std::size_t r = 0; r < 3; ++r) {
    out[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
    if (!std::isfinite(out[r])) return malformed("non-finite placed position");
  }
  return out;
}

// Uses the inverse transpose of the 3x3 part, so normals stay perpendicular to surfaces under
// uneven scale; the translation entries are left out.
Result<std::array<double, 3>> Transform::normal(std::array<float, 3> n) const {
  const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  // Cofactor matrix (the inverse transpose times the determinant).
  const double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
  const double c10 = -(b * i - c * h), c11 = a * i - c * g, c12 = -(a * h - b * g);
  const double c20 = b * f - c * e, c21 = -(a * f - c * d), c22 = a * e - b * d;
  // Dividing by det keeps the sign right even though the length is normalised later: scale (-1, 1,
  // 1) gives c00 = 1 and det = -1, so normal (1, 0, 0) becomes (-1, 0, 0).
  std::array<double, 3> out{(c00 * n[0] + c01 * n[1] + c02 * n[2]) / det, (c10 * n[0] + c11 * n[1] + c12 * n[2]) / det,
                            (c20 * n[0] + c21 * n[1] + c22 * n[2]) / det};
  const double length = std::hypot(out[0], out[1], out[2]);
  if (length == 0 || !std::isfinite(length)) return malformed("Invalid transformed normal");
  for (auto& x : out) x /= length;
  return out;
}

}  // namespace placement
}  // namespace vornet::sda
