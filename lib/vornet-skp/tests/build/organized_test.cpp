// The organized build: meshes, placed instances, bounds, identities, element
// records, visibility groups, shear baking and their failures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "scene_fixtures.hpp"
#include "vornet-skp/build/bake.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/build/identity.hpp"
#include "vornet-skp/build/placements.hpp"

namespace {

using namespace scene_fixtures;
using prepare::graph::InstancedNode;
using prepare::graph::InstancedScene;
using prepare::graph::LocalPrimitive;

// Runs both stages on a decoded model. The tags are filled in before organizing because visibility
// groups refer to tags by index. A failure of the scene stage comes back as Malformed whatever its
// cause, so the tests that check for a ResourceLimit kind go through organize instead.
SkpResult<geometry::SkpModel> build(const decoded::RawParsed& m, SkpLimits limits = {}) {
  auto scene = prepare::placements::build_instanced_scene(
      m, {}, {limits.vertex_budget, limits.placement_budget, limits.placement_node_budget});
  if (!scene) return std::unexpected(SkpError{scene.error().display(), SkpErrorKind::Malformed});
  organization::Organization org;
  org.tags = organization::tags(m);
  return geometry::organized(std::move(*scene), std::move(org), limits, {});
}

// A valid triangle in z = 0 facing +z. The arrays are flat, with three values per vertex for
// positions and normals and two for texture coordinates; the failure tests break one array at a
// time.
LocalPrimitive triangle_primitive(std::size_t material = 0) {
  LocalPrimitive p;
  p.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
  p.uvs = {0, 0, 1, 0, 0, 1};
  p.indices = {0, 1, 2};
  p.material = material;
  return p;
}

InstancedScene one_mesh_scene(std::vector<LocalPrimitive> primitives, int placements = 1) {
  InstancedScene scene;
  // Two materials make indices 0 and 1 valid, which is what lets a primitive with material 5 count
  // as referring to a missing one.
  scene.materials.resize(2);
  scene.meshes.push_back({1, "mesh_0", "D", "Some(1):None", std::move(primitives)});
  for (int i = 0; i < placements; ++i) {
    InstancedNode node;
    node.mesh = "mesh_0";
    scene.root.children.push_back(node);
  }
  return scene;
}

// Expects the build to fail and hands back its error. Should the build succeed, the expectation
// fails and a default error is returned, so the caller's comparisons still run instead of reading
// an error that is not there.
SkpError organize(InstancedScene scene, SkpLimits limits = {}) {
  auto built = geometry::organized(std::move(scene), {}, limits, {});
  EXPECT_FALSE(built);
  return built ? SkpError{} : built.error();
}

TEST(Organized, PlacedSquaresWithBoundsAndIdentities) {
  auto m = squares(2);
  m.root.geometry.instances[0].guid = "{0123ABCD-4567-89EF-0123-456789ABCDEF}";
  // The second copy mirrored in x.
  m.root.geometry.instances[1].transform = {-1, 0, 0, 0, 1, 0, 0, 0, 1, 100, 0, 0};
  const auto built = build(m);
  ASSERT_TRUE(built) << built.error().message;
  const auto& g = built->geometry;
  ASSERT_EQ(g.meshes.size(), 1u);
  ASSERT_EQ(g.instances.size(), 2u);
  // Mesh, definition and path ids are hashed under different labels, so equal text or numbers in
  // two roles do not share an id.
  EXPECT_EQ(g.meshes[0].mesh_id, identity::Hasher("mesh").text("mesh_0").finish());
  EXPECT_EQ(g.meshes[0].element_id, identity::Hasher("definition").i64(1).finish());
  EXPECT_EQ(g.meshes[0].normals.size(), g.meshes[0].positions.size());
  EXPECT_FALSE(g.instances[0].mirrored);
  EXPECT_TRUE(g.instances[1].mirrored);
  // A well-formed GUID on a placement directly under the root becomes the element id itself, in
  // lower case, without hashing.
  EXPECT_EQ(g.instances[0].element_id.to_string(), "0123abcd-4567-89ef-0123-456789abcdef");
  // Without a GUID an element is known by its position in the tree: child 1 of the root.
  EXPECT_EQ(g.instances[1].element_id, identity::Hasher("path").id(identity::hashed("path")).u64(1).finish());
  // The first square spans x from 0 to 10 inches. The mirrored one starts at 100 and runs back to
  // 90, so the greatest x is 100 inches or 2.54 m. Taking the translation plus the width would
  // wrongly give 110.
  EXPECT_NEAR(g.bounds.min[0], 0, 1e-12);
  EXPECT_NEAR(g.bounds.max[0], 100 * 0.0254, 1e-9);
  EXPECT_NEAR(g.bounds.max[1], 10 * 0.0254, 1e-6);
  // Both placements are the model's own entities on "Layer0": its tag governs them.
  ASSERT_EQ(built->organization.visibility_groups.size(), 2u);
  EXPECT_EQ(g.instances[0].group, g.instances[1].group);
  EXPECT_EQ(built->organization.visibility_groups[g.instances[0].group].tags, std::vector<std::uint32_t>{0});
  // A slot can be absent or hold a set. Present but empty means nothing is hidden there, which
  // differs from the absent slot checked in the page test below.
  ASSERT_TRUE(built->organization.hidden.slots[0]);
  EXPECT_TRUE(built->organization.hidden.slots[1]->empty());
  // The root element and two placements; both share the definition.
  ASSERT_EQ(built->elements.elements.size(), 3u);
  const auto& first = built->elements.elements.at(g.instances[0].element_id);
  // The count belongs to the definition, so the record of either placement reports 2, while the
  // root reports 1.
  EXPECT_EQ(first.instance_count, 2u);
  EXPECT_EQ(first.definition_name, "Square");
  const auto& root = built->elements.elements.at(identity::hashed("path"));
  EXPECT_EQ(root.name, "");
  EXPECT_EQ(root.layer, "Layer0");
  EXPECT_EQ(root.instance_count, 1u);
  // Every mesh triangle maps back to its face.
  const auto hit = built->elements.faces.at(g.meshes[0].mesh_id, 1);
  ASSERT_TRUE(hit);
  // Side 2 marks a face drawn once for both of its sides, as opposed to 0 for the front and 1 for
  // the back.
  EXPECT_EQ(hit->side, 2);
}

// Definitions 1 and 3 both contain a placement of 2 with the same GUID. The inner GUID alone would
// give both squares one id, so the id of a nested placement hashes the outer id followed by the
// inner one. Definitions 1 and 3 have no faces of their own, hence exactly two instances.
TEST(Organized, NestedPlacementsGetTheirOwnIdentities) {
  decoded::RawParsed m;
  add_square(m.definitions[2].geometry, 1);
  m.definitions[1].geometry.instances.push_back(place(2, kIdentity, "00000000-0000-0000-0000-000000000002"));
  m.definitions[3].geometry.instances.push_back(place(2, kIdentity, "00000000-0000-0000-0000-000000000002"));
  m.root.geometry.instances = {place(1, kIdentity, "00000000-0000-0000-0000-000000000001"),
                               place(3, kIdentity, "00000000-0000-0000-0000-000000000003")};
  const auto built = build(m);
  ASSERT_TRUE(built) << built.error().message;
  ASSERT_EQ(built->geometry.instances.size(), 2u);
  const auto& a = built->geometry.instances[0].element_id;
  const auto& b = built->geometry.instances[1].element_id;
  EXPECT_NE(a, b);
  EXPECT_EQ(a, identity::Hasher("nested-placement")
                   .id(identity::guid("00000000-0000-0000-0000-000000000001"))
                   .id(identity::guid("00000000-0000-0000-0000-000000000002"))
                   .finish());
}

TEST(Organized, TagsAndHiddenEntitiesMakeVisibilityGroups) {
  auto m = squares(2);
  // "Layer0" is not listed, yet it still becomes tag 0, which pushes Walls to 1 and Roof to 2.
  // Layer id 12 therefore ends up as tag 2 in the groups below.
  m.layer_names = {"Walls", "Roof"};
  m.layer_ids = {{11, "Walls"}, {12, "Roof"}};
  m.root.geometry.instances[0].layer = "12";
  m.root.geometry.instances[1].id = 77;
  m.root.geometry.instances[1].hidden = true;
  decoded::RawPage page;
  // The flag makes the page track hidden placements. Without such a page a hidden placement is
  // left out of the scene, and instance 77 would have no group to check. It also fills slot 1 of
  // the page's hidden entities while slot 0 stays absent.
  page.hide_entities_second = true;
  // Id 12 resolves to Roof, tag 2. Id 99 names no layer and is dropped without failing the scene.
  page.hidden_layer_ids = {12, 99};
  m.pages.push_back(page);
  const auto built = build(m);
  ASSERT_TRUE(built) << built.error().message;
  const auto& groups = built->organization.visibility_groups;
  // There is one group more than the two the placements use, just as the first test has two groups
  // for one shared by both placements. Code must therefore go through the group index stored on an
  // instance and not assume that groups and instances line up.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[built->geometry.instances[0].group].tags, (std::vector<std::uint32_t>{2}));
  // A hidden entity is keyed by kind and id; kind 1 stands for a placement here, matching slot 1
  // of the hidden sets.
  EXPECT_EQ(groups[built->geometry.instances[1].group].elements,
            (std::vector<std::pair<std::uint8_t, std::int64_t>>{{1, 77}}));
  EXPECT_TRUE(built->organization.hidden.contains(1, 77));
  const auto tags = organization::tags(m);
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].name, "Layer0");
  const auto scenes = organization::scenes(m, tags);
  EXPECT_EQ(scenes[0].hidden_tags, (std::vector<std::size_t>{2}));
  // A page without a camera keeps the reason in its camera field, so its hidden tags and entities
  // remain usable.
  EXPECT_EQ(scenes[0].camera.error(), "SketchUp view has no saved camera");
  EXPECT_FALSE(scenes[0].hidden_entities.slots[0]);
  EXPECT_TRUE(scenes[0].hidden_entities.slots[1]);
}

// A file may hide "Layer0" (saved with another layer current). It governs the
// model's own faces and placements; inside a placement an entity on it takes
// the visibility of its container.
TEST(Organized, Layer0GovernsTheModelsOwnEntitiesOnly) {
  decoded::RawParsed m;
  m.layer_names = {"Layer0", "Frame"};
  m.layer_ids = {{4, "Layer0"}, {5, "Frame"}};
  m.layer_hidden = {{"Layer0", true}, {"Frame", false}};
  add_square(m.definitions[1].geometry, 1);  // "Post", its face on no layer of its own
  add_square(m.definitions[2].geometry, 1);  // "Box"
  // Builds a placement x inches along the x axis. The layer is given as the text of a layer id,
  // "4" or "5", and resolved through layer_ids.
  auto on = [](Id definition, std::string layer, double x) {
    auto instance = place(definition, {1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0});
    instance.layer = std::move(layer);
    return instance;
  };
  m.definitions[3].geometry.instances.push_back(on(1, "5", 0));  // "Shed" holds a post on Frame
  m.root.geometry.instances = {on(1, "5", 0), on(2, "4", 20), on(3, "4", 40)};
  add_square(m.root.geometry, 50, 10, 0);
  m.root.geometry.faces[50].layer = 4;
  // "Layer0" is already among the layers here, so no extra tag is added and there are two, not
  // three. Its hidden flag must survive, because the groups below depend on tag 0 being a real,
  // switchable tag.
  const auto tags = organization::tags(m);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_TRUE(tags[0].hidden);
  EXPECT_FALSE(tags[1].hidden);

  const auto built = build(m);
  ASSERT_TRUE(built) << built.error().message;
  const auto& g = built->geometry;
  const auto& groups = built->organization.visibility_groups;
  // A multiset leaves the order of instances open but still counts repeats, which matters because
  // the post is placed twice with different tags.
  std::multiset<std::pair<std::string, std::vector<std::uint32_t>>> placed;
  for (const auto& instance : g.instances) {
    // A mesh is traced to its definition by recomputing the definition hash. Meshes that match
    // neither 1 nor 2 are taken as the root's own; this works because definition 3 has no faces
    // and so no mesh.
    std::string what = "root";
    for (const Id d : {1, 2}) {
      if (g.meshes[instance.mesh].element_id == identity::Hasher("definition").i64(d).finish()) what = fmt::format("{}", d);
    }
    placed.emplace(what, groups[instance.group].tags);
  }
  // Tags gather along the path from the root. The post in the shed gets 0 from the shed's
  // placement and 1 from its own, and it is visible only when both are. The faces on "Layer0"
  // inside posts and boxes add nothing.
  const std::multiset<std::pair<std::string, std::vector<std::uint32_t>>> expected{
      {"1", {1}},     // a post on Frame: its face on Layer0 shows with it
      {"2", {0}},     // a box placed on Layer0
      {"1", {0, 1}},  // the post inside the shed on Layer0
      {"root", {0}},  // the model's own face on Layer0
  };
  EXPECT_EQ(placed, expected);
}

TEST(Organized, SectionPlanesAndMaterialVariants) {
  auto m = squares(2);
  add_material(m, 5, "Red", {255, 0, 0, 255});
  add_material(m, 6, "Blue", {0, 0, 255, 255});
  m.root.geometry.instances[0].material = 5;
  m.root.geometry.instances[1].material = 6;
  sections::SectionPlane plane;
  plane.plane = {0, 0, 2, -20};
  m.definitions[9].geometry.section_planes = {plane, plane};
  m.definitions[3].geometry.section_planes = {plane};
  // The bare subscript creates an empty definition. It has no section planes and must get no
  // entry, so the map below holds just 3 and 9.
  m.definitions[4];
  m.root.geometry.section_planes = {plane};
  const auto planes = sections::from_document(m);
  EXPECT_EQ(planes.root.size(), 1u);
  ASSERT_EQ(planes.by_definition.size(), 2u);
  // Entries come in ascending order of definition id, although 9 was filled first.
  EXPECT_EQ(planes.by_definition.begin()->first, 3);
  EXPECT_EQ(planes.by_definition.at(9).size(), 2u);

  // One definition placed with two inherited materials needs two meshes, because its unpainted
  // faces take the placement's colour. The variant names both parts: definition 1 with material 5,
  // and definition 1 with material 6.
  const auto scene = prepare::placements::build_instanced_scene(m, {}, {1000, 1000, 1000});
  ASSERT_TRUE(scene);
  ASSERT_EQ(scene->meshes.size(), 2u);
  EXPECT_EQ(scene->meshes[0].variant, "Some(1):Some(5)");
  EXPECT_EQ(scene->meshes[1].variant, "Some(1):Some(6)");
  EXPECT_EQ(scene->root.children[0].material, "Red");
  ASSERT_EQ(scene->materials.size(), 2u);
  // Colour channels go from 0..255 to 0..1, so {255, 0, 0, 255} becomes {1, 0, 0, 1}.
  EXPECT_EQ(scene->materials[0].rgba, (std::array<double, 4>{1, 0, 0, 1}));
}

TEST(Organized, PrimitiveFailures) {
  // One broken property per primitive, so each message can have one cause: ten position values
  // leave a partial vertex, index 3 exceeds vertices 0 to 2, two indices make no triangle, and
  // material 5 exceeds the two in the scene.
  auto seven = triangle_primitive();
  seven.positions.push_back(1);
  auto outside = triangle_primitive();
  outside.indices = {0, 1, 3};
  auto incomplete = triangle_primitive();
  incomplete.indices.pop_back();
  auto material = triangle_primitive(5);
  const std::vector<std::pair<LocalPrimitive, std::string>> cases{
      {seven, "SketchUp geometry: vertex positions are incomplete or not finite"},
      {outside, "SketchUp geometry: triangle index outside its primitive"},
      {incomplete, "SketchUp geometry: triangle indices are incomplete"},
      {material, "SketchUp geometry: primitive refers to a missing material"},
  };
  for (const auto& [primitive, message] : cases) {
    const auto error = organize(one_mesh_scene({primitive}));
    EXPECT_EQ(error.message, message);
    EXPECT_EQ(error.kind, SkpErrorKind::Malformed);
  }
  // Placements find meshes by key, so a second "mesh_0" would make them ambiguous and is refused.
  auto twice = one_mesh_scene({triangle_primitive()});
  twice.meshes.push_back(twice.meshes[0]);
  EXPECT_EQ(organize(std::move(twice)).message, "SketchUp geometry: duplicate mesh resource mesh_0");
  auto unknown = one_mesh_scene({triangle_primitive()});
  unknown.root.children[0].mesh = "mesh_9";
  EXPECT_EQ(organize(std::move(unknown)).message, "SketchUp geometry: placement of unknown mesh mesh_9");
  auto overflow = one_mesh_scene({triangle_primitive()});
  // The inner node is copied while it still names the mesh; the outer node then loses its mesh and
  // becomes a plain container. Both scale x by 1e308, which is finite, but their product of 1e616
  // does not fit a double. The check must therefore look at the composed transform as well as at
  // each input.
  InstancedNode inner = overflow.root.children[0];
  inner.transform = {{{1e308, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  overflow.root.children[0].mesh.reset();
  overflow.root.children[0].transform = inner.transform;
  overflow.root.children[0].children.push_back(inner);
  EXPECT_EQ(organize(std::move(overflow)).message, "SketchUp geometry: nested placements overflow");
  auto nan = one_mesh_scene({triangle_primitive()});
  // A value that is already NaN on the node itself gets its own message, distinct from the
  // overflow of two finite transforms.
  nan.root.children[0].transform[1][3] = NAN;
  EXPECT_EQ(organize(std::move(nan)).message, "SketchUp geometry: placement transform is not finite");
}

TEST(Organized, PrimitivesShareAMesh) {
  // The second primitive is a square of four vertices and two triangles. It lacks normals and has
  // a face run starting at its local triangle 1, so every kind of offset is exercised when the two
  // are joined.
  auto second = triangle_primitive(1);
  second.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  second.normals.clear();
  second.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
  second.indices = {0, 1, 2, 0, 2, 3};
  second.face_runs.push_back({std::make_shared<const faces::FaceMaterials>(), 1, 0});
  const auto built = geometry::organized(one_mesh_scene({triangle_primitive(), second}), {}, {}, {});
  ASSERT_TRUE(built) << built.error().message;
  const auto& mesh = built->geometry.meshes[0];
  // A range holds first triangle, triangle count and material. The joined indices are shifted by
  // the three vertices already present: {0, 1, 2} becomes {3, 4, 5}.
  EXPECT_EQ(mesh.ranges, (std::vector<vornet::model::ModelRange>{{0, 1, 0}, {1, 2, 1}}));
  EXPECT_EQ(mesh.triangles[1], (std::array<std::uint32_t, 3>{3, 4, 5}));
  // Normals cover all vertices of a mesh or none. One primitive without them drops those of the
  // other, since a partial array would no longer line up with the positions.
  EXPECT_TRUE(mesh.normals.empty());
  EXPECT_EQ(mesh.uvs.size(), 7u);
  // The run's local start 1 is moved past the one triangle of the first primitive, giving 2.
  EXPECT_EQ(built->elements.faces.runs.at(mesh.mesh_id)[0].first_triangle, 2u);
  // An empty mesh places nothing; with nothing placed the bounds are zero.
  auto empty = one_mesh_scene({});
  const auto none = geometry::organized(std::move(empty), {}, {}, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->geometry.instances.empty());
  EXPECT_EQ(none->geometry.bounds, vornet::model::Bounds{});
}

TEST(Organized, BudgetsAndLooseEdges) {
  SkpLimits limits;
  // Two placements against a budget of one, then three vertices against a budget of two. Both give
  // ResourceLimit, which separates a model that is too large from a malformed one.
  limits.placement_budget = 1;
  const auto placements = organize(one_mesh_scene({triangle_primitive()}, 2), limits);
  EXPECT_EQ(placements.message, "SketchUp model exceeds 1 placements");
  EXPECT_EQ(placements.kind, SkpErrorKind::ResourceLimit);
  limits = {};
  limits.vertex_budget = 2;
  const auto vertices = organize(one_mesh_scene({triangle_primitive()}), limits);
  EXPECT_EQ(vertices.message, "SketchUp model exceeds 2 vertices");
  EXPECT_EQ(vertices.kind, SkpErrorKind::ResourceLimit);

  auto m = squares(1);
  // Edge 50 joins a corner of the square to a new vertex and belongs to no face. It does not fail
  // the build but leaves a note, expected as the last one.
  m.definitions[1].geometry.vertices[50] = {0, 0, 5};
  m.definitions[1].geometry.edges[50] = {1, 50};
  const auto built = build(m);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->geometry.appearance.notes.back(), "SketchUp loose edges and curves are not shown");
}

TEST(Bake, ShearedPlacementsGetTheirOwnMesh) {
  using vornet::model::ModelInstance;
  vornet::model::ModelMesh mesh;
  mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  mesh.triangles = {{0, 1, 2}};
  mesh.mesh_id = identity::hashed("mesh");
  const auto make = [](std::array<double, 12> t, int element) {
    ModelInstance i;
    i.transform = t;
    i.element_id = identity::Hasher("e").u64(static_cast<std::uint64_t>(element)).finish();
    // Every instance starts out flagged as mirrored, so the test can see that baking clears the
    // flag once the mesh itself carries the transform.
    i.mirrored = true;
    return i;
  };
  // A turn of 30 degrees scaled by 2. Its columns stay at right angles, so it must not be taken
  // for shear.
  const double c = std::cos(0.5235987755982988) * 2, s = std::sin(0.5235987755982988) * 2;
  // Transforms are rows of four. Shear means columns that are not at right angles: (1, 0, 0) and
  // (0.5, 1, 0) have a dot product of 0.5, while the uneven scale in the second instance has 0.
  // Instances 3, 4 and 5 shear, so three meshes join the source mesh.
  std::vector<ModelInstance> instances{
      make({c, -s, 0, 0, s, c, 0, 0, 0, 0, 2, 0}, 1),        make({1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0}, 2),
      make({1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 3),       make({1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 4),
      make({-1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 5),      make({0, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 6)};
  std::vector<vornet::model::ModelMesh> meshes{mesh};
  faces::Faces runs;
  runs.runs[mesh.mesh_id] = {{std::make_shared<const faces::FaceMaterials>(), 0, 0}};
  // The 3 is the number of vertices already in use, counted against the vertex budget before baked
  // copies are added.
  ASSERT_TRUE(bake::sheared(meshes, runs, instances, 3, {}));
  ASSERT_EQ(meshes.size(), 4u);
  EXPECT_EQ(instances[0].mesh, 0u);
  EXPECT_EQ(instances[1].mesh, 0u);
  EXPECT_EQ(instances[5].mesh, 0u);  // a zero column never shears
  EXPECT_EQ(instances[2].mesh, 1u);
  EXPECT_EQ(instances[2].transform, bake::flat(axes::kIdentity));
  EXPECT_FALSE(instances[2].mirrored);
  // The source corner (0, 1, 0) moves to x = 0.5 * 1, y = 1. The instance keeps the identity
  // transform, so applying the old one again would shear twice.
  EXPECT_EQ(meshes[1].positions[2], (std::array<double, 3>{0.5, 1, 0}));
  // Instances 3 and 4 have equal transforms but still get separate meshes with separate ids; baked
  // meshes are not shared.
  EXPECT_NE(meshes[1].mesh_id, meshes[2].mesh_id);
  EXPECT_EQ(meshes[1].profile_id, instances[2].element_id);
  // Face runs are looked up by mesh id, so a baked mesh needs its own entry or picking a face on
  // it would find nothing.
  EXPECT_TRUE(runs.runs.contains(meshes[2].mesh_id));
  // Shear with a mirror: the winding flips and the normals still face out.
  EXPECT_EQ(meshes[3].triangles[0], (std::array<std::uint32_t, 3>{0, 2, 1}));
  const auto& p = meshes[3].positions;
  // The edges follow the flipped order 0, 2, 1. With x' = -x + 0.5y they are (0.5, 1) and (-1, 0),
  // whose cross product has z = 1, on the same side as the stored normal.
  const std::array<double, 3> e1{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  const std::array<double, 3> e2{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  const double face_z = e1[0] * e2[1] - e1[1] * e2[0];
  EXPECT_GT(face_z * meshes[3].normals[0][2], 0);

  std::vector<ModelInstance> sheared{make({1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, 7)};
  std::vector<vornet::model::ModelMesh> source{mesh};
  SkpLimits limits;
  // Two vertices of room are left and the copy needs three, so baking must fail.
  const auto over = bake::sheared(source, runs, sheared, limits.vertex_budget - 2, limits);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "SketchUp model exceeds 16777216 vertices");
  sheared[0].mesh = 5;
  EXPECT_EQ(bake::sheared(source, runs, sheared, 0, limits).error().message, "placement of a missing mesh");
}

TEST(Elements, TextBudgetAndShortening) {
  EXPECT_EQ(elements::shorten(std::string(4096, 'a')).size(), 4096u);
  // The limit counts bytes. Cutting at 4096 would split the two-byte character after the 4095
  // letters, so the cut moves back to its start and an ellipsis is added.
  const std::string cut = elements::shorten(std::string(4095, 'a') + "\xc3\xa9" + "b");
  EXPECT_EQ(cut, std::string(4095, 'a') + "\u2026");
  InstancedNode node;
  node.name = "Door";
  node.definition = 4;
  node.definition_name = "Door";
  // Keys that start with an underscore are dropped, but an empty key is kept. The dynamic
  // attributes become the first dictionary, ahead of "Data".
  node.dynamic_attributes = {{"_hidden", "x"}, {"", "empty key"}, {"width", "90"}};
  for (int i = 0; i < 300; ++i) node.dictionaries["Data"][fmt::format("k{:03}", i)] = "v";
  elements::Collector collector;
  // Four records are made under three ids. Recording "a" again neither renames it nor counts it
  // twice, so the definition's count is 3 and the name stays "Door".
  collector.record(identity::hashed("a"), node, false);
  node.name = "Other";
  collector.record(identity::hashed("a"), node, false);
  collector.record(identity::hashed("b"), node, false);
  // A generated name is not the user's own, so the record leaves it empty.
  node.generated_name = true;
  collector.record(identity::hashed("c"), node, false);
  const auto out = std::move(collector).finish();
  const auto& first = out.elements.at(identity::hashed("a"));
  EXPECT_EQ(first.name, "Door");
  EXPECT_EQ(first.instance_count, 3u);
  ASSERT_EQ(first.dictionaries.size(), 2u);
  EXPECT_EQ(first.dictionaries[0].entries,
            (std::vector<std::pair<std::string, std::string>>{{"", "empty key"}, {"width", "90"}}));
  // Of 300 entries, 256 are kept. This cap alone does not set the truncated flag.
  EXPECT_EQ(first.dictionaries[1].entries.size(), 256u);
  EXPECT_EQ(out.elements.at(identity::hashed("c")).name, "");
  EXPECT_FALSE(out.truncated);

  elements::Collector big;
  InstancedNode heavy;
  // 250 entries stay under the cap of 256, so truncation here has to come from the text budget
  // shared by all elements.
  for (int i = 0; i < 250; ++i) heavy.dictionaries["Big"][fmt::format("k{:03}", i)] = std::string(5000, 'x');
  for (int e = 0; e < 10; ++e) big.record(identity::Hasher("e").u64(static_cast<std::uint64_t>(e)).finish(), heavy, false);
  const auto bounded = std::move(big).finish();
  EXPECT_TRUE(bounded.truncated);
  std::uint64_t total = 0;
  for (const auto& [id, element] : bounded.elements) {
    for (const auto& d : element.dictionaries) {
      for (const auto& [k, v] : d.entries) total += k.size() + v.size();
    }
  }
  EXPECT_LE(total, elements::kTextBudget);
}

}  // namespace
