#pragma once
// Scenes with their cameras, the saved camera record, and linear dimensions.
#include <string>
#include <unordered_map>
#include <vector>

#include "decode/vff/flat_tree.hpp"
#include "decode/vff/records.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::decode::vff::pages_dimensions {

// Keyed by the entity's id bytes in upper-case hex; only looked up, never listed.
using VertexPositions = std::unordered_map<std::string, decoded::Point>;
using InstanceTransforms = std::unordered_map<std::string, std::vector<double>>;

std::vector<decoded::RawPage> parse_pages(const TlvNode* document);
// The pages of a page list record's (519 [0702]) payload.
std::vector<decoded::RawPage> parse_page_list(Bytes document);
decoded::RawCamera parse_camera(Bytes payload);

// Bounds on the raw byte search for dimensions: a crafted file with overlapping
// candidates everywhere must not stall the reader.
struct DimensionScan {
  Cancel cancel;
  std::uint64_t step_budget = 0;  // record headers read while listing; 0: derived from the size
  bool cancelled = false;         // set when the cancellation check stopped the scan
  bool exhausted = false;         // set when the step budget ran out
};

std::vector<decoded::RawDimension> parse_dimensions(Bytes model, const VertexPositions& vertices,
                                                    const InstanceTransforms& instances, DimensionScan& scan);

// Whether the byte search could find any dimension record at all. When it
// cannot, the lookup maps it would consult need not be built.
bool has_dimension_candidates(Bytes model);

// What the two scans below read at one node: a vertex's position, and an
// instance's (6419) accumulated transform, which its subtree then inherits.
void vertex_position_at(const flat::Node& node, VertexPositions& positions);
std::vector<double> instance_transform_at(const flat::Node& node, const std::vector<double>& parent,
                                          InstanceTransforms& transforms);
// Every instance transform of the subtree of `node`, inheriting `parent`.
void instance_transforms(const flat::Node& node, const std::vector<double>& parent, InstanceTransforms& transforms);

namespace scan_vertex_positions {
void visit(const TlvNode& node, VertexPositions& positions);
}
namespace scan_instance_transforms {
void visit(const TlvNode& node, const std::vector<double>& parent, InstanceTransforms& transforms);
}

// An id list: items of one length byte n (1..8) and n little-endian bytes.
std::vector<decoded::Id> id_list(Bytes payload);

}  // namespace vornet_skp::decode::vff::pages_dimensions
