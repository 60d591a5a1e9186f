/*
 * Builds the final model from the prepared scene graph. Primitives are first joined into one mesh
 * per resource, then a depth-first traversal turns each node that has a drawable mesh into an
 * instance with a world transform, element id and visibility group. Meshes is filled by the first
 * step and only read by the second, while sheared transforms are handed to bake afterwards. Broken
 * data, cancellation and exceeded budgets end the work with an error instead of a partial model.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "vornet-skp/build/bake.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/build/identity.hpp"

namespace vornet_skp::geometry {

namespace {

using vornet::model::Bounds;
using vornet::model::ModelId;
using vornet::model::ModelInstance;
using vornet::model::ModelMesh;

constexpr std::uint64_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();

std::unexpected<SkpError> malformed(std::string text) {
  return std::unexpected(SkpError{fmt::format("SketchUp geometry: {}", text), SkpErrorKind::Malformed});
}

std::unexpected<SkpError> cancelled_error() {
  return std::unexpected(SkpError{std::string(kReadingCancelled), SkpErrorKind::Cancelled});
}

// Clamps at the maximum instead of wrapping, so a huge total still fails the budget comparison.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Needs at least one position, since the first one seeds both corners.
Bounds box(const std::vector<std::array<double, 3>>& positions) {
  Bounds b{positions.front(), positions.front()};
  for (const auto& p : positions) {
    for (std::size_t k = 0; k < 3; ++k) {
      b.min[k] = std::min(b.min[k], p[k]);
      b.max[k] = std::max(b.max[k], p[k]);
    }
  }
  return b;
}

// Transforms the eight corners and bounds the results. Bits 0, 1 and 2 of corner pick the maximum
// in x, y and z: corner 5 is max x, min y, max z. Under rotation the box encloses the mesh but may
// be larger than its tight bounds.
Bounds placed_box(const Bounds& local, const axes::Rows& m) {
  Bounds out{};
  for (int corner = 0; corner < 8; ++corner) {
    const axes::Point p{(corner & 1) ? local.max[0] : local.min[0], (corner & 2) ? local.max[1] : local.min[1],
                        (corner & 4) ? local.max[2] : local.min[2]};
    const auto q = axes::apply(m, p);
    for (std::size_t k = 0; k < 3; ++k) {
      out.min[k] = corner == 0 ? q[k] : std::min(out.min[k], q[k]);
      out.max[k] = corner == 0 ? q[k] : std::max(out.max[k], q[k]);
    }
  }
  return out;
}

// The joined meshes and their lookups. mesh_bounds runs parallel to meshes, and mesh_index gives
// the position in both.
struct Meshes {
  std::vector<ModelMesh> meshes;
  std::vector<Bounds> mesh_bounds;
  std::map<std::string, std::size_t> mesh_index;
  // Also holds resources that turned out empty and have no mesh_index entry. That lets the
  // traversal tell an empty mesh, which it skips, from an unknown name, which is an error.
  std::set<std::string> known_names;
  faces::Faces faces;
};

// One pending node with the state handed down from its ancestors. The node pointer refers into the
// scene graph, which must stay unchanged during the walk.
struct Frame {
  const prepare::graph::InstancedNode* node = nullptr;
  axes::Rows parent = axes::kIdentity;
  // Hash of the child indices from the root, used as the element id of a placement without a GUID.
  ModelId path;
  // Element id of the nearest enclosing placement; a face partition takes it over unchanged.
  ModelId inherited;
  // Tag indices gathered along the path, sorted and without duplicates.
  std::vector<std::uint32_t> tags;
  std::vector<std::pair<std::uint8_t, std::int64_t>> entities;
  // An entity of the model itself: there "Layer0" is a tag like any other (a
  // file may hide it); inside a placement an entity on it takes the visibility
  // of its container.
  bool top_level = false;
};

// Moves through the resources once, checking and joining their primitives. The vertex budget
// covers the sum over all resources, not each mesh by itself.
SkpResult<void> assemble_meshes(prepare::graph::InstancedScene& scene, std::size_t material_count,
                                const SkpLimits& limits, Meshes& store) {
  std::uint64_t vertex_total = 0;
  for (auto& resource : scene.meshes) {
    // Mesh ids and the index both derive from the name, so two resources with one name would
    // collide.
    if (!store.known_names.insert(resource.name).second) {
      return malformed(fmt::format("duplicate mesh resource {}", resource.name));
    }
    const ModelId definition = resource.definition
                                   ? identity::Hasher("definition").i64(*resource.definition).finish()
                                   : identity::hashed("root-definition");
    const ModelId mesh_id = identity::Hasher("mesh").text(resource.name).finish();
    MeshAssembly assembly;
    for (const auto& primitive : resource.primitives) {
      if (auto failure = append(assembly, primitive, material_count)) return malformed(std::move(*failure));
    }
    // Once a primitive lacked usable normals the array no longer lines up with the positions, so
    // the whole mesh goes without. Texture coordinates follow the same rule.
    if (!assembly.all_normals) assembly.mesh.normals.clear();
    if (!assembly.all_uvs) assembly.mesh.uvs.clear();
    vertex_total = saturating_add(vertex_total, assembly.mesh.positions.size());
    if (vertex_total > limits.vertex_budget) {
      return std::unexpected(SkpError{fmt::format("SketchUp model exceeds {} vertices", limits.vertex_budget),
                                      SkpErrorKind::ResourceLimit});
    }
    // The name stays in known_names, so placements of an empty mesh remain valid and simply draw
    // nothing. This also gives box its non-empty input.
    if (assembly.mesh.positions.empty() || assembly.mesh.triangles.empty()) continue;
    assembly.mesh.element_id = definition;
    assembly.mesh.profile_id = definition;
    assembly.mesh.mesh_id = mesh_id;
    // Must come before the mesh is moved into the store below.
    store.mesh_bounds.push_back(box(assembly.mesh.positions));
    store.faces.runs.insert_or_assign(mesh_id, std::move(assembly.runs));
    store.mesh_index.emplace(resource.name, store.meshes.size());
    store.meshes.push_back(std::move(assembly.mesh));
  }
  return {};
}

bool finite(const axes::Rows& m) {
  return std::all_of(m.begin(), m.end(), [](const auto& row) {
    return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); });
  });
}

// State of the instance walk. It refers to the organization, store and limits of the caller and
// collects groups, element records, instances and overall bounds, which the caller moves out after
// run succeeds.
struct Traversal {
  const organization::Organization& organization;
  const Meshes& store;
  const SkpLimits& limits;
  const Cancel& cancel;
  organization::Groups groups;
  elements::Collector collector;
  std::vector<ModelInstance> instances;
  std::optional<Bounds> bounds;

  // Uses an explicit stack, so nesting does not consume call stack. Each popped frame adds its own
  // tag, entity and element id, emits an instance if it has a mesh, and passes the result to its
  // children.
  SkpResult<void> run(const prepare::graph::InstancedNode& root) {
    const ModelId root_path = identity::hashed("path");
    std::vector<Frame> stack;
    stack.push_back(Frame{&root, axes::kIdentity, root_path, root_path, {}, {}, false});
    const auto& tags = organization.tags;
    const auto untagged = std::find_if(tags.begin(), tags.end(), [](const auto& t) { return t.name == "Layer0"; });
    std::uint64_t handled = 0;
    while (!stack.empty()) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      const auto& node = *frame.node;
      if (++handled % 4096 == 0 && cancelled(cancel)) return cancelled_error();
      // A face partition without a layer of its own holds faces on "Layer0".
      const std::string_view layer = node.layer.empty() && node.is_partition ? "Layer0" : std::string_view(node.layer);
      const auto tag = std::find_if(tags.begin(), tags.end(), [&](const auto& t) { return t.name == layer; });
      // Inside a placement "Layer0" adds nothing, and the root itself is not top_level either, so
      // its "Layer0" does not spread to the whole model.
      if (tag != tags.end() && (tag != untagged || frame.top_level)) {
        const auto index = static_cast<std::uint32_t>(tag - tags.begin());
        // Sorted insertion makes the group independent of the order in which tags were met: {1, 4}
        // plus 2 becomes {1, 2, 4}, and adding 4 again changes nothing.
        const auto at = std::lower_bound(frame.tags.begin(), frame.tags.end(), index);
        if (at == frame.tags.end() || *at != index) frame.tags.insert(at, index);
      }
      if (node.visibility) {
        const auto& v = *node.visibility;
        // Recorded whether or not the entity is hidden now, so that instances below it stay linked
        // to its visibility.
        frame.entities.emplace_back(static_cast<std::uint8_t>(v.kind), v.entity_id);
        if (v.hidden) {
          (v.kind == prepare::graph::EntityKind::Face ? groups.hidden_faces : groups.hidden_instances)
              .insert(v.entity_id);
        }
      }
      ModelId element = frame.inherited;
      if (!node.is_partition) {
        if (node.guid.empty()) {
          element = frame.path;
        } else if (frame.inherited == root_path) {
          element = identity::guid(node.guid);
        } else {
          element = identity::Hasher("nested-placement").id(frame.inherited).id(identity::guid(node.guid)).finish();
        }
        collector.record(element, node, &node == &root);
      }
      if (!finite(node.transform)) return malformed("placement transform is not finite");
      const axes::Rows world = axes::compose(frame.parent, node.transform);
      // Two finite matrices can still give an infinite product, for example scales of 1e200 inside
      // 1e200.
      if (!finite(world)) return malformed("nested placements overflow");
      if (node.mesh) {
        if (!store.known_names.contains(*node.mesh)) return malformed(fmt::format("placement of unknown mesh {}", *node.mesh));
        if (const auto index = store.mesh_index.find(*node.mesh); index != store.mesh_index.end()) {
          // Checked before adding, so exactly placement_budget instances are allowed. Nodes
          // without a drawable mesh do not count here.
          if (instances.size() >= limits.placement_budget) {
            return std::unexpected(SkpError{fmt::format("SketchUp model exceeds {} placements", limits.placement_budget),
                                            SkpErrorKind::ResourceLimit});
          }
          const Bounds b = placed_box(store.mesh_bounds[index->second], world);
          if (!bounds) {
            bounds = b;
          } else {
            for (std::size_t k = 0; k < 3; ++k) {
              bounds->min[k] = std::min(bounds->min[k], b.min[k]);
              bounds->max[k] = std::max(bounds->max[k], b.max[k]);
            }
          }
          // The root's own mesh holds the model's faces on "Layer0".
          auto own_tags = frame.tags;
          // The root frame has no tags at this point, so inserting at the front keeps the order.
          // Only the copy is changed; the children below receive frame.tags without it.
          if (&node == &root && untagged != tags.end()) {
            own_tags.insert(own_tags.begin(), static_cast<std::uint32_t>(untagged - tags.begin()));
          }
          const std::uint32_t group = groups.id(vornet::model::VisibilityGroup{std::move(own_tags), frame.entities});
          // A negative determinant marks a mirroring transform, which reverses the winding of the
          // triangles.
          instances.push_back(ModelInstance{index->second, element, bake::flat(world), group, axes::determinant(world) < 0});
        }
      }
      // Pushed last to first so that the first child is popped first and instances come out in
      // scene order. The index i goes into the path hash, so reordering children changes the ids
      // of placements without a GUID.
      for (std::size_t i = node.children.size(); i-- > 0;) {
        stack.push_back(Frame{&node.children[i], world, identity::Hasher("path").id(frame.path).u64(i).finish(),
                              element, frame.tags, frame.entities, &node == &root});
      }
    }
    return {};
  }
};

}  // namespace

// Groups a flat list into points. A length that is not a multiple of three or a non-finite value
// rejects the whole list; an empty list is valid and gives no points.
std::optional<std::vector<std::array<double, 3>>> triples(const std::vector<float>& values) {
  if (values.size() % 3 != 0) return std::nullopt;
  std::vector<std::array<double, 3>> out;
  out.reserve(values.size() / 3);
  for (std::size_t i = 0; i < values.size(); i += 3) {
    if (!std::isfinite(values[i]) || !std::isfinite(values[i + 1]) || !std::isfinite(values[i + 2])) return std::nullopt;
    out.push_back({values[i], values[i + 1], values[i + 2]});
  }
  return out;
}

// Adds one primitive to the mesh under assembly and returns an error text, or nullopt on success.
// On an error the assembly may already hold some of the runs and triangles, so the caller has to
// discard it.
std::optional<std::string> append(MeshAssembly& a, const prepare::graph::LocalPrimitive& p, std::size_t material_count) {
  auto& mesh = a.mesh;
  if (p.material >= material_count) return "primitive refers to a missing material";
  const std::uint64_t first_triangle = mesh.triangles.size();
  auto positions = triples(p.positions);
  if (!positions) return "vertex positions are incomplete or not finite";
  const std::uint64_t n = positions->size();
  const std::uint64_t base = mesh.positions.size();
  // With base and n both limited to 32 bits, the 64-bit sums below cannot wrap.
  if (base > kMaxIndex) return "mesh has too many vertices";
  if (n > kMaxIndex) return "primitive has too many vertices";
  if (p.indices.size() % 3 != 0) return "triangle indices are incomplete";
  for (const auto& run : p.face_runs) {
    // Runs count triangles within their primitive, so they are shifted to count within the mesh: a
    // run starting at 3 in a primitive added after 10 triangles starts at 13. Appending in this
    // order keeps the runs ascending across primitives, as Faces::at needs.
    a.runs.push_back(faces::FaceRun{run.materials, run.first_triangle + first_triangle, run.side});
  }
  for (std::size_t i = 0; i < p.indices.size(); i += 3) {
    std::array<std::uint32_t, 3> t{};
    for (std::size_t k = 0; k < 3; ++k) {
      const std::uint64_t index = p.indices[i + k];
      // Checked against this primitive's own vertices before shifting; otherwise a bad index could
      // land on a vertex of another primitive.
      if (index >= n) return "triangle index outside its primitive";
      if (index + base > kMaxIndex) return "mesh has too many vertices";
      t[k] = static_cast<std::uint32_t>(index + base);
    }
    mesh.triangles.push_back(t);
  }
  mesh.positions.insert(mesh.positions.end(), positions->begin(), positions->end());
  auto normals = triples(p.normals);
  // Missing, broken or miscounted normals are not an error; they only clear the flag that makes
  // assemble_meshes drop the normals of the mesh.
  if (normals && normals->size() == n) {
    mesh.normals.insert(mesh.normals.end(), normals->begin(), normals->end());
  } else {
    a.all_normals = false;
  }
  const bool uvs_ok = p.uvs.size() == 2 * n &&
                      std::all_of(p.uvs.begin(), p.uvs.end(), [](float v) { return std::isfinite(v); });
  if (uvs_ok) {
    for (std::size_t i = 0; i < p.uvs.size(); i += 2) mesh.uvs.push_back({p.uvs[i], p.uvs[i + 1]});
  } else {
    a.all_uvs = false;
  }
  const std::uint64_t added = mesh.triangles.size() - first_triangle;
  // A range ties consecutive triangles to one material. A primitive without triangles adds no
  // empty range.
  if (added > 0) mesh.ranges.push_back(vornet::model::ModelRange{first_triangle, added, p.material});
  return std::nullopt;
}

// Runs the stages in their required order: materials, meshes, traversal, baking, then moving the
// results out. Later stages refer to objects made by earlier ones, so nothing is moved into the
// result until all of them have succeeded.
SkpResult<SkpModel> organized(prepare::graph::InstancedScene scene, organization::Organization organization,
                              const SkpLimits& limits, const Cancel& cancel) {
  appearance::Materials materials;
  appearance::appearance(scene.materials, scene.textures, materials);
  Meshes store;
  // The materials have to be built by now, as each primitive's material index is checked against
  // their count.
  if (auto assembled = assemble_meshes(scene, materials.appearance.materials.size(), limits, store); !assembled) {
    return std::unexpected(assembled.error());
  }
  if (cancelled(cancel)) return cancelled_error();
  Traversal traversal{organization, store, limits, cancel, {}, {}, {}, std::nullopt};
  if (auto walked = traversal.run(scene.root); !walked) return std::unexpected(walked.error());
  // Only after the walk, when all groups and hidden entities are known.
  std::move(traversal.groups).finish(organization);
  // Counted afresh over the kept meshes, since the assembly total also includes vertices of
  // resources dropped for having no triangles.
  std::uint64_t vertex_total = 0;
  for (const auto& mesh : store.meshes) vertex_total = saturating_add(vertex_total, mesh.positions.size());
  if (auto baked = bake::sheared(store.meshes, store.faces, traversal.instances, vertex_total, limits); !baked) {
    return std::unexpected(baked.error());
  }
  if (scene.has_loose_edges) materials.appearance.notes.emplace_back("SketchUp loose edges and curves are not shown");
  SkpModel out;
  out.geometry.instances = std::move(traversal.instances);
  out.geometry.meshes = std::move(store.meshes);
  out.geometry.appearance = std::move(materials.appearance);
  // A model without drawn instances gets default bounds.
  out.geometry.bounds = traversal.bounds.value_or(Bounds{});
  out.elements = std::move(traversal.collector).finish();
  out.elements.faces = std::move(store.faces);
  out.textures = std::move(materials.textures);
  out.material_textures = std::move(materials.texture_slots);
  out.organization = std::move(organization);
  return out;
}

}  // namespace vornet_skp::geometry
