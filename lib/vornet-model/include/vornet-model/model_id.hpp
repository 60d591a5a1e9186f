#pragma once
// The identity of a model element, material, texture or mesh: 16 bytes (a
// GUID), ordered byte by byte, written as lowercase 8-4-4-4-12 hexadecimal.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vornet::model {

struct ModelId {
  std::array<std::uint8_t, 16> bytes{};  // all zero: a valid identity, "no element" by convention

  // Accepts exactly the 36-character 8-4-4-4-12 form, digits of either case;
  // the error is a readable sentence quoting the input.
  static std::expected<ModelId, std::string> parse(std::string_view text);

  // 36 lowercase characters.
  [[nodiscard]] std::string to_string() const;

  friend auto operator<=>(const ModelId&, const ModelId&) = default;
};

}  // namespace vornet::model
