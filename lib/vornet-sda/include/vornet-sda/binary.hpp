#pragma once
// Field readers over a cursor: each consumes from the front of the bytes not
// yet read and fails with "truncated binary field" when too few remain.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "vornet-sda/data.hpp"
#include "vornet-sda/error.hpp"

namespace vornet::sda::binary {

inline constexpr std::uint64_t kMaxCount = 100'000;

struct Cursor {
  std::span<const std::uint8_t> rest;
  [[nodiscard]] std::size_t left() const { return rest.size(); }
};

Result<std::uint8_t> byte(Cursor& c);
Result<std::uint16_t> u16_value(Cursor& c);
Result<std::uint32_t> u32_value(Cursor& c);
Result<std::uint64_t> size(Cursor& c);
// A record count of at most 100,000.
Result<std::uint64_t> count(Cursor& c);
Result<data::Id> read_id(Cursor& c);
// n finite f32 values, each checked as soon as it is read.
template <std::size_t N>
Result<std::array<float, N>> floats(Cursor& c);
Result<std::span<const std::uint8_t>> take(Cursor& c, std::size_t n);

template <class T>
Result<std::vector<T>> vector(std::size_t n) {
  std::vector<T> out;
  try {
    out.reserve(n);
  } catch (const std::exception& e) {
    return allocation(e);
  }
  return out;
}

}  // namespace vornet::sda::binary
