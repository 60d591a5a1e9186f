#pragma once
// What the command line asked the windowed viewer to do at start (lighting,
// the project to open, an optional occurrence), and the one report of how that
// launch ended, written as a JSON line with --json-events.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "vornet-app/application.hpp"
#include "vornet-desktop/opening.hpp"
#include "vornet-desktop/disk_cache.hpp"

namespace vornet::desktop::launch {

inline constexpr std::string_view kInterrupted = "Launch interrupted by a newer operation";

struct Options {
  std::optional<std::filesystem::path> project;
  std::optional<app::reader::EntrySelection> occurrence;
  bool unlit = false;
  bool json_events = false;
};

class Launch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Launch(Options options) : options_(std::move(options)) {}

  // Before the window exists: starts opening the project's file and reading
  // it as the open will (its first sheet's picture drawn as soon as it is
  // open, then its catalogue and the sheet it opens on) on a thread of its
  // own, so `start` hands the reader a read that has ended or is under way.
  // Without a project, or once called, nothing.
  // With the canvas the first sheet is to be shown in, a PDF read ahead also
  // starts drawing that view's tiles. The session it opens is held to
  // `budget` (the one the reader will hold every session to), if given.
  void open_early(std::shared_ptr<desktop::disk_cache::DiskCache> cache,
                  std::optional<app::reader::FirstView> first_view = std::nullopt,
                  std::shared_ptr<content::PreparationBudget> budget = nullptr);
  // Once the window's GPU is known: the read begun by `open_early` goes on to
  // the file's first model with the reader made for that GPU, while the
  // interface is built, instead of waiting for the first frame.
  void supply_models(app::reader::ModelSource models);
  // Once, on the first frame, after settings and recent files were loaded.
  void start(app::application::Application& app, std::shared_ptr<desktop::disk_cache::DiskCache> cache);
  // Every frame: the one report, once the launch's read has settled.
  std::optional<nlohmann::json> event(const app::application::Application& app);
  [[nodiscard]] bool pending() const { return pending_.has_value(); }
  // Whether the read begun by `open_early` has ended (none begun: false).
  [[nodiscard]] bool read_ahead_ended() const { return ahead_ && ahead_->ended(); }

 private:
  Options options_;
  std::shared_ptr<app::reader::ReadAhead> ahead_;
  std::shared_ptr<app::application::OpenReference> ahead_reference_;
  bool started_ = false;
  std::uint64_t generation_ = 0;
  std::optional<Clock::time_point> pending_;
};

}  // namespace vornet::desktop::launch
