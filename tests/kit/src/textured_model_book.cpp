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

}  // namespace kit::textured
