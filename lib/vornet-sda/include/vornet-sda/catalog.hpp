#pragma once
// The SDA header and the record catalog at the end of the member: definitions
// with their mesh descriptors and instances, textures and materials.
#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "vornet-sda/binary.hpp"
#include "vornet-sda/data.hpp"
#include "vornet-sda/source.hpp"

namespace vornet::sda {

inline constexpr std::uint64_t kHeader = 16;
inline constexpr std::uint64_t kTableLimit = 16'777'216;
inline constexpr std::uint32_t kMaxVertices = 4'000'000;
inline constexpr std::uint64_t kAggregateBytes = 167'772'160;
inline constexpr std::uint64_t kMaxInstances = 100'000;

namespace version {
enum class ArchiveVersion : std::uint8_t { V0 = 0, V1 = 1 };
Result<ArchiveVersion> detect(std::span<const std::uint8_t> header);
}  // namespace version

// The table offset, relative to the member start, of the member [start, end).
Result<std::uint64_t> table_offset(source::ReadAt& source, std::uint64_t start, std::uint64_t end);

// The two vertex formats.
data::Id vertex_format_22();
data::Id vertex_format_20();

namespace descriptor {
struct MeshDescriptor {
  std::vector<data::MaterialRange> ranges;
  data::Id vertex_format;
  data::Id pool;
  std::uint64_t offset = 0;
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
  std::uint32_t lines = 0;
  std::uint32_t stride = 22;
  std::uint32_t index_bytes = 4;
  // The byte size of the mesh data in its pool.
  [[nodiscard]] Result<std::uint64_t> source_bytes() const;
};
Result<MeshDescriptor> mesh(binary::Cursor& c);
}  // namespace descriptor
using descriptor::MeshDescriptor;

namespace catalog {

struct DefinitionDescriptor {
  data::Id id;
  std::array<float, 3> min{};
  std::array<float, 3> max{};
  std::vector<MeshDescriptor> meshes;
  std::vector<data::Instance> instances;
};

struct ModelCatalog {
  std::vector<DefinitionDescriptor> definitions;
  std::vector<data::Texture> textures;
  std::vector<data::Material> materials;
  std::uint64_t table_offset = 0;
};

using Pools = std::vector<std::pair<data::Id, std::uint64_t>>;  // sorted by identity

Status validate(const Pools& pools, const data::Id& pool, std::uint64_t offset, std::uint64_t length);
using VariantCheck = std::function<Status(const data::Id& pool, std::uint64_t offset)>;
Result<std::vector<data::Texture>> read_textures(binary::Cursor& c, const VariantCheck& check);
Result<std::set<data::Id>> unique(const std::vector<data::Id>& ids);
Result<ModelCatalog> parse(binary::Cursor table, const Pools& pools, std::uint64_t table_offset);

}  // namespace catalog

}  // namespace vornet::sda
