#pragma once
// Section planes of a 5000 [8813] record, and the shadow date and time record.
#include <optional>
#include <vector>

#include "decode/vff/flat_tree.hpp"
#include "decode/vff/records.hpp"
#include "vornet-skp/decoded/model.hpp"
#include "vornet-skp/sections.hpp"

namespace vornet_skp::decode::vff::sections {
void collect(const flat::Node& node, std::vector<vornet_skp::sections::SectionPlane>& target);
void collect(const TlvNode& node, std::vector<vornet_skp::sections::SectionPlane>& target);
}

namespace vornet_skp::decode::vff::shadow {
std::optional<decoded::LocalDateTime> time(Bytes payload);
// Seconds since 1970-01-01 00:00:00 as a civil date and time.
std::optional<decoded::LocalDateTime> from_unix_seconds(std::uint32_t seconds);
}

namespace vornet_skp::decode::vff {
// A payload of 1 to 8 bytes as a little-endian id; anything else gives none.
std::optional<std::int64_t> short_id(Bytes payload);
}
