#pragma once
// Placed instances whose transforms shear get a mesh of their own with the
// transform applied; every other instance keeps its shared mesh.
#include <map>
#include <vector>

#include "vornet-model/geometry.hpp"
#include "vornet-skp/admission.hpp"
#include "vornet-skp/build/axes.hpp"
#include "vornet-skp/build/faces.hpp"

namespace vornet_skp::bake {

bool shears(const axes::Rows& m);

// The transformed copy of a mesh's positions and normals; `normal_matrix` is
// the signed cofactor matrix of the linear part.
void placed(vornet::model::ModelMesh& mesh, const axes::Rows& m, const std::array<std::array<double, 3>, 3>& normal_matrix);

SkpResult<void> sheared(std::vector<vornet::model::ModelMesh>& meshes, faces::Faces& faces,
                        std::vector<vornet::model::ModelInstance>& instances, std::uint64_t vertex_total,
                        const SkpLimits& limits);

axes::Rows rows(const std::array<double, 12>& transform);
std::array<double, 12> flat(const axes::Rows& rows);

}  // namespace vornet_skp::bake
