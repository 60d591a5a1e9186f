#pragma once
// KTX 2.0 containers holding one two-dimensional image of one level, without
// supercompression: written byte for byte from blocks, and parsed with every
// range checked against the file.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vornet::image::ktx2 {

struct Header {
  std::uint32_t vk_format = 0;
  std::uint32_t type_size = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  std::uint32_t pixel_depth = 0;
  std::uint32_t layer_count = 0;
  std::uint32_t face_count = 0;
  std::uint32_t level_count = 0;
  std::uint32_t supercompression = 0;
};

struct Level {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t uncompressed_length = 0;
};

struct Parsed {
  Header header;
  std::vector<Level> levels;  // max(1, level_count) entries, each inside the file
  std::uint64_t kvd_offset = 0;  // the key/value data, inside the file
  std::uint64_t kvd_length = 0;
};

// One key/value entry of the file's key/value data; the key without its NUL.
struct KeyValue {
  std::string_view key;
  std::span<const std::uint8_t> value;
};

// Block compression model of a Khronos data format descriptor.
enum class BlockModel : std::uint8_t { Bc7, Etc2Rgba, Astc4x4 };

// One level of 16-byte 4x4 blocks with an sRGB basic descriptor and a KTXwriter
// entry, followed by `extra` entries (their keys sorted, each after "KTXwriter").
std::vector<std::uint8_t> write_blocks(std::uint32_t vk_format, BlockModel model, std::uint32_t width,
                                       std::uint32_t height, std::span<const std::uint8_t> blocks,
                                       std::span<const KeyValue> extra = {});

// Identifier, header, section index, level index and every range inside `bytes`;
// nothing when any of them is not.
std::optional<Parsed> parse(std::span<const std::uint8_t> bytes);

// The value stored under `key` in a parsed file's key/value data (every entry
// before it checked to lie inside that data); nothing when there is none.
std::optional<std::span<const std::uint8_t>> value(std::span<const std::uint8_t> bytes, const Parsed& parsed,
                                                   std::string_view key);

}  // namespace vornet::image::ktx2
