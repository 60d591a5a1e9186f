#pragma once
// The bounded strict reading of one state document, with the state store's own
// messages for each limit.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornet::app::persistence {

std::expected<nlohmann::json, std::string> read_state_json(std::string_view text);

}  // namespace vornet::app::persistence
