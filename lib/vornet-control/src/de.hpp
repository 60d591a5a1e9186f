#pragma once
// Readers of the decoders' building blocks over `Content`, with the reader's
// message forms: primitives, fixed arrays and lists, records with strict
// member names, and the three ways a choice is tagged.
#include <array>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-control/content.hpp"

namespace vornet::control::de {

template <typename T>
using Read = std::expected<T, std::string>;
using Names = std::span<const std::string_view>;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(Names names);
std::string invalid_type(const Content& found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string unknown_variant(std::string_view name, Names expected);
std::string unknown_field(std::string_view name, Names expected);
std::string duplicate_field(std::string_view name);
std::string missing_field(std::string_view name);
// "3 elements in sequence", "1 element in sequence".
std::string in_sequence(std::size_t count);

Read<std::uint64_t> u64(const Content& v);
Read<std::uint64_t> usize(const Content& v);
Read<std::uint32_t> u32(const Content& v);
Read<std::int32_t> i32(const Content& v);
Read<std::int64_t> i64(const Content& v);
Read<float> f32(const Content& v);
Read<double> f64(const Content& v);
Read<bool> boolean(const Content& v);
Read<std::string> string(const Content& v);

// The nearest single-precision value; beyond its range an infinity.
float narrow(double v);

// Stores a read value, or passes its error on.
template <typename T, typename R>
Read<void> assign(T& out, R&& r) {
  if (!r) return std::unexpected(std::move(r).error());
  out = std::move(*r);
  return {};
}

// An optional value: null counts as absent.
template <typename Item>
auto optional(const Content& v, Item item) -> Read<std::optional<typename decltype(item(v))::value_type>> {
  using T = typename decltype(item(v))::value_type;
  if (v.is_null()) return std::optional<T>{};
  auto r = item(v);
  if (!r) return std::unexpected(r.error());
  return std::optional<T>(std::move(*r));
}

// A JSON array of exactly `n` values.
template <typename T, typename Item>
Read<std::vector<T>> fixed(const Content& v, std::size_t n, Item item) {
  const std::string expecting = "an array of length " + std::to_string(n);
  if (!v.is_seq()) return std::unexpected(invalid_type(v, expecting));
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (k >= v.items.size()) return std::unexpected(invalid_length(k, expecting));
    auto r = item(v.items[k]);
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  if (v.items.size() > n) return std::unexpected(invalid_length(v.items.size(), in_sequence(n)));
  return out;
}

template <std::size_t N, typename T, typename Item>
Read<std::array<T, N>> array(const Content& v, Item item) {
  auto r = fixed<T>(v, N, item);
  if (!r) return std::unexpected(r.error());
  std::array<T, N> out{};
  for (std::size_t k = 0; k < N; ++k) out[k] = (*r)[k];
  return out;
}

template <typename T, typename Item>
Read<std::vector<T>> list(const Content& v, Item item) {
  if (!v.is_seq()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const auto& e : v.items) {
    auto r = item(e);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Walks the members of a record in document order: a name not in `names`
// fails as unknown, a name met twice as duplicate; each value is handed to
// `field(index, value)` at once. `seen` collects the indexes met.
template <typename Field>
Read<void> walk(const Content& map, Names names, std::uint64_t& seen, Field field) {
  for (const auto& m : map.members) {
    std::size_t k = 0;
    while (k < names.size() && names[k] != m.name) ++k;
    if (k == names.size()) return std::unexpected(unknown_field(m.name, names));
    if (seen & (std::uint64_t{1} << k)) return std::unexpected(duplicate_field(m.name));
    seen |= std::uint64_t{1} << k;
    if (auto r = field(k, m.value); !r) return r;
  }
  return {};
}

// The first of `names` whose bit is set in `required` but not in `seen`.
Read<void> require(Names names, std::uint64_t required, std::uint64_t seen);

// A record that must be a JSON object (its positional form is not offered).
Read<void> expect_map(const Content& v, std::string_view expecting);

// A variant name given as text, matched exactly.
Read<std::size_t> variant_name(const Content& v, Names names);

// A choice tagged by one of its own members ("kind"): the variant and the
// other members, in order. `expecting` names the whole type.
struct Tagged {
  std::size_t variant = 0;
  Content rest;
};
Read<Tagged> internally_tagged(const Content& v, std::string_view tag, Names names,
                               std::string_view expecting);

// A choice whose name and data are two members of one object ({"kind":
// "model", "index": 4}), in either order. `body(variant, data)` reads the
// data as soon as both are known, or at the end with a null pointer when the
// data member is absent.
template <typename Body>
Read<void> adjacently_tagged(const Content& v, std::string_view tag, std::string_view content, Names names,
                             std::string_view expecting, Body body) {
  if (!v.is_map()) return std::unexpected(invalid_type(v, expecting));
  const std::string_view keys[] = {tag, content};
  std::optional<std::size_t> variant;
  const Content* data = nullptr;
  bool done = false;
  for (const auto& m : v.members) {
    if (m.name == tag) {
      if (variant) return std::unexpected(duplicate_field(tag));
      auto k = variant_name(m.value, names);
      if (!k) return std::unexpected(k.error());
      variant = *k;
    } else if (m.name == content) {
      if (data) return std::unexpected(duplicate_field(content));
      data = &m.value;
    } else {
      return std::unexpected(unknown_field(m.name, keys));
    }
    if (variant && data && !done) {
      done = true;
      if (auto r = body(*variant, data); !r) return r;
    }
  }
  if (!variant) return std::unexpected(missing_field(tag));
  if (!done) return body(*variant, nullptr);
  return {};
}

// A choice written as its name, or as an object with the name as its one
// member: {"sky": null}. Returns the variant and its payload (null when
// written as a bare name).
struct External {
  std::size_t variant = 0;
  const Content* payload = nullptr;
};
Read<External> externally_tagged(const Content& v, Names names);
// A choice without data: the payload may only be null or {}.
Read<std::size_t> unit_choice(const Content& v, Names names);

// N numbers in an array, each a finite 32-bit float.
template <std::size_t N>
Read<std::array<float, N>> floats(const Content& v) {
  return array<N, float>(v, f32);
}

}  // namespace vornet::control::de
