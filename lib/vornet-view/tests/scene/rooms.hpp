#pragma once
// Collision triangles built directly in the scene frame (Y up) for collision
// and walker tests: quads, boxes facing in or out, rooms and dense walls.
#include <vector>

#include "vornet-view/scene/collision.hpp"

namespace rooms {

using vornet::view::Vec3f;
using vornet::view::tree::Triangle;

// p0 p1 p2 p3 counter-clockwise seen from the front.
inline void quad(std::vector<Triangle>& out, Vec3f p0, Vec3f p1, Vec3f p2, Vec3f p3, std::uint32_t element = 0) {
  out.push_back({p0, p1, p2, element});
  out.push_back({p0, p2, p3, element});
}

// A horizontal square at height y facing up (or down), centred on (cx, cz).
inline void floor(std::vector<Triangle>& out, float y, float cx, float cz, float half, bool up = true) {
  const Vec3f a{cx - half, y, cz - half}, b{cx - half, y, cz + half}, c{cx + half, y, cz + half},
      d{cx + half, y, cz - half};
  if (up) {
    quad(out, a, b, c, d);
  } else {
    quad(out, a, d, c, b);
  }
}

// An axis-aligned box whose faces look out of it (a solid) or into it (a room).
inline void box(std::vector<Triangle>& out, Vec3f lo, Vec3f hi, bool outward) {
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  const Vec3f faces[6][4] = {
      {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},  // bottom, facing -y
      {{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}},  // top, +y
      {{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}},  // -z
      {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},  // +z
      {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},  // -x
      {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},  // +x
  };
  for (const auto& f : faces) {
    if (outward) {
      quad(out, f[0], f[1], f[2], f[3]);
    } else {
      quad(out, f[0], f[3], f[2], f[1]);
    }
  }
}

inline vornet::view::Collision collide(std::vector<Triangle> triangles) {
  auto built = vornet::view::Collision::from_triangles(std::move(triangles), {vornet::view::ModelId{}}, {});
  return std::move(*built);
}

}  // namespace rooms
