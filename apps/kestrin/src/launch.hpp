#pragma once
// Launch events: compact JSON objects, one per line on standard output, with
// members in ascending key order. Launch events ignore write errors; a
// listing, which is the whole answer of its run, checks them.
#include <nlohmann/json.hpp>
#include <string>

namespace vornet::launch {

void emit(const nlohmann::json& event);
// The same for an event already written as one compact JSON object; false
// with errno set when the line could not be written whole.
bool emit_compact(std::string event);

// {"detail": text, "event": "error"}
void emit_error(const std::string& detail);

}  // namespace vornet::launch
