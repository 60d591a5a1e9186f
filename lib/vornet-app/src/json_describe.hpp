#pragma once
// Readable descriptions of a JSON value of the wrong kind, as the key readers of
// the state documents put them after "Invalid <key>: ".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vornet-base/json.hpp"

namespace vornet::app::json_describe {

inline std::string mismatch(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json::describe_found(value), expected);
}

// An unsigned integer no larger than `max`; `type_name` names the expected type.
inline std::expected<std::uint64_t, std::string> to_uint(const nlohmann::json& value, std::uint64_t max,
                                                         std::string_view type_name) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    return v;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) {
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, type_name));
    }
    return static_cast<std::uint64_t>(v);
  }
  return std::unexpected(mismatch(value, type_name));
}

}  // namespace vornet::app::json_describe
