#pragma once
// The published JSON Schema (draft 2020-12) of the command set, generated
// from the member table and the value types' own definitions. The viewer's
// `capabilities` reply carries it; the command-line tool derives its options,
// help and MCP tool schemas from the same document.
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornet::control {

// The whole document; objects keep their keys in byte order. Built afresh on
// every call.
nlohmann::json command_schema();

// The definition of one named type ("Target", "StillOptions", ...), or null.
nlohmann::json definition(std::string_view name);

}  // namespace vornet::control
