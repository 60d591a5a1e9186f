#pragma once
// Layers, material ids, definitions and the geometry of the model and of each
// definition, read from record trees laid out flat; the forms taking decoded
// trees lay them out first.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/vff/flat_tree.hpp"
#include "decode/vff/records.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::decode::vff::geometry {

using Forest = std::span<const TlvNode>;
using decoded::Result;
using flat::Node;

// Bounds the records stored by one parse. Definitions nested in definitions are
// collected again at every level, so without a bound a crafted file could make
// its geometry many times larger in memory than on disk.
struct EntryBudget {
  std::uint64_t remaining = records::kNodeBudget;
};

Result<void> collect_geometry(flat::Forest forest, decoded::GeometryBuilder& builder, EntryBudget* budget = nullptr);
Result<void> collect_geometry(Forest forest, decoded::GeometryBuilder& builder, EntryBudget* budget = nullptr);

struct CoEdgeRead {
  bool complete = false;
  decoded::records::CoEdge coedge;
};
Result<CoEdgeRead> coedge(Bytes payload);

// What the layer and material walks read at one node, for a caller walking
// the tree itself.
Result<void> layers_at(const Node& node, std::map<decoded::Id, std::string>& layer_ids,
                       std::map<std::string, bool>& layer_hidden);
Result<void> material_id_at(const Node& node, std::map<decoded::Id, std::string>& material_ids);
Result<void> collect_layers(Forest forest, std::map<decoded::Id, std::string>& layer_ids,
                            std::map<std::string, bool>& layer_hidden);
Result<void> collect_material_ids(Forest forest, std::map<decoded::Id, std::string>& material_ids);
// Every definition (5500 [7C15]) in the forest's subtrees, nested ones included.
Result<void> collect_definitions(flat::Forest forest, std::map<decoded::Id, decoded::RawDefinition>& definitions,
                                 EntryBudget* budget = nullptr);
Result<void> collect_definitions(Forest forest, std::map<decoded::Id, decoded::RawDefinition>& definitions,
                                 EntryBudget* budget = nullptr);
void collect_model_attribute_dictionaries(const Node& model, decoded::records::AttributeDictionaries& out);

// The texture mapping chain of a face's 1500 record: front and back 3x3 matrices.
std::pair<std::optional<decoded::Mapping>, std::optional<decoded::Mapping>> uv(Bytes payload);

}  // namespace vornet_skp::decode::vff::geometry
