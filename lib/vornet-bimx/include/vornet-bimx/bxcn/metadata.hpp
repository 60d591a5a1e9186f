#pragma once
// The compressed item metadata of a BXCN archive: a QuickLZ-packed pool of
// strings and sheet resolutions followed by a record area.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vornet-bimx/bxcn/storage.hpp"

namespace vornet::bimx::bxcn::metadata {

inline constexpr std::uint64_t kPoolLimit = 1'048'576;
inline constexpr std::size_t kMaxStrings = 8'192;
inline constexpr std::size_t kMaxRecords = 4'096;

struct Metadata {
  std::optional<std::pair<double, double>> canvas;  // width and height in inches
  std::string title;
  std::optional<std::vector<double>> resolutions;   // dots per inch, stored order
};

// The metadata stream at [start, end) of the archive.
[[nodiscard]] Result<Metadata> read(Archive& archive, std::uint64_t start, std::uint64_t end);

// The pieces of the reader, for callers and tests that need them alone.
struct Pool {
  std::vector<std::uint8_t> decoded;      // the QuickLZ block's output
  std::span<const std::uint8_t> records;  // the record area (borrows the stream bytes)
};
[[nodiscard]] Result<Pool> pool(std::span<const std::uint8_t> stream);

struct Strings {
  std::vector<std::string> table;
  std::size_t end = 0;  // pool position after the table
};
[[nodiscard]] Result<Strings> strings(std::span<const std::uint8_t> pool);
// The text of string reference k: empty for 0, entry k - 1 otherwise.
[[nodiscard]] Result<std::string> string(const std::vector<std::string>& table, std::uint32_t reference);
[[nodiscard]] Result<std::optional<std::vector<double>>> resolutions(std::span<const std::uint8_t> pool,
                                                                     std::size_t at);
[[nodiscard]] Result<std::vector<std::span<const std::uint8_t>>> records(std::span<const std::uint8_t> area);

}  // namespace vornet::bimx::bxcn::metadata
