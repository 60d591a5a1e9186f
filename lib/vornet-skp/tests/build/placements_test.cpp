// Face grouping, scene resources and the placement walk under their limits.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "scene_fixtures.hpp"
#include "vornet-skp/admission.hpp"
#include "vornet-skp/build/face_groups.hpp"
#include "vornet-skp/build/metadata.hpp"
#include "vornet-skp/build/placements.hpp"
#include "vornet-skp/header.hpp"

namespace {

using namespace scene_fixtures;
using prepare::faces::build_local_face_groups;
using prepare::placements::Budgets;
using prepare::placements::build_instanced_scene;

// The three budgets are, in order, vertices, placements and expanded nodes. These leave enough
// room that a refusal in the tests using them has another cause.
constexpr Budgets kRoomy{1'000'000, 1'000'000, 1'000'000};

struct Grouped {
  decoded::Result<std::map<prepare::faces::GroupKey, prepare::faces::Group>> groups;
  std::uint64_t budget_left;
};

// Groups the faces of one geometry with a fresh texture registry. The face pointers refer into g,
// which must outlive the call. The budget is taken down inside the scene context during grouping,
// so what is left is read after the call.
Grouped group(const decoded::RawParsed& m, const decoded::GeometryBuilder& g, std::uint64_t budget = 1000,
              std::optional<Id> inherited = std::nullopt) {
  std::vector<const decoded::RawFace*> faces;
  for (const auto& [id, face] : g.faces) faces.push_back(&face);
  prepare::faces::TextureRegistry registry;
  prepare::faces::SceneContext scene{{}, budget, 0, 0};
  auto groups = build_local_face_groups(m, g, faces, {inherited, prepare::faces::default_colors(m)}, registry, scene);
  return {std::move(groups), scene.vertex_budget};
}

TEST(FaceGroups, EqualSidesAreDrawnOnceWithSummedNormals) {
  decoded::RawParsed m;
  decoded::GeometryBuilder g;
  add_square(g, 1);
  // The length of 2 shows that normals are added as given, not normalised first: a corner in one
  // triangle keeps 2 and a corner in both sums to 4.
  g.faces[1].normal = {0, 0, 2};
  const auto [groups, left] = group(m, g);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  const auto& [key, only] = *groups->begin();
  EXPECT_TRUE(key.double_sided);
  EXPECT_EQ(key.color, (prepare::faces::Color{136, 136, 136, 255}));
  ASSERT_EQ(only.face_runs.size(), 1u);
  // Neither side has a material, so both take the same default colour and one double-sided group
  // suffices. Side 2 records that the triangles stand for both sides, and the front material name
  // stays empty.
  EXPECT_EQ(only.face_runs[0].side, 2);
  EXPECT_FALSE(only.face_runs[0].materials->front);
  EXPECT_EQ(only.triangles.size(), 2u);
  EXPECT_EQ(only.positions.size(), 4u);
  // The budget is charged for four shared vertices, not for the six triangle corners: 1000 - 4 =
  // 996.
  EXPECT_EQ(left, 996u);
  // The diagonal's two vertices belong to both triangles.
  std::vector<double> z;
  for (const auto& n : only.normals) z.push_back(n[2]);
  std::sort(z.begin(), z.end());
  EXPECT_EQ(z, (std::vector<double>{2, 2, 4, 4}));
}

// Files store a face's texture mapping column by column: its last three values
// are the translation, never a projective row. A mapping that halves u and
// shifts by (10, -20) puts the corner (10, 0) at (0, 20).
TEST(FaceGroups, TextureMappingsAreReadColumnByColumn) {
  decoded::RawParsed m;
  decoded::GeometryBuilder g;
  add_square(g, 1);
  g.faces[1].front_mapping = decoded::Mapping{0.5, 0, 0, 0, 1, 0, 10, -20, 1};
  g.faces[1].back_material = 7;  // another side, so the front keeps its own group
  add_material(m, 7, "Blue", {0, 0, 255, 255});
  const auto [groups, left] = group(m, g);
  ASSERT_TRUE(groups);
  // Keyed by position, so the checks do not depend on the order in which vertices are emitted.
  std::map<std::pair<double, double>, std::array<float, 2>> front;
  for (const auto& [key, grouped] : *groups) {
    // Skips the blue back side. The default front colour has 136 in that channel, so the two
    // groups cannot be confused.
    if (key.color[2] == 255) continue;
    for (std::size_t i = 0; i < grouped.positions.size(); ++i) {
      front[{grouped.positions[i][0], grouped.positions[i][1]}] = grouped.uvs[i];
    }
  }
  ASSERT_EQ(front.size(), 4u);
  // The mapping leads from texture to face, so coordinates come from its inverse: x = 0.5u + 10
  // and y = v - 20. The corner (0, 0) gives u = (0 - 10) / 0.5 = -20 and v = 0 + 20 = 20.
  EXPECT_EQ(front.at({0, 0}), (std::array<float, 2>{-20, 20}));
  EXPECT_EQ(front.at({10, 0}), (std::array<float, 2>{0, 20}));
  EXPECT_EQ(front.at({10, 10}), (std::array<float, 2>{0, 30}));
  EXPECT_EQ(front.at({0, 10}), (std::array<float, 2>{-20, 30}));
}

// A projected texture is laid on the plane across its direction and carried
// onto the face along it. Along the face's own normal that is the face's
// mapping; along a direction in the face's plane every point of a line
// across the face takes one texel; at 45 degrees the picture is stretched by
// the square root of two across the tilt. The square lies in z = 0, 10 wide.
TEST(FaceGroups, ProjectedTexturesTakeTheirCoordinatesInTheProjectionsPlane) {
  struct Case {
    const char* name;
    std::optional<decoded::Vector> direction;
    std::array<float, 2> far_corner;  // the coordinates of (10, 10)
  };
  // At 45 degrees the 10 inches along y shrink to 10 * sqrt(0.5), about 7.07, in the plane across
  // the direction. The x extent is at right angles to the tilt and stays 10.
  const float s = static_cast<float>(10 * std::sqrt(0.5));
  const Case cases[] = {
      {"not projected", std::nullopt, {10, 10}},
      {"along the normal", decoded::Vector{0, 0, 3}, {10, 10}},
      {"along the face", decoded::Vector{0, -1, 0}, {10, 0}},
      {"at 45 degrees", decoded::Vector{0, -1, 1}, {10, s}},
  };
  for (const auto& c : cases) {
    decoded::RawParsed m;
    decoded::GeometryBuilder g;
    add_square(g, 1);
    // Projection is described by a flag and a direction, set together here. The direction need not
    // have unit length: {0, 0, 3} must give the same coordinates as no projection.
    g.faces[1].front_projected = c.direction.has_value();
    g.faces[1].front_projection = c.direction;
    g.faces[1].back_material = 7;  // another side, so the front keeps its own group
    add_material(m, 7, "Blue", {0, 0, 255, 255});
    const auto [groups, left] = group(m, g);
    ASSERT_TRUE(groups) << c.name;
    std::map<std::pair<double, double>, std::array<float, 2>> front;
    for (const auto& [key, grouped] : *groups) {
      if (key.color[2] == 255) continue;
      for (std::size_t i = 0; i < grouped.positions.size(); ++i)
        front[{grouped.positions[i][0], grouped.positions[i][1]}] = grouped.uvs[i];
    }
    ASSERT_EQ(front.size(), 4u) << c.name;
    EXPECT_EQ(front.at({0, 0}), (std::array<float, 2>{0, 0})) << c.name;
    const auto far = front.at({10, 10});
    // The 45 degree case goes through square roots, so the far corner is compared with a
    // tolerance, while the origin must map to exactly zero.
    EXPECT_NEAR(far[0], c.far_corner[0], 1e-5) << c.name;
    EXPECT_NEAR(far[1], c.far_corner[1], 1e-5) << c.name;
  }
}

TEST(FaceGroups, DifferentSidesGoToTheirGroupsWithBackWinding) {
  decoded::RawParsed m;
  add_material(m, 5, "Red", {255, 0, 0, 255}, 0.5);
  add_material(m, 6, "Blue", {0, 0, 255, 255});
  decoded::GeometryBuilder g;
  // Material 5 goes on the front and 6 on the back. Since the sides differ, the face is emitted
  // twice, once into each single-sided group.
  add_square(g, 1, 10, 0, 5, 6);
  const auto [groups, left] = group(m, g);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  const prepare::faces::Group* front = nullptr;
  const prepare::faces::Group* back = nullptr;
  for (const auto& [key, grp] : *groups) {
    EXPECT_FALSE(key.double_sided);
    // The opacity of 0.5 is folded into the group's alpha: 0.5 * 255 = 127.5, stored as 128.
    if (key.color == prepare::faces::Color{255, 0, 0, 128}) front = &grp;
    if (key.color == prepare::faces::Color{0, 0, 255, 255}) back = &grp;
  }
  ASSERT_TRUE(front && back);
  EXPECT_EQ(front->face_runs[0].side, 0);
  EXPECT_EQ(back->face_runs[0].side, 1);
  // Compares pointers: both runs share one materials record, so a hit on either side can name the
  // front and the back material.
  EXPECT_EQ(front->face_runs[0].materials, back->face_runs[0].materials);
  EXPECT_EQ(back->face_runs[0].materials->back, "Blue");
  // Front (1,2,3) becomes (1,3,2) on the back.
  const auto& f = front->triangles[0];
  const auto& b = back->triangles[0];
  EXPECT_EQ(front->positions[f[1]], back->positions[b[2]]);
  // The back copy needs negated normals along with the reversed winding; changing one without the
  // other would light the side from behind.
  for (const auto& n : back->normals) EXPECT_LT(n[2], 0);
  for (const auto& n : front->normals) EXPECT_GT(n[2], 0);
}

TEST(FaceGroups, InheritedMaterialAndFailures) {
  decoded::RawParsed m;
  add_material(m, 7, "Wood", {10, 20, 30, 255});
  decoded::GeometryBuilder g;
  add_square(g, 1, 10, 0, 999);  // an unknown own material falls back to the inherited one
  const auto inherited = group(m, g, 1000, 7);
  ASSERT_TRUE(inherited.groups);
  EXPECT_EQ(inherited.groups->begin()->first.color, (prepare::faces::Color{10, 20, 30, 255}));
  // The inherited material decides the colour but is not reported as the face's own, so the front
  // name stays empty.
  EXPECT_FALSE(inherited.groups->begin()->second.face_runs[0].materials->front);

  decoded::GeometryBuilder missing = g;
  // The loop still refers to vertex 3. A missing vertex fails the whole grouping with an error
  // naming it, rather than dropping the corner and changing the shape.
  missing.vertices.erase(3);
  const auto failed = group(m, missing);
  ASSERT_FALSE(failed.groups);
  EXPECT_EQ(failed.groups.error().kind, decoded::ErrorKind::OutOfRange);
  EXPECT_EQ(failed.groups.error().message, "map::at: vertex 3 not found");

  // Three vertices fit a budget of 3 exactly; the fourth does not.
  decoded::GeometryBuilder triangle;
  triangle.vertices = {{1, {0, 0, 0}}, {2, {1, 0, 0}}, {3, {0, 1, 0}}};
  triangle.edges = {{1, {1, 2}}, {2, {2, 3}}, {3, {3, 1}}};
  triangle.faces[1].loops = {{{1, 1}, {2, 1}, {3, 1}}};
  // The limit is inclusive: a remaining budget of zero is a success. The square with its four
  // vertices then fails against the same budget.
  const auto exact = group(m, triangle, 3);
  ASSERT_TRUE(exact.groups);
  EXPECT_EQ(exact.budget_left, 0u);
  const auto over = group(m, g, 3);
  ASSERT_FALSE(over.groups);
  EXPECT_EQ(over.groups.error().kind, decoded::ErrorKind::ResourceLimit);
  EXPECT_EQ(over.groups.error().message, "SketchUp model exceeds the vertex budget");
}

TEST(FaceGroups, LoopRings) {
  decoded::GeometryBuilder g;
  // Edge 4 has no end vertex and edge 9 does not exist, which gives the damaged loop below its two
  // kinds of gap.
  g.edges = {{1, {10, 11}}, {2, {11, 12}}, {3, {12, 10}}, {4, {13, std::nullopt}}};
  using decoded::records::CoEdge;
  EXPECT_EQ(prepare::faces::loop_vertices({CoEdge{1, 1}, CoEdge{2, 1}, CoEdge{3, 1}}, g), (std::vector<Id>{10, 11, 12}));
  // A co-edge yields the vertex where its walk begins: the edge's start for direction 1, its end
  // for 0. Edge 1 reversed gives 11, edge 3 forward gives 12 and edge 1 forward gives 10.
  EXPECT_EQ(prepare::faces::loop_vertices({CoEdge{1, 0}, CoEdge{3, 1}, CoEdge{1, 1}}, g), (std::vector<Id>{11, 12, 10}));
  // Edge 4 reversed would begin at its missing end and edge 9 is unknown, so both are skipped and
  // just vertex 10 remains. The function reports no error; callers have to cope with rings too
  // short for a face.
  EXPECT_EQ(prepare::faces::loop_vertices({CoEdge{4, 0}, CoEdge{9, 1}, CoEdge{1, 1}}, g), (std::vector<Id>{10}));
  EXPECT_TRUE(prepare::faces::loop_vertices({}, g).empty());
}

TEST(Placements, SharedMeshesAndNames) {
  auto m = squares(3);
  // "Group#1" is a generic name and counts as no name, so the first node gets the generated
  // "Component_1" from its definition id.
  m.definitions[1].name = "Group#1";
  m.root.geometry.instances[1].name = "Named";
  m.root.geometry.instances[2].attribute_dictionaries["b"]["name"] = {decoded::records::ParsedAttribute::Text{"late"}};
  // Dictionaries are searched in key order, so the label in "a" is found before the name in "b",
  // although "b" was added first.
  m.root.geometry.instances[2].attribute_dictionaries["a"]["label"] = {decoded::records::ParsedAttribute::Text{"first"}};
  // Definition 42 does not exist. The placement is kept as a node without a mesh instead of
  // failing the model.
  m.root.geometry.instances.push_back(place(42));
  const auto scene = build_instanced_scene(m, {}, kRoomy);
  ASSERT_TRUE(scene) << scene.error().display();
  ASSERT_EQ(scene->meshes.size(), 1u);
  EXPECT_EQ(scene->meshes[0].variant, "Some(1):None");
  const auto& nodes = scene->root.children;
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(nodes[0].name, "Component_1");
  EXPECT_TRUE(nodes[0].generated_name);
  EXPECT_EQ(nodes[1].name, "Named");
  EXPECT_EQ(nodes[2].name, "first");
  EXPECT_EQ(nodes[3].name, "Component_42");
  EXPECT_FALSE(nodes[3].mesh);
  // Three placements without materials of their own share one mesh, so the geometry is stored
  // once.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(nodes[static_cast<std::size_t>(i)].mesh, "mesh_0");
  EXPECT_DOUBLE_EQ(nodes[1].transform[0][3], 20 * 0.0254);
  EXPECT_EQ(scene->root.name, "ROOT");
  EXPECT_FALSE(scene->root.mesh);
}

// An image lies in the plane of the face it is glued to; it is raised off it
// along its own front by the image lift, whatever its placement's turn.
// Other placements stay where the file puts them.
TEST(Placements, ImagesRiseOffTheFaceTheyAreGluedTo) {
  // The transform lists a 3x3 matrix row by row and then the translation in inches, while the
  // expected offset is in metres. For the image standing up the third column is (0, -1, 0), so its
  // front points along -y and the lift goes there, not along z.
  struct Case {
    const char* name;
    bool image;
    std::vector<double> transform;
    std::array<double, 3> offset;  // metres
  } cases[] = {
      {"image", true, kIdentity, {0, 0, prepare::placements::kImageLift}},
      {"image standing up", true, {1, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0}, {0, -prepare::placements::kImageLift, 0}},
      {"moved image", true, {1, 0, 0, 0, 1, 0, 0, 0, 1, 10, 20, 0}, {10 * 0.0254, 20 * 0.0254, prepare::placements::kImageLift}},
      {"component", false, kIdentity, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto m = squares(0);
    // The flag on the definition is the sole difference between the "image" and "component" cases,
    // so it alone must decide whether the lift is applied.
    m.definitions[1].is_image = c.image;
    m.root.geometry.instances.push_back(place(1, c.transform));
    const auto scene = build_instanced_scene(m, {}, kRoomy);
    ASSERT_TRUE(scene) << scene.error().display();
    ASSERT_EQ(scene->root.children.size(), 1u);
    const auto& t = scene->root.children[0].transform;
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(t[r][3], c.offset[r], 1e-12) << c.name << " row " << r;
  }
}

// Builds definitions 1 to depth, each placing the next, with the root placing the first. The
// innermost holds a single vertex and no faces, so the result exercises nesting without producing
// a mesh.
decoded::RawParsed chain(int depth) {
  decoded::RawParsed m;
  for (int d = 1; d <= depth; ++d) {
    auto& def = m.definitions[d];
    def.name = "Level";
    if (d < depth) def.geometry.instances.push_back(place(d + 1));
  }
  m.definitions[depth].geometry.vertices[1] = {0, 0, 0};
  m.root.geometry.instances.push_back(place(1));
  return m;
}

TEST(Placements, RootFacesAndPartitions) {
  decoded::RawParsed m;
  m.layer_ids = {{4, "Layer0"}, {5, "Walls"}};
  add_square(m.root.geometry, 1);
  add_square(m.root.geometry, 10, 10, 1);
  add_square(m.root.geometry, 20, 10, 2);
  m.root.geometry.faces[10].layer = 4;  // "Layer0" joins the default partition
  m.root.geometry.faces[20].layer = 5;
  add_square(m.root.geometry, 30, 10, 3);
  m.root.geometry.faces[30].hidden = true;  // hidden and untracked: left out
  const auto scene = build_instanced_scene(m, {}, kRoomy);
  ASSERT_TRUE(scene) << scene.error().display();
  // Four squares give two meshes: the unlayered one and the one on "Layer0" merge, "Walls" gets
  // its own, and the hidden one is gone.
  ASSERT_EQ(scene->meshes.size(), 2u);
  EXPECT_EQ(scene->root.mesh, "mesh_1");  // partitions are resolved before the root mesh
  EXPECT_EQ(scene->meshes[1].variant, "None:None");
  EXPECT_EQ(scene->meshes[1].definition_name, "ROOT_MODEL");
  // Two squares of two triangles each give 4 * 3 = 12 indices, which confirms that the "Layer0"
  // face was merged and the hidden one was not.
  EXPECT_EQ(scene->meshes[1].primitives[0].indices.size(), 12u);
  ASSERT_EQ(scene->root.children.size(), 1u);
  EXPECT_EQ(scene->root.children[0].layer, "Walls");
  EXPECT_TRUE(scene->root.children[0].is_partition);
  EXPECT_EQ(scene->root.children[0].mesh, "mesh_0");
}

TEST(Placements, NestingAndRecursionLimits) {
  // Depth 256 is the last one accepted; the next level is refused. Changing the limit means
  // changing both calls.
  EXPECT_TRUE(build_instanced_scene(chain(256), {}, kRoomy));
  const auto deep = build_instanced_scene(chain(257), {}, kRoomy);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error()->message, "Component nesting depth exceeds maximum allowed limit");

  auto recursive = chain(3);
  // Definition 3 places 2, which places 3 again. The walk has to notice that 2 is already open
  // above it and report that id, well before the depth limit would stop it.
  recursive.definitions[3].geometry.instances.push_back(place(2));
  const auto loop = build_instanced_scene(recursive, {}, kRoomy);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error()->message, "Recursive component definition");
  EXPECT_EQ(loop.error()->definition_id, 2);
  header::Header h;
  h.version = "21.0.0";
  h.major = 21;
  // Recursion makes the file malformed, whereas exceeding the instance limit in the next test is
  // reported as a resource limit, though both failures come from the same stage.
  EXPECT_EQ(parse_failure(h, loop.error()).kind, SkpErrorKind::Malformed);
}

TEST(Placements, ExpandedInstanceCountLimit) {
  // Ten placements of a definition holding ten instances expand to 110.
  decoded::RawParsed m;
  // Placements without a definition still count towards the limit: 10 at the root plus 10 * 10
  // inside gives 110.
  for (int i = 0; i < 10; ++i) m.definitions[1].geometry.instances.push_back(place(std::nullopt));
  for (int i = 0; i < 10; ++i) m.root.geometry.instances.push_back(place(1));
  // The third budget is the node limit and is inclusive, so 110 passes and 109 does not.
  EXPECT_TRUE(build_instanced_scene(m, {}, {1000, 1000, 110}));
  const auto refused = build_instanced_scene(m, {}, {1000, 1000, 109});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->message, "Expanded component instance count exceeds maximum allowed limit");
  header::Header h;
  h.version = "22.0.0";
  h.major = 22;
  EXPECT_EQ(parse_failure(h, refused.error()).kind, SkpErrorKind::ResourceLimit);
  // The full message puts the file version first and then the error text, the stage and the
  // definition being expanded, separated by bars.
  EXPECT_EQ(parse_failure(h, refused.error()).message,
            "SketchUp 22.0.0: Expanded component instance count exceeds maximum allowed limit | stage=build_scene | "
            "definitionId=1");
  // A model without instances builds even with no node budget at all.
  EXPECT_TRUE(build_instanced_scene(decoded::RawParsed{}, {}, {10, 10, 0}));
}

TEST(Placements, PlacementAndVertexBudgets) {
  const auto m = squares(2);
  // Two placements exactly fill a placement budget of 2. The last call but one gives room for
  // three vertices where the square needs four, so each refusal comes from a different budget.
  EXPECT_TRUE(build_instanced_scene(m, {}, {1000, 2, 1000}));
  const auto placements = build_instanced_scene(m, {}, {1000, 1, 1000});
  ASSERT_FALSE(placements);
  EXPECT_EQ(placements.error()->message, "SketchUp model exceeds the placement budget");
  const auto vertices = build_instanced_scene(m, {}, {3, 1000, 1000});
  ASSERT_FALSE(vertices);
  EXPECT_EQ(vertices.error()->message, "SketchUp model exceeds the vertex budget");
  // A callback that returns true stops the build with an error, so a cancelled run cannot be
  // mistaken for an empty scene.
  const auto cancelled = build_instanced_scene(m, [] { return true; }, kRoomy);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error()->message, "SketchUp reading cancelled");
}

TEST(Placements, HiddenInstancesAndFacePartitions) {
  auto m = squares(1);
  m.layer_ids = {{7, "Roof"}, {8, "Layer0"}};
  // The second square lies on "Roof" while the first has no layer, so the definition splits into
  // its main mesh and a partition child. That makes two meshes from one definition.
  add_square(m.definitions[1].geometry, 10, 10, 5);
  m.definitions[1].geometry.faces[10].layer = 7;
  m.root.geometry.instances[0].id = 500;
  m.root.geometry.instances[0].hidden = true;
  decoded::RawPage page;
  // Keeps the hidden instance in the scene with its visibility recorded, because a page that
  // tracks hidden placements may need to show it again.
  page.hide_entities_second = true;
  m.pages.push_back(page);
  const auto scene = build_instanced_scene(m, {}, kRoomy);
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->root.children.size(), 1u);
  const auto& node = scene->root.children[0];
  ASSERT_TRUE(node.visibility);
  EXPECT_TRUE(node.visibility->hidden);
  ASSERT_EQ(node.children.size(), 1u);
  EXPECT_TRUE(node.children[0].is_partition);
  EXPECT_EQ(node.children[0].layer, "Roof");
  EXPECT_EQ(scene->meshes.size(), 2u);
  // Without a page that tracks instances the hidden instance is left out.
  m.pages.clear();
  EXPECT_TRUE(build_instanced_scene(m, {}, kRoomy)->root.children.empty());
}

TEST(Metadata, NamingRules) {
  using prepare::metadata::is_generic_definition_name;
  // Digits may follow the word as well as the hash sign, as in "Group3#4". The names below fail
  // for a missing number, a trailing letter, lower case, a space or a second hash sign, and are
  // kept as real names.
  for (const char* generic : {"Group#1", "Component#12", "Group3#4"}) EXPECT_TRUE(is_generic_definition_name(generic));
  for (const char* named : {"Group", "Group#", "Group#1a", "group#1", "Component#", "Group #1", "Group#1#2", "Door"}) {
    EXPECT_FALSE(is_generic_definition_name(named)) << named;
  }
  decoded::RawParsed m;
  m.layer_ids = {{3, "Walls"}};
  decoded::RawInstance i;
  // The layer field may hold an id or a name. An empty field or the unknown number "4" falls back
  // to the parent's layer, "3" resolves to "Walls", and the non-numeric "Doors" is used as it
  // stands.
  EXPECT_EQ(prepare::metadata::instance_layer(m, i, "Parent"), "Parent");
  i.layer = "3";
  EXPECT_EQ(prepare::metadata::instance_layer(m, i, "Parent"), "Walls");
  i.layer = "4";
  EXPECT_EQ(prepare::metadata::instance_layer(m, i, "Parent"), "Parent");
  i.layer = "Doors";
  EXPECT_EQ(prepare::metadata::instance_layer(m, i, "Parent"), "Doors");
  using decoded::records::ParsedAttribute;
  // The name in "dynamic_attributes" is passed over when looking for an override, so there is none
  // until another dictionary is added.
  i.attribute_dictionaries["dynamic_attributes"]["name"] = {ParsedAttribute::Text{"hidden"}};
  EXPECT_FALSE(prepare::metadata::name_override(i));
  // An empty name does not end the search; the code "C-1" is taken instead.
  i.attribute_dictionaries["x"]["name"] = {ParsedAttribute::Text{""}};
  i.attribute_dictionaries["x"]["code"] = {ParsedAttribute::Text{"C-1"}};
  EXPECT_EQ(prepare::metadata::name_override(i), "C-1");
  // Of the two dictionaries only "x" is left, since the dynamic attributes are kept out of this
  // list.
  EXPECT_EQ(prepare::metadata::scene_dictionaries(i).size(), 1u);
}

}  // namespace

namespace {

using namespace scene_fixtures;

// A 10 inch box with one corner at the origin: eight shared vertices, six
// faces with outward normals and counter-clockwise loops.
decoded::GeometryBuilder crease_box_at_origin() {
  decoded::GeometryBuilder g;
  const decoded::Point corners[8] = {{0, 0, 0},   {10, 0, 0},  {10, 10, 0}, {0, 10, 0},
                                     {0, 0, 10},  {10, 0, 10}, {10, 10, 10}, {0, 10, 10}};
  for (Id v = 0; v < 8; ++v) g.vertices[v + 1] = corners[v];
  struct Side {
    std::array<Id, 4> loop;
    decoded::Vector normal;
  };
  const Side sides[6] = {{{1, 4, 3, 2}, {0, 0, -1}}, {{5, 6, 7, 8}, {0, 0, 1}}, {{1, 2, 6, 5}, {0, -1, 0}},
                         {{3, 4, 8, 7}, {0, 1, 0}},  {{1, 5, 8, 4}, {-1, 0, 0}}, {{2, 3, 7, 6}, {1, 0, 0}}};
  for (Id f = 0; f < 6; ++f) {
    std::vector<decoded::records::CoEdge> loop;
    for (Id k = 0; k < 4; ++k) {
      const Id edge = 100 + f * 10 + k;
      // Every face gets edges under ids of its own, even where two faces meet, so neighbours have
      // vertices in common but no edge records. Joining or splitting at a crease must therefore
      // depend on vertices and normals. The modulo closes the ring from the fourth corner to the
      // first.
      g.edges[edge] = {sides[f].loop[k], sides[f].loop[(k + 1) % 4]};
      loop.push_back({edge, 1});
    }
    decoded::RawFace face;
    face.loops = {loop};
    face.normal = sides[f].normal;
    g.faces[200 + f] = face;
  }
  return g;
}

// The faces of a box meet at creases: every corner of every triangle carries
// its own face's normal, also at the origin, where the texture coordinates of
// all faces coincide. Coplanar triangles of one face still share vertices.
TEST(FaceGroups, FacesMeetingAtACreaseKeepTheirOwnNormals) {
  decoded::RawParsed m;
  const auto g = crease_box_at_origin();
  const auto [groups, left] = group(m, g);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 1u);
  const auto& only = groups->begin()->second;
  ASSERT_EQ(only.triangles.size(), 12u);
  // Six faces with four corners each give 24. Merging by position alone would give 8 and blend
  // three normals at every corner, while not sharing inside a face would give 36.
  EXPECT_EQ(only.positions.size(), 24u) << "four corners per face";
  for (const auto& tri : only.triangles) {
    const auto& a = only.positions[tri[0]];
    const auto& b = only.positions[tri[1]];
    const auto& c = only.positions[tri[2]];
    const decoded::Vector e1{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    // The cross product gives the direction the winding really faces. Dividing by both lengths
    // compares direction alone, since the stored normals are sums and not of unit length.
    decoded::Vector n{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (const auto v : tri) {
      const auto& s = only.normals[v];
      const double ls = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
      ASSERT_GT(ls, 0);
      EXPECT_NEAR((s[0] * n[0] + s[1] * n[1] + s[2] * n[2]) / (ls * ln), 1.0, 1e-12)
          << "corner (" << only.positions[v][0] << ", " << only.positions[v][1] << ", " << only.positions[v][2] << ")";
    }
  }
}

// The walls of a 24-sided prism (15 degrees apart), each face's planar
// texture frame turned with its face. Plain walls share their edges' vertices,
// so the surface shades round; a texture keeps its seams apart.
TEST(FaceGroups, PlainFacesOfACurvedSurfaceShareTheirVertices) {
  constexpr int kSides = 24;
  const double step = 2 * 3.14159265358979323846 / kSides;
  decoded::GeometryBuilder g;
  for (Id k = 0; k < kSides; ++k) {
    // Ids 1 to 24 form the lower ring and 25 to 48 the upper one, so adding kSides moves a corner
    // straight up.
    g.vertices[k + 1] = {10 * std::cos(step * k), 10 * std::sin(step * k), 0};
    g.vertices[k + 1 + kSides] = {10 * std::cos(step * k), 10 * std::sin(step * k), 20};
  }
  for (Id k = 0; k < kSides; ++k) {
    // Wraps the last wall back to the first corner. Without it the prism would stay open and the
    // count of shared vertices would be wrong.
    const Id next = (k + 1) % kSides;
    const std::array<Id, 4> ring{k + 1, next + 1, next + 1 + kSides, k + 1 + kSides};
    std::vector<decoded::records::CoEdge> loop;
    for (Id e = 0; e < 4; ++e) {
      const Id edge = 1000 + k * 10 + e;
      g.edges[edge] = {ring[e], ring[(e + 1) % 4]};
      loop.push_back({edge, 1});
    }
    decoded::RawFace face;
    face.loops = {loop};
    // A wall faces the angle halfway between its two corners, so neighbouring normals differ by
    // one step of 15 degrees, within the limit for a smooth join.
    const double middle = step * (k + 0.5);
    face.normal = {std::cos(middle), std::sin(middle), 0};
    g.faces[k + 1] = face;
  }
  // The plain pass has to come first: the textured pass writes the material into the shared faces
  // and nothing resets it.
  for (const bool textured : {false, true}) {
    SCOPED_TRACE(textured ? "textured" : "plain");
    decoded::RawParsed m;
    if (textured) {
      auto bricks = std::make_shared<decoded::RawMaterial>();
      bricks->name = "Bricks";
      bricks->color = {200, 80, 60, 255};
      bricks->texture = decoded::RawTexture{};
      bricks->texture->image = std::vector<std::uint8_t>{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0};
      m.material_ids[7] = "Bricks";
      m.materials["Bricks"] = std::move(bricks);
      // The same material on both sides keeps each wall in one double-sided group, so the counts
      // of both passes can be compared.
      for (auto& [id, face] : g.faces) face.front_material = face.back_material = 7;
    }
    const auto [groups, left] = group(m, g, 10'000);
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 1u);
    const auto& only = groups->begin()->second;
    ASSERT_EQ(only.triangles.size(), 2u * kSides);
    if (textured) {
      // 24 walls with four corners each make 96 vertices, against 48 when plain walls share them.
      EXPECT_EQ(only.positions.size(), 4u * kSides) << "every wall keeps its own corners";
      continue;
    }
    EXPECT_EQ(only.positions.size(), 2u * kSides) << "neighbouring walls share their edge";
    for (std::size_t v = 0; v < only.positions.size(); ++v) {
      const auto& p = only.positions[v];
      const auto& n = only.normals[v];
      // A wall's diagonal puts one corner in two triangles and another in one, so neighbouring
      // normals may be summed 2 to 1. With walls 7.5 degrees to either side the sum leans about
      // 2.5 degrees from straight out, inside the 5 degrees allowed below.
      const double lp = std::hypot(p[0], p[1]), ln = std::hypot(n[0], n[1]);
      ASSERT_GT(ln, 0);
      EXPECT_NEAR(n[2], 0, 1e-12);
      // Within a third of the 15 degrees between walls of pointing straight
      // out (each wall counts once per triangle at a corner); a wall's own
      // normal is 7.5 degrees off.
      EXPECT_GT((p[0] * n[0] + p[1] * n[1]) / (lp * ln), std::cos(step / 3)) << "the normal points away from the axis";
    }
  }
}

TEST(FaceGroups, SmoothJoinsUpToTwentyDegrees) {
  using prepare::faces::smooth_join;
  const double r = 3.14159265358979323846 / 180;
  // Length plays no part, only the angle: a normal five times as long still joins.
  EXPECT_TRUE(smooth_join({0, 0, 1}, {0, 0, 5}));
  EXPECT_TRUE(smooth_join({0, 0, 1}, {std::sin(19 * r), 0, std::cos(19 * r)}));
  // 19 and 21 degrees bracket the limit without testing 20 itself, where rounding would decide.
  EXPECT_FALSE(smooth_join({0, 0, 1}, {std::sin(21 * r), 0, std::cos(21 * r)}));
  EXPECT_FALSE(smooth_join({0, 0, 1}, {1, 0, 0}));
  // Opposite normals are 180 degrees apart and must not join; comparing without the sign would
  // merge the two sides of a thin sheet and cancel their normals.
  EXPECT_FALSE(smooth_join({0, 0, 1}, {0, 0, -1}));
}

}  // namespace
