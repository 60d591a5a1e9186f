#pragma once
// The whole road from a SketchUp source to the resident model: admission,
// decoding, organization and instanced scene, then the organized build into the
// shared model vocabulary.
#include <optional>
#include <string>
#include <vector>

#include "vornet-model/geometry.hpp"
#include "vornet-model/location.hpp"
#include "vornet-skp/admission.hpp"
#include "vornet-skp/build/appearance.hpp"
#include "vornet-skp/build/elements.hpp"
#include "vornet-skp/build/graph.hpp"
#include "vornet-skp/build/organization.hpp"
#include "vornet-skp/error.hpp"
#include "vornet-skp/source.hpp"

namespace vornet_skp::geometry {

struct SkpModel {
  vornet::model::ModelGeometry geometry;
  organization::Organization organization;
  vornet::model::ProjectLocation location;
  std::vector<appearance::EncodedTexture> textures;
  std::vector<std::optional<std::size_t>> material_textures;  // one per material
  elements::Elements elements;
};

SkpResult<SkpModel> model(const source::ReadAt& source, const SkpLimits& limits, const Cancel& cancel);

// The instanced scene and organization into the model; `location` stays empty.
SkpResult<SkpModel> organized(prepare::graph::InstancedScene scene, organization::Organization organization,
                              const SkpLimits& limits, const Cancel& cancel);

// Widened triples, or nothing when the count is not a multiple of 3 or a value
// is not finite.
std::optional<std::vector<std::array<double, 3>>> triples(const std::vector<float>& values);

// A mesh under assembly with its face runs.
struct MeshAssembly {
  vornet::model::ModelMesh mesh;
  std::vector<faces::FaceRun> runs;
  bool all_normals = true;
  bool all_uvs = true;
};

// Appends one primitive, or returns the reason it is unusable.
std::optional<std::string> append(MeshAssembly& assembly, const prepare::graph::LocalPrimitive& primitive,
                                  std::size_t material_count);

}  // namespace vornet_skp::geometry
