/*
 * Maps a pool identity and a decoded byte range to bytes, and a mesh descriptor to a decoded mesh.
 * A PoolReader comes from from_table, since its constructor is private, and holds the pool spans,
 * a Storage over the source and scratch buffers. Its pools() has the type that catalog::parse
 * checks mesh and texture references against, so the reader is needed before the catalog can be
 * parsed.
 */
#pragma once
// Storage pools of the SDA body, stored or made of QuickLZ blocks of 4096
// decoded bytes, and the reader that returns any window of a pool's decoded
// bytes, decoding only the blocks the window touches.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "vornet-sda/binary.hpp"
#include "vornet-sda/catalog.hpp"
#include "vornet-sda/source.hpp"

namespace vornet::sda::pools {

// Decoded byte 10,000, for example, lies in block 2, which starts at 8192, at position 1808 within
// it.
inline constexpr std::uint64_t kBlock = 4096;
inline constexpr std::uint64_t kMaxBlockBytes = 65'536;
inline constexpr std::uint64_t kBatch = 65'536;
inline constexpr std::uint64_t kWindowLimit = 134'217'728;

namespace directory {
struct Descriptor {
  data::Id pool;
  // Still raw bytes, four for each length, and a view rather than a copy: the bytes it points into
  // have to outlive the descriptor.
  std::optional<std::span<const std::uint8_t>> blocks;  // u32 lengths, block-compressed pools only
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};
using Check = std::function<Status()>;
Result<std::vector<Descriptor>> read(binary::Cursor& c, std::uint64_t table_offset, const Check& check);
}  // namespace directory

struct PoolSpan {
  data::Id pool;
  std::uint64_t offset = 0;
  std::uint64_t decoded = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // encoded [start, end) in the member
  bool compressed = false;
};

// Copying a Storage copies a pointer, not the source; the source is borrowed and must outlive each
// copy, including the one inside PoolReader.
class Storage {
 public:
  Storage(source::ReadAt& source, std::uint64_t member_start, std::uint64_t body_end)
      : source_(&source), start_(member_start), body_end_(body_end) {}
  Status read_into(std::uint64_t offset, std::uint64_t length, std::uint64_t limit, std::vector<std::uint8_t>& out) const;
  Result<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length, std::uint64_t limit) const;
  [[nodiscard]] source::ReadAt& source() const { return *source_; }

 private:
  source::ReadAt* source_;
  std::uint64_t start_;
  std::uint64_t body_end_;
};

// A zero pool and block 0 are also the default values, so valid is what tells an empty scratch
// from one that holds a block.
struct BlockScratch {
  bool valid = false;
  data::Id pool;
  std::uint64_t block = 0;
  std::vector<std::uint8_t> batch;
  std::vector<std::uint8_t> decoded;
};

Status append_block(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> block, std::uint64_t start,
                    std::uint64_t end, std::uint64_t index);

class PoolReader {
 public:
  static Result<PoolReader> from_table(source::ReadAt& source, std::uint64_t member_start, std::uint64_t table_offset,
                                       binary::Cursor& table);
  [[nodiscard]] catalog::Pools pools() const;
  Result<std::vector<std::uint8_t>> read(const data::Id& pool, std::uint64_t start, std::uint64_t end,
                                         std::uint64_t allowance);
  // Reads and decodes one mesh; the descriptor is consumed.
  Result<data::Mesh> read_mesh(MeshDescriptor descriptor, std::uint64_t allowance, bool keep_lines);
  [[nodiscard]] source::ReadAt& source() const { return storage_.source(); }

 private:
  PoolReader(std::vector<PoolSpan> spans, Storage storage) : spans_(std::move(spans)), storage_(storage) {}
  std::vector<PoolSpan> spans_;
  Storage storage_;
  BlockScratch scratch_;
};

}  // namespace vornet::sda::pools

namespace vornet::sda {
using pools::PoolReader;

namespace mesh {
using Check = std::function<Status()>;
// Both budgets are references, so a caller can carry one pair across several meshes and bound
// their total rather than each mesh alone.
Result<data::Mesh> decode_mesh_bytes(MeshDescriptor descriptor, std::span<const std::uint8_t> bytes,
                                     std::uint64_t& vertex_budget, std::uint64_t& aggregate_budget, bool keep_lines,
                                     const Check& check);
}  // namespace mesh

namespace placement {
// Row r, column c is m[4 * r + c], so row 1, column 3 is m[7]. A default Transform is all zeros,
// not the identity.
struct Transform {
  std::array<double, 12> m{};  // 3 x 4 row-major
  bool mirrored = false;
  [[nodiscard]] Result<std::array<double, 3>> point(std::array<float, 3> p) const;
  [[nodiscard]] Result<std::array<double, 3>> normal(std::array<float, 3> n) const;
};
Result<Transform> transform(const data::Instance& instance);
}  // namespace placement

}  // namespace vornet::sda
