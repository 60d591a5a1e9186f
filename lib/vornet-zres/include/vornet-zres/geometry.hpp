#pragma once
// The element records of "Export.bin" (a 407-byte header, then mesh records)
// and the walk that checks them against the span, budgets and declared starts.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "vornet-zres/geometry_index.hpp"

namespace vornet::zres::geometry {

// The GUID text as stored (VBE 229, 231) or the element's ordinal (VBE 228).
using ElementId = std::variant<std::string, std::uint64_t>;

struct ElementHeader {
  ElementId id;
  std::uint8_t kind = 0;
  std::uint32_t meshes = 0;
};

struct MeshLayout {
  std::uint32_t vertices = 0;
  std::uint32_t indices = 0;
  std::uint64_t length = 0;
};

struct Box {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
};

struct Mesh {
  std::optional<Box> bounds;
  std::vector<std::array<double, 3>> positions;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::array<float, 3>> normals;
  std::vector<std::array<float, 2>> uvs;
  ElementId element;
  std::uint32_t part = 0;
  std::uint32_t material = 0;
  std::uint8_t kind = 0;
};

inline constexpr std::uint64_t kMeshHeader = 60;
inline constexpr std::uint64_t kScanOffsetsLimit = 4'194'304;
inline constexpr std::uint64_t kScanExportLimit = 1'073'741'824;

using Visitor = std::function<Status(Mesh)>;

Result<ElementHeader> element_header(std::span<const std::uint8_t> header, bool guids, std::uint64_t ordinal);
Result<std::string> element_guid(std::span<const std::uint8_t> field);
Result<MeshLayout> mesh_layout(std::span<const std::uint8_t> header);
Result<Mesh> mesh_with_layout(std::span<const std::uint8_t> record, const ElementHeader& element, std::uint32_t part,
                              const MeshLayout& layout, const Cancel& cancel);
Status check(const Cancel& cancel);

Status visit_geometry_source(std::span<const std::uint8_t> offsets, source::ReadAt& geometry, std::uint64_t allowance,
                             const Visitor& visitor, const Cancel& cancel);

}  // namespace vornet::zres::geometry
