#pragma once
// Scene preparation: the resident geometry of an opened model becomes a
// prepared scene. Every coordinate that reaches 32-bit floats is checked, the
// memory needed is reserved before any batch is built and shrunk to what the
// scene retains afterwards, and instanced geometry is built once per definition
// and reflection parity and shared by reference.
#include <array>
#include <cstdint>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/texture/model_textures.hpp"
#include "vornet-view/scene/scene.hpp"

namespace vornet::view {

// What the model reader hands over: the geometry, the reservation that accounts
// for it, and the model's zones.
struct ResidentModel {
  model::ModelGeometry geometry;
  content::Reservation reservation;
  model::SourceZones zones;
  // What the model reader knows beside the geometry: its saved views, its tags
  // with their visibility groups and published hidden choices (the batch
  // groups come from the geometry), and where the project stands.
  std::vector<SavedView> saved_views{};
  SceneTags tags{};
  std::optional<model::ProjectLocation> location{};
  // The section cut the model was saved with, as the world plane n.p + d = 0
  // (normal, then d); the scene starts cut by it.
  std::optional<std::array<double, 4>> initial_cut{};
  // The host's preparation choice: whether the scene gets its sky visibility field.
  bool sky_visibility = true;
  // The model's textures prepared for the GPU, one binding per appearance
  // texture; the scene keeps them (and their reservations) for the renderer.
  content::textures::ModelTextures textures{};
};

inline constexpr std::string_view kTranslucencyNote =
    "Translucent source surfaces blend but do not cast shadows; proportional/colored shadow transmission "
    "unsupported";

// Called on the reader thread.
Outcome<ModelScene> prepare_resident(ResidentModel model, const CancelCheck& cancel);

// Every part that depends only on the geometry; `limit` bounds the total
// geometry bytes of all batches.
Outcome<ModelScene> prepare_with_geometry_limit(model::ModelGeometry geometry, std::uint64_t limit,
                                                const CancelCheck& cancel);

}  // namespace vornet::view
