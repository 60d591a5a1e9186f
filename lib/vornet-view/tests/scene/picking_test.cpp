// Face picking on kit scenes (walls, cuts, caps, groups, zones, alpha) and on
// a SketchUp sample against the collision tree's rays.
#include <gtest/gtest.h>

#include <cmath>

#include "kit/model_kit.hpp"
#include "samples.hpp"
#include "vornet-view/scene/collision.hpp"
#include "vornet-view/scene/picking.hpp"
#include "vornet-view/scene/prepare.hpp"

namespace {

using namespace vornet::view;
using kit::model::MeshBuilder;
using vornet::model::ModelMesh;

// A wall across the view at model y, facing the camera (-y) or away from it.
ModelMesh wall(double y, bool toward, std::uint8_t profile) {
  // Corner order decides the facing, because the normal follows the winding. With toward set, the
  // first two edges run along +x and then +z, whose cross product points to -y, at the camera; the
  // other order runs +z and then +x and points to +y.
  MeshBuilder b;
  if (toward) {
    b.quad({-2, y, -2}, {2, y, -2}, {2, y, 2}, {-2, y, 2});
  } else {
    b.quad({-2, y, -2}, {-2, y, 2}, {2, y, 2}, {2, y, -2});
  }
  // Model x and z double as texture coordinates, one pair per corner, so they run from -2 to 2 and
  // go beyond the 0 to 1 range.
  for (auto& p : b.mesh.positions) b.mesh.uvs.push_back({static_cast<float>(p[0]), static_cast<float>(p[2])});
  b.mesh.profile_id = kit::model::id(profile, 9);
  return b.mesh;
}

vornet::model::ModelInstance instance(std::uint64_t mesh, std::uint8_t element, std::uint32_t group) {
  vornet::model::ModelInstance i;
  i.mesh = mesh;
  i.element_id = kit::model::id(element);
  i.group = group;
  return i;
}

struct Fixture {
  ModelScene scene;
  ModelCamera camera = *ModelCamera::from_values({0, 0}, {0, 0, 0}, 1);  // looking along model +y
};

// The front wall at y -1 is element 1 in group 1 and the back wall at y 1 is element 2 in group 2,
// so the element of a pick tells how far the ray got.
Fixture walls(bool back_toward = true, std::vector<vornet::model::ModelMaterial> materials = {},
              vornet::model::SourceZones zones = {}, ModelMesh front = wall(-1, true, 1)) {
  auto geometry = kit::model::geometry({front, wall(1, back_toward, 2)});
  geometry.instances = {instance(0, 1, 1), instance(1, 2, 2)};
  geometry.appearance.materials = std::move(materials);
  // Only the front wall gets a material range, covering its two triangles. Without materials the
  // range is left out, since its index would refer to nothing.
  if (!geometry.appearance.materials.empty()) geometry.meshes[0].ranges = {{0, 2, 0}};
  auto budget = vornet::content::PreparationBudget::create();
  // The one reserved byte is only a starting amount; prepare_resident takes over the reservation
  // and sizes it to the scene.
  auto scene = prepare_resident({std::move(geometry), std::move(*budget->reserve(1)), std::move(zones)}, {});
  EXPECT_TRUE(scene) << scene.error();
  Fixture f;
  f.scene = std::move(*scene);
  return f;
}

// EXPECT is used because the ASSERT macros need a function that returns void. An error is recorded
// as a test failure and then folded into an empty result, so callers see only a hit or a miss.
std::optional<FacePick> pick(const Fixture& f, PickVisibility visibility = {}, double x = 0.5, double y = 0.5) {
  auto got = picking::pick_face(f.scene, f.camera, x, y, 1.5, visibility, {});
  EXPECT_TRUE(got) << got.error();
  return got.value_or(std::nullopt);
}

TEST(Picking, NearestFaceGroupsAndSides) {
  auto f = walls();
  auto hit = pick(f);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->element, kit::model::id(1));
  EXPECT_EQ(hit->profile, kit::model::id(1, 9));
  EXPECT_FALSE(hit->back_facing);
  // The centre ray meets the diagonal that the quad's two triangles share, so index 0 and index 1
  // are both correct.
  EXPECT_LE(hit->triangle, 1u);

  // The flags are indexed by group number and true hides: slot 1 takes out the front wall, while
  // slots 0 and 2 stay visible. The default empty list hides nothing.
  const PickVisibility hide_front{{false, true, false}, false};
  EXPECT_EQ(pick(f, hide_front)->element, kit::model::id(2));
  EXPECT_FALSE(pick(f, {{false, true, true}, false}));
  EXPECT_FALSE(pick(f, {}, 0.01, 0.01));  // beyond the walls' edges

  // A single-sided face seen from behind is not picked; a double-sided one is.
  auto away = walls(false);
  EXPECT_FALSE(pick(away, hide_front));
  vornet::model::ModelMaterial two_sided;
  two_sided.double_sided = true;
  auto both = walls(true, {two_sided}, {}, wall(-1, false, 1));
  const auto behind = pick(both);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->element, kit::model::id(1));
  EXPECT_TRUE(behind->back_facing);
  // A material with alpha 0 does not stop the ray, so the pick falls through to the back wall.
  vornet::model::ModelMaterial invisible;
  invisible.rgba[3] = 0;
  EXPECT_EQ(pick(walls(true, {invisible}))->element, kit::model::id(2));
}

TEST(Picking, InputCheckAndCancellation) {
  const auto f = walls();
  struct Case {
    double x, y, aspect;
    bool ok;
  };
  // The limits are inclusive, so x = 1 and y = 0 pass while 1.0001 does not. Passing means only
  // that the call succeeded; whether it hit a face is not checked here.
  const Case cases[] = {{1, 0, 1.5, true},       {1.0001, 0.5, 1.5, false}, {0.5, -0.1, 1.5, false},
                        {0.5, 0.5, 0, false},    {0.5, 0.5, INFINITY, false}, {NAN, 0.5, 1.5, false}};
  for (const auto& c : cases) {
    const auto got = picking::pick_face(f.scene, f.camera, c.x, c.y, c.aspect, {}, {});
    EXPECT_EQ(got.has_value(), c.ok) << c.x << " " << c.y << " " << c.aspect;
    if (!got) {
      EXPECT_EQ(got.error(), "Invalid inspection coordinates");
    }
  }
  // Cancellation comes back as an error, not as an empty pick, so a caller can tell it from a
  // click on nothing.
  EXPECT_EQ(picking::pick_face(f.scene, f.camera, 0.5, 0.5, 1, {}, [] { return true; }).error(),
            "Inspection canceled");
}

TEST(Picking, ZonesArePickedOnlyWhenShownAndFromBothSides) {
  vornet::model::SourceZones zones;
  zones.zones = {kit::model::id(1)};
  // The zone's wall is single-sided and turned away, so an ordinary face in its place would be
  // skipped. Picking it below shows that zones are exempt from the facing rule.
  auto f = walls(true, {}, zones, wall(-1, false, 1));
  EXPECT_EQ(pick(f)->element, kit::model::id(2));
  const auto shown = pick(f, {{}, true});
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->element, kit::model::id(1));
  EXPECT_TRUE(shown->back_facing);
}

TEST(Picking, CutPlanesRemoveGeometryAndCapsHideWhatLiesBehind) {
  auto f = walls();
  // Keep scene z <= 0.5 (model y >= -0.5): the front wall is cut away.
  f.scene.section = Plane{0, 0, -1, 0.5f};
  // The front wall lies at scene z 1, where -1 + 0.5 is negative, so it is removed. The back wall
  // at z -1 gives 1 + 0.5 = 1.5 and stays.
  EXPECT_EQ(pick(f)->element, kit::model::id(2));

  // A closed box cut through its middle: the click lands on the cap.
  MeshBuilder solid;
  solid.box({-1, -0.5, -1}, {1, 0.5, 1}, true);
  auto geometry = kit::model::geometry({solid.mesh, wall(2, true, 2)});
  geometry.instances = {instance(0, 5, 0), instance(1, 2, 0)};
  auto budget = vornet::content::PreparationBudget::create();
  auto scene = prepare_resident({std::move(geometry), std::move(*budget->reserve(1)), {}}, {});
  ASSERT_TRUE(scene);
  Fixture box;
  box.scene = std::move(*scene);
  EXPECT_EQ(pick(box)->element, kit::model::id(5));
  // The box spans scene z 0.25 to 1.25 about the centre of the bounds.
  box.scene.section = Plane{0, 0, -1, 0.75f};
  // The cap yields an empty pick instead of an element, and it still blocks the wall behind it.
  EXPECT_FALSE(pick(box));
  // Off the box, the wall behind is still picked.
  const auto beside = pick(box, {}, 0.64, 0.5);
  ASSERT_TRUE(beside);
  EXPECT_EQ(beside->element, kit::model::id(2));
  // The overlay's plane cuts only when its flag says so.
  box.scene.section.reset();
  box.scene.overlay = Overlay{};
  box.scene.overlay->plane = {0, 0, -1, 0.75f};
  EXPECT_EQ(pick(box)->element, kit::model::id(5));
  box.scene.overlay->cut = true;
  EXPECT_FALSE(pick(box));
}

TEST(Picking, AlphaMaskedTexturesLetTheRayThrough) {
  vornet::model::ModelMaterial leaf;
  leaf.texture = 0;
  leaf.alpha_mask = true;
  vornet::model::ModelTexture texture;
  texture.width = 2;
  texture.height = 2;
  texture.has_alpha = true;
  texture.pixels.assign(16, 0);  // fully transparent
  auto f = walls(true, {leaf});
  // The copy is edited through this handle while the scene shares the same object, so the later
  // change to the pixels reaches the picker without assigning the appearance again.
  auto appearance = std::make_shared<vornet::model::ModelAppearance>(*f.scene.appearance);
  appearance->textures = {texture};
  f.scene.appearance = appearance;
  EXPECT_EQ(pick(f)->element, kit::model::id(2));
  appearance->textures[0].pixels.assign(16, 255);
  EXPECT_EQ(pick(f)->element, kit::model::id(1));
  // Decoded alpha planes take precedence over the source pixels.
  auto decoded = std::make_shared<ModelTextures>();
  // A decoded plane holds one byte per texel, 4 for the 2 x 2 texture, against 16 bytes of source
  // pixels. The planes are indexed like the textures.
  decoded->alpha = {std::vector<std::uint8_t>(4, 0)};
  f.scene.textures = decoded;
  EXPECT_EQ(pick(f)->element, kit::model::id(2));
  // An empty slot means no decoded plane for that texture, so the opaque source pixels count
  // again.
  decoded->alpha[0].reset();
  EXPECT_EQ(pick(f)->element, kit::model::id(1));
}

TEST(Picking, EmptySceneHasNothingToPick) {
  auto budget = vornet::content::PreparationBudget::create();
  auto empty = kit::model::geometry({});
  auto scene = prepare_resident({std::move(empty), std::move(*budget->reserve(1)), {}}, {});
  ASSERT_TRUE(scene) << scene.error();
  EXPECT_TRUE(scene->batches().empty());
  // The outer dereference requires the call to succeed: no batches is a plain miss for picking,
  // whereas the collision tree refuses to build.
  EXPECT_FALSE(*picking::pick_face(*scene, scene->camera, 0.5, 0.5, 1, {}, {}));
  EXPECT_EQ(Collision::build(*scene, {}, {}).error().debug(), "Empty");
}

TEST(PickingAlpha, BilinearSamplingWrapsAndRefusesEmptyTextures) {
  SceneGeometry g;
  // With these corners the two weights passed below equal the sampled u and v directly.
  g.uvs = {{0, 0}, {1, 0}, {0, 1}};
  std::uint8_t plane[16] = {};
  plane[0] = 255;  // only texel (0, 0) of 4 x 4 is opaque
  const std::array<std::uint32_t, 3> corners{0, 1, 2};
  EXPECT_TRUE(picking_alpha::visible_alpha(g, corners, plane, 4, 4, 0.0, 0.0));     // uv (0, 0), wrapping
  EXPECT_FALSE(picking_alpha::visible_alpha(g, corners, plane, 4, 4, 0.5, 0.5));   // uv (0.5, 0.5)
  // Texel 0 spans u 0 to 0.25, so 0.3 lies in the next, transparent column. Only blending with the
  // neighbour makes it visible; nearest-texel lookup would fail here.
  EXPECT_TRUE(picking_alpha::visible_alpha(g, corners, plane, 4, 4, 0.3, 0.0));    // blends toward (0, 0)
  EXPECT_TRUE(picking_alpha::visible_alpha(g, corners, plane, 4, 4, 0.95, 0.0));   // wraps around to (0, 0)
  EXPECT_FALSE(picking_alpha::visible_alpha(g, corners, plane, 0, 4, 0.1, 0.1));
  EXPECT_TRUE(picking_alpha::visible_alpha(g, {0, 1, 7}, plane, 4, 4, 0.5, 0.5));  // no coordinates: visible
  EXPECT_FALSE(picking_alpha::visible_alpha(g, corners, {}, 4, 4, 0.0, 0.0));      // outside the buffer counts 0
}

TEST(Picking, SketchUpSampleAgreesWithCollisionRays) {
  const auto dir = samples_dir("skp");
  if (!dir) GTEST_SKIP() << "SketchUp samples not found";
  auto model = skp_model(*dir / "2021_lc.skp");
  ASSERT_TRUE(model) << model.error();
  auto budget = vornet::content::PreparationBudget::create();
  auto scene = prepare_resident({std::move(*model), std::move(*budget->reserve(1)), {}}, {});
  ASSERT_TRUE(scene) << scene.error();
  const auto collision = Collision::build(*scene, {}, {});
  ASSERT_TRUE(collision);
  const auto camera = ModelCamera::standard();
  const double aspect = 1.6;
  const auto frame = camera.frame(scene->scale, static_cast<float>(aspect));
  int picked = 0;
  int fronts = 0;
  int agreed = 0;
  const Vec3d eye = {frame.eye[0], frame.eye[1], frame.eye[2]};
  Vec3d f{frame.target[0] - eye[0], frame.target[1] - eye[1], frame.target[2] - eye[2]};
  const double fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (auto& v : f) v /= fl;
  // Right is forward crossed with the scene's up axis, y. It needs a camera that does not look
  // straight up or down, or the length divided by would be zero.
  const Vec3d r{-f[2] / std::hypot(f[0], f[2]), 0, f[0] / std::hypot(f[0], f[2])};
  const Vec3d u{r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
  // Half the height of the view at distance 1 from the eye; multiplying by the aspect gives half
  // the width.
  const double h = std::tan(frame.vertical_fov / 2.0);
  auto dot3 = [](const Vec3d& a, const Vec3d& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  const auto& batches = scene->batches();
  // Aim at the centroids of triangles spread over the model.
  for (std::size_t b = 0; b < batches.size(); b += std::max<std::size_t>(1, batches.size() / 60)) {
    const auto tri = batches[b].triangle(0);
    ASSERT_TRUE(tri);
    Vec3d v{};
    for (int k = 0; k < 3; ++k) v[k] = ((*tri)[0][k] + (*tri)[1][k] + (*tri)[2][k]) / 3.0 - eye[k];
    const double depth = dot3(v, f);
    // Projects the centroid to view coordinates: no sideways offset gives 0.5, and an offset of
    // depth * h * aspect gives 1. In the next line y is flipped because it grows downwards.
    const double x = (dot3(v, r) / (depth * h * aspect) + 1) / 2;
    const double y = (1 - dot3(v, u) / (depth * h)) / 2;
    // Centroids behind the eye or out of view must be dropped first, as pick_face returns an error
    // for coordinates outside 0 to 1. The negated test also drops a NaN depth.
    if (!(depth > 0) || x < 0 || x > 1 || y < 0 || y > 1) continue;
    const auto got = picking::pick_face(*scene, camera, x, y, aspect, {}, {});
    ASSERT_TRUE(got);
    Vec3f d{};
    for (int k = 0; k < 3; ++k) {
      // Inverts the projection above, so the tree's ray goes through the same view point as the
      // pick.
      d[k] = static_cast<float>(f[k] + (2 * x - 1) * aspect * h * r[k] + (1 - 2 * y) * h * u[k]);
    }
    // Where the tree's ray strikes the front of a face, picking names the same element.
    const auto ray = collision->ray(frame.eye, d, frame.far);
    if (*got) ++picked;
    // Back faces are left out of the comparison, because picking passes through single-sided ones
    // while the tree can still report them.
    if (!ray || !ray->front) continue;
    ++fronts;
    if (*got && ray->element == (*got)->element) ++agreed;
  }
  // Without these minimums the ratio below would also hold for zero samples.
  EXPECT_GT(picked, 10);
  EXPECT_GT(fronts, 10);
  // Integer form of at least 90 percent: with 50 front hits, 45 must agree.
  EXPECT_GE(agreed * 10, fronts * 9) << agreed << " of " << fronts;
}

}  // namespace
