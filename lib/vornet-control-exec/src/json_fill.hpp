#pragma once
// Reply objects filled member by member. One braced tree of a few dozen
// members ({{"a", 1}, {"b", {2, 3}}, ...}) compiles into a single function of
// tens of kilobytes (a temporary and its cleanup for every member) that costs
// the compiler seconds; a call per member costs next to nothing. The values
// convert exactly as they would inside the braces.
#include <utility>

#include <nlohmann/json.hpp>

namespace vornet::control::exec::fill {

using nlohmann::json;

inline void put(json& object, const char* key, json value) { object[key] = std::move(value); }

// A two-element array, as `{first, second}` inside the braces makes one.
inline json pair(json first, json second) {
  json a = json::array();
  a.push_back(std::move(first));
  a.push_back(std::move(second));
  return a;
}

}  // namespace vornet::control::exec::fill
