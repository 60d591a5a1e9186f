#pragma once
// A quick reader for the common case of a well-formed reply. The strict
// reader of vornet-base spends most of its time on what a reply never holds
// (escapes, numbers beyond 64 bits, errors with positions); this one takes the
// plain cases only and builds the value tree with one lookup per member.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornet::control {

// The value tree exactly as `json::parse_sorted` with default limits builds
// it, or nothing when the text holds anything this reader does not take on:
// a string with an escape, a number beyond the 64-bit integers or that does
// not read back finite, nesting past 127 levels, a repeated member, or any
// error. The caller then reads the text with `json::parse_sorted`, which gives
// the same tree or the exact error.
std::optional<nlohmann::json> quick_parse_sorted(std::string_view text);

}  // namespace vornet::control
