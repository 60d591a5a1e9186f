/*
 * Declares the conversion from walked objects to model records: collect_geometry takes whole
 * entity lists, and the collectors beside it take one value each, with a slot table they only
 * read.
 */
#pragma once
// Decoded legacy objects into the records of the decoded model.
#include <vector>

#include "decode/legacy/archive.hpp"
#include "vornet-skp/decoded/model.hpp"

namespace vornet_skp::decode::legacy::geometry {

using archive::SlotTable;
using decoded::Result;
using types::LegacyObject;
using types::LegacyValue;

// The builder is filled in place, so after a cancelled return it holds whatever was collected up
// to then.
Result<void> collect_geometry(decoded::GeometryBuilder& builder, const std::vector<LegacyObject>& objects,
                              const SlotTable& slots, const archive::CancelCheck& cancel);
void add_edge(decoded::GeometryBuilder& builder, std::int64_t slot, const LegacyValue& edge, const SlotTable& slots);
decoded::RawFace collect_face(decoded::GeometryBuilder& builder, const LegacyValue& face, const SlotTable& slots);
decoded::RawInstance collect_instance(const LegacyValue& value, const SlotTable& slots);
decoded::RawMaterial collect_material(const LegacyValue& value, const SlotTable& slots);
decoded::records::Dimension collect_dimension(const LegacyValue& value, const SlotTable& slots);
decoded::records::AttributeDictionaries extract_legacy_attribute_dictionaries(std::optional<std::uint64_t> container,
                                                                              const SlotTable& slots);
// Layer 0 gives an empty string, any other number its decimal text.
std::string guide_layer(std::int32_t layer);

}  // namespace vornet_skp::decode::legacy::geometry
