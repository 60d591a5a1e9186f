#pragma once
// Which of the three container formats a source holds.
#include <cstdint>
#include <optional>
#include <string_view>

#include "vornet-bimx/source.hpp"

namespace vornet::bimx::format {

enum class ContainerFormat : std::uint8_t { Bxpk = 0, Bxcn = 1, Zres = 2 };

[[nodiscard]] Result<ContainerFormat> detect(source::ReadAt& source);

// Whether the source bears a container's marker (a ZRES or KPXB trailer, a
// BXCN head), whatever its version or length: only such a file is a BIMx
// container by its signature, so only its failure is told in this reader's
// words.
[[nodiscard]] Result<bool> bears_marker(source::ReadAt& source);

// Whether a source without a marker still reads as a BXPK book that lost its
// end: a publisher document at its head, or the trailer of a container nested
// inside it. A book cut short is damaged, not a format of its own.
[[nodiscard]] Result<bool> looks_cut_short(source::ReadAt& source);

// The format version of a PublisherItem XML document.
enum class ItemXml : std::uint8_t { Unversioned = 0, V1_0 = 1, V1_1 = 2, V2_0 = 3 };
[[nodiscard]] Result<ItemXml> parse_item_xml(std::optional<std::string_view> version);

}  // namespace vornet::bimx::format
