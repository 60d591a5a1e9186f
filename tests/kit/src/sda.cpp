/*
 * Serialises an Archive into bytes: a 16-byte header, the data of the pools, then a table
 * describing pools, definitions, textures and materials. append must have put the geometry into a
 * pool before write runs, because the descriptor it returns holds a position in that pool. The
 * optional fields of the archive's parts replace recorded numbers without changing the data, so a
 * caller can make a table that contradicts its pools.
 */
#include "kit/sda.hpp"

#include <algorithm>
#include <cstring>

#include "kit/qlz_encoder.hpp"
#include "vornet-base/half.hpp"

namespace kit::sda {

namespace {

void le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void f32(Bytes& b, float f) {
  std::uint32_t v;
  std::memcpy(&v, &f, 4);
  le(b, v, 4);
}
// Ids go out last byte first, so the kind that id() puts in byte 0 ends up as the sixteenth byte
// written.
void put_id(Bytes& b, const Id& id) {
  for (int i = 15; i >= 0; --i) b.push_back(id[static_cast<std::size_t>(i)]);
}
// Reads lower-case hex digits in pairs, skipping dashes between pairs, and stops after 16 bytes.
// Upper-case letters are not handled.
Id parse(const char* text) {
  Id id{};
  std::size_t k = 0;
  auto nib = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (const char* p = text; *p && k < 16;) {
    if (*p == '-') {
      ++p;
      continue;
    }
    id[k++] = static_cast<std::uint8_t>(nib(p[0]) << 4 | nib(p[1]));
    p += 2;
  }
  return id;
}

}  // namespace

// The kind and all 32 bits of the seed are stored, so a different pair gives a different id. Seed
// 1000 puts 00 00 03 E8 in bytes 12 to 15; byte 8 is seed * 37 cut to a byte, 0x72 for seed 10.
Id id(std::uint32_t seed, std::uint8_t kind) {
  Id out{};
  out[0] = kind;
  out[1] = 0x5D;
  for (int i = 0; i < 4; ++i) out[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed >> (24 - 8 * i));
  out[8] = static_cast<std::uint8_t>(seed * 37);
  return out;
}

Id format22() { return parse("a8434377-04e7-a8e9-a558-06c72d814180"); }
Id format20() { return parse("6ad0c3d0-17eb-49ba-b1a5-cf012d0abd96"); }

Bytes write(const Archive& a) {
  Bytes out(16, 0);
  std::memcpy(out.data(), "ADS.", 4);
  out[4] = 1;
  out[6] = a.version;
  // The table grows beside the output because its entries need offsets known only once each pool's
  // data has been placed.
  Bytes table;
  le(table, a.pools.size(), 8);
  for (const Pool& p : a.pools) {
    const std::uint64_t offset = out.size();
    std::vector<std::uint32_t> lengths;
    if (p.compressed) {
      // Each block of up to 4096 bytes is encoded on its own, so no back reference crosses into
      // another block. A pool of 9000 bytes becomes blocks of 4096, 4096 and 808; an empty one has
      // none.
      for (std::size_t at = 0; at < p.data.size(); at += 4096) {
        const auto n = std::min<std::size_t>(4096, p.data.size() - at);
        const Bytes block = qlz::encode(std::span(p.data).subspan(at, n));
        lengths.push_back(static_cast<std::uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
      }
    } else {
      out.insert(out.end(), p.data.begin(), p.data.end());
    }
    put_id(table, p.id);
    table.push_back(p.codec.value_or(p.compressed ? 2 : 0));
    le(table, offset, 8);
    // This is the size as written, after compression, shifted by size_delta when one is set.
    le(table, out.size() - offset + p.size_delta.value_or(0), 8);
    if (p.compressed) {
      table.push_back(2);
      // An override changes only this number; the data above is still cut at 4096.
      le(table, p.block_size.value_or(4096), 8);
      le(table, lengths.size(), 8);
      for (auto l : lengths) le(table, l, 4);
    }
  }
  le(table, a.definitions.size(), 8);
  for (const Definition& d : a.definitions) {
    put_id(table, d.id);
    for (float f : d.bounds) f32(table, f);
    le(table, d.flags, 4);
    le(table, d.meshes.size(), 8);
    for (const MeshDesc& m : d.meshes) {
      le(table, m.ranges.size(), 8);
      for (const Range& r : m.ranges) {
        put_id(table, r.material);
        le(table, r.first, 4);
        le(table, r.count, 4);
      }
      put_id(table, m.format);
      table.push_back(m.index_bits);
      le(table, m.vertices, 4);
      le(table, m.triangles, 4);
      le(table, m.lines, 4);
      put_id(table, m.pool);
      le(table, m.offset, 8);
    }
    le(table, d.instances.size(), 8);
    for (const Instance& i : d.instances) {
      put_id(table, i.id);
      for (float f : i.values) f32(table, f);
    }
    le(table, d.extension, 8);
  }
  le(table, a.textures.size(), 8);
  for (const Texture& t : a.textures) {
    put_id(table, t.id);
    le(table, t.descriptor, 4);
    // The low byte of the descriptor picks the layout. With 1 the texture names a target and
    // carries no variants; otherwise six words follow, the fifth being the variant count, then the
    // variants.
    if ((t.descriptor & 0xFF) == 1) {
      put_id(table, t.target);
      le(table, 0, 8);
      for (auto w : {t.width, t.height, t.word_a, t.word_b}) le(table, w, 4);
    } else {
      for (auto w : {t.width, t.height, t.word_a, t.word_b,
                     t.variant_count.value_or(static_cast<std::uint32_t>(t.variants.size())), 0U})
        le(table, w, 4);
      for (const Variant& v : t.variants) {
        le(table, v.encoding, 2);
        put_id(table, v.pool);
        le(table, v.offset, 8);
      }
    }
  }
  le(table, a.materials.size(), 8);
  for (const Material& m : a.materials) {
    put_id(table, m.id);
    for (float f : m.values) f32(table, f);
    table.insert(table.end(), m.flags.begin(), m.flags.end());
    put_id(table, m.texture);
  }
  le(table, a.trailing, 8);
  table.insert(table.end(), a.extra.begin(), a.extra.end());
  // Taken after the pools and before the table is added, then patched low byte first into header
  // bytes 8 to 15, which were zero until now.
  const std::uint64_t table_offset = out.size();
  for (int i = 0; i < 8; ++i) out[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(table_offset >> (8 * i));
  out.insert(out.end(), table.begin(), table.end());
  return out;
}

MeshDesc append(Pool& pool, const Geometry& g) {
  MeshDesc d;
  d.ranges = g.ranges;
  d.format = g.format22 ? format22() : format20();
  d.index_bits = g.index_bits;
  d.vertices = static_cast<std::uint32_t>(g.vertices.size());
  d.triangles = static_cast<std::uint32_t>(g.triangles.size());
  d.lines = static_cast<std::uint32_t>(g.lines.size());
  d.pool = pool.id;
  // Taken before anything is added, so it marks where this mesh starts. It counts uncompressed
  // bytes, since write compresses a copy and leaves pool.data alone.
  d.offset = pool.data.size();
  Bytes& b = pool.data;
  for (const Vertex& v : g.vertices) {
    for (float f : v.position) f32(b, f);
    b.insert(b.end(), v.normal.begin(), v.normal.end());
    b.push_back(0);
    le(b, vornet::float_to_half(v.u), 2);
    le(b, vornet::float_to_half(v.v), 2);
    if (g.format22) b.insert(b.end(), v.tail.begin(), v.tail.end());
  }
  // Indices follow the vertices without padding, triangles first and then lines. With 16-bit
  // indices a vertex number above 65535 would lose its upper bits.
  const int width = g.index_bits == 16 ? 2 : 4;
  for (const auto& t : g.triangles)
    for (auto i : t) le(b, i, width);
  for (const auto& l : g.lines)
    for (auto i : l) le(b, i, width);
  return d;
}

Geometry cube(std::array<float, 3> o, const Id& material, float s) {
  Geometry g;
  // The bits of i choose the corner: bit 0 is x, bit 1 y and bit 2 z, so corner 5 is (1, 0, 1)
  // times s. The triangle and line lists below depend on this numbering.
  for (int i = 0; i < 8; ++i) {
    Vertex v;
    v.position = {o[0] + s * static_cast<float>(i & 1), o[1] + s * static_cast<float>((i >> 1) & 1),
                  o[2] + s * static_cast<float>((i >> 2) & 1)};
    v.u = static_cast<float>(i & 1);
    v.v = static_cast<float>((i >> 1) & 1);
    g.vertices.push_back(v);
  }
  g.triangles = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                 {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  g.lines = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  g.ranges = {{material, 0, 12}};
  return g;
}

Instance placed(const Id& id, std::array<float, 3> t, std::array<float, 3> s, float rotation_z) {
  Instance i;
  i.id = id;
  // Scale is stored first although the translation comes first in the parameters: three scales,
  // the rotation, two zeros, three translations, two zeros.
  i.values = {s[0], s[1], s[2], rotation_z, 0, 0, t[0], t[1], t[2], 0, 0};
  return i;
}

}  // namespace kit::sda
