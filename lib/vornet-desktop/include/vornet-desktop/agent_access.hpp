#pragma once
// The switch that lets local AI agents control the viewer, kept in
// "agent-access.json" beside the settings.
#include <expected>
#include <filesystem>
#include <string>

#include "vornet-app/failure.hpp"
#include "vornet-app/persistence.hpp"

namespace vornet::desktop::agent_access {

// The switch of an envelope document: "enabled" when present must be a boolean;
// absent counts as false.
std::expected<bool, std::string> decode(const app::persistence::Json& document);
// Reads the switch; a missing file gives false.
std::expected<bool, app::Failure> load(const std::filesystem::path& path);
// Sets "enabled" under the file's lock on the caller's thread; other members stay.
std::expected<void, app::Failure> save(const std::filesystem::path& path, bool enabled);

}  // namespace vornet::desktop::agent_access
