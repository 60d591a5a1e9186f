#pragma once
// Triangles of one face from its rings of vertex ids: short paths for triangles
// and quadrilaterals, ear clipping in the face plane for everything else.
#include <vector>

#include "vornet-skp/build/earcut.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::prepare::triangulator {

using earcut::Triangle;
using Ring = std::vector<std::int64_t>;

// `normal` is a scratch copy the function may normalise. Faces that cannot be
// triangulated give no triangles.
std::vector<Triangle> triangulate_with(const decoded::GeometryBuilder& geometry, const std::vector<Ring>& rings,
                                       decoded::Vector normal);

}  // namespace vornet_skp::prepare::triangulator
