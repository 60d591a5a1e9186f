/*
 * Builds a ModelScene from loaded geometry. prepare_with_geometry_limit checks the bounds, then
 * creates batches directly from the meshes or, when there are instances, by placing shared mesh
 * definitions, with one ByteBudget across the whole build. prepare_resident wraps this with memory
 * accounting: it reserves the estimated peak, builds zones and scene, attaches the remaining data,
 * and shrinks the reservation to what the scene retains. Its order matters, because later steps
 * move out data that earlier ones read.
 */
#include "vornet-view/scene/prepare.hpp"

#include <cmath>
#include <map>

#include "vornet-view/scene/memory.hpp"
#include "vornet-view/scene/normals.hpp"
#include "vornet-view/scene/zones.hpp"

namespace vornet::view {

namespace {

// A mesh's batches, built around the mesh's own origin so that many instances can share them;
// placement puts that origin back.
struct Definition {
  std::vector<SceneMesh> batches;
  Vec3d origin{};
};

std::string text(std::string_view s) { return std::string(s); }

// The instance's matrix and translation as the transform of its batches.
Outcome<Transform> placement(const model::ModelInstance& instance, const Vec3d& o, const Vec3d& c) {
  const auto& m = instance.transform;
  auto at = [&](int row, int col) { return m[row * 4 + col]; };
  Vec3d columns[3];
  double lengths[3];
  for (int k = 0; k < 3; ++k) {
    columns[k] = {at(0, k), at(1, k), at(2, k)};
    // Column lengths are the instance's scale per axis; zero would flatten the mesh.
    lengths[k] = std::hypot(std::hypot(columns[k][0], columns[k][1]), columns[k][2]);
    if (!std::isfinite(lengths[k]) || lengths[k] == 0) return std::unexpected(text("Invalid singular instance transform"));
  }
  auto dot = [&](int a, int b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (columns[a][k] / lengths[a]) * (columns[b][k] / lengths[b]);
    return std::fabs(s);
  };
  // Dividing by the lengths lets uneven scaling through and catches only slanted axes. Columns
  // (2,0,0) and (0,1,0) give 0, while (1,0,0) and (0.1,1,0) give about 0.0995 and are refused.
  if (dot(0, 1) > 1e-6 || dot(0, 2) > 1e-6 || dot(1, 2) > 1e-6) {
    return std::unexpected(text("Sheared instance transform is unsupported"));
  }
  const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                     at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                     at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  // The flag must agree with the sign of the determinant, because place_instances uses it to
  // choose geometry with reversed corner order.
  if (!std::isfinite(det) || det == 0 || (det < 0) != instance.mirrored) {
    return std::unexpected(text("Invalid instance reflection parity"));
  }
  float f[3][3];
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) {
      const auto v = finite(at(r, k));
      if (!v) return std::unexpected(v.error());
      f[r][k] = *v;
    }
  }
  float t[3];
  for (int r = 0; r < 3; ++r) {
    // Sums in double before narrowing, so large coordinates cancel first: an unrotated origin at
    // 1000, moved by 5000 with the scene centre at 5990, yields 10.
    const auto v = finite(at(r, 0) * o[0] + at(r, 1) * o[1] + at(r, 2) * o[2] + at(r, 3) - c[r]);
    if (!v) return std::unexpected(v.error());
    t[r] = *v;
  }
  // Swaps both rows and columns from source axes (x, y, z) to scene axes (x, z, -y). An identity
  // matrix stays one, and a translation of (1, 2, 3) becomes (1, 3, -2).
  return Transform{f[0][0], f[0][2], -f[0][1], t[0], f[2][0], f[2][2], -f[2][1], t[2],
                   -f[1][0], -f[1][2], f[1][1], -t[1]};
}

// Charges the copy before making it, then turns corners (0, 1, 2) into (0, 2, 1). A reflecting
// transform reverses winding, and this swap restores it. Triangle order does not change, so
// first_triangle stays valid.
Done mirror(const Definition& plain, Definition& out, normals::ByteBudget& budget) {
  out.origin = plain.origin;
  for (const auto& batch : plain.batches) {
    const auto bytes = batch.geometry->bytes();
    if (!bytes) return std::unexpected(text(kAllocationOverflow));
    if (auto charged = budget.charge(*bytes); !charged) return charged;
    auto copy = std::make_shared<SceneGeometry>(*batch.geometry);
    for (std::size_t i = 0; i + 2 < copy->indices.size(); i += 3) std::swap(copy->indices[i + 1], copy->indices[i + 2]);
    SceneMesh mirrored = batch;
    mirrored.geometry = std::move(copy);
    out.batches.push_back(std::move(mirrored));
  }
  return {};
}

// Builds a mesh's definition at its first use and reuses it afterwards. Placed batches share the
// geometry pointer, so the budget is charged per definition and not per instance.
Done place_instances(const model::ModelGeometry& geometry, const Vec3d& c, std::vector<SceneMesh>& batches,
                     std::vector<std::uint32_t>& groups, normals::ByteBudget& budget, const CancelCheck& cancel) {
  std::map<std::pair<std::uint64_t, bool>, Definition> built;
  for (const auto& instance : geometry.instances) {
    if (cancelled(cancel)) return std::unexpected(text(kLoadingCanceled));
    // A mirrored instance needs the plain definition too, since mirror copies from it.
    auto plain = built.find({instance.mesh, false});
    if (plain == built.end()) {
      if (instance.mesh >= geometry.meshes.size()) return std::unexpected(text(kMissingDefinition));
      const auto& mesh = geometry.meshes[instance.mesh];
      Definition definition;
      const auto o = origin(mesh.positions);
      if (!o) return std::unexpected(o.error());
      definition.origin = *o;
      if (auto done = normals::prepare_with_limit(mesh, *o, definition.batches, budget, cancel); !done) return done;
      plain = built.emplace(std::pair{instance.mesh, false}, std::move(definition)).first;
    }
    auto chosen = plain;
    if (instance.mirrored) {
      chosen = built.find({instance.mesh, true});
      if (chosen == built.end()) {
        Definition flipped;
        if (auto done = mirror(plain->second, flipped, budget); !done) return done;
        chosen = built.emplace(std::pair{instance.mesh, true}, std::move(flipped)).first;
      }
    }
    const auto transform = placement(instance, chosen->second.origin, c);
    if (!transform) return std::unexpected(transform.error());
    for (const auto& batch : chosen->second.batches) {
      // Checked again here because placing adds batches for each instance, beyond those counted
      // while building definitions.
      if (batches.size() > kMaxBatches - 1) return std::unexpected(text(kBatchBudget));
      SceneMesh placed = batch;
      placed.element_id = instance.element_id;
      placed.transform = *transform;
      batches.push_back(std::move(placed));
      // Runs parallel to batches, with one group per placed batch.
      groups.push_back(instance.group);
    }
  }
  return {};
}

// The first match wins: a remark from the geometry, no home camera, a pose that could not be
// converted, then a missing or unsupported projection. An empty result means there is nothing to
// report.
std::optional<std::string> home_note(const model::ModelGeometry& geometry, bool camera_from_home) {
  if (geometry.camera_remark) return geometry.camera_remark;
  if (!geometry.home_camera) return std::nullopt;
  if (!camera_from_home) return text("Published Home pose exceeds supported viewer coordinates");
  const auto& home = *geometry.home_camera;
  if (home.projection == model::Projection::Perspective) {
    if (home.field_of_view) return std::nullopt;
    return text("Published projection missing; viewer 60° vertical FOV");
  }
  return text("Published projection unsupported; viewer 60° vertical FOV");
}

}  // namespace

Outcome<ModelScene> prepare_with_geometry_limit(model::ModelGeometry geometry, std::uint64_t limit,
                                                const CancelCheck& cancel) {
  const auto& b = geometry.bounds;
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(b.min[k]) || !std::isfinite(b.max[k]) || !(b.min[k] <= b.max[k])) {
      return std::unexpected(text("Model bounds must be finite and ordered"));
    }
  }
  const Vec3d c = centre(b);
  // Half the diagonal of the bounds, so 6 by 8 by 0 gives 5. The floor of 0.01 keeps a point-sized
  // model from getting a scale of zero.
  const double s = std::max(
      0.5 * std::hypot(std::hypot(b.max[0] - b.min[0], b.max[1] - b.min[1]), b.max[2] - b.min[2]), 0.01);
  if (!std::isfinite(s) || s > 1e12) return std::unexpected(text(kSpanError));

  if (std::any_of(geometry.appearance.materials.begin(), geometry.appearance.materials.end(),
                  [](const model::ModelMaterial& m) { return m.rgba[3] < 1.0f; })) {
    geometry.appearance.notes.emplace_back(kTranslucencyNote);
  }

  std::vector<SceneMesh> batches;
  std::vector<std::uint32_t> groups;
  normals::ByteBudget budget{0, limit};
  // Without instances, the meshes are built around the scene centre itself and need no placement;
  // groups stays empty.
  if (geometry.instances.empty()) {
    for (const auto& mesh : geometry.meshes) {
      if (auto done = normals::prepare_with_limit(mesh, c, batches, budget, cancel); !done) {
        return std::unexpected(done.error());
      }
    }
  } else if (auto done = place_instances(geometry, c, batches, groups, budget, cancel); !done) {
    return std::unexpected(done.error());
  }
  // Groups that are all zero separate nothing, so the list is dropped.
  if (std::all_of(groups.begin(), groups.end(), [](std::uint32_t g) { return g == 0; })) groups.clear();

  ModelScene scene;
  scene.scale = static_cast<float>(s);
  std::optional<ModelCamera> home;
  if (geometry.home_camera) home = ModelCamera::from_home(*geometry.home_camera, b, scene.scale);
  scene.camera = home.value_or(ModelCamera::standard());
  scene.home_note = home_note(geometry, home.has_value());
  scene.environment = std::move(geometry.environment);
  scene.appearance = std::make_shared<const model::ModelAppearance>(std::move(geometry.appearance));
  scene.meshes = std::make_shared<const std::vector<SceneMesh>>(std::move(batches));
  scene.model_index = geometry.model_index;
  // The reference b is still good here, since only environment and appearance were moved out of
  // geometry.
  scene.model_bounds = b;
  // Empty containers instead of null pointers; prepare_resident replaces them with loaded data.
  scene.zones = std::make_shared<const SceneZones>();
  scene.glazing_hosts = std::make_shared<const std::map<ModelId, model::GlazingHost>>();
  scene.saved_views = std::make_shared<const std::vector<SavedView>>();
  auto tags = std::make_shared<SceneTags>();
  tags->batch_groups = std::move(groups);
  scene.tags = std::move(tags);
  return scene;
}

Outcome<ModelScene> prepare_resident(ResidentModel model, const CancelCheck& cancel) {
  const auto peak = memory::conversion_peak(model.geometry);
  if (!peak) return std::unexpected(peak.error());
  const auto zone_peak = zones::peak(model.geometry, model.zones.zones, model.zones.outlines);
  if (!zone_peak) return std::unexpected(text("Zone outline allocation overflow"));
  memory::Checked total(*peak);
  total.add(*zone_peak).add(64, model.zones.glazing_hosts.size());
  if (!total.ok()) return std::unexpected(text(kAllocationOverflow));
  const auto& budget = model.reservation.budget();
  if (!budget) return std::unexpected(text("Preparation accounting unavailable"));
  // Reserved before the large allocations start, so a refusal ends the work early.
  auto reserved = budget->reserve_resource(content::ResourceClass::Geometry, total.value(), 0);
  if (!reserved) return std::unexpected(reserved.error().detail);

  auto glazing = std::make_shared<const std::map<ModelId, model::GlazingHost>>(std::move(model.zones.glazing_hosts));
  // Has to run before the scene is built, which moves the geometry away.
  auto scene_zones = zones::prepare(model.geometry, model.zones, cancel);
  if (!scene_zones) return std::unexpected(scene_zones.error());
  // The estimated peak doubles as the geometry limit, tying the build to what was reserved for it.
  auto scene = prepare_with_geometry_limit(std::move(model.geometry), *peak, cancel);
  if (!scene) return scene;
  // Needs the finished batches, so it follows the build.
  zones::retain_drawable(*scene_zones, scene->batches());
  scene->zones = std::make_shared<const SceneZones>(std::move(*scene_zones));
  scene->glazing_hosts = std::move(glazing);
  scene->saved_views = std::make_shared<const std::vector<SavedView>>(std::move(model.saved_views));
  // The groups worked out during placement live in the scene's tags, which the next statement
  // replaces; without this copy they would be lost.
  model.tags.batch_groups = scene->tags->batch_groups;
  scene->tags = std::make_shared<const SceneTags>(std::move(model.tags));
  if (model.location) scene->location = std::move(*model.location);
  // One box per batch in the same order, which pick_face indexes to skip batches.
  auto bounds = memory::query_bounds(scene->batches(), cancel);
  if (!bounds) return std::unexpected(bounds.error());
  scene->batch_bounds = std::make_shared<const std::vector<model::Bounds>>(std::move(*bounds));
  if (!model.textures.bindings.empty())
    scene->gpu_textures = std::make_shared<const content::textures::ModelTextures>(std::move(model.textures));
  { [[maybe_unused]] auto released = std::move(model.reservation); }

  // Measured once the scene's data is attached, so the reservation can drop from the peak to the
  // amount kept.
  const auto retained = memory::retained_bytes(*scene);
  if (!retained) return std::unexpected(retained.error());
  if (auto reduced = reserved->reduce_to(*retained, 0); !reduced) return std::unexpected(reduced.error().detail);
  if (auto moved = reserved->phase(content::ReservationPhase::Allocated); !moved) {
    return std::unexpected(moved.error().detail);
  }
  // The scene owns the reservation through a shared pointer, so the memory stays accounted for
  // until the last holder lets go.
  scene->reservation = std::make_shared<const content::Reservation>(std::move(*reserved));
  return scene;
}

}  // namespace vornet::view
