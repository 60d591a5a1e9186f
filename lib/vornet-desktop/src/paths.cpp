/*
 * Works out where settings, history and the display cache live, from the XDG variables or else
 * from folders under HOME. It computes paths without creating or checking them; when neither
 * variable is usable, the callers get an error or an empty optional.
 */
#include "vornet-desktop/paths.hpp"

#include <cstdlib>

namespace vornet::desktop::paths {

namespace fs = std::filesystem;

namespace {
// The folders under HOME that stand in for the per-user Library folders.
constexpr std::string_view kConfigFallback = ".config";
constexpr std::string_view kStateFallback = ".local/state";
constexpr std::string_view kCacheFallback = ".cache";
constexpr int kDisplayCacheFormat = 4;

std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, since it would make the location depend on the working
  // directory.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}
}  // namespace

// With XDG_CACHE_HOME unset and HOME set to /home/u, the fallback .cache gives /home/u/.cache.
std::optional<fs::path> root(const char* variable, std::string_view home_fallback) {
  if (auto direct = absolute_env(variable)) return direct;
  if (auto home = absolute_env("HOME")) return *home / fs::path(home_fallback);
  return std::nullopt;
}

std::expected<fs::path, std::string> default_settings_location() {
  auto base = root("XDG_CONFIG_HOME", kConfigFallback);
  if (!base) return std::unexpected(std::string(kSettingsUnavailable));
  return *base / "vornet" / "settings.json";
}

std::expected<fs::path, std::string> default_history_location() {
  auto base = root("XDG_STATE_HOME", kStateFallback);
  if (!base) return std::unexpected(std::string(kHistoryUnavailable));
  return *base / "vornet" / "recents.json";
}

std::optional<fs::path> default_cache_location() {
  auto base = root("XDG_CACHE_HOME", kCacheFallback);
  if (!base) return std::nullopt;
  // This gives display-p4-r1; raising the format number moves the cache to a new folder.
  return *base / "vornet" / ("display-p" + std::to_string(kDisplayCacheFormat) + "-r1");
}

// An absolute name replaces the parent folder altogether, as path's operator/ does.
fs::path sibling(const fs::path& file, std::string_view name) { return file.parent_path() / fs::path(name); }

}  // namespace vornet::desktop::paths
