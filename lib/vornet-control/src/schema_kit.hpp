#pragma once
// Building blocks of the published JSON Schema: the forms of the primitive
// kinds, references to definitions and the rule that makes a schema admit null.
#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornet::control::schema {

using json = nlohmann::json;

inline json uint64() { return {{"type", "integer"}, {"format", "uint64"}, {"minimum", 0}}; }
inline json uint() { return {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}; }
inline json uint32() { return {{"type", "integer"}, {"format", "uint32"}, {"minimum", 0}}; }
inline json int32() { return {{"type", "integer"}, {"format", "int32"}}; }
inline json int64() { return {{"type", "integer"}, {"format", "int64"}}; }
inline json float32() { return {{"type", "number"}, {"format", "float"}}; }
inline json float64() { return {{"type", "number"}, {"format", "double"}}; }
inline json boolean() { return {{"type", "boolean"}}; }
inline json text() { return {{"type", "string"}}; }
inline json fixed(json item, std::size_t n) {
  return {{"type", "array"}, {"items", std::move(item)}, {"minItems", n}, {"maxItems", n}};
}
inline json list(json item) { return {{"type", "array"}, {"items", std::move(item)}}; }
inline json ref(std::string_view name) { return {{"$ref", "#/$defs/" + std::string(name)}}; }
inline json tag(std::string_view value) { return {{"type", "string"}, {"const", std::string(value)}}; }

inline json described(json s, std::string_view description) {
  if (!description.empty()) s["description"] = std::string(description);
  return s;
}

// Makes a schema admit null: false becomes {"type": "null"}; an "anyOf" that
// already admits null stays; a reference or combination is wrapped in
// "anyOf" with null; otherwise null joins "type" (and "const"/"enum").
inline json nullable(json s) {
  if (s.is_boolean()) return s.get<bool>() ? s : json{{"type", "null"}};
  auto admits_null = [](const json& t) {
    return t.contains("type") &&
           ((t["type"].is_string() && t["type"] == "null") ||
            (t["type"].is_array() && std::find(t["type"].begin(), t["type"].end(), "null") != t["type"].end()));
  };
  if (s.size() == 1 && s.contains("anyOf") && s["anyOf"].is_array())
    for (const auto& m : s["anyOf"])
      if (admits_null(m)) return s;
  for (const char* k : {"$ref", "if", "allOf", "anyOf", "oneOf"})
    if (s.contains(k)) return json{{"anyOf", json::array({std::move(s), json{{"type", "null"}}})}};
  if (s.contains("type")) {
    auto& t = s["type"];
    if (t.is_string() && t != "null") {
      t = json::array({t, "null"});
    } else if (t.is_array() && std::find(t.begin(), t.end(), "null") == t.end()) {
      t.push_back("null");
    }
  }
  if (s.contains("const")) {
    auto c = s["const"];
    s.erase("const");
    if (!c.is_null()) s["enum"] = json::array({c, nullptr});
  } else if (s.contains("enum") && s["enum"].is_array() &&
             std::find(s["enum"].begin(), s["enum"].end(), nullptr) == s["enum"].end()) {
    s["enum"].push_back(nullptr);
  }
  return s;
}

// An object schema with its properties, required names and no other members.
inline json record(json properties, std::initializer_list<std::string_view> required, std::string_view description) {
  json s = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (required.size()) {
    auto r = json::array();
    for (auto n : required) r.push_back(std::string(n));
    s["required"] = std::move(r);
  }
  return described(std::move(s), description);
}

}  // namespace vornet::control::schema
