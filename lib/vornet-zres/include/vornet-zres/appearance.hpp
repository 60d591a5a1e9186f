#pragma once
// The appearance of a legacy model: 608-byte material records after the MAT
// anchor and texture records before the ELM anchor, indexed by "Offsets.bin".
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vornet-zres/settings.hpp"
#include "vornet-zres/source.hpp"

namespace vornet::zres {

namespace appearance {

struct Material {
  std::uint32_t key = 0;
  std::optional<std::uint32_t> texture;
  std::array<float, 4> surface{};
  std::array<float, 4> specular{};
  std::array<float, 4> third{};
  std::array<float, 4> fourth{};
  float transparency = 0;
  float shininess = 0;
  float spare = 0;
  std::uint32_t flags596 = 0;
  std::uint32_t flags600 = 0;
  std::uint32_t flags604 = 0;

  // The effective transparency.
  [[nodiscard]] float effective_transparency() const;
};

inline constexpr std::uint64_t kMaterialRecord = 608;
Result<Material> material(std::uint32_t key, std::span<const std::uint8_t> record);

}  // namespace appearance

namespace appearance_source {

inline constexpr std::uint64_t kTextureHeader = 172;
inline constexpr std::uint32_t kMaxRows = 4'097;
inline constexpr std::uint32_t kMaxRecords = 4'096;

struct TextureDescriptor {
  std::uint64_t start = 0;  // image start in "Export.bin"
  std::uint64_t end = 0;
  std::uint32_t key = 0;
};

struct AppearanceCatalog {
  std::vector<appearance::Material> materials;    // ascending key
  std::vector<TextureDescriptor> textures;        // ascending key
};

struct Row {
  std::uint32_t key = 0;
  std::uint32_t offset = 0;
};

Result<std::vector<Row>> rows(const Sections& sections, std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                              const Tag& tag, const Cancel& cancel);
Result<AppearanceCatalog> read_appearance_source(std::span<const std::uint8_t> offsets, source::ReadAt& geometry,
                                                 const Cancel& cancel);

}  // namespace appearance_source

}  // namespace vornet::zres
