/*
 * Assembles small model books in two formats for tests. The sda functions fill a geometry pool and
 * an image pool, describe definitions, textures and materials that refer to them by id, and
 * serialise the archive; the zres functions build a model, then package it. Both end in
 * with_model, whose flag is true for sda and false for zres. Ids and keys are fixed numbers, so
 * references match only while the same numbers are used on both sides.
 */
#include "kit/resident_books.hpp"

#include <algorithm>

#include "kit/model_book.hpp"
#include "kit/sda.hpp"
#include "kit/zres.hpp"

namespace kit::resident {

namespace {

// The offset is where the texels start inside the pool. Callers pass 0 because texels() fills an
// image pool that is still empty.
kit::sda::Texture rgba_texture(const kit::sda::Id& id, const kit::sda::Id& pool, std::uint64_t offset) {
  kit::sda::Texture t;
  t.id = id;
  t.width = 8;
  t.height = 8;
  // The shift binds tighter than the or, so the value is 0x0105.
  t.variants = {{static_cast<std::uint16_t>(5 | 1 << 8), pool, offset}};
  return t;
}

// Only the geometry pool follows the compressed argument; the image pool keeps its default.
struct Pools {
  kit::sda::Pool geometry;
  kit::sda::Pool images;
};

Pools pools(bool compressed) {
  Pools p;
  p.geometry.id = kit::sda::id(1, 1);
  p.geometry.compressed = compressed;
  p.images.id = kit::sda::id(2, 1);
  return p;
}

// Appends 8 x 8 x 4 = 256 bytes. The left four columns are opaque and the right four fully
// transparent, so a reader that drops alpha shows.
void texels(kit::sda::Pool& pool) {
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      pool.data.insert(pool.data.end(), {static_cast<std::uint8_t>(x * 30), static_cast<std::uint8_t>(y * 30), 90,
                                         static_cast<std::uint8_t>(x < 4 ? 255 : 0)});
}

}  // namespace

Bytes sda_book() {
  kit::sda::Archive a;
  auto [geometry, images] = pools(true);
  const auto textured = kit::sda::id(10, 3), plain = kit::sda::id(11, 3);
  const auto texture = kit::sda::id(50, 5);
  kit::sda::Definition cube;
  cube.id = kit::sda::id(20, 2);
  cube.meshes.push_back(kit::sda::append(geometry, kit::sda::cube({0, 0, 0}, textured)));
  cube.instances = {kit::sda::placed(kit::sda::id(21, 4), {10, 0, 0}),
                    kit::sda::placed(kit::sda::id(22, 4), {0, 0, 0}, {2, 2, 2}, 0.5F)};
  kit::sda::Definition second;
  second.id = kit::sda::id(23, 2);
  second.meshes.push_back(kit::sda::append(geometry, kit::sda::cube({0, 0, 3}, plain)));
  second.instances = {kit::sda::placed(kit::sda::id(24, 4), {0, 5, 0})};
  texels(images);
  // The pools are copied into the archive here, so the append and texels calls have to come first;
  // later additions to the locals would be lost.
  a.pools = {geometry, images};
  a.definitions = {cube, second};
  a.textures = {rgba_texture(texture, images.id, 0)};
  kit::sda::Material m1;
  m1.id = textured;
  m1.texture = texture;
  // This material gets no texture id, which makes it the untextured counterpart of m1.
  kit::sda::Material m2;
  m2.id = plain;
  a.materials = {m1, m2};
  return kit::book::with_model(kit::sda::write(a), true);
}

Bytes sda_grid_book(std::uint64_t triangles, bool compressed) {
  kit::sda::Archive a;
  auto [geometry, images] = pools(compressed);
  const auto material = kit::sda::id(10, 3);
  const auto texture = kit::sda::id(50, 5);
  // Strips of 255 x 127 quads (65,536 vertices, 64,770 triangles) until the
  // count is reached; each strip is its own definition placed once.
  constexpr std::uint32_t kColumns = 255, kRows = 127;
  std::uint64_t made = 0;
  std::uint32_t strip = 0;
  while (made < triangles) {
    kit::sda::Geometry g;
    // Quads still needed, rounded up, then rows rounded up and capped at kRows. For 100000
    // triangles the first strip makes 64770; the remaining 35230 need 17615 quads, so 70 rows and
    // 35700 triangles, 100470 in all. The total can thus pass the request by less than one row of
    // 510. Zero triangles give no definitions.
    const std::uint64_t left = (triangles - made + 1) / 2;
    const std::uint32_t rows =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kRows, (left + kColumns - 1) / kColumns));
    for (std::uint32_t y = 0; y <= rows; ++y)
      for (std::uint32_t x = 0; x <= kColumns; ++x) {
        kit::sda::Vertex v;
        v.position = {static_cast<float>(x) * 0.1F, static_cast<float>(y) * 0.1F, 0};
        v.u = static_cast<float>(x) / kColumns;
        v.v = static_cast<float>(y) / static_cast<float>(rows);
        g.vertices.push_back(v);
      }
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = 0; x < kColumns; ++x) {
        // A row holds kColumns + 1 = 256 vertices, so i + 256 lies straight above i. The first
        // quad becomes (0, 1, 257) and (0, 257, 256), two triangles sharing a diagonal and winding
        // the same way.
        const std::uint32_t i = y * (kColumns + 1) + x;
        g.triangles.push_back({i, i + 1, i + kColumns + 2});
        g.triangles.push_back({i, i + kColumns + 2, i + kColumns + 1});
      }
    g.ranges = {{material, 0, static_cast<std::uint32_t>(g.triangles.size())}};
    made += g.triangles.size();
    kit::sda::Definition d;
    d.id = kit::sda::id(1000 + strip, 2);
    d.bounds = {0, 0, 0, kColumns * 0.1F, static_cast<float>(rows) * 0.1F, 0};
    d.meshes.push_back(kit::sda::append(geometry, g));
    // A full strip is 127 x 0.1 = 12.7 high, so steps of 13 keep neighbours from touching.
    d.instances = {kit::sda::placed(kit::sda::id(500000 + strip, 4), {0, static_cast<float>(strip) * 13.0F, 0})};
    a.definitions.push_back(std::move(d));
    ++strip;
  }
  texels(images);
  a.pools = {geometry, images};
  a.textures = {rgba_texture(texture, images.id, 0)};
  kit::sda::Material m;
  m.id = material;
  m.texture = texture;
  a.materials = {m};
  return kit::book::with_model(kit::sda::write(a), true);
}

kit::zres::Model zres_model(std::uint32_t quads) {
  kit::zres::Model m;
  kit::zres::Material textured;
  textured.key = 1;
  textured.texture = 9;
  kit::zres::Material plain;
  plain.key = 2;
  plain.color = {0.2F, 0.6F, 0.2F};
  m.materials = {textured, plain};
  // The key 9 matches the texture named by the textured material above.
  m.textures = {{9, kit::zres::dds(8, 8, 2), 0}};
  std::vector<kit::zres::Mesh> many = {kit::zres::quad({0, 0, 0}, 1, 1), kit::zres::quad({0, 0, 2}, 1, 2)};
  // Extra quads fill rows of 100 along x and then step in z: number 250 lands at x 50, z 2. The
  // last argument alternates between 1 and 2, the same numbers as the two material keys.
  for (std::uint32_t i = 0; i < quads; ++i)
    many.push_back(kit::zres::quad({static_cast<float>(i % 100), 0, static_cast<float>(i / 100)}, 1, 1 + i % 2));
  // The zone lies between the two quads, so that the visible quads sit either
  // side of the model's centre.
  m.elements = {{kit::zres::guid(1), 0, std::move(many)}, {kit::zres::guid(2), 17, {kit::zres::quad({0, 0, 1}, 1, 2)}}};
  // Published from above and to the side, looking down at the model's centre
  // (the pose is stored in the Z-up model frame, the quads are not).
  m.eye = std::array<float, 3>{-2.5F, 1.5F, 3};
  m.look_at = {0.5F, -1.5F, 0};
  return m;
}

Bytes zres_book(std::uint32_t quads) {
  return kit::book::with_model(kit::zres::package(kit::zres::build(zres_model(quads))), false);
}

}  // namespace kit::resident
