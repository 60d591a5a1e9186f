#pragma once
// A QuickLZ 1.5 level-3 block writer for tests: a greedy matcher that uses
// every back-reference form, and a low-level assembler for hand-made blocks.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kit::qlz {

// The five back-reference forms, by their item size in bytes (form 3 and 4 share
// a first-byte pattern and differ by bits 2..6).
enum class Form : std::uint8_t {
  Short1,   // 1 byte: length 3, offset < 64
  Short2,   // 2 bytes: length 3, offset < 16384
  Mid2,     // 2 bytes: length 3..18, offset < 1024
  Long3,    // 3 bytes: length 3..33, offset < 131072
  Long4,    // 4 bytes: length 3..258, offset < 131072
};

struct Item {
  bool reference = false;
  std::uint8_t literal = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  Form form = Form::Long4;
};

struct BlockOptions {
  bool stored = false;        // payload is the data itself
  bool wide_header = false;   // force the 9-byte header
  // Overrides for corrupt blocks.
  std::optional<std::uint32_t> stored_size;
  std::optional<std::uint32_t> decoded_size;
  std::optional<std::uint8_t> flags;
  std::vector<std::uint8_t> trailing;  // bytes appended after the payload
  bool clear_sentinel = false;         // write the first control word without bit 31
};

// The smallest form that can carry (offset, length), or none.
std::optional<Form> smallest_form(std::uint32_t offset, std::uint32_t length);
// The item bytes of a back-reference in the given form.
std::vector<std::uint8_t> reference_bytes(std::uint32_t offset, std::uint32_t length, Form form);

// Greedy parse of `data` into literal and back-reference items.
std::vector<Item> parse(std::span<const std::uint8_t> data);

// Builds a compressed block from items; `decoded` is the decoded size written
// to the header unless overridden.
std::vector<std::uint8_t> assemble(const std::vector<Item>& items, std::uint32_t decoded,
                                   const BlockOptions& options = {});

// A whole block for `data` (compressed unless options.stored).
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> data, const BlockOptions& options = {});

}  // namespace kit::qlz
