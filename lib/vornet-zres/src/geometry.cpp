/*
 * Decodes legacy mesh records from an export source and passes them one at a time to a visitor.
 * visit_geometry_source takes the validated span and counts from the geometry index, then walks it
 * strictly in sequence, because each record's position follows from the lengths of those before
 * it. For each mesh the header alone gives the full length, which is tested against the allowance
 * and the span before the body is loaded. Totals are reconciled only at the end, after the visitor
 * has seen the meshes.
 */
#include "vornet-zres/geometry.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/core.h>

#include "vornet-zres/archive.hpp"

namespace vornet::zres::geometry {

using binary::f32;
using binary::le16;
using binary::le32;

namespace {

constexpr const char* kNonfinite = "nonfinite legacy coordinate/attribute";
constexpr const char* kOutside = "legacy record outside ELM range";

bool hex(std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Reads 4 * n bytes from at without a bounds check, so callers must test the size first.
bool finite_floats(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(f32(b.data() + at + 4 * i))) return false;
  return true;
}

}  // namespace

Status check(const Cancel& cancel) {
  if (cancel && cancel()) return error::fail(ErrorKind::Cancelled, "legacy geometry canceled");
  return {};
}

// Expects dashes at 8, 13, 18 and 23 and hex digits elsewhere, the 8-4-4-4-12 form. Letter case is
// kept as stored. The ASCII pass runs over the whole text first, so a non-ASCII byte is reported
// as such even after an earlier bad digit.
Result<std::string> element_guid(std::span<const std::uint8_t> f) {
  if (f.size() < 36) return error::malformed(kTruncated);
  for (std::size_t i = 0; i < 36; ++i)
    if (f[i] >= 0x80) return error::malformed("legacy GUID is not ASCII");
  for (std::size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? f[i] != '-' : !hex(f[i])) return error::malformed("invalid legacy element GUID");
  }
  return std::string(reinterpret_cast<const char*>(f.data()), 36);
}

// Size tests are staged, so a short buffer can still report a more specific problem found in the
// bytes it does have.
Result<ElementHeader> element_header(std::span<const std::uint8_t> h, bool guids, std::uint64_t ordinal) {
  ElementHeader out;
  if (guids) {
    if (h.size() < 260) return error::malformed(kTruncated);
    // The 36-character identifier fills bytes 220 to 255, and the four bytes after it must be
    // zero.
    if (le32(h.data() + 256) != 0) return error::malformed("invalid legacy element GUID padding");
    auto guid = element_guid(h.subspan(220, 36));
    if (!guid) return std::unexpected(guid.error());
    out.id = std::move(*guid);
  } else {
    if (h.size() < 92) return error::malformed(kTruncated);
    // Layouts without identifiers use the element's running number, so the id depends on stream
    // order.
    out.id = ordinal;
  }
  // Eighteen floats from byte 20 end at byte 92, which both branches above have made sure is
  // present.
  if (!finite_floats(h, 20, 18)) return error::malformed(kNonfinite);
  if (h.size() < 403) return error::malformed(kTruncated);
  if (std::memcmp(h.data() + 400, "MSH", 3) != 0)
    return error::fail(ErrorKind::Unsupported, "unknown legacy element layout; need MSH at 400");
  if (h.size() < 407) return error::malformed(kTruncated);
  out.kind = h[352];
  out.meshes = le32(h.data() + 403);
  return out;
}

// Computes the length of the whole record from its header. The caller relies on this to load the
// body and to find the next record, so a wrong term here would misplace everything after it.
Result<MeshLayout> mesh_layout(std::span<const std::uint8_t> h) {
  if (h.size() < 10) return error::malformed(kTruncated);
  const std::uint32_t indices = le16(h.data() + 6);
  if (indices % 3 != 0) return error::malformed("legacy triangle index count is not divisible by three");
  if (h.size() < 22) return error::malformed(kTruncated);
  const std::uint32_t vertices = le16(h.data() + 4);
  const std::uint32_t words = le16(h.data() + 8);
  const std::uint32_t trailing = le32(h.data() + 14);
  const std::uint32_t flag = le32(h.data() + 18);
  if (trailing > 1 || flag > 1) return error::fail(ErrorKind::Unsupported, "unknown legacy mesh flags");
  if (h.size() < 58) return error::malformed(kTruncated);
  if (!finite_floats(h, 22, 9)) return error::malformed(kNonfinite);
  std::uint64_t block = 0;
  // Only a zero here adds the final block, sized at eight bytes per unit of the count at byte 58.
  // With a value of 1 that count is neither required nor read.
  if (trailing == 0) {
    if (h.size() < 60) return error::malformed(kTruncated);
    block = 8ULL * le16(h.data() + 58);
  }
  // Four vertices, six indices, no words and no block give kMeshHeader + 128 + 12. The counts are
  // 16-bit, so the 64-bit sum cannot overflow.
  return MeshLayout{vertices, indices, kMeshHeader + 32ULL * vertices + 2ULL * words + 2ULL * indices + block};
}

// Expects l to come from mesh_layout for this same record, which guarantees an index count
// divisible by three.
Result<Mesh> mesh_with_layout(std::span<const std::uint8_t> r, const ElementHeader& element, std::uint32_t part,
                              const MeshLayout& l, const Cancel& cancel) {
  const std::uint64_t vertex_end = kMeshHeader + 32ULL * l.vertices;
  if (r.size() < l.length || r.size() < vertex_end) return error::malformed(kTruncated);
  Mesh m;
  m.positions.reserve(l.vertices);
  m.normals.reserve(l.vertices);
  m.uvs.reserve(l.vertices);
  for (std::uint32_t v = 0; v < l.vertices; ++v) {
    if (v % 1024 == 0)
      if (auto ok = check(cancel); !ok) return std::unexpected(ok.error());
    const std::size_t at = kMeshHeader + 32ULL * v;
    if (!finite_floats(r, at, 8)) return error::malformed(kNonfinite);
    const std::uint8_t* p = r.data() + at;
    // Each 32-byte vertex stores two texture coordinates, then three normal components, then three
    // position components.
    m.uvs.push_back({f32(p), f32(p + 4)});
    m.normals.push_back({f32(p + 8), f32(p + 12), f32(p + 16)});
    m.positions.push_back({f32(p + 20), f32(p + 24), f32(p + 28)});
  }
  if (r.size() < vertex_end + 2ULL * l.indices) return error::malformed(kTruncated);
  const std::uint32_t triangles = l.indices / 3;
  m.triangles.reserve(triangles);
  // The inverted infinite box makes the first point set both corners. Only vertices used by a
  // triangle widen it, so stray vertices do not affect the bounds.
  Box box{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
           std::numeric_limits<double>::infinity()},
          {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
           -std::numeric_limits<double>::infinity()}};
  for (std::uint32_t t = 0; t < triangles; ++t) {
    if (t % 4096 == 0)
      if (auto ok = check(cancel); !ok) return std::unexpected(ok.error());
    std::array<std::uint32_t, 3> tri{};
    for (std::size_t k = 0; k < 3; ++k) {
      // Indices follow the vertices directly, six bytes per triangle: triangle 2, corner 1 is at
      // vertex_end + 14.
      tri[k] = le16(r.data() + vertex_end + 6ULL * t + 2 * k);
      // Must come before the positions lookup below, which does no range check of its own.
      if (tri[k] >= l.vertices) return error::malformed("legacy triangle index outside vertex buffer");
      const auto& p = m.positions[tri[k]];
      for (std::size_t a = 0; a < 3; ++a) {
        box.min[a] = std::min(box.min[a], p[a]);
        box.max[a] = std::max(box.max[a], p[a]);
      }
    }
    m.triangles.push_back(tri);
  }
  // Without triangles the box is still infinite, so bounds keeps its default instead.
  if (triangles > 0) m.bounds = box;
  m.element = element.id;
  m.part = part;
  m.material = le32(r.data() + 10);
  m.kind = element.kind;
  return m;
}

// The visitor may be called for many meshes before a later record or the closing totals fail, so
// its results are valid only once this returns success. An error from the visitor stops the walk
// and is returned unchanged.
Status visit_geometry_source(std::span<const std::uint8_t> offsets, source::ReadAt& geometry, std::uint64_t allowance,
                             const Visitor& visitor, const Cancel& cancel) {
  if (offsets.size() > kScanOffsetsLimit || geometry.length() > kScanExportLimit)
    return error::limit("legacy scan input exceeds budget");
  auto es = geometry_index::elements_source(offsets, geometry, cancel);
  if (!es) return std::unexpected(es.error());
  const bool guids = es->version != GeometryVersion::Vbe228;
  std::uint64_t position = es->span_start;
  std::uint64_t total = 0;
  bool any_triangle = false;
  std::size_t cursor = 0;
  for (std::uint64_t e = 0; e < es->elements; ++e) {
    if (auto ok = source::check(geometry, cancel); !ok) return ok;
    // Starts are sorted and unique, so one cursor suffices. Elements may lack an entry, but an
    // entry that matches no element boundary stalls the cursor and fails the final test.
    if (cursor < es->starts.size() && es->starts[cursor] == position) ++cursor;
    if (position + geometry_index::kElementHeader > es->span_end) return error::malformed(kOutside);
    auto hw = source::window(geometry, position, position + geometry_index::kElementHeader, cancel);
    if (!hw) return std::unexpected(hw.error());
    auto header = element_header(hw->bytes(), guids, e);
    if (!header) return std::unexpected(header.error());
    // The total never exceeds the limit, so the subtraction cannot wrap.
    if (header->meshes > geometry_index::kMeshLimit - total) return error::limit("legacy mesh budget exceeded");
    position += geometry_index::kElementHeader;
    for (std::uint32_t j = 0; j < header->meshes; ++j) {
      if (auto ok = source::check(geometry, cancel); !ok) return ok;
      if (position + kMeshHeader > es->span_end) return error::malformed(kOutside);
      auto mw = source::window(geometry, position, position + kMeshHeader, cancel);
      if (!mw) return std::unexpected(mw.error());
      auto layout = mesh_layout(mw->bytes());
      if (!layout) return std::unexpected(layout.error());
      // The allowance applies to each mesh separately and is not used up. With 100 vertices and
      // 300 indices the estimate is 4400 + 1200 + 467 = 6067 plus the record length.
      const std::uint64_t estimate = 44ULL * layout->vertices + 4ULL * layout->indices + layout->length + 467;
      if (estimate > allowance)
        return error::limit(fmt::format("legacy mesh needs {} working bytes; allowance {}", estimate, allowance));
      if (layout->length > es->span_end - position) return error::malformed(kOutside);
      auto rw = source::window(geometry, position, position + layout->length, cancel);
      if (!rw) return std::unexpected(rw.error());
      auto mesh = mesh_with_layout(rw->bytes(), *header, j, *layout, cancel);
      if (!mesh) return std::unexpected(mesh.error());
      // Noted before the mesh is moved into the visitor, since its contents cannot be relied on
      // afterwards.
      const bool triangles = !mesh->triangles.empty();
      if (auto ok = visitor(std::move(*mesh)); !ok) return ok;
      any_triangle = any_triangle || triangles;
      position += layout->length;
    }
    total += header->meshes;
  }
  // The walk must end exactly at the span's end, have met every indexed start and have counted the
  // declared number of meshes.
  if (position != es->span_end || cursor != es->starts.size() || total != es->meshes)
    return error::malformed("legacy element stream/offset/count mismatch");
  // Single meshes may be empty, but the whole stream may not.
  if (!any_triangle) return error::malformed("empty legacy triangle geometry");
  return source::check(geometry, cancel);
}

}  // namespace vornet::zres::geometry
