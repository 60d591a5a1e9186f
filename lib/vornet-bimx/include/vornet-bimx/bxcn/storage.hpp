#pragma once
// The BXCN paged archive: fixed-size pages, streams located through page maps
// and page chains. An Archive is the state of one pass over an archive: it
// refuses overlapping claims, cycles and reads beyond its index budget.
#include <cstdint>
#include <map>
#include <span>

#include "vornet-bimx/member.hpp"
#include "vornet-bimx/source.hpp"

namespace vornet::bimx::bxcn {

inline constexpr std::uint64_t kMinPageSize = 512;
inline constexpr std::uint64_t kMaxPageSize = 65'536;
inline constexpr std::uint64_t kIndexBudget = 8'388'608;
inline constexpr std::uint64_t kDecodedBudget = 16'777'216;
inline constexpr std::uint64_t kHeaderSize = 129;
inline constexpr std::size_t kReferenceSize = 12;

// Header fields (offsets in page 0).
inline constexpr std::size_t kHeaderPageSizeAt = 5;
inline constexpr std::size_t kHeaderIndexAt = 85;
inline constexpr std::size_t kHeaderDirectoryAt = 97;

class Archive {
 public:
  // Refused ("unsupported BXCN page size or file alignment") unless the page size
  // is a power of two from 512 to 65,536 that divides the source's length.
  static Result<Archive> open(source::ReadAt& source, std::uint64_t page_size);

  [[nodiscard]] std::uint64_t page_size() const { return page_size_; }
  [[nodiscard]] source::ReadAt& source() const { return *source_; }
  [[nodiscard]] std::uint64_t index_budget() const { return index_budget_; }
  [[nodiscard]] std::uint64_t decoded_budget() const { return decoded_budget_; }
  // Takes `bytes` from the decoded-metadata budget, or refuses.
  Status spend_decoded(std::uint64_t bytes);

  [[nodiscard]] Result<std::uint64_t> page_offset(std::uint64_t page) const;
  Status claim(std::uint64_t start, std::uint64_t end);
  [[nodiscard]] Result<source::Bytes> read_index(std::uint64_t start, std::uint64_t end);
  // The payload of the page chain that starts at `first_page`, exactly `count` bytes.
  [[nodiscard]] Result<source::Bytes> page_data(std::uint64_t first_page, std::uint64_t count);
  // The absolute byte range of the stream named by a 12-byte reference.
  [[nodiscard]] Result<ByteRange> stream(std::span<const std::uint8_t> reference);

 private:
  Archive(source::ReadAt& source, std::uint64_t page_size);
  source::ReadAt* source_;
  std::uint64_t page_size_;
  std::uint64_t index_budget_ = kIndexBudget;
  std::map<std::uint64_t, std::uint64_t> claims_;  // start -> end
  std::uint64_t decoded_budget_ = kDecodedBudget;
};

namespace storage {
// The sub-slice [start, end), or "truncated BXCN field".
[[nodiscard]] Result<std::span<const std::uint8_t>> field(std::span<const std::uint8_t> bytes, std::size_t start,
                                                          std::size_t end);
// The 32-bit value at `offset`, or "truncated BXCN integer".
[[nodiscard]] Result<std::uint32_t> integer(std::span<const std::uint8_t> bytes, std::size_t offset);
}  // namespace storage

// The absolute byte range of a member's payload, for both storages.
[[nodiscard]] Result<ByteRange> payload_range(source::ReadAt& source, const Member& member);

}  // namespace vornet::bimx::bxcn
