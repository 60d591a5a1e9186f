/*
 * Carries settings and recents effects from the application to the writers, and brings the results
 * back as commands. poll drives it: it takes the pending effects, updates the cache limits, queues
 * the writes, advances warming and then dispatches finished results. The cache is optional, and a
 * history location that could not be found turns recents edits into a failed HistorySaved command.
 */
#include "vornet-desktop/persistence.hpp"

#include "vornet-desktop/paths.hpp"

namespace vornet::desktop {

using app::Failure;
using app::FailureCode;
namespace command = app::application::command;

namespace {

// The settings writer's view of the display cache: after each write it is
// brought within the (possibly changed) limits.
class CacheLimits final : public desktop::CacheMaintenance {
 public:
  explicit CacheLimits(std::shared_ptr<desktop::disk_cache::DiskCache> cache) : cache_(std::move(cache)) {}
  // A maintain that returns false still counts as Done while the cache is clearing. cache_ is used
  // without a null test, so it must be set; poll creates this object only when it has a cache.
  Outcome bring_within_limits() override {
    if (!cache_->enabled()) return Outcome::Disabled;
    return cache_->maintain() || cache_->clearing() ? Outcome::Done : Outcome::Unavailable;
  }

 private:
  std::shared_ptr<desktop::disk_cache::DiskCache> cache_;
};

Failure unreadable(const std::string& message) { return Failure(FailureCode::StateUnreadable).with_cause(message); }

}  // namespace

// The previews sit beside the display cache: /home/u/.cache/vornet/display-p4-r1 leads to
// /home/u/.cache/vornet/home-p1.
std::optional<std::filesystem::path> home_previews_folder() {
  const auto cache = desktop::paths::default_cache_location();
  if (!cache) return std::nullopt;
  return cache->parent_path() / "home-p1";
}

// Both locations start as errors and there is no cache or previews folder; standard supplies the
// per-user ones.
Persistence::Persistence()
    : history_location_(std::unexpected(std::string(kHistoryUnavailable))),
      settings_location_(std::unexpected(std::string(kSettingsUnavailable))) {}

Persistence::Persistence(Location history, Location settings, std::shared_ptr<desktop::disk_cache::DiskCache> cache,
                         std::optional<std::filesystem::path> previews)
    : history_location_(std::move(history)),
      settings_location_(std::move(settings)),
      cache_(std::move(cache)),
      previews_(std::move(previews)) {}

Persistence Persistence::standard() {
  return Persistence(desktop::paths::default_history_location(), desktop::paths::default_settings_location(),
                     desktop::disk_cache::DiskCache::default_cache(), home_previews_folder());
}

bool Persistence::busy() const { return settings_->busy() || history_->busy() || warming_.running(); }

void Persistence::apply_cache_settings(const app::settings::Settings& settings) const {
  if (!cache_) return;
  cache_->set_capacity(settings.cache_bytes());
  cache_->set_enabled(settings.disk_cache_enabled);
}

void Persistence::poll(app::application::Application& app) {
  app::application::Effects effects = app.take_effects();
  if (effects.settings) {
    // The cache gets its new limits before the write is queued, so the maintenance that follows
    // the write works with them. It must also come before the settings are moved away on the next
    // statement.
    apply_cache_settings(*effects.settings);
    settings_->queue(settings_location_, std::move(*effects.settings),
                    cache_ ? std::make_shared<CacheLimits>(cache_) : nullptr);
  }
  if (!effects.recents.empty()) {
    // Remembered paths are noted for warming while the state has no home. This has to precede
    // queue_edits, which is given the edits by move.
    if (!app.state().home) {
      for (const auto& edit : effects.recents) {
        if (edit.kind == app::history::Edit::Kind::Remember) warming_.set_pending(edit.path);
      }
    }
    if (!history_location_) {
      app.dispatch(command::HistorySaved{unreadable(history_location_.error())});
    } else if (auto queued = history_->queue_edits(*history_location_, std::move(effects.recents)); !queued) {
      app.dispatch(command::HistorySaved{queued.error()});
    }
  }
  warming_.poll(app, previews_);
  if (auto written = settings_->poll()) {
    // A successful write is dispatched too, with an empty failure, so the application hears of
    // both results.
    app.dispatch(command::SetSettingsStorageFailure{
        *written ? std::nullopt : std::optional<Failure>(written->error())});
  }
  if (auto written = history_->poll()) {
    app.dispatch(command::HistorySaved{*written ? std::nullopt : std::optional<Failure>(written->error())});
  }
}

}  // namespace vornet::desktop
