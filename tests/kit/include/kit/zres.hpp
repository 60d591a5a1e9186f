#pragma once
// Legacy ZRES model archives written from the format rules: the container with
// raw or "QLZ"-wrapped members, "Settings.bin", "Offsets.bin" with its ELM, MAT
// and TEX sections, and "Export.bin" with the home pose, texture records (DDS
// images), element records and material records. Every written position is
// reported so that tests can damage exactly one field.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit::zres {

using Bytes = std::vector<std::uint8_t>;

// --- the container ---
struct Entry {
  std::string name;
  Bytes bytes;
  bool wrap = false;                      // store as "QLZ" 1 + one QuickLZ block
  std::optional<std::uint32_t> offset = std::nullopt;  // overrides of the directory slot
  std::optional<std::uint32_t> size = std::nullopt;
};
// Payloads back to back from offset 0 (after `lead` zero bytes), then the
// directory and trailer. `empty_slots` all-zero slots are appended.
Bytes archive(const std::vector<Entry>& entries, std::size_t lead = 0, std::size_t empty_slots = 0);
// "QLZ" 1 followed by a compressed block of `data`.
Bytes wrap(const Bytes& data);
// A 104- or 200-byte "Settings.bin" with the background value at offset 16.
Bytes settings(std::uint32_t background, bool extended = false);

// --- the model ---
struct Vertex {
  float u = 0, v = 0;
  std::array<float, 3> normal{0, 1, 0};
  std::array<float, 3> position{};
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<std::uint16_t> indices;  // three per triangle
  std::uint32_t material = 1;
  std::uint16_t words = 0;                   // trailing 2-byte words
  std::optional<std::uint16_t> items;        // a trailing block of 8-byte items (flag at 14 = 0)
};

struct Element {
  std::string guid;     // 36 characters for VBE 229 and 231
  std::uint8_t kind = 0;
  std::vector<Mesh> meshes;
};

struct Material {
  std::uint32_t key = 1;
  std::array<float, 3> color{0.5F, 0.5F, 0.5F};
  std::array<float, 3> specular{0.2F, 0.2F, 0.2F};
  std::array<float, 3> third{};
  std::array<float, 3> fourth{};
  float transparency = 0;
  float shininess = 10;
  std::optional<std::uint32_t> texture;
  std::uint32_t flag600 = 0;
};

struct Texture {
  std::uint32_t key = 1;
  Bytes image;                     // a DDS file (see dds)
  std::uint32_t empty_descriptors = 0;
};

struct Model {
  std::uint8_t version = 231;
  std::vector<Element> elements;
  std::vector<Material> materials;
  std::vector<Texture> textures;
  std::optional<std::array<float, 3>> eye = std::array<float, 3>{0, 0, 0};
  std::array<float, 3> look_at{1, 0, 0};
  bool tex_section = true;  // write a TEX section when there are textures
};

struct Layout {
  std::size_t elm_section = 0, mat_section = 0, tex_section = 0;  // in Offsets.bin
  std::uint64_t elm_anchor = 0, mat_anchor = 0, tex_anchor = 0;   // in Export.bin
  std::vector<std::uint64_t> element_starts;
  std::vector<std::uint64_t> mesh_starts;
  std::vector<std::uint64_t> material_records;
  std::vector<std::uint64_t> texture_records;
};

struct Built {
  Bytes offsets;
  Bytes geometry;  // "Export.bin"
  Layout layout;
};

Built build(const Model& model);

// A whole archive: "Settings.bin", "Offsets.bin" and "Export.bin".
struct PackageOptions {
  std::uint32_t background = 3;
  bool wrap_offsets = true;
  bool wrap_export = true;
  bool names_upper = false;
};
Bytes package(const Built& built, const PackageOptions& options = {});

// A DDS with DXT1 (or DXT5) blocks of one colour per level.
Bytes dds(std::uint32_t width, std::uint32_t height, std::uint32_t mips, bool dxt5 = false,
          std::array<std::uint8_t, 3> rgb = {200, 40, 40});

// A unit quad of two triangles in the plane y = 0 (legacy frame), offset by `at`,
// facing up: its triangles wind counter-clockwise seen from its +Y normal.
Mesh quad(std::array<float, 3> at, float size = 1, std::uint32_t material = 1);
// 36-character GUID text for `seed`.
std::string guid(std::uint32_t seed);

// Little-endian patching helpers.
void put32(Bytes& bytes, std::size_t at, std::uint32_t value);
void putf(Bytes& bytes, std::size_t at, float value);

}  // namespace kit::zres
