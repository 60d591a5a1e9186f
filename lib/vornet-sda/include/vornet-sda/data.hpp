/*
 * Plain values that the reading steps hand on; the catalog parser fills its records after its own
 * checks, and nothing here enforces a rule. Records refer to each other by Id rather than by
 * pointer, so copying or moving one breaks no link.
 */
#pragma once
// Records of the SDA catalog and decoded meshes.
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <vector>

namespace vornet::sda::data {

// 16 bytes, most significant first (the archive stores them little-endian).
struct Id {
  // With the most significant byte first, the defaulted comparison sorts like a 128-bit unsigned
  // number, and in the same order as text(); the sorted pool list and the identity sets depend on
  // it.
  std::array<std::uint8_t, 16> bytes{};
  // From the 16 archive bytes.
  static Id from_archive(const std::uint8_t* p);
  // 8-4-4-4-12 lowercase hexadecimal.
  [[nodiscard]] std::string text() const;
  [[nodiscard]] bool zero() const;
  friend auto operator<=>(const Id&, const Id&) = default;
};

struct MaterialRange {
  Id material;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct Instance {
  Id id;
  std::array<float, 11> values{};
};

struct TextureVariant {
  Id pool;
  std::uint64_t offset = 0;
  std::uint16_t encoding = 0;
};

enum class TextureKind : std::uint8_t { Direct = 0, Alias = 1 };

struct Texture {
  Id id;
  std::uint32_t descriptor = 0;
  TextureKind kind = TextureKind::Direct;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t word_a = 0;
  std::uint32_t word_b = 0;
  std::uint32_t variant_count = 0;
  std::uint32_t word_c = 0;
  // Read for an alias only, as is target; a direct texture leaves both zero and fills
  // variant_count, word_c and variants.
  std::uint64_t alias_value = 0;
  Id target;
  std::vector<TextureVariant> variants;
};

struct Material {
  Id id;
  Id texture;
  std::array<float, 14> values{};
  std::array<std::uint8_t, 6> flags{};
};

struct Mesh {
  std::vector<MaterialRange> ranges;
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<std::uint8_t, 8>> attributes;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::array<std::uint32_t, 2>> lines;
  Id vertex_format;
  Id pool;
  std::uint64_t offset = 0;
};

}  // namespace vornet::sda::data
