#pragma once
// One page of a sheet as the sheet reader describes it: the shared plan (levels
// with exact pixel sizes, page, page identity, paper size) and where each tile's
// bytes lie.
#include <cstdint>
#include <memory>

#include "vornet-bimx/raster/profile.hpp"
#include "vornet-document/sheet.hpp"

namespace vornet::bimx::raster {

using Plan = vornet::document::Plan;
using SharedPlan = std::shared_ptr<const Plan>;

struct Descriptor {
  SharedPlan plan;
  std::size_t package = 0;  // member index of the sheet package or BXCN item
  TileMap tiles;            // every address lies inside its level's grid

  // Success when the tile map holds every tile of the level's grid.
  [[nodiscard]] Status validate_level(const Level& level) const;
};

[[nodiscard]] constexpr std::uint64_t grid(std::uint32_t pixels) { return (std::uint64_t{pixels} + kTileEdge - 1) / kTileEdge; }

}  // namespace vornet::bimx::raster
