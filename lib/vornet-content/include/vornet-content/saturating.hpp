#pragma once
// Byte arithmetic that cannot wrap: sums stop at the largest value, differences
// at zero. Budgets and memory figures use it throughout.
#include <cstdint>
#include <limits>
#include <optional>

namespace vornet::content {

inline constexpr std::uint64_t kMaxBytes = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return b > kMaxBytes - a ? kMaxBytes : a + b;
}

constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return b > a ? 0 : a - b; }

// Exact sum, or nothing on overflow.
constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  if (b > kMaxBytes - a) return std::nullopt;
  return a + b;
}

// Exact difference, or nothing when it would fall below zero.
constexpr std::optional<std::uint64_t> checked_sub(std::uint64_t a, std::uint64_t b) {
  if (b > a) return std::nullopt;
  return a - b;
}

inline constexpr std::uint64_t kMiB = 1024ull * 1024ull;
inline constexpr std::uint64_t kGiB = 1024ull * kMiB;

}  // namespace vornet::content
