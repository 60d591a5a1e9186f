/*
 * Reads the fixed header to find the record table, then turns the table into a ModelCatalog in one
 * forward pass. table_offset handles the header; parse walks definitions with their meshes and
 * instances, then textures, then materials, and each reader must consume exactly its record
 * because the next one starts where the cursor stops. Counts are compared with the bytes left
 * before storage is reserved, and budgets run across the whole catalog. Identity and material
 * checks come last, once all records are known.
 */
#include "vornet-sda/catalog.hpp"

#include <algorithm>
#include <cstring>

namespace vornet::sda {

namespace {

// Takes pairs of lowercase hexadecimal digits and skips dashes, so a dash may stand only between
// whole bytes. The pair "a8" gives 10 << 4 | 8 = 168. The bytes stay in text order, unlike those
// passed to Id::from_archive.
data::Id from_text(const char* text) {
  data::Id id;
  std::size_t k = 0;
  auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (const char* p = text; *p && k < 16;) {
    if (*p == '-') {
      ++p;
      continue;
    }
    id.bytes[k++] = static_cast<std::uint8_t>(nibble(p[0]) << 4 | nibble(p[1]));
    p += 2;
  }
  return id;
}

constexpr const char* kTruncatedTable = "truncated SDA record table";

}  // namespace

data::Id vertex_format_22() { return from_text("a8434377-04e7-a8e9-a558-06c72d814180"); }
data::Id vertex_format_20() { return from_text("6ad0c3d0-17eb-49ba-b1a5-cf012d0abd96"); }

// The length test must precede the byte accesses. Bytes 4 to 7 have to be 1, 0, version, 0, with
// the version 0 or 1.
Result<version::ArchiveVersion> version::detect(std::span<const std::uint8_t> h) {
  if (h.size() < 8) return malformed("truncated SDA header");
  if (std::memcmp(h.data(), "ADS.", 4) != 0 || h[4] != 1 || h[5] != 0 || h[6] > 1 || h[7] != 0)
    return unsupported("unsupported SDA signature/version");
  return h[6] == 0 ? ArchiveVersion::V0 : ArchiveVersion::V1;
}

Result<std::uint64_t> table_offset(source::ReadAt& src, std::uint64_t start, std::uint64_t end) {
  if (auto ok = src.validate(); !ok) return std::unexpected(ok.error());
  // The order matters: end - start would wrap around if end were smaller, so that case is excluded
  // first.
  if (end < start || end - start < kHeader || end > src.length())
    return malformed("SDA member range outside source or truncated header");
  auto header = source::read(src, start, start + kHeader, kHeader);
  if (!header) return std::unexpected(header.error());
  if (auto v = version::detect(*header); !v) return std::unexpected(v.error());
  std::uint64_t offset = 0;
  // Header bytes 8 to 15 hold the offset in little-endian order, so the loop runs from the most
  // significant byte down.
  for (int i = 7; i >= 0; --i) offset = offset << 8 | (*header)[8 + static_cast<std::size_t>(i)];
  const std::uint64_t length = end - start;
  if (offset < kHeader) return malformed("SDA table overlaps header");
  if (offset > length) return malformed("SDA table outside input");
  // Limits the table, not the member: with a member of 20,000,000 bytes the offset must be at
  // least 3,222,784. An offset equal to the length passes here as an empty table, and parse then
  // fails on its first count.
  if (length - offset > kTableLimit) return limit("SDA table resource limit exceeded");
  return offset;
}

// Vertices come to stride bytes each, triangles to three indices and lines to two. Four vertices
// of stride 22 and two triangles with 2-byte indices need 88 + 12 = 100 bytes. Under the limits in
// descriptor::mesh the sum is at most 168,000,000.
Result<std::uint64_t> descriptor::MeshDescriptor::source_bytes() const {
  const std::uint64_t v = static_cast<std::uint64_t>(vertices) * stride;
  const std::uint64_t idx = (3ULL * triangles + 2ULL * lines) * index_bytes;
  if (v > UINT64_MAX - idx) return limit("SDA descriptor byte size overflow");
  return v + idx;
}

Result<MeshDescriptor> descriptor::mesh(binary::Cursor& c) {
  MeshDescriptor d;
  auto n = binary::count(c);
  if (!n) return std::unexpected(n.error());
  // A range takes 24 bytes: a 16-byte identity and two u32 values. With 47 bytes left only one
  // fits, so a count of 2 fails before memory is reserved for it. Dividing the bytes left avoids a
  // product that could overflow.
  if (c.left() / 24 < *n) return malformed(kTruncatedTable);
  auto ranges = binary::vector<data::MaterialRange>(static_cast<std::size_t>(*n));
  if (!ranges) return std::unexpected(ranges.error());
  d.ranges = std::move(*ranges);
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto id = binary::read_id(c);
    if (!id) return std::unexpected(id.error());
    auto first = binary::u32_value(c);
    if (!first) return std::unexpected(first.error());
    auto count = binary::u32_value(c);
    if (!count) return std::unexpected(count.error());
    d.ranges.push_back({*id, *first, *count});
  }
  auto format = binary::read_id(c);
  if (!format) return std::unexpected(format.error());
  // The format identity is what fixes the stride; the record has no stride field, so a new format
  // needs a branch here.
  if (*format == vertex_format_22()) {
    d.stride = 22;
  } else if (*format == vertex_format_20()) {
    d.stride = 20;
  } else {
    return unsupported("unsupported SDA vertex format " + format->text());
  }
  d.vertex_format = *format;
  auto width = binary::byte(c);
  if (!width) return std::unexpected(width.error());
  if (*width != 16 && *width != 32) return unsupported("unsupported SDA vertex profile");
  // The field counts bits: 16 becomes 2 bytes and 32 becomes 4.
  d.index_bytes = *width / 8;
  auto v = binary::u32_value(c);
  if (!v) return std::unexpected(v.error());
  auto t = binary::u32_value(c);
  if (!t) return std::unexpected(t.error());
  auto l = binary::u32_value(c);
  if (!l) return std::unexpected(l.error());
  // 16-bit indices reach 0 to 65,535, so exactly 65,536 vertices are still addressable. The other
  // caps also keep the size sums in parse far below the 64-bit limit.
  if (*v > kMaxVertices || *t > kMaxVertices || *l > kMaxVertices || (*width == 16 && *v > 65'536))
    return limit("SDA geometry resource limit exceeded");
  d.vertices = *v;
  d.triangles = *t;
  d.lines = *l;
  auto pool = binary::read_id(c);
  if (!pool) return std::unexpected(pool.error());
  auto offset = binary::size(c);
  if (!offset) return std::unexpected(offset.error());
  d.pool = *pool;
  d.offset = *offset;
  return d;
}

namespace catalog {

namespace {
// The size and placement words of a texture record: width, height, word a,
// word b and, for a direct texture, the variant count and word c.
Status read_words(binary::Cursor& c, data::Texture& t, std::size_t n, std::array<std::uint32_t, 6>* all = nullptr) {
  // Words beyond n stay zero. The last two reach the caller only through all, since an alias
  // record ends after the fourth.
  std::array<std::uint32_t, 6> w{};
  for (std::size_t i = 0; i < n; ++i) {
    auto r = binary::u32_value(c);
    if (!r) return std::unexpected(r.error());
    w[i] = *r;
  }
  t.width = w[0];
  t.height = w[1];
  t.word_a = w[2];
  t.word_b = w[3];
  if (all) *all = w;
  return {};
}
}  // namespace

Status validate(const Pools& pools, const data::Id& pool, std::uint64_t offset, std::uint64_t length) {
  // The binary search works only if pools is sorted by the same Id order. It returns the first
  // entry not below the identity, which may be a different pool, so equality is tested next.
  auto it = std::lower_bound(pools.begin(), pools.end(), pool, [](const auto& p, const data::Id& id) { return p.first < id; });
  if (it == pools.end() || it->first != pool) return malformed("missing SDA pool reference");
  // The first test keeps offset + length from wrapping around. In a pool of 4096 bytes, offset
  // 4000 with length 96 ends exactly at the limit and passes; length 97 fails.
  if (offset > UINT64_MAX - length || offset + length > it->second) return malformed("SDA range outside payload");
  return {};
}

Result<std::vector<data::Texture>> read_textures(binary::Cursor& c, const VariantCheck& check) {
  auto n = binary::count(c);
  if (!n) return std::unexpected(n.error());
  // Nothing is reserved from the count, unlike the other lists: the vector grows as records are
  // read, so an overstated count ends as a truncated field.
  std::vector<data::Texture> out;
  for (std::uint64_t i = 0; i < *n; ++i) {
    data::Texture t;
    auto id = binary::read_id(c);
    if (!id) return std::unexpected(id.error());
    t.id = *id;
    auto word = binary::u32_value(c);
    if (!word) return std::unexpected(word.error());
    t.descriptor = *word;
    // Only the low byte selects the layout that follows; a word of 0x301 means an alias. The whole
    // word is kept in descriptor.
    const std::uint8_t kind = static_cast<std::uint8_t>(*word & 0xFF);
    if (kind == 1) {
      t.kind = data::TextureKind::Alias;
      auto target = binary::read_id(c);
      if (!target) return std::unexpected(target.error());
      t.target = *target;
      auto value = binary::size(c);
      if (!value) return std::unexpected(value.error());
      t.alias_value = *value;
      if (auto ok = read_words(c, t, 4); !ok) return std::unexpected(ok.error());
    } else if (kind == 0) {
      std::array<std::uint32_t, 6> w{};
      if (auto ok = read_words(c, t, 6, &w); !ok) return std::unexpected(ok.error());
      t.variant_count = w[4];
      t.word_c = w[5];
      // Checked before the loop, so an excessive count stops before a single variant is read.
      if (t.variant_count > 32) return limit("SDA texture variant resource limit exceeded");
      for (std::uint32_t k = 0; k < t.variant_count; ++k) {
        data::TextureVariant v;
        auto enc = binary::u16_value(c);
        if (!enc) return std::unexpected(enc.error());
        auto pool = binary::read_id(c);
        if (!pool) return std::unexpected(pool.error());
        auto offset = binary::size(c);
        if (!offset) return std::unexpected(offset.error());
        v.encoding = *enc;
        v.pool = *pool;
        v.offset = *offset;
        // An empty check skips the pool test, which allows reading textures without a pool list.
        if (check)
          if (auto ok = check(v.pool, v.offset); !ok) return std::unexpected(ok.error());
        t.variants.push_back(v);
      }
    } else {
      return unsupported("unsupported SDA texture descriptor");
    }
    out.push_back(std::move(t));
  }
  return out;
}

// insert reports false in second when the identity is already present. The set is returned so that
// parse can also use it for lookups.
Result<std::set<data::Id>> unique(const std::vector<data::Id>& ids) {
  std::set<data::Id> out;
  for (const auto& id : ids)
    if (!out.insert(id).second) return malformed("duplicate SDA record identity");
  return out;
}

// The cursor is taken by value, so the caller's own position doesn't move.
Result<ModelCatalog> parse(binary::Cursor c, const Pools& pools, std::uint64_t table_offset) {
  // These three budgets are declared outside the definition loop, so they bound the total of all
  // definitions rather than each one.
  std::uint64_t vertex_budget = kMaxVertices;
  std::uint64_t aggregate = kAggregateBytes;
  std::uint64_t instance_budget = kMaxInstances;
  ModelCatalog cat;
  cat.table_offset = table_offset;
  auto defs = binary::count(c);
  if (!defs) return std::unexpected(defs.error());
  // 68 bytes is the smallest definition: identity 16, bounds 24, flags 4, and 8 each for the mesh
  // count, instance count and extension size.
  if (c.left() / 68 < *defs) return malformed(kTruncatedTable);
  auto dlist = binary::vector<DefinitionDescriptor>(static_cast<std::size_t>(*defs));
  if (!dlist) return std::unexpected(dlist.error());
  cat.definitions = std::move(*dlist);
  for (std::uint64_t i = 0; i < *defs; ++i) {
    DefinitionDescriptor d;
    auto id = binary::read_id(c);
    if (!id) return std::unexpected(id.error());
    d.id = *id;
    auto bounds = binary::floats<6>(c);
    if (!bounds) return std::unexpected(bounds.error());
    // The record holds the three minimums, then the three maximums. Equal values pass, so a flat
    // box is valid, and floats has already refused NaN, which would slip through the comparison.
    for (std::size_t a = 0; a < 3; ++a) {
      d.min[a] = (*bounds)[a];
      d.max[a] = (*bounds)[a + 3];
      if (d.max[a] < d.min[a]) return malformed("inverted SDA bounds");
    }
    auto flags = binary::u32_value(c);
    if (!flags) return std::unexpected(flags.error());
    if (*flags != 0) return unsupported("unsupported SDA object flags");
    auto meshes = binary::count(c);
    if (!meshes) return std::unexpected(meshes.error());
    // A mesh without ranges takes 61 bytes: range count 8, format 16, index width 1, three counts
    // 12, pool 16 and offset 8.
    if (c.left() / 61 < *meshes) return malformed(kTruncatedTable);
    auto mlist = binary::vector<MeshDescriptor>(static_cast<std::size_t>(*meshes));
    if (!mlist) return std::unexpected(mlist.error());
    d.meshes = std::move(*mlist);
    for (std::uint64_t k = 0; k < *meshes; ++k) {
      auto m = descriptor::mesh(c);
      if (!m) return std::unexpected(m.error());
      // Testing before subtracting keeps the unsigned budget from wrapping around to a huge value;
      // the budgets below follow the same order.
      if (m->vertices > vertex_budget) return limit("SDA geometry resource limit exceeded");
      vertex_budget -= m->vertices;
      // This is the size in data::Mesh, not in the pool: 12 position and 8 attribute bytes per
      // vertex, and 4-byte indices even where the archive uses 2. For 1000 vertices and 2000
      // triangles it is 20,000 + 24,000 = 44,000 bytes.
      const std::uint64_t bytes = 20ULL * m->vertices + 12ULL * m->triangles + 8ULL * m->lines;
      if (bytes > aggregate) return limit("SDA aggregate geometry resource limit exceeded");
      aggregate -= bytes;
      auto source = m->source_bytes();
      if (!source) return std::unexpected(source.error());
      if (auto ok = validate(pools, m->pool, m->offset, *source); !ok) return std::unexpected(ok.error());
      // With 10 triangles, first 8 and count 2 pass, while count 3 fails. Ranges may overlap or
      // leave triangles uncovered; only their ends are checked.
      for (const auto& r : m->ranges)
        if (r.count > UINT32_MAX - r.first || r.first + r.count > m->triangles)
          return malformed("SDA material triangle range outside mesh");
      d.meshes.push_back(std::move(*m));
    }
    auto instances = binary::count(c);
    if (!instances) return std::unexpected(instances.error());
    // An instance is 60 bytes: a 16-byte identity and eleven 4-byte floats.
    if (c.left() / 60 < *instances) return malformed(kTruncatedTable);
    if (*instances > instance_budget) return limit("SDA instance resource limit exceeded");
    instance_budget -= *instances;
    auto ilist = binary::vector<data::Instance>(static_cast<std::size_t>(*instances));
    if (!ilist) return std::unexpected(ilist.error());
    d.instances = std::move(*ilist);
    for (std::uint64_t k = 0; k < *instances; ++k) {
      auto iid = binary::read_id(c);
      if (!iid) return std::unexpected(iid.error());
      auto values = binary::floats<11>(c);
      if (!values) return std::unexpected(values.error());
      d.instances.push_back({*iid, *values});
    }
    auto ext = binary::size(c);
    if (!ext) return std::unexpected(ext.error());
    if (*ext != 0) return unsupported("unsupported nonempty SDA object extension");
    cat.definitions.push_back(std::move(d));
  }
  // A variant record gives an offset but no byte size, so a length of 1 tests that its first byte
  // lies inside the pool. An offset equal to the pool size fails.
  auto textures = read_textures(c, [&](const data::Id& pool, std::uint64_t offset) {
    return validate(pools, pool, offset, 1);
  });
  if (!textures) return std::unexpected(textures.error());
  cat.textures = std::move(*textures);
  auto mats = binary::count(c);
  if (!mats) return std::unexpected(mats.error());
  // A material is 94 bytes: identity 16, fourteen floats 56, flags 6 and texture identity 16.
  if (c.left() / 94 < *mats) return malformed(kTruncatedTable);
  auto matlist = binary::vector<data::Material>(static_cast<std::size_t>(*mats));
  if (!matlist) return std::unexpected(matlist.error());
  cat.materials = std::move(*matlist);
  for (std::uint64_t i = 0; i < *mats; ++i) {
    data::Material m;
    auto id = binary::read_id(c);
    if (!id) return std::unexpected(id.error());
    auto values = binary::floats<14>(c);
    if (!values) return std::unexpected(values.error());
    auto flags = binary::take(c, 6);
    if (!flags) return std::unexpected(flags.error());
    auto tex = binary::read_id(c);
    if (!tex) return std::unexpected(tex.error());
    m.id = *id;
    m.values = *values;
    std::copy(flags->begin(), flags->end(), m.flags.begin());
    m.texture = *tex;
    cat.materials.push_back(m);
  }
  auto trailing = binary::size(c);
  if (!trailing) return std::unexpected(trailing.error());
  // The table must end with an eight-byte zero and nothing after it, so leftover bytes from a
  // misread record also fail here.
  if (*trailing != 0 || c.left() != 0) return unsupported("unsupported SDA trailing section");
  // Each kind is checked on its own, so a definition and a material may share an identity. ids is
  // cleared between kinds for that reason.
  std::vector<data::Id> ids;
  for (const auto& d : cat.definitions) ids.push_back(d.id);
  if (auto u = unique(ids); !u) return std::unexpected(u.error());
  ids.clear();
  // Instances are gathered over all definitions, so an identity may not recur even under a
  // different definition.
  for (const auto& d : cat.definitions)
    for (const auto& inst : d.instances) ids.push_back(inst.id);
  if (auto u = unique(ids); !u) return std::unexpected(u.error());
  ids.clear();
  for (const auto& m : cat.materials) ids.push_back(m.id);
  auto materials = unique(ids);
  if (!materials) return std::unexpected(materials.error());
  ids.clear();
  for (const auto& t : cat.textures) ids.push_back(t.id);
  if (auto u = unique(ids); !u) return std::unexpected(u.error());
  // Materials follow the meshes in the table, so these references can't be resolved while the
  // meshes are being read.
  for (const auto& d : cat.definitions)
    for (const auto& m : d.meshes)
      for (const auto& r : m.ranges)
        if (!materials->contains(r.material)) return malformed("missing SDA material reference");
  return cat;
}

}  // namespace catalog
}  // namespace vornet::sda
