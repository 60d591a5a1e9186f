#pragma once
// Zone elements: a translucent fill and an opaque line material per scene
// material, and the zone outline drawn as a line list once per outline key.
#include "state.hpp"

namespace vornet::render::model::zones {

// The zone materials of an optional scene material, created on first use and
// kept in the upload's zone material map: (fill, line).
std::pair<MaterialId, MaterialId> materials(Upload& upload, const ModelScene& scene,
                                            std::optional<std::uint32_t> material, MaterialAssets& assets);

// Admits and publishes the outline points as a position-only line list.
Outcome<MeshId> publish_outline(const OutlinePoints& points, MeshAssets& assets, MeshPublisher& publisher,
                                const std::shared_ptr<content::PreparationBudget>& budget);

// Spawns the outline surface of `mesh`; returns (entity, outline mesh).
std::pair<std::uint64_t, MeshId> spawn_outline(const SceneMesh& mesh, MaterialId line, MeshId outline,
                                               Surfaces& surfaces);

// Removes the zone materials from the assets and forgets the outline map.
void clear(Upload& upload, MaterialAssets& assets);

}  // namespace vornet::render::model::zones
