#pragma once
// The persistence pump: empties the application's outbox of settings and
// recent-file edits into the background writers, feeds recent-preview warming,
// and reports every finished write back to the application.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vornet-desktop/recent_preview_warming.hpp"
#include "vornet-app/application.hpp"
#include "vornet-desktop/disk_cache.hpp"
#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/settings_store.hpp"

namespace vornet::desktop {

inline constexpr std::string_view kHistoryUnavailable = "Recent-file storage is unavailable";
inline constexpr std::string_view kSettingsUnavailable = "Settings storage is unavailable";

using Location = std::expected<std::filesystem::path, std::string>;

class Persistence {
 public:
  // No storage: the windowless session keeps this, so it never reads or writes files.
  Persistence();
  // The viewer's own files and display cache at their standard locations.
  static Persistence standard();
  Persistence(Location history, Location settings, std::shared_ptr<desktop::disk_cache::DiskCache> cache,
              std::optional<std::filesystem::path> previews);

  void poll(app::application::Application& app);

  [[nodiscard]] const Location& history_location() const { return history_location_; }
  [[nodiscard]] const Location& settings_location() const { return settings_location_; }
  [[nodiscard]] const std::shared_ptr<desktop::disk_cache::DiskCache>& disk_cache() const { return cache_; }
  // The base folder the home caches live beside ("home-p1"), when known.
  [[nodiscard]] const std::optional<std::filesystem::path>& previews() const { return previews_; }
  desktop::SettingsWriter& settings_writer() { return *settings_; }
  desktop::HistoryWriter& history_writer() { return *history_; }
  recent_preview_warming::PreviewWarming& warming() { return warming_; }
  // A write is pending or running, or warming runs.
  [[nodiscard]] bool busy() const;
  // Applies the settings' disk cache size and switch to the display cache.
  void apply_cache_settings(const app::settings::Settings& settings) const;

 private:
  Location history_location_;
  Location settings_location_;
  recent_preview_warming::PreviewWarming warming_;
  // Held apart so the pump can move; dropping them finishes their writes.
  std::unique_ptr<desktop::HistoryWriter> history_ = std::make_unique<desktop::HistoryWriter>();
  std::unique_ptr<desktop::SettingsWriter> settings_ = std::make_unique<desktop::SettingsWriter>();
  std::shared_ptr<desktop::disk_cache::DiskCache> cache_;
  std::optional<std::filesystem::path> previews_;
};

// The home caches' base: the display cache folder with its last component
// replaced by "home-p1"; nothing without a cache location.
std::optional<std::filesystem::path> home_previews_folder();

}  // namespace vornet::desktop
