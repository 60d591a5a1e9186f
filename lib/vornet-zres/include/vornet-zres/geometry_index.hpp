#pragma once
// Ties "Offsets.bin" to "Export.bin" before any element record is read: the
// element span, the declared element starts and the counts the stream honours.
#include <cstdint>
#include <span>
#include <vector>

#include "vornet-zres/settings.hpp"
#include "vornet-zres/source.hpp"

namespace vornet::zres::geometry_index {

inline constexpr std::uint64_t kLookupLimit = 4'194'304;
inline constexpr std::uint64_t kElementHeader = 407;
inline constexpr std::uint32_t kMeshLimit = 65'536;

struct GeometryLayout {
  std::span<const std::uint8_t> rows;  // 8 x t bytes, sentinel first
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;
};

struct ElementsSource {
  std::vector<std::uint32_t> starts;
  std::uint64_t span_start = 0;
  std::uint64_t span_end = 0;
  std::uint32_t elements = 0;
  std::uint32_t meshes = 0;
  GeometryVersion version = GeometryVersion::Vbe231;
};

Result<GeometryLayout> layout(std::span<const std::uint8_t> offsets, std::uint64_t export_length);
Result<std::uint64_t> geometry_span(std::span<const std::uint8_t> offsets, std::uint64_t export_length);
Result<std::vector<std::uint32_t>> lookup_starts(std::span<const std::uint8_t> rows, std::uint64_t span_start,
                                                 std::uint64_t span_end, const Cancel& cancel);
Result<ElementsSource> elements_source(std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                                       const Cancel& cancel);

}  // namespace vornet::zres::geometry_index
