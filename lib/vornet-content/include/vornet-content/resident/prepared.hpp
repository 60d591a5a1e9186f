#pragma once
// A model made resident for the 3D view: its geometry with the reservation that
// accounts for the host bytes it holds, the element sets the view needs, and
// the textures prepared for the GPU.
#include <cstdint>
#include <functional>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/texture/model_textures.hpp"
#include "vornet-model/geometry.hpp"

namespace vornet::content {

struct PreparedModel {
  model::ModelGeometry geometry;
  // Host bytes of the geometry; dropping the model returns them.
  Reservation reservation;
  // Zones (rooms) and glazing hosts of the model's elements, with zone outlines.
  model::SourceZones elements;
};

struct ResidentModel {
  PreparedModel model;
  textures::ModelTextures textures;
};

// The stages the BIMx reader reports while it prepares a model.
enum class ResidentStage : std::uint8_t { Geometry = 0, Textures = 1 };
using ResidentProgress = std::function<void(ResidentStage stage, std::uint64_t done, std::uint64_t total)>;

inline constexpr std::string_view kPdfHasNoModel = "PDF files have no 3D model";
// What a legacy model keeps reserved beyond its decoded containers.
inline constexpr std::uint64_t kLegacyHeadroom = 2'097'152;

// Sizes a legacy model's reservation, taken for the reader's worst case, to
// what its geometry's containers hold plus the headroom.
Status release_preparation_headroom(const model::ModelGeometry& geometry, Reservation& reservation);

}  // namespace vornet::content
