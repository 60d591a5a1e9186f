#pragma once
// Zones are the room volumes of a model. The scene keeps their identities and,
// for every zone mesh, an outline of line segments in its batches' frame:
// published by the model, or derived from the triangles as boundary and crease
// edges.
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view::zones {

Outcome<SceneZones> prepare(const model::ModelGeometry& geometry, const model::SourceZones& source,
                            const CancelCheck& cancel);
// Keeps only the identities some batch carries and sets `zones_only`.
void retain_drawable(SceneZones& zones, const std::vector<SceneMesh>& batches);
// A byte estimate of the outline work; none when it overflows.
std::optional<std::uint64_t> peak(const model::ModelGeometry& geometry, const std::set<ModelId>& zone_ids,
                                  const std::map<ModelId, std::vector<std::array<std::uint32_t, 2>>>& outlines);
Outcome<Vec3f> render_point(const Vec3d& point, const Vec3d& origin);

// The indices of the meshes that are zones (through instances when there are any).
std::vector<std::size_t> zone_meshes(const model::ModelGeometry& geometry, const std::set<ModelId>& zone_ids);

}  // namespace vornet::view::zones
