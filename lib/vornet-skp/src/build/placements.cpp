/*
 * Expands the decoded component hierarchy into a tree of placement nodes. A counting pass first
 * rejects recursion, excessive nesting and too many instances, remembering each definition's
 * result; only then does the builder walk the same instances recursively and create nodes. Both
 * passes choose instances with takes_part and the filter held by SceneResources, so they agree on
 * what is expanded. SceneResources also supplies the meshes and face partitions, carries the node
 * budget and finally assembles the scene.
 */
#include "vornet-skp/build/placements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "vornet-skp/build/metadata.hpp"
#include "vornet-skp/build/resources.hpp"
#include "vornet-skp/decoded/transforms.hpp"

namespace vornet_skp::prepare {

namespace {

using decoded::RawDefinition;
using decoded::RawInstance;
using graph::Id;
using graph::InstancedNode;
using parse_error::ParseResult;
using resources::HiddenFilter;
using resources::SceneResources;

std::unexpected<SkpParseError> decoded_failure(decoded::ErrorKind kind, std::string message) {
  return std::unexpected(metadata::build_error(decoded::Error{kind, std::move(message)}));
}

std::unexpected<SkpParseError> cancelled_failure() {
  return decoded_failure(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
}

// A hidden instance is kept only if its visibility can be switched later: it needs an id, instance
// tracking, and either a top-level position or a mention in hidden_ids. Others are left out with
// all their contents.
bool takes_part(const HiddenFilter& f, const RawInstance& instance, bool top) {
  if (!instance.hidden) return true;
  return instance.id && f.tracks_instances && (top || f.hidden_ids.contains(*instance.id));
}

// Returns the entity whose visibility the node must carry. A hidden instance accepted by
// takes_part always meets these conditions, so none enters the tree without its hidden mark. A
// visible one is tracked when hidden_ids names it.
std::optional<graph::EntityVisibility> tracked(const HiddenFilter& f, const RawInstance& instance, bool top) {
  if (!instance.id || !f.tracks_instances) return std::nullopt;
  if (!f.hidden_ids.contains(*instance.id) && !(instance.hidden && top)) return std::nullopt;
  return graph::EntityVisibility{graph::EntityKind::Instance, *instance.id, instance.hidden};
}

}  // namespace

namespace placements {

void lift_image(const decoded::RawDefinition& image, axes::Rows& transform) {
  // SketchUp draws an image over the face it is glued to; the two lie in one
  // plane, so the image is raised off it along its own front, by a distance
  // the depth buffer tells apart at any viewing distance a building needs.
  decoded::Vector n{0, 0, 1};
  if (!image.geometry.faces.empty()) n = image.geometry.faces.begin()->second.normal;
  double d[3];
  // Only the 3x3 part acts on the direction; column 3 is the translation.
  for (int r = 0; r < 3; ++r) d[r] = transform[r][0] * n[0] + transform[r][1] * n[1] + transform[r][2] * n[2];
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Written as a negation so that NaN is caught along with zero; the image then stays where it is.
  if (!(length > 0) || !std::isfinite(length)) return;
  // Dividing by the length makes the shift independent of the image's scale. For normal (0, 0, 1)
  // and a z scale of 2, d is (0, 0, 2), the length is 2 and the shift is exactly kImageLift along
  // z.
  for (int r = 0; r < 3; ++r) transform[r][3] += kImageLift * d[r] / length;
}

}  // namespace placements

namespace {

// What one definition expands to: count is the number of instances at all levels below it, depth
// the number of nested levels.
struct Subtree {
  std::uint64_t count = 0;
  std::size_t depth = 0;
};

// The counting pass: each definition's contents are counted once.
class Hierarchy {
 public:
  Hierarchy(const decoded::RawParsed& model, const HiddenFilter& filter, const Cancel& cancel, std::uint64_t limit)
      : model_(model), filter_(filter), cancel_(cancel), limit_(std::min(limit, hierarchy::kMaxExpandedInstances)) {}

  // Sums a list of instances, descending into a definition only the first time it is met.
  // Definitions are always entered with top false, so a remembered result holds wherever they are
  // placed; the root list, the only one with top true, is not remembered.
  ParseResult<Subtree> children(const std::vector<RawInstance>& list, bool top) {
    Subtree result;
    std::uint64_t total = 0;
    for (const RawInstance& instance : list) {
      if (!takes_part(filter_, instance, top)) continue;
      if (cancelled(cancel_)) return cancelled_failure();
      if (!instance.definition) {
        // An instance without a definition still takes one node. The total never exceeds limit_,
        // so this subtraction cannot wrap.
        if (limit_ - total == 0) return count_error(std::nullopt);
        total += 1;
        continue;
      }
      const Id d = *instance.definition;
      // A definition found among those still being expanded contains itself, directly or through
      // others. The check comes before the lookup of known results and keeps the recursion finite.
      if (expanding_.contains(d)) return context_error("Recursive component definition", d);
      if (expanding_.size() >= hierarchy::kMaxNesting) return depth_error(d);
      Subtree sub;
      std::size_t depth = 1;
      // A definition placed a thousand times is walked once; its count is then added for each
      // placement.
      if (const auto known = subtrees_.find(d); known != subtrees_.end()) {
        sub = known->second;
        depth = sub.depth + 1;
      } else if (const auto definition = model_.definitions.find(d); definition != model_.definitions.end()) {
        expanding_.insert(d);
        auto inner = children(definition->second.geometry.instances, false);
        expanding_.erase(d);
        if (!inner) return std::unexpected(std::move(inner.error()));
        sub = *inner;
        subtrees_.emplace(d, sub);
        depth = sub.depth + 1;
      }
      // A remembered subtree is not descended again, so its depth is checked against the levels
      // left here. With a limit of 10 and 8 definitions being expanded, a depth of 3 is refused.
      // The check on expanding_ above keeps the subtraction from wrapping.
      if (depth > hierarchy::kMaxNesting - expanding_.size()) return depth_error(d);
      result.depth = std::max(result.depth, depth);
      // Tests total + sub.count + 1 against the limit without overflow. With limit 10 and total 7,
      // a sub.count of 2 reaches exactly 10 and passes, while 3 would make 11 and fails.
      if (sub.count >= limit_ - total) return count_error(d);
      total += sub.count + 1;
    }
    result.count = total;
    return result;
  }

 private:
  static std::unexpected<SkpParseError> context_error(std::string message, Id d) {
    auto error = metadata::scene_error(std::move(message));
    error->definition_id = d;
    return std::unexpected(std::move(error));
  }
  static std::unexpected<SkpParseError> depth_error(Id d) {
    return context_error("Component nesting depth exceeds maximum allowed limit", d);
  }
  static std::unexpected<SkpParseError> count_error(std::optional<Id> d) {
    auto error = metadata::build_error(decoded::Error{decoded::ErrorKind::ResourceLimit,
                                                      "Expanded component instance count exceeds maximum allowed limit"});
    error->definition_id = d;
    return std::unexpected(std::move(error));
  }

  const decoded::RawParsed& model_;
  const HiddenFilter& filter_;
  const Cancel& cancel_;
  std::uint64_t limit_;
  std::map<Id, Subtree> subtrees_;
  // Definitions on the current path from the root; its size is the current nesting level.
  std::set<Id> expanding_;
};

// The placement walk, naming and placing every taking-part instance.
class PlacementBuilder {
 public:
  explicit PlacementBuilder(SceneResources& resources) : r_(resources), model_(resources.model()) {}

  // Builds the nodes for one list and recurses into each definition. It has no recursion or depth
  // check of its own, so Hierarchy must have accepted the model first.
  ParseResult<std::vector<InstancedNode>> walk(const std::vector<RawInstance>& list, const std::string& parent_layer,
                                               std::optional<Id> parent_material, bool top) {
    std::vector<InstancedNode> nodes;
    for (const RawInstance& instance : list) {
      if (!takes_part(r_.filter(), instance, top)) continue;
      if (cancelled(r_.context().cancel)) return cancelled_failure();
      // Charged before the node is built, so work stops as soon as the budget is spent.
      if (auto taken = take_node(); !taken) return std::unexpected(std::move(taken.error()));
      InstancedNode node;
      node.layer = metadata::instance_layer(model_, instance, parent_layer);
      std::optional<Id> inherited = parent_material;
      // A material that cannot be found does not replace the one inherited from the parent.
      if (instance.material && faces::find_material(model_, instance.material) != nullptr) inherited = instance.material;
      const RawDefinition* definition = nullptr;
      if (instance.definition) {
        if (const auto found = model_.definitions.find(*instance.definition); found != model_.definitions.end()) {
          definition = &found->second;
        }
      }
      // Names such as "Group#1" say nothing about the object, so they are passed over for a
      // generated name. The order is attribute override, instance name, definition name, then
      // "Component_" with the definition id, or 0 without one.
      const bool usable_name = definition != nullptr && !definition->name.empty() &&
                               !metadata::is_generic_definition_name(definition->name);
      if (auto override_name = metadata::name_override(instance)) {
        node.name = std::move(*override_name);
      } else if (!instance.name.empty()) {
        node.name = instance.name;
      } else if (usable_name) {
        node.name = definition->name;
      } else {
        node.name = fmt::format("Component_{}", instance.definition.value_or(0));
        node.generated_name = true;
      }
      node.guid = instance.guid;
      node.transform = decoded::transforms::placement_rows(instance.transform, resources::kMetresPerInch);
      // Applied to the finished rows, so the lift is not scaled by the unit factor passed above.
      if (definition != nullptr && definition->is_image) placements::lift_image(*definition, node.transform);
      node.dynamic_attributes = instance.properties;
      if (instance.material) {
        if (const auto name = model_.material_ids.find(*instance.material); name != model_.material_ids.end()) {
          node.material = name->second;
        }
      }
      node.dictionaries = metadata::scene_dictionaries(instance);
      node.visibility = tracked(r_.filter(), instance, top);
      if (definition != nullptr) {
        const Id d = *instance.definition;
        node.definition = d;
        node.definition_name = definition->name;
        // The inherited material is part of the request, because one definition can be placed
        // under different materials. The empty partition selects the faces that have neither a
        // layer nor a visibility of their own.
        auto mesh = r_.mesh(*definition, d, inherited, {});
        if (!mesh) return std::unexpected(std::move(mesh.error()));
        node.mesh = std::move(*mesh);
        auto children = walk(definition->geometry.instances, node.layer, inherited, false);
        if (!children) return std::unexpected(std::move(children.error()));
        node.children = std::move(*children);
        // Partitions are appended after the child instances, so they do not shift the instance
        // positions from which path ids are derived.
        if (auto added = add_face_partitions(*definition, d, inherited, node.children); !added) {
          return std::unexpected(std::move(added.error()));
        }
        if (auto noted = r_.note_loose_edges(*definition, d); !noted) return std::unexpected(std::move(noted.error()));
      }
      nodes.push_back(std::move(node));
    }
    return nodes;
  }

  // Adds one extra node for each group of faces that has its own layer or visibility, so these can
  // be switched apart from the rest of the definition. The nodes keep their default transform and
  // lie in the space of the containing definition.
  ParseResult<void> add_face_partitions(const RawDefinition& definition, std::optional<Id> id,
                                        std::optional<Id> inherited, std::vector<InstancedNode>& out) {
    auto map = r_.partitions(definition, id);
    if (!map) return std::unexpected(std::move(map.error()));
    for (const auto& [partition, faces] : **map) {
      // These faces are already in the mesh of the containing node; adding them here would draw
      // them twice.
      if (!partition.layer && !partition.visibility) continue;
      if (cancelled(r_.context().cancel)) return cancelled_failure();
      auto mesh = r_.mesh(definition, id, inherited, partition);
      if (!mesh) return std::unexpected(std::move(mesh.error()));
      // A partition without a mesh gets no node and costs no budget.
      if (!*mesh) continue;
      if (auto taken = take_node(); !taken) return std::unexpected(std::move(taken.error()));
      InstancedNode node;
      node.visibility = partition.visibility;
      // An empty layer on a partition is read as "Layer0" by the traversal.
      node.layer = partition.layer ? partition.layer->first : std::string();
      node.mesh = std::move(*mesh);
      node.is_partition = true;
      out.push_back(std::move(node));
    }
    return {};
  }

 private:
  // Instances and face partitions draw on the same budget in the shared context. The counting pass
  // sees only instances, so partitions can still exhaust it here.
  ParseResult<void> take_node() {
    auto& budget = r_.context().placement_node_budget;
    if (budget == 0) {
      return decoded_failure(decoded::ErrorKind::ResourceLimit, "SketchUp model exceeds the placement node budget");
    }
    --budget;
    return {};
  }

  SceneResources& r_;
  const decoded::RawParsed& model_;
};

}  // namespace

namespace placements {

// Runs the counting pass, then the walk, then the model's own faces and edges, and wraps
// everything in a root node. The first failure or cancellation ends the build.
ParseResult<graph::InstancedScene> build_instanced_scene(const decoded::RawParsed& model, const Cancel& cancel,
                                                         const Budgets& budgets) {
  if (cancelled(cancel)) return cancelled_failure();
  HiddenFilter filter = HiddenFilter::from_pages(model.pages);
  SceneResources resources(model, std::move(filter),
                           faces::SceneContext{cancel, budgets.vertex_budget, budgets.placement_budget,
                                               budgets.placement_node_budget});
  // The filter was moved into resources, so it is read from there from now on.
  Hierarchy hierarchy(model, resources.filter(), cancel, budgets.placement_node_budget);
  if (auto counted = hierarchy.children(model.root.geometry.instances, true); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  PlacementBuilder builder(resources);
  // Top-level instances start on "Layer0" without an inherited material; an instance with no layer
  // of its own keeps "Layer0".
  auto children = builder.walk(model.root.geometry.instances, "Layer0", std::nullopt, true);
  if (!children) return std::unexpected(std::move(children.error()));
  // The model's own faces are split in the same way as a definition's, giving nodes directly under
  // the root.
  if (auto added = builder.add_face_partitions(model.root, std::nullopt, std::nullopt, *children); !added) {
    return std::unexpected(std::move(added.error()));
  }
  if (auto noted = resources.note_loose_edges(model.root, std::nullopt); !noted) {
    return std::unexpected(std::move(noted.error()));
  }
  auto root_mesh = resources.mesh(model.root, std::nullopt, std::nullopt, {});
  if (!root_mesh) return std::unexpected(std::move(root_mesh.error()));
  InstancedNode root;
  root.name = "ROOT";
  root.definition_name = "ROOT_MODEL";
  root.layer = "Layer0";
  root.children = std::move(*children);
  root.mesh = std::move(*root_mesh);
  // Consumes the resources, so all meshes must have been requested before this point.
  return std::move(resources).finish(std::move(root));
}

}  // namespace placements

}  // namespace vornet_skp::prepare
