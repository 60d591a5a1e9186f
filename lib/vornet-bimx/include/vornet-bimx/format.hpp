#pragma once
// Which of the three container formats a source holds.
#include <cstdint>
#include <optional>
#include <string_view>

#include "vornet-bimx/source.hpp"

namespace vornet::bimx::format {

enum class ContainerFormat : std::uint8_t { Bxpk = 0, Bxcn = 1, Zres = 2 };

[[nodiscard]] Result<ContainerFormat> detect(source::ReadAt& source);

// The format version of a PublisherItem XML document.
enum class ItemXml : std::uint8_t { Unversioned = 0, V1_0 = 1, V1_1 = 2, V2_0 = 3 };
[[nodiscard]] Result<ItemXml> parse_item_xml(std::optional<std::string_view> version);

}  // namespace vornet::bimx::format
