#pragma once
// SDA model archives written from the format rules: header, storage pools
// (stored or QuickLZ blocks of 4096 bytes), and the record table with the pool
// directory, definitions with mesh descriptors and instances, textures and
// materials. Every record field can be set to a damaged value.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit::sda {

using Bytes = std::vector<std::uint8_t>;
// An identity in its in-memory order (most significant byte first).
using Id = std::array<std::uint8_t, 16>;

Id id(std::uint32_t seed, std::uint8_t kind = 0);
// The two vertex format identities (22- and 20-byte vertices).
Id format22();
Id format20();

struct Pool {
  Id id{};
  Bytes data;               // decoded bytes
  bool compressed = false;  // QuickLZ blocks of 4096 decoded bytes
  // Damage switches.
  std::optional<std::uint8_t> codec;
  std::optional<std::uint64_t> block_size;
  std::optional<std::uint64_t> size_delta;  // added to the directory size
};

struct Range {
  Id material{};
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct MeshDesc {
  std::vector<Range> ranges;
  Id format = format22();
  std::uint8_t index_bits = 32;
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
  std::uint32_t lines = 0;
  Id pool{};
  std::uint64_t offset = 0;
};

struct Instance {
  Id id{};
  std::array<float, 11> values{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
};

struct Definition {
  Id id{};
  std::array<float, 6> bounds{0, 0, 0, 1, 1, 1};
  std::uint32_t flags = 0;
  std::vector<MeshDesc> meshes;
  std::vector<Instance> instances;
  std::uint64_t extension = 0;
};

struct Variant {
  std::uint16_t encoding = 5;  // low byte the code, high byte the mip count
  Id pool{};
  std::uint64_t offset = 0;
};

struct Texture {
  Id id{};
  std::uint32_t descriptor = 0;  // low byte: 0 direct, 1 alias
  std::uint32_t width = 1, height = 1;
  std::uint32_t word_a = 0, word_b = 0;
  std::vector<Variant> variants;
  Id target{};                    // alias
  std::optional<std::uint32_t> variant_count;
};

struct Material {
  Id id{};
  std::array<float, 14> values{0.5F, 0.5F, 0.5F, 0.1F, 0.1F, 0.1F, 0, 0, 0, 0, 0, 0, 0, 10};
  std::array<std::uint8_t, 6> flags{0, 1, 0, 0, 0, 0};
  Id texture{};
};

struct Archive {
  std::uint8_t version = 1;
  std::vector<Pool> pools;
  std::vector<Definition> definitions;
  std::vector<Texture> textures;
  std::vector<Material> materials;
  std::uint64_t trailing = 0;
  Bytes extra;  // appended after the table
};

Bytes write(const Archive& archive);

// --- mesh data ---
struct Vertex {
  std::array<float, 3> position{};
  std::array<std::uint8_t, 3> normal{128, 128, 255};  // packed: value x 2/255 - 1
  float u = 0, v = 0;                                  // written as half floats
  std::array<std::uint8_t, 2> tail{};                  // the 22-byte format's last two bytes
};

struct Geometry {
  std::vector<Vertex> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
  std::vector<std::array<std::uint32_t, 2>> lines;
  std::vector<Range> ranges;
  bool format22 = true;
  std::uint8_t index_bits = 32;
};

// Appends the geometry's bytes to the pool and returns its descriptor.
MeshDesc append(Pool& pool, const Geometry& geometry);
// A unit cube at `origin`: 8 vertices, 12 triangles, 12 outline lines, one range.
Geometry cube(std::array<float, 3> origin, const Id& material, float size = 1);
// An instance translated by t (and scaled by s).
Instance placed(const Id& id, std::array<float, 3> t, std::array<float, 3> s = {1, 1, 1}, float rotation_z = 0);

}  // namespace kit::sda
