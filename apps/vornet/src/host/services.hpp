#pragma once
// The desktop services the window host runs beside the application until the
// runtime's own land: stored settings and recent files (loaded at start,
// written in the background), the pending open request that dropped files
// feed, opening a project file, and the launch report of `--json-events`.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "vornet-app/application.hpp"
#include "vornet-platform/disk_cache.hpp"
#include "vornet-platform/history_store.hpp"
#include "vornet-platform/settings_store.hpp"

namespace vornet::host {

// The one pending file to open, shared with whatever receives open requests.
class OpenRequests {
 public:
  // Keeps the last path; true when a path was stored (the loop should wake).
  bool submit(std::vector<std::filesystem::path> paths);
  std::optional<std::filesystem::path> take();
  [[nodiscard]] bool pending() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

// Opens a project file for the reader; the opened file's identity goes to
// `reference` for the recent files.
app::reader::Opener open_file(std::filesystem::path path, std::shared_ptr<platform::disk_cache::DiskCache> cache,
                              std::shared_ptr<app::application::OpenReference> reference);

// The launch report: what the command line asked to open and how it ended.
class Launch {
 public:
  explicit Launch(cli::LaunchOptions options) : options_(std::move(options)) {}
  void start(app::application::Application& app, std::shared_ptr<platform::disk_cache::DiskCache> cache);
  // One JSON object once the launch's open has settled (with --json-events).
  std::optional<nlohmann::json> event(const app::application::Application& app);

 private:
  cli::LaunchOptions options_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::chrono::steady_clock::time_point> pending_;
};

class Services {
 public:
  Services(std::expected<std::filesystem::path, std::string> settings,
           std::expected<std::filesystem::path, std::string> history,
           std::shared_ptr<platform::disk_cache::DiskCache> cache);

  // Stored settings and recent files into the application.
  void start(app::application::Application& app);
  // Each frame: the open request, then the application's persistence work.
  void poll(app::application::Application& app);
  // Hands the last changes to the writers (at close).
  void flush(app::application::Application& app);

  [[nodiscard]] const std::shared_ptr<OpenRequests>& requests() const { return requests_; }
  [[nodiscard]] const std::shared_ptr<platform::disk_cache::DiskCache>& cache() const { return cache_; }
  [[nodiscard]] bool busy() const { return settings_writer_.busy() || history_writer_.busy(); }

 private:
  std::expected<std::filesystem::path, std::string> settings_path_;
  std::expected<std::filesystem::path, std::string> history_path_;
  std::shared_ptr<platform::disk_cache::DiskCache> cache_;
  std::shared_ptr<OpenRequests> requests_ = std::make_shared<OpenRequests>();
  platform::SettingsWriter settings_writer_;
  platform::HistoryWriter history_writer_;
};

}  // namespace vornet::host
