#pragma once
// Attribute dictionaries stored inside a 1500 [DC05] payload: named maps from a
// key to a typed value. Lenient: malformed input ends a level, never the read.
#include <cstdint>
#include <string_view>

#include "vornet-skp/decoded/records.hpp"
#include "vornet-skp/error.hpp"

namespace vornet_skp::decode::vff::attributes {

using decoded::records::AttributeDictionaries;
using decoded::records::AttributeDictionary;
using decoded::records::ParsedAttribute;

void read_dictionaries(Bytes bytes, AttributeDictionaries& result, std::uint32_t depth);
void read_entries(Bytes bytes, AttributeDictionary& entries, std::uint32_t depth);
ParsedAttribute attribute_value(Bytes bytes, std::uint32_t depth);
bool is_dictionary_container(std::string_view tag);

}  // namespace vornet_skp::decode::vff::attributes
