#pragma once
// BIMx books whose model entry is ready for resident preparation: an SDA model
// with a textured and a plain material, a legacy ZRES model with DDS textures,
// and SDA grids of a chosen triangle count for benchmarks.
#include <cstdint>
#include <vector>

#include "kit/zres.hpp"

namespace kit::resident {

using Bytes = std::vector<std::uint8_t>;

// A cube placed twice with a textured material (8 x 8 RGBA texture) and a
// second cube with a plain material; QuickLZ geometry blocks.
Bytes sda_book();

// A flat grid of at least `triangles` triangles in meshes of at most 65,536
// vertices, one textured material; `compressed` stores QuickLZ blocks.
Bytes sda_grid_book(std::uint64_t triangles, bool compressed = true);

// Two elements of quads lying on the ground and facing up, a textured (DDS,
// mipmapped) and a plain material, and a zone between them; its home pose
// looks down on them from the side. `quads` extra quads make the decoded
// geometry larger.
kit::zres::Model zres_model(std::uint32_t quads = 0);

// A book whose model entry is `zres_model(quads)`.
Bytes zres_book(std::uint32_t quads = 0);

}  // namespace kit::resident
