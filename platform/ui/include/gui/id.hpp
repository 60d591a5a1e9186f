#pragma once
// Widget identities: a non-zero 64-bit hash of (parent, salt) with a fixed
// seed, equal across runs, so state can follow a widget from pass to pass.
#include <cstdint>
#include <string_view>

namespace gui {

struct Id {
  std::uint64_t v = 0;

  static constexpr std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30; x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27; x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x == 0 ? 1 : x;
  }
  static constexpr std::uint64_t hash_bytes(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a, then mixed
    for (char c : s) { h ^= std::uint8_t(c); h *= 0x100000001b3ULL; }
    return h;
  }
  static constexpr Id root() { return Id{mix(0x6b657374726e5549ULL)}; }
  // An identity made from a fixed key text, the same under any parent.
  static constexpr Id from(std::string_view key) { return Id{mix(hash_bytes(key) ^ 0x9e3779b97f4a7c15ULL)}; }
  constexpr Id with(std::string_view salt) const { return Id{mix(v * 0x100000001b3ULL ^ hash_bytes(salt))}; }
  constexpr Id with(std::uint64_t salt) const { return Id{mix(v ^ mix(salt + 0x632be59bd9b4e019ULL))}; }
  constexpr Id with(Id salt) const { return with(salt.v); }
  constexpr bool is_null() const { return v == 0; }
  constexpr bool operator==(const Id&) const = default;
  constexpr auto operator<=>(const Id&) const = default;
};

struct IdHash {
  std::size_t operator()(Id id) const noexcept { return std::size_t(id.v); }
};

}  // namespace gui
