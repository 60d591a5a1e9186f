#pragma once
// Layers, material ids, definitions and the geometry of the model and of each
// definition, read from decoded record trees.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/vff/records.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::decode::vff::geometry {

using Forest = std::span<const TlvNode>;
using decoded::Result;

const TlvNode* find_node(Forest forest, std::string_view tag);
void find_all(Forest forest, std::string_view tag, std::vector<const TlvNode*>& out);
Result<std::optional<decoded::Id>> entity_id(const TlvNode& node);

// Bounds the records stored by one parse. Definitions nested in definitions are
// collected again at every level, so without a bound a crafted file could make
// its geometry many times larger in memory than on disk.
struct EntryBudget {
  std::uint64_t remaining = records::kNodeBudget;
};

Result<void> collect_geometry(Forest forest, decoded::GeometryBuilder& builder, EntryBudget* budget = nullptr);
Result<void> read_face(const TlvNode& node, decoded::GeometryBuilder& builder, EntryBudget* budget = nullptr);
Result<void> read_instance(const TlvNode& node, decoded::GeometryBuilder& builder, EntryBudget* budget = nullptr);

struct CoEdgeRead {
  bool complete = false;
  decoded::records::CoEdge coedge;
};
Result<CoEdgeRead> coedge(Bytes payload);

struct GuideVisibility {
  std::string layer;
  bool hidden = false;
};
Result<GuideVisibility> guide_visibility(Forest forest);

Result<void> collect_layers(Forest forest, std::map<decoded::Id, std::string>& layer_ids,
                            std::map<std::string, bool>& layer_hidden);
Result<void> collect_material_ids(Forest forest, std::map<decoded::Id, std::string>& material_ids);
// What the two walks above read at one node, for a caller walking the tree itself.
Result<void> layers_at(const TlvNode& node, std::map<decoded::Id, std::string>& layer_ids,
                       std::map<std::string, bool>& layer_hidden);
Result<void> material_id_at(const TlvNode& node, std::map<decoded::Id, std::string>& material_ids);
Result<void> collect_definitions(Forest forest, std::map<decoded::Id, decoded::RawDefinition>& definitions,
                                 EntryBudget* budget = nullptr);
void collect_model_attribute_dictionaries(const TlvNode& model, decoded::records::AttributeDictionaries& out);

// The texture mapping chain of a face's 1500 record: front and back 3x3 matrices.
std::pair<std::optional<decoded::Mapping>, std::optional<decoded::Mapping>> uv(Bytes payload);

}  // namespace vornet_skp::decode::vff::geometry
