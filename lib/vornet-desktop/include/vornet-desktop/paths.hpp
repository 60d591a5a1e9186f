#pragma once
// Standard locations of the viewer's own files. A root comes from an XDG
// variable when it names an absolute folder, else from a folder under HOME.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornet::desktop::paths {

inline constexpr std::string_view kSettingsUnavailable =
    "Settings storage unavailable: HOME/XDG_CONFIG_HOME unset or relative";
inline constexpr std::string_view kHistoryUnavailable =
    "Recent-file storage unavailable: HOME/XDG_STATE_HOME unset or relative";

// The root for one use: `variable` when set and absolute, else HOME joined with
// `home_fallback` when HOME is set and absolute, else nothing. Values are taken
// as raw bytes; empty and relative values count as unset.
std::optional<std::filesystem::path> root(const char* variable, std::string_view home_fallback);

// <config root>/vornet/settings.json
std::expected<std::filesystem::path, std::string> default_settings_location();
// <state root>/vornet/recents.json
std::expected<std::filesystem::path, std::string> default_history_location();
// <cache root>/vornet/display-p4-r1, or nothing (the viewer then runs without a disk cache).
std::optional<std::filesystem::path> default_cache_location();

// A sibling of a state file (window.json beside recents.json, agent-access.json
// beside settings.json).
std::filesystem::path sibling(const std::filesystem::path& file, std::string_view name);

}  // namespace vornet::desktop::paths
