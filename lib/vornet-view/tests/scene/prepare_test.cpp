// Scene preparation from kit-built resident models and SketchUp samples.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "kit/model_kit.hpp"
#include "samples.hpp"
#include "vornet-view/scene/memory.hpp"
#include "vornet-view/scene/prepare.hpp"

namespace {

using namespace vornet::view;
using kit::model::MeshBuilder;
using vornet::model::ModelInstance;

// A geometry limit of 2^32, roomy enough that the failures expected below come from other checks.
constexpr std::uint64_t kPlenty = 1ull << 32;

// The three sides differ, so swapped axes or a wrong centre would change the expected numbers.
vornet::model::ModelGeometry one_box() {
  MeshBuilder b;
  b.box({0, 0, 0}, {2, 4, 6}, true);
  return kit::model::geometry({b.mesh});
}

// The matrix is three rows of four, with the translation at indices 3, 7 and 11. The mirrored flag
// is not derived from it, so a test can pass a pair that disagrees.
ModelInstance placed(std::uint64_t mesh, std::array<double, 12> m, bool mirrored = false, std::uint32_t group = 0) {
  ModelInstance i;
  i.mesh = mesh;
  i.transform = m;
  i.mirrored = mirrored;
  i.group = group;
  return i;
}

TEST(Prepare, ScaleCentreAndDefaultCamera) {
  auto geometry = one_box();
  auto scene = prepare_with_geometry_limit(geometry, kPlenty, {});
  ASSERT_TRUE(scene) << scene.error();
  // The scale is half the diagonal of the bounds: sides 2, 4 and 6 give sqrt(56) / 2, about 3.74.
  EXPECT_FLOAT_EQ(scene->scale, 0.5f * std::sqrt(4.0f + 16 + 36));
  EXPECT_EQ(scene->camera, ModelCamera::standard());
  EXPECT_FLOAT_EQ(scene->camera.angles[0], 0.6947383f);
  EXPECT_FALSE(scene->home_note);
  EXPECT_TRUE(scene->tags->batch_groups.empty());
  // The box's corner (0, 0, 0) lies at (-1, -3, 2) about the centre (1, 2, 3).
  EXPECT_EQ(scene->batches()[0].geometry->positions[0], (Vec3f{-1, -3, 2}));

  // Bounds without extent have a zero diagonal; the scale then comes out as 0.01, which keeps it
  // usable as a divisor.
  auto point = kit::model::geometry({});
  point.bounds = {{5, 5, 5}, {5, 5, 5}};
  EXPECT_FLOAT_EQ(prepare_with_geometry_limit(point, kPlenty, {})->scale, 0.01f);
}

TEST(Prepare, BadBoundsAndCoordinatesFailWithTheirTexts) {
  struct Case {
    vornet::model::Bounds bounds;
    std::string_view text;
  };
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Unordered or NaN bounds get one text, and ordered bounds that are too wide get another. The
  // last case is finite in double, but squaring its span of 2e300 overflows, and it must still end
  // in the span error.
  const Case cases[] = {
      {{{0, 0, 0}, {-1, 1, 1}}, "Model bounds must be finite and ordered"},
      {{{0, nan, 0}, {1, 1, 1}}, "Model bounds must be finite and ordered"},
      {{{0, 0, 0}, {3e12, 0, 0}}, kSpanError},
      {{{-1e300, 0, 0}, {1e300, 0, 0}}, kSpanError},
  };
  for (const auto& c : cases) {
    auto geometry = one_box();
    geometry.bounds = c.bounds;
    EXPECT_EQ(prepare_with_geometry_limit(geometry, kPlenty, {}).error(), c.text);
  }
  auto far = one_box();
  // The vertex is moved after the bounds were set, so the bounds check passes and the coordinates
  // themselves have to be checked.
  far.meshes[0].positions[3][2] = 5e12;  // outside the bounds and the renderer's range
  EXPECT_EQ(prepare_with_geometry_limit(far, kPlenty, {}).error(), kSpanError);
  // A NaN in a vertex gives the span text, unlike a NaN in the bounds.
  auto nan_vertex = one_box();
  nan_vertex.meshes[0].positions[0][0] = nan;
  EXPECT_EQ(prepare_with_geometry_limit(nan_vertex, kPlenty, {}).error(), kSpanError);
  EXPECT_EQ(prepare_with_geometry_limit(one_box(), kPlenty, [] { return true; }).error(), "Model loading canceled");
}

TEST(Prepare, InstancesShareGeometryAndMirroredCopiesSwapWinding) {
  MeshBuilder b;
  b.triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  auto geometry = kit::model::geometry({b.mesh});
  // Symmetric bounds put the centre at the origin, so the comparison below needs no offset. They
  // are also wide enough for the placed copies, which reach x 6 and -6.
  geometry.bounds = {{-10, -10, -10}, {10, 10, 10}};
  // In order: a shift along x, a reflection in x with its flag set and group 2, and a quarter turn
  // about z with a shift along y.
  geometry.instances = {placed(0, {1, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0}),
                        placed(0, {-1, 0, 0, -5, 0, 1, 0, 0, 0, 0, 1, 0}, true, 2),
                        placed(0, {0, -1, 0, 0, 1, 0, 0, 3, 0, 0, 1, 0})};
  auto scene = prepare_with_geometry_limit(geometry, kPlenty, {});
  ASSERT_TRUE(scene) << scene.error();
  const auto& batches = scene->batches();
  ASSERT_EQ(batches.size(), 3u);
  // Equal pointers mean that the two unmirrored placements use one converted mesh. The reflected
  // one needs its own, because its index order differs.
  EXPECT_EQ(batches[0].geometry, batches[2].geometry);
  EXPECT_NE(batches[0].geometry, batches[1].geometry);
  const auto& plain = batches[0].geometry->indices;
  const auto& flipped = batches[1].geometry->indices;
  // Swapping the last two corners restores the facing that a reflection turns round; the first
  // corner stays in place.
  EXPECT_EQ(flipped, (std::vector<std::uint32_t>{plain[0], plain[2], plain[1]}));
  EXPECT_EQ(scene->tags->batch_groups, (std::vector<std::uint32_t>{0, 2, 0}));
  // Placed corners equal the model transform applied in model space, then
  // converted to the scene frame.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto tri = batches[i].triangle(0);
    ASSERT_TRUE(tri);
    const auto& m = geometry.instances[i].transform;
    const auto& src = geometry.meshes[0].positions;
    const auto& ids = geometry.meshes[0].triangles[0];
    // The expected corners follow the same swap for the mirrored instance, otherwise corners 1 and
    // 2 would be compared crosswise.
    const std::array<std::uint32_t, 3> order =
        i == 1 ? std::array<std::uint32_t, 3>{ids[0], ids[2], ids[1]} : ids;
    for (int k = 0; k < 3; ++k) {
      const auto& p = src[order[k]];
      // For the third instance, corner (1, 0, 0) gives (0, 1 + 3, 0) = (0, 4, 0) in the model,
      // which is (0, 0, -4) in the scene.
      const double w[3] = {m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3],
                           m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7],
                           m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11]};
      EXPECT_NEAR((*tri)[k][0], w[0], 1e-5);
      EXPECT_NEAR((*tri)[k][1], w[2], 1e-5);
      EXPECT_NEAR((*tri)[k][2], -w[1], 1e-5);
    }
  }
}

TEST(Prepare, InstanceTransformsAreChecked) {
  struct Case {
    std::array<double, 12> m;
    bool mirrored;
    std::string_view text;
  };
  // In order: a zero x column; x and y columns that are not perpendicular, their dot product being
  // 0.5; a reflection without the flag; the flag without a reflection; and a valid rotation part
  // whose translation is out of range.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false, "Invalid singular instance transform"},
      {{1, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false, "Sheared instance transform is unsupported"},
      {{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, false, "Invalid instance reflection parity"},
      {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, true, "Invalid instance reflection parity"},
      {{1, 0, 0, 2e12, 0, 1, 0, 0, 0, 0, 1, 0}, false, kSpanError},
  };
  MeshBuilder b;
  b.triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  for (const auto& c : cases) {
    auto geometry = kit::model::geometry({b.mesh});
    geometry.instances = {placed(0, c.m, c.mirrored)};
    EXPECT_EQ(prepare_with_geometry_limit(geometry, kPlenty, {}).error(), c.text);
  }
  auto missing = kit::model::geometry({b.mesh});
  // Mesh index 4 is past the only mesh, 0, and must be refused before it is used for a lookup.
  missing.instances = {placed(4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0})};
  EXPECT_EQ(prepare_with_geometry_limit(missing, kPlenty, {}).error(), "Missing shared definition");
  auto hollow = kit::model::geometry({vornet::model::ModelMesh{}});
  // The bounds are given by hand because the mesh has no corners to take them from. Placing it is
  // still refused, with the span text.
  hollow.bounds = {{0, 0, 0}, {1, 1, 1}};
  hollow.instances = {placed(0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0})};
  EXPECT_EQ(prepare_with_geometry_limit(hollow, kPlenty, {}).error(), kSpanError);
}

TEST(Prepare, BatchBudgetAcceptsExactlyTheLimit) {
  MeshBuilder b;
  b.triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
  auto geometry = kit::model::geometry({b.mesh});
  // One shared triangle placed 65,536 times reaches the batch limit while the geometry stays tiny,
  // so no other limit interferes.
  geometry.instances.assign(65'536, placed(0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  auto scene = prepare_with_geometry_limit(geometry, kPlenty, {});
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_EQ(scene->batches().size(), 65'536u);
  geometry.instances.push_back(geometry.instances.back());
  EXPECT_EQ(prepare_with_geometry_limit(geometry, kPlenty, {}).error(), "Model exceeds render batch budget");
  // The memory estimate refuses the same count with the same text, so a caller that sizes first
  // learns of the limit there.
  EXPECT_EQ(memory::conversion_peak(geometry).error(), "Model exceeds render batch budget");
}

TEST(Prepare, TranslucencyRemarkAndHomeNotes) {
  auto geometry = one_box();
  // One opaque and two translucent materials: the note is expected once, not once per material.
  geometry.appearance.materials.resize(3);
  geometry.appearance.materials[0].rgba[3] = 1.0f;
  geometry.appearance.materials[1].rgba[3] = 0.5f;
  geometry.appearance.materials[2].rgba[3] = 0.2f;
  auto scene = prepare_with_geometry_limit(geometry, kPlenty, {});
  EXPECT_EQ(scene->appearance->notes, std::vector<std::string>{std::string(kTranslucencyNote)});

  struct Case {
    std::optional<vornet::model::HomeCamera> home;
    std::optional<std::string> note;
    bool from_home;
  };
  // The variants below start from this usable pose, so each differs only in what its case is
  // about.
  vornet::model::HomeCamera good{vornet::model::Projection::Perspective, 1.0, {1, -10, 3}, {0, 1, 0}};
  auto missing = good;
  missing.field_of_view.reset();
  auto other = good;
  other.projection = vornet::model::Projection::Other;
  other.field_of_view.reset();
  // A straight-down view cannot be used, so the scene keeps the standard camera and the note says
  // why. A missing or unsupported projection, in contrast, keeps the published pose.
  auto down = good;
  down.direction = {0, 0, -1};
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {good, std::nullopt, true},
      {missing, "Published projection missing; viewer 60° vertical FOV", true},
      {other, "Published projection unsupported; viewer 60° vertical FOV", true},
      {down, "Published Home pose exceeds supported viewer coordinates", false},
  };
  for (const auto& c : cases) {
    auto g = one_box();
    g.home_camera = c.home;
    auto s = prepare_with_geometry_limit(g, kPlenty, {});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->home_note, c.note);
    // The camera is compared only with the standard one, so this tells whether the published pose
    // was taken, not whether its angles are right.
    EXPECT_EQ(s->camera != ModelCamera::standard(), c.from_home);
  }
  // With no home camera, the model's own remark becomes the note unchanged.
  auto remarked = one_box();
  remarked.camera_remark = "no camera published";
  EXPECT_EQ(prepare_with_geometry_limit(remarked, kPlenty, {})->home_note, "no camera published");
}

TEST(PrepareResident, ReservesThenShrinksToTheRetainedBytes) {
  auto budget = vornet::content::PreparationBudget::with_limits(1ull << 30, 1ull << 28, false);
  auto held = budget->reserve(1000);
  ASSERT_TRUE(held);
  MeshBuilder zone;
  zone.box({0, 0, 0}, {1, 1, 1}, false);
  // The mesh carries the id listed in the zones below, which is what yields the one outline
  // expected later.
  zone.mesh.element_id = kit::model::id(7);
  auto geometry = one_box();
  geometry.meshes.push_back(zone.mesh);
  vornet::model::SourceZones zones;
  zones.zones = {kit::model::id(7)};
  zones.glazing_hosts[kit::model::id(8)] = vornet::model::GlazingHost::CurtainWall;
  // Geometry, reservation and zones are handed over together, so held and zones must not be read
  // afterwards.
  auto scene = prepare_resident({std::move(geometry), std::move(*held), std::move(zones)}, {});
  ASSERT_TRUE(scene) << scene.error();
  ASSERT_TRUE(scene->reservation);
  // The 1000 bytes reserved at the start no longer matter: the reservation is adjusted to what the
  // finished scene keeps.
  EXPECT_EQ(scene->reservation->host(), memory::retained_bytes(*scene));
  EXPECT_EQ(scene->reservation->current_phase(), vornet::content::ReservationPhase::Allocated);
  EXPECT_EQ(scene->glazing_hosts->size(), 1u);
  EXPECT_TRUE(scene->zones->contains(kit::model::id(7)));
  EXPECT_EQ(scene->zones->outlines.size(), 1u);
  ASSERT_TRUE(scene->batch_bounds);
  EXPECT_EQ(scene->batch_bounds->size(), scene->batches().size());
  // Only the scene's bytes stay reserved; the resident geometry's were returned.
  EXPECT_EQ(budget->usage()->host_used, scene->reservation->host());
  // Assigning an error destroys the scene, and with it the reservation, so the usage falls back to
  // zero.
  scene = std::unexpected(std::string("dropped"));
  EXPECT_EQ(budget->usage()->host_used, 0u);

  // The 100 bytes fit into 2000, but preparing the box needs more than the whole budget, so
  // growing the reservation fails.
  auto tiny = vornet::content::PreparationBudget::with_limits(2000, 0, false);
  auto small = tiny->reserve(100);
  ASSERT_TRUE(small);
  auto refused = prepare_resident({one_box(), std::move(*small), {}}, {});
  EXPECT_FALSE(refused);
  // The refused call had taken over the first reservation too, and must give back those 100 bytes.
  EXPECT_EQ(tiny->usage()->host_used, 0u);
}

TEST(PrepareResident, SketchUpSamplesPrepare) {
  const auto dir = samples_dir("skp");
  if (!dir) GTEST_SKIP() << "SketchUp samples not found";
  for (const char* name : {"2021_lc.skp", "missing_material.skp", "skp-vff-soft-block.skp"}) {
    auto model = skp_model(*dir / name);
    ASSERT_TRUE(model) << name << ": " << model.error();
    // Counted before the model is moved into prepare_resident. Two instances of a 10-triangle mesh
    // count as 20, while a model without instances counts its meshes once, matching how batches
    // are placed.
    const auto triangles = [&] {
      std::uint64_t total = 0;
      for (const auto& i : model->instances) total += model->meshes[i.mesh].triangles.size();
      if (model->instances.empty()) {
        for (const auto& m : model->meshes) total += m.triangles.size();
      }
      return total;
    }();
    auto budget = vornet::content::PreparationBudget::create();
    auto held = budget->reserve(1);
    auto scene = prepare_resident({std::move(*model), std::move(*held), {}}, {});
    ASSERT_TRUE(scene) << name << ": " << scene.error();
    std::uint64_t placed = 0;
    for (const auto& batch : scene->batches()) placed += batch.triangle_count();
    EXPECT_EQ(placed, triangles) << name;
    // Equal totals would also hold for an empty model, so at least one batch is required.
    EXPECT_GT(scene->batches().size(), 0u) << name;
  }
}

}  // namespace
