#pragma once
// Readable descriptions of a JSON value of the wrong kind, as the key readers of
// the state documents put them after "Invalid <key>: ".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vornet::app::json_describe {

inline std::string unexpected_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case nlohmann::json::value_t::string: return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

inline std::string mismatch(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_value(value), expected);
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
