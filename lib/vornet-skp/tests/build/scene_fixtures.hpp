#pragma once
// Small decoded models for scene-building tests.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-skp/decoded/model.hpp"

namespace scene_fixtures {

using namespace vornet_skp;
using decoded::Id;

inline const std::vector<double> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

// A size x size square at height z: vertices, edges and the face all numbered from `base`.
inline void add_square(decoded::GeometryBuilder& g, Id base, double size = 10, double z = 0,
                       std::optional<Id> front = std::nullopt, std::optional<Id> back = std::nullopt) {
  const decoded::Point corners[4] = {{0, 0, z}, {size, 0, z}, {size, size, z}, {0, size, z}};
  std::vector<decoded::records::CoEdge> loop;
  for (Id i = 0; i < 4; ++i) {
    g.vertices[base + i] = corners[i];
    g.edges[base + i] = {base + i, base + (i + 1) % 4};
    loop.push_back({base + i, 1});
  }
  decoded::RawFace face;
  face.loops = {loop};
  face.front_material = front;
  face.back_material = back;
  g.faces[base] = face;
}

inline decoded::RawInstance place(std::optional<Id> definition, std::vector<double> transform = kIdentity,
                                  std::string guid = {}) {
  decoded::RawInstance instance;
  instance.definition = definition;
  instance.transform = std::move(transform);
  instance.guid = std::move(guid);
  return instance;
}

inline void add_material(decoded::RawParsed& m, Id id, std::string name, std::array<std::int32_t, 4> color,
                         double opacity = 1.0) {
  auto material = std::make_shared<decoded::RawMaterial>();
  material->name = name;
  material->color = color;
  material->opacity = opacity;
  m.material_ids[id] = name;
  m.materials[name] = std::move(material);
}

// A model whose definition 1 is a square, placed `copies` times at the top level.
inline decoded::RawParsed squares(int copies) {
  decoded::RawParsed m;
  m.layer_names = {"Layer0"};
  auto& d = m.definitions[1];
  d.name = "Square";
  add_square(d.geometry, 1);
  for (int i = 0; i < copies; ++i) {
    std::vector<double> t = kIdentity;
    t[9] = 20.0 * i;
    m.root.geometry.instances.push_back(place(1, t));
  }
  return m;
}

}  // namespace scene_fixtures
