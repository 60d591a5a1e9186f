#include "kit/textured_model_book.hpp"

#include "kit/model_book.hpp"
#include "kit/sda.hpp"

namespace kit::textured {

std::vector<std::uint8_t> two_colour_book() {
  kit::sda::Archive a;
  kit::sda::Pool geometry, images;
  geometry.id = kit::sda::id(1, 1);
  images.id = kit::sda::id(2, 1);
  const auto material = kit::sda::id(10, 3);
  const auto texture = kit::sda::id(50, 5);

  kit::sda::Geometry square;
  for (int i = 0; i < 4; ++i) {
    kit::sda::Vertex v;
    const float x = (i & 1) != 0 ? 1.0F : 0.0F, y = (i & 2) != 0 ? 1.0F : 0.0F;
    v.position = {x * kSide, y * kSide, 0};
    v.u = x;
    v.v = y;
    square.vertices.push_back(v);
  }
  square.triangles = {{0, 1, 3}, {0, 3, 2}};  // counter-clockwise seen from above
  square.lines = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
  square.ranges = {{material, 0, 2}};
  kit::sda::Definition d;
  d.id = kit::sda::id(20, 2);
  d.bounds = {0, 0, 0, kSide, kSide, 0};
  d.meshes.push_back(kit::sda::append(geometry, square));
  d.instances = {kit::sda::placed(kit::sda::id(21, 4), {0, 0, 0})};

  // 8 x 8 RGBA texels, rows in order, opaque.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const auto& c = x < 4 ? kLeft : kRight;
      images.data.insert(images.data.end(), {c[0], c[1], c[2], 255});
    }
  kit::sda::Texture t;
  t.id = texture;
  t.width = 8;
  t.height = 8;
  t.variants = {{static_cast<std::uint16_t>(5 | 1 << 8), images.id, 0}};

  kit::sda::Material m;
  m.id = material;
  m.texture = texture;
  a.pools = {geometry, images};
  a.definitions = {d};
  a.textures = {t};
  a.materials = {m};
  return kit::book::with_model(kit::sda::write(a), true);
}

namespace {

// One BC3 block of a single colour, opaque or transparent (alpha end points
// both 255 or both 0, every index 0).
void bc3_block(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, 3>& c, bool opaque = true) {
  const std::uint8_t alpha = opaque ? 255 : 0;
  out.insert(out.end(), {alpha, alpha, 0, 0, 0, 0, 0, 0});
  const std::uint16_t v = static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
  out.insert(out.end(), {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8), 0, 0, 0, 0, 0, 0});
}

kit::sda::Vertex vertex(float x, float y, float z, float u, float v) {
  kit::sda::Vertex out;
  out.position = {x, y, z};
  out.u = u;
  out.v = v;
  return out;
}

// A square facing up, its texture coordinates running 0..1 with x and y.
void square(kit::sda::Geometry& g, const kit::sda::Id& material, float x0, float y0, float x1, float y1, float z) {
  const auto base = static_cast<std::uint32_t>(g.vertices.size());
  const auto first = static_cast<std::uint32_t>(g.triangles.size());
  g.vertices.push_back(vertex(x0, y0, z, 0, 0));
  g.vertices.push_back(vertex(x1, y0, z, 1, 0));
  g.vertices.push_back(vertex(x0, y1, z, 0, 1));
  g.vertices.push_back(vertex(x1, y1, z, 1, 1));
  g.triangles.push_back({base, base + 1, base + 3});
  g.triangles.push_back({base, base + 3, base + 2});
  g.ranges.push_back({material, first, 2});
}

}  // namespace

std::vector<std::uint8_t> atlas_book(bool cut_out_alone) {
  kit::sda::Archive a;
  kit::sda::Pool geometry, images;
  geometry.id = kit::sda::id(1, 1);
  images.id = kit::sda::id(2, 1);
  const auto page = kit::sda::id(50, 5);
  const kit::sda::Id textures[] = {kit::sda::id(51, 5), kit::sda::id(52, 5), kit::sda::id(53, 5)};
  const kit::sda::Id materials[] = {kit::sda::id(10, 3), kit::sda::id(11, 3), kit::sda::id(12, 3), kit::sda::id(13, 3)};

  // The page, 4 x 4 blocks, block rows top first: rows 0 and 1 kLeft then
  // kRight; rows 2 and 3 kCutOut, kCutOut made transparent (so filtering
  // across the edge changes only the alpha), then kGround twice.
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      if (row < 2) bc3_block(images.data, column < 2 ? kLeft : kRight);
      else if (column < 2) bc3_block(images.data, kCutOut, column == 0);
      else bc3_block(images.data, kGround);
    }
  kit::sda::Texture atlas;
  atlas.id = page;
  atlas.width = 16;
  atlas.height = 16;
  atlas.variants = {{static_cast<std::uint16_t>(24 | 1 << 8), images.id, 0}};
  a.textures = {atlas};
  const std::array<std::uint32_t, 4> rects[] = {{0, 0, 8, 8}, {10, 2, 6, 6}, {0, 8, 8, 8}};
  for (std::size_t i = 0; i < 3; ++i) {
    if (i == 2 && cut_out_alone) {
      // Its own 8 x 8 image after the page: 2 x 2 blocks, the left column opaque.
      kit::sda::Texture own;
      own.id = textures[i];
      own.width = 8;
      own.height = 8;
      own.variants = {{static_cast<std::uint16_t>(24 | 1 << 8), images.id, images.data.size()}};
      for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) bc3_block(images.data, kCutOut, column == 0);
      a.textures.push_back(own);
      continue;
    }
    kit::sda::Texture alias;
    alias.id = textures[i];
    alias.descriptor = 1;
    alias.target = page;
    alias.word_a = rects[i][0];
    alias.word_b = rects[i][1];
    alias.width = rects[i][2];
    alias.height = rects[i][3];
    a.textures.push_back(alias);
  }
  for (std::size_t i = 0; i < 4; ++i) {
    kit::sda::Material m;
    m.id = materials[i];
    if (i < 3) {
      m.texture = textures[i];
    } else {
      for (int k = 0; k < 3; ++k) m.values[k] = static_cast<float>(kGround[k]) / 255.0F;
    }
    a.materials.push_back(m);
  }

  kit::sda::Geometry g;
  square(g, materials[0], 0, 0, 4, 4, 0);
  square(g, materials[1], 5, 0, 9, 4, 0);
  square(g, materials[3], 0, 5, 9, 9, 0);
  square(g, materials[2], 2, 5, 6, 9, kCutOutHeight);
  kit::sda::Definition d;
  d.id = kit::sda::id(20, 2);
  d.bounds = {0, 0, 0, 9, 9, kCutOutHeight};
  d.meshes.push_back(kit::sda::append(geometry, g));
  d.instances = {kit::sda::placed(kit::sda::id(21, 4), {0, 0, 0})};
  a.pools = {geometry, images};
  a.definitions = {d};
  return kit::book::with_model(kit::sda::write(a), true);
}

}  // namespace kit::textured
