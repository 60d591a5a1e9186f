// The drives' JSON value written as text and read from it through the JSON
// library the viewer's replies are written with. This is the one unit of the
// drives that compiles the library; the drives themselves see only the value.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_value.hpp"

namespace drive_json {
namespace {

nlohmann::json to_library(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::null: return nullptr;
    case Json::Kind::boolean: return v.get<bool>();
    case Json::Kind::integer: return v.get<long long>();
    case Json::Kind::unsigned_integer: return v.get<unsigned long long>();
    case Json::Kind::floating: return v.get<double>();
    case Json::Kind::string: return v.get<std::string>();
    case Json::Kind::array: {
      auto out = nlohmann::json::array();
      for (const auto& e : v) out.push_back(to_library(e));
      return out;
    }
    case Json::Kind::object: {
      auto out = nlohmann::json::object();
      for (const auto& [key, member] : v.items()) out[key] = to_library(member);
      return out;
    }
  }
  return nullptr;
}

Json from_library(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return v.get<bool>();
    case nlohmann::json::value_t::number_integer: return v.get<long long>();
    case nlohmann::json::value_t::number_unsigned: return v.get<unsigned long long>();
    case nlohmann::json::value_t::number_float: return v.get<double>();
    case nlohmann::json::value_t::string: return v.get<std::string>();
    case nlohmann::json::value_t::array: {
      auto out = Json::array();
      for (const auto& e : v) out.push_back(from_library(e));
      return out;
    }
    case nlohmann::json::value_t::object: {
      auto out = Json::object();
      for (const auto& [key, member] : v.items()) out[key] = from_library(member);
      return out;
    }
    default: return nullptr;
  }
}

}  // namespace

std::string Json::dump() const {
  // A string that is not UTF-8 cannot be written as JSON: a fault of the
  // drive, told as the value's other faults are.
  try {
    return to_library(*this).dump();
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "drive JSON: cannot write a string that is not UTF-8 (%s)\n", e.what());
    std::abort();
  }
}

std::optional<Json> Json::parse(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return from_library(parsed);
}

}  // namespace drive_json
