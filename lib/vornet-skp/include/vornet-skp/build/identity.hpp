#pragma once
// Stable identities of everything scene building hands on: a namespace text and
// byte parts hashed with 128-bit FNV-1a, or an element's own GUID.
#include <cstdint>
#include <span>
#include <string_view>

#include "vornet-model/model_id.hpp"

namespace vornet_skp::identity {

using vornet::model::ModelId;

// Feeds the namespace, one zero byte, then each part's bytes with nothing between.
class Hasher {
 public:
  explicit Hasher(std::string_view name_space);
  Hasher& bytes(std::span<const std::uint8_t> part);
  Hasher& text(std::string_view part);
  Hasher& u64(std::uint64_t part);  // eight little-endian bytes
  Hasher& i64(std::int64_t part);
  Hasher& id(const ModelId& part);  // its sixteen bytes
  [[nodiscard]] ModelId finish() const;

 private:
  void feed(std::uint8_t byte);
  std::uint64_t hi_;
  std::uint64_t lo_;
};

// The identity of a namespace without parts.
ModelId hashed(std::string_view name_space);
// A well-formed 128-bit GUID text (hyphens and braces ignored) as its 16 bytes,
// any other text hashed under "guid".
ModelId guid(std::string_view text);

}  // namespace vornet_skp::identity
