#include "kit/complete_book.hpp"

#include <fmt/core.h>

#include "kit/sda.hpp"

namespace kit::book::complete {

namespace {

using kit::sda::Id;

// A unit box [0, 1]^3 with a normal of its own on each face and the faces
// wound counter-clockwise seen from outside, so that a cut through it has a
// consistent inside.
kit::sda::Geometry unit_box(const Id& material) {
  kit::sda::Geometry g;
  for (int axis = 0; axis < 3; ++axis)
    for (int positive = 0; positive < 2; ++positive) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const auto first = static_cast<std::uint32_t>(g.vertices.size());
      // Corners (0,0), (1,0), (1,1), (0,1) in (u, v): counter-clockwise about +axis.
      const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (const auto& c : corners) {
        kit::sda::Vertex vertex;
        vertex.position[static_cast<std::size_t>(axis)] = static_cast<float>(positive);
        vertex.position[static_cast<std::size_t>(u)] = c[0];
        vertex.position[static_cast<std::size_t>(v)] = c[1];
        vertex.normal = {128, 128, 128};
        vertex.normal[static_cast<std::size_t>(axis)] = positive != 0 ? 255 : 0;
        vertex.u = c[0];
        vertex.v = c[1];
        g.vertices.push_back(vertex);
      }
      if (positive != 0) g.triangles.insert(g.triangles.end(), {{first, first + 1, first + 2}, {first, first + 2, first + 3}});
      else g.triangles.insert(g.triangles.end(), {{first, first + 2, first + 1}, {first, first + 3, first + 2}});
    }
  g.ranges = {{material, 0, static_cast<std::uint32_t>(g.triangles.size())}};
  return g;
}

struct Box {
  std::uint32_t seed;  // the element's identity
  std::array<float, 3> min, max;
};

kit::sda::Instance box_instance(const Box& b) {
  return kit::sda::placed(kit::book::guid_bytes(b.seed), b.min,
                          {b.max[0] - b.min[0], b.max[1] - b.min[1], b.max[2] - b.min[2]});
}

kit::sda::Material material(const Id& id, std::array<float, 3> colour, float opacity) {
  kit::sda::Material m;
  m.id = id;
  m.values = {colour[0], colour[1], colour[2], 0.1F, 0.1F, 0.1F, 0, 0, 0, 0, 0, 0, 1 - opacity, 10};
  return m;
}

std::vector<Box> walls() {
  const float w = kWall, x0 = kWindowX[0], x1 = kWindowX[1];
  return {
      {kWallSeed + 0, {0, kDepth - w, 0}, {kWidth, kDepth, kHeight}},       // north
      {kWallSeed + 1, {0, w, 0}, {w, kDepth - w, kHeight}},                 // west
      {kWallSeed + 2, {kWidth - w, w, 0}, {kWidth, kDepth - w, kHeight}},   // east
      {kWallSeed + 3, {0, 0, 0}, {x0, w, kHeight}},                         // south, left of the window
      {kWallSeed + 4, {x1, 0, 0}, {kWidth, w, kHeight}},                    // south, right of it
      {kWallSeed + 5, {x0, 0, 0}, {x1, w, kWindowZ[0]}},                    // sill
      {kWallSeed + 6, {x0, 0, kWindowZ[1]}, {x1, w, kHeight}},              // head
  };
}

Element element(std::uint32_t seed, std::string name, std::string type) {
  Element e;
  e.id = guid(seed);
  e.name = std::move(name);
  e.type = std::move(type);
  e.floornum = "0";
  return e;
}

}  // namespace

std::vector<std::uint8_t> model_archive() {
  kit::sda::Archive a;
  kit::sda::Pool geometry;
  geometry.id = kit::sda::id(1, 1);
  geometry.compressed = true;
  const Id wall = kit::sda::id(10, 3), slab = kit::sda::id(11, 3), glass = kit::sda::id(12, 3);

  kit::sda::Definition walls_def;
  walls_def.id = kit::sda::id(20, 2);
  walls_def.meshes.push_back(kit::sda::append(geometry, unit_box(wall)));
  for (const Box& b : walls()) walls_def.instances.push_back(box_instance(b));

  kit::sda::Definition slab_def;
  slab_def.id = kit::sda::id(21, 2);
  slab_def.meshes.push_back(kit::sda::append(geometry, unit_box(slab)));
  slab_def.instances = {box_instance({7020, {0, 0, -kSlab}, {kWidth, kDepth, 0}})};

  // The pane stands in the middle of the wall's thickness.
  kit::sda::Definition pane_def;
  pane_def.id = kit::sda::id(22, 2);
  pane_def.meshes.push_back(kit::sda::append(geometry, unit_box(glass)));
  pane_def.instances = {
      box_instance({kWindowSeed, {kWindowX[0], kWall / 2 - 0.02F, kWindowZ[0]}, {kWindowX[1], kWall / 2 + 0.02F, kWindowZ[1]}})};

  a.pools = {geometry};
  a.definitions = {walls_def, slab_def, pane_def};
  a.materials = {material(wall, kWallColour, 1), material(slab, kSlabColour, 1), material(glass, kGlassColour, kGlassOpacity)};
  return kit::sda::write(a);
}

Book book() {
  Book b;
  Sheet sheet{.seed = kSheetSeed, .number = "A-101", .name = "Ground Floor"};
  Drawing plan;
  plan.id = guid(kPlanSeed);
  plan.name = "Ground Floor Plan";
  // The frame is 0.1 x 0.08 m of paper at 1:100: the slab's 10 x 8 m. The
  // matrix takes the frame's half extents to model metres, looking down
  // from the storey's top, centred on the slab; the cut lies that far below
  // the view's origin.
  plan.matrix = {fmt::format("{},0,0,{}", kWidth / 2, kWidth / 2), fmt::format("0,{},0,{}", kDepth / 2, kDepth / 2),
                 fmt::format("0,0,-1,{}", kHeight), "0,0,0,1"};
  plan.cut_plane = fmt::format("{}", kHeight - kCut);
  plan.floor = "0";
  sheet.drawings = {plan};
  b.sheets.push_back(sheet);

  Model model;
  model.seed = kModelSeed;
  model.title = "Building";
  model.sda_payload = model_archive();
  ModelXml xml;
  xml.bounds = fmt::format("0;0;{};{};{};{}", -kSlab, kWidth, kDepth, kHeight);
  xml.stories = {{"0", "Ground Floor", "0"}, {"1", "First Floor", fmt::format("{}", kHeight)}};
  model.xml = xml;
  model.elements = {element(kWindowSeed, "Window", "WIND"), element(7020, "Slab", "SLAB")};
  for (const Box& w : walls()) model.elements.push_back(element(w.seed, "Wall", "WALL"));
  b.models.push_back(std::move(model));
  return b;
}

}  // namespace kit::book::complete
