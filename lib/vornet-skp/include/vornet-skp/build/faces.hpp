#pragma once
// Which face side a drawn triangle came from: per mesh, runs of triangles with
// the names of their face's own front and back materials.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-model/model_id.hpp"
#include "vornet-skp/decoded/error.hpp"
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/error.hpp"

namespace vornet_skp::faces {

struct FaceMaterials {
  std::optional<std::string> front;
  std::optional<std::string> back;
};

enum Side : std::uint8_t { kFront = 0, kBack = 1, kBoth = 2 };

struct FaceRun {
  std::shared_ptr<const FaceMaterials> materials;
  std::uint64_t first_triangle = 0;
  std::uint8_t side = kFront;
};

struct FaceHit {
  const FaceMaterials* materials = nullptr;
  std::uint8_t side = kFront;
};

// Mesh identity to its runs, in ascending first triangle.
class Faces {
 public:
  std::map<vornet::model::ModelId, std::vector<FaceRun>> runs;

  // The run holding `triangle` (counted over the whole mesh), or nothing.
  [[nodiscard]] std::optional<FaceHit> at(const vornet::model::ModelId& mesh, std::uint64_t triangle) const;
};

}  // namespace vornet_skp::faces

namespace vornet_skp::prepare::curves {

// True when an edge that bounds no face joins two distinct, existing vertices.
decoded::Result<bool> has_loose_edges(const decoded::GeometryBuilder& geometry, const Cancel& cancel);

}  // namespace vornet_skp::prepare::curves
