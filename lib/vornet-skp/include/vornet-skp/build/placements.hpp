#pragma once
// Expands the component hierarchy of a decoded model into the instanced scene,
// after a counting pass has refused recursion, deep nesting and oversized models.
#include <cstdint>

#include "vornet-skp/build/graph.hpp"
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/error.hpp"
#include "vornet-skp/parse_error.hpp"

namespace vornet_skp::prepare::hierarchy {

inline constexpr std::size_t kMaxNesting = 256;
inline constexpr std::uint64_t kMaxExpandedInstances = 50'000'000;

}  // namespace vornet_skp::prepare::hierarchy

namespace vornet_skp::prepare::placements {

struct Budgets {
  std::uint64_t vertex_budget = 0;
  std::uint64_t placement_budget = 0;
  std::uint64_t placement_node_budget = 0;
};

// How far an image is raised off the face it is glued to, in metres.
inline constexpr double kImageLift = 0.001;

// Moves an image's placement (relative to its parent, metres) off the plane it
// lies in, along the image's front.
void lift_image(const decoded::RawDefinition& image, axes::Rows& transform);

parse_error::ParseResult<graph::InstancedScene> build_instanced_scene(const decoded::RawParsed& model,
                                                                      const Cancel& cancel, const Budgets& budgets);

}  // namespace vornet_skp::prepare::placements
