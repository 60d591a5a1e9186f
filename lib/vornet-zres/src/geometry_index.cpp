/*
 * Locates the element span inside an export source and cross-checks it against a separate offsets
 * table. layout works on the table alone and yields the lookup rows and the span limits;
 * elements_source then confirms the ELM and MAT anchors in the export, reads the declared counts
 * and turns the rows into sorted start positions. The result is what a sequential walk over the
 * elements needs to know where to begin, where to stop and which boundaries it must meet.
 */
#include "vornet-zres/geometry_index.hpp"

#include <algorithm>
#include <cstring>

#include "vornet-zres/archive.hpp"

namespace vornet::zres::geometry_index {

using binary::le32;

namespace {
constexpr const char* kTruncated = "truncated legacy geometry record";
}  // namespace

// Checks the table against the export's length without reading the export. The returned rows are a
// view into offsets, so those bytes must stay alive while the layout is used.
Result<GeometryLayout> layout(std::span<const std::uint8_t> offsets, std::uint64_t export_length) {
  auto sections = Sections::geometry_directory(offsets);
  if (!sections) return std::unexpected(sections.error());
  const auto elm = sections->find(kElm);
  if (!elm) return error::malformed("missing ELM offsets");
  const auto mat = sections->find(kMat);
  if (!mat) return error::malformed("missing MAT offsets");
  std::uint64_t end = offsets.size();
  std::uint64_t nearest = UINT64_MAX;
  // A section has no stored length, so it ends at the next higher offset, whatever the table
  // order, or at the end of the data. With ELM at 300, TEX at 700 and MAT at 900, the ELM section
  // is 300 to 700.
  for (const auto& [tag, offset] : sections->offsets)
    if (offset > *elm) nearest = std::min<std::uint64_t>(nearest, offset);
  if (nearest != UINT64_MAX) end = nearest;
  if (end > offsets.size() || *elm > end) return error::malformed("invalid legacy ELM lookup section range");
  const auto section = offsets.subspan(*elm, static_cast<std::size_t>(end - *elm));
  // The four-byte comparisons below need these two size tests first.
  if (section.size() <= 3) return error::malformed(kTruncated);
  if (static_cast<std::uint64_t>(*mat) + 4 > offsets.size()) return error::malformed(kTruncated);
  if (std::memcmp(section.data(), "ELM\x01", 4) != 0 ||
      std::memcmp(offsets.data() + *mat, "MAT\x01", 4) != 0)
    return error::malformed("invalid legacy section anchor");
  auto t = binary::u32_at(section, 4);
  if (!t) return std::unexpected(t.error());
  // Multiplying in 64 bits keeps a large row count from wrapping under the limit.
  const std::uint64_t row_bytes = 8ULL * *t;
  if (row_bytes > kLookupLimit) return error::limit("legacy ELM lookup exceeds 4 MiB");
  // The row count includes the leading sentinel, so two is the smallest table with a real row.
  if (*t < 2) return error::malformed("legacy ELM lookup needs a sentinel and a row");
  auto rows = binary::bytes(section, 8, row_bytes);
  if (!rows) return std::unexpected(rows.error());
  if (le32(rows->data()) != 0xFFFFFFFFU) return error::malformed("missing ELM sentinel");
  // The sentinel's second word gives the position of the ELM anchor in the export.
  const std::uint64_t u = le32(rows->data() + 4);
  auto header = binary::bytes(offsets, *mat, 16);
  if (!header) return std::unexpected(header.error());
  const std::uint64_t m = le32(header->data() + 12);
  // The anchor record takes 11 bytes, and three more are needed for the MAT tag at the end. With u
  // = 1000 and m = 5000 the span is 1011 to 5000, and the export must hold at least 5003 bytes.
  if (u + 11 > m || m + 3 > export_length) return error::malformed("invalid legacy geometry span");
  return GeometryLayout{*rows, u + 11, m};
}

Result<std::uint64_t> geometry_span(std::span<const std::uint8_t> offsets, std::uint64_t export_length) {
  auto l = layout(offsets, export_length);
  if (!l) return std::unexpected(l.error());
  return l->span_end - l->span_start;
}

// Returns distinct start positions in ascending order, which the caller needs in order to compare
// the first one and to step through them with a single cursor.
Result<std::vector<std::uint32_t>> lookup_starts(std::span<const std::uint8_t> rows, std::uint64_t span_start,
                                                 std::uint64_t span_end, const Cancel& cancel) {
  if (rows.size() < 8) return error::malformed("missing ELM sentinel");
  // The size test above guarantees at least the sentinel row, so subtracting one cannot wrap.
  const std::size_t count = rows.size() / 8 - 1;
  std::vector<std::uint32_t> keys;
  std::vector<std::uint32_t> starts;
  try {
    keys.reserve(count);
    starts.reserve(count);
  } catch (const std::exception& e) {
    return error::limit(std::string("cannot allocate legacy ELM index: ") + e.what());
  }
  auto poll = [&](std::size_t i) -> Status {
    if (i % 4096 == 0) return source::cancel(cancel);
    return {};
  };
  bool empty_seen = false;
  std::size_t populated = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto ok = poll(i); !ok) return std::unexpected(ok.error());
    const std::uint8_t* r = rows.data() + 8 * (i + 1);
    if (std::all_of(r, r + 8, [](std::uint8_t b) { return b == 0; })) {
      empty_seen = true;
      continue;
    }
    // Used rows must form an unbroken run at the front; the second loop depends on this when it
    // visits just the first populated rows.
    if (empty_seen) return error::malformed("populated legacy element index after empty slots");
    keys.push_back(le32(r));
    ++populated;
  }
  // Keys are sorted only to bring duplicates together. They are not returned, and their order does
  // not affect the starts.
  std::sort(keys.begin(), keys.end());
  if (std::adjacent_find(keys.begin(), keys.end()) != keys.end())
    return error::malformed("duplicate legacy element index");
  for (std::size_t i = 0; i < populated; ++i) {
    if (auto ok = poll(i); !ok) return std::unexpected(ok.error());
    const std::uint64_t offset = le32(rows.data() + 8 * (i + 1) + 4);
    // A row pointing exactly at the end of the span is accepted but adds no start, since no
    // element can begin there.
    if (offset == span_end) continue;
    if (offset < span_start || offset >= span_end) return error::malformed("legacy element offset outside ELM section");
    starts.push_back(static_cast<std::uint32_t>(offset));
  }
  std::sort(starts.begin(), starts.end());
  // Different keys may share one position, which then counts once.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  if (auto ok = source::cancel(cancel); !ok) return std::unexpected(ok.error());
  return starts;
}

// The format version is settled before any position from the table is used, so an unsupported
// profile is reported as that and not as a damaged span.
Result<ElementsSource> elements_source(std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                                       const Cancel& cancel) {
  auto head = source::read(geometry, 0, std::min<std::uint64_t>(5, geometry.length()), cancel);
  if (!head) return std::unexpected(head.error());
  auto version = version::detect(offsets, *head);
  if (!version) return std::unexpected(version.error());
  auto l = layout(offsets, geometry.length());
  if (!l) return std::unexpected(l.error());
  // layout added 11 to the anchor position, so this subtraction recovers it and cannot wrap.
  const std::uint64_t u = l->span_start - 11;
  auto elm = source::window(geometry, u, u + 11, cancel);
  if (!elm) return std::unexpected(elm.error());
  const auto e = elm->bytes();
  if (e.size() <= 2) return error::malformed(kTruncated);
  if (std::memcmp(e.data(), "ELM", 3) != 0) return error::malformed("ELM export anchor mismatch");
  auto mat = source::window(geometry, l->span_end, l->span_end + 3, cancel);
  if (!mat) return std::unexpected(mat.error());
  if (mat->size() != 3 || std::memcmp(mat->bytes().data(), "MAT", 3) != 0)
    return error::malformed("MAT export anchor mismatch");
  // In the 11-byte anchor record the element count follows the three-byte tag, and the mesh count
  // follows at byte 7.
  auto c = binary::u32_at(e, 3);
  if (!c) return std::unexpected(c.error());
  const std::uint64_t span = l->span_end - l->span_start;
  // Each element needs at least its header, so a span of ten header lengths can declare at most
  // ten elements. This bounds the later walk.
  if (span == 0 || *c < 1 || *c > span / kElementHeader) return error::malformed("legacy element count outside ELM span");
  auto g = binary::u32_at(e, 7);
  if (!g) return std::unexpected(g.error());
  if (*g > kMeshLimit) return error::limit("legacy mesh budget exceeded");
  auto starts = lookup_starts(l->rows, l->span_start, l->span_end, cancel);
  if (!starts) return std::unexpected(starts.error());
  // The lowest start must be the first element. Fewer starts than elements is fine, but more would
  // mean positions that no element can match.
  if (starts->empty() || starts->front() != l->span_start || *c < starts->size())
    return error::malformed("legacy element count/anchor mismatch");
  return ElementsSource{std::move(*starts), l->span_start, l->span_end, *c, *g, *version};
}

}  // namespace vornet::zres::geometry_index
