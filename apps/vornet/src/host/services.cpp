/*
 * Feeds the application with files to open, stored settings and recent files, and reports how the
 * launch open ended. An open request waits in a mutex-guarded slot until `poll` takes it and
 * dispatches an open command whose opener does the reading when it is run. `start` loads the
 * stores and sets up the cache. After that, each `poll` starts a waiting open, hands changed
 * settings and recents to the background writers, and turns finished writes into commands.
 * `Launch` watches its own open by the reader's generation number and reports at most once.
 */
#include "host/services.hpp"

#include "vornet-base/utf8.hpp"
#include "vornet-platform/file_source.hpp"
#include "vornet-platform/project_content.hpp"

namespace vornet::host {

namespace cmd = app::application::command;
using app::application::Application;

// An empty list leaves an already waiting path untouched. Otherwise the last entry replaces it:
// dropping a, b and c while d waits leaves just c.
bool OpenRequests::submit(std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return false;
  std::lock_guard lock(mutex_);
  path_ = std::move(paths.back());
  return true;
}

// Reads and clears the slot under one lock, so a path is handed out once and a `submit` from
// another thread cannot fall between the two steps.
std::optional<std::filesystem::path> OpenRequests::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(path_, std::nullopt);
}

bool OpenRequests::pending() const {
  std::lock_guard lock(mutex_);
  return path_.has_value();
}

// Nothing is read here: the returned closure owns the path, cache and reference, and opens the
// file when the reader calls it.
app::reader::Opener open_file(std::filesystem::path path, std::shared_ptr<platform::disk_cache::DiskCache> cache,
                              std::shared_ptr<app::application::OpenReference> reference) {
  return [path = std::move(path), cache = std::move(cache),
          reference = std::move(reference)](const std::atomic<bool>&) -> std::expected<content::ContentSession, app::Failure> {
    auto session = platform::file_source::open_content(path, cache);
    // The reference is sent only after a successful open. If it cannot be read, the session is
    // still returned and nothing is sent.
    if (session && reference)
      if (auto bytes = platform::history_store::reference(path)) reference->send(std::move(*bytes));
    return session;
  };
}

namespace {

std::string file_name(const std::filesystem::path& path) {
  return lossy_utf8(platform::file_source::display_name(path));
}

// The opener and the application share one `OpenReference`: the opener sends into it and the
// application is told to track it. An occurrence from the command line selects the command that
// also names an entry, as a model flag and an index.
void begin_open(Application& app, const std::filesystem::path& path, std::optional<cli::Occurrence> occurrence,
                const std::shared_ptr<platform::disk_cache::DiskCache>& cache) {
  auto reference = std::make_shared<app::application::OpenReference>();
  auto opener = open_file(path, cache, reference);
  if (occurrence) {
    app.dispatch(cmd::BeginOpenEntry{std::move(opener), file_name(path),
                                     {occurrence->kind == cli::OccurrenceKind::Model, occurrence->index}});
  } else {
    app.dispatch(cmd::BeginOpen{std::move(opener), file_name(path)});
  }
  app.track_open_reference(std::move(reference));
}

}  // namespace

// Later calls do nothing, and the project is moved out of the options. The generation is read
// after the dispatch so that it belongs to this open; read earlier, `event` would take the
// launch's own open for a newer operation.
void Launch::start(Application& app, std::shared_ptr<platform::disk_cache::DiskCache> cache) {
  if (started_) return;
  started_ = true;
  app.dispatch(cmd::SetModelLighting{static_cast<std::uint8_t>(options_.unlit ? 1 : 0)});
  auto project = std::exchange(options_.project, std::nullopt);
  if (!project) return;
  begin_open(app, *project, options_.occurrence, cache);
  generation_ = app.state().reader.generation();
  pending_ = std::chrono::steady_clock::now();
}

// Call repeatedly: it gives nothing while the open runs. Clearing `pending_` on every settled
// path, even with JSON events off, is what limits the report to one.
std::optional<nlohmann::json> Launch::event(const Application& app) {
  if (!pending_) return std::nullopt;
  const auto& state = app.state();
  const auto& reader = state.reader;
  // Checked before `idle`, because a newer open may already have settled and its outcome must not
  // be reported as the launch's.
  if (reader.generation() != generation_) {
    pending_.reset();
    if (!options_.json_events) return std::nullopt;
    return nlohmann::json{{"detail", "Launch interrupted by a newer operation"}, {"event", "error"}};
  }
  if (!reader.idle()) return std::nullopt;
  const auto elapsed = std::chrono::steady_clock::now() - *pending_;
  pending_.reset();
  if (!options_.json_events) return std::nullopt;
  // Settling on the home view is reported as a failed open, with a null `reason` when the status
  // has none.
  if (state.home) {
    auto reason = reader.status().reason();
    return nlohmann::json{{"detail", reader.status().text()},
                          {"event", "error"},
                          {"reason", reason ? nlohmann::json(std::string(*reason)) : nlohmann::json(nullptr)}};
  }
  // Starts as a plain catalog report with every key present; the model and sheet branches below
  // overwrite only what they know.
  nlohmann::json read{{"diagnostics", nullptr}, {"event", "read"},  {"kind", "catalog"},
                      {"materials", nullptr},   {"occurrence", nullptr}, {"textures", nullptr}};
  read["elapsed_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // The conditional yields a temporary optional, kept alive by the const reference until the
  // function returns.
  const auto& displayed = reader.project() ? reader.project()->displayed : std::nullopt;
  if (state.model_view && reader.shown_model()) {
    const auto& scene = *reader.shown_model();
    read["kind"] = "model";
    read["occurrence"] = scene.model_index;
    nlohmann::json notes = nlohmann::json::array();
    if (scene.appearance) {
      read["materials"] = scene.appearance->materials.size();
      read["textures"] = scene.appearance->textures.size();
      for (const auto& n : scene.appearance->notes) notes.push_back(n);
    } else {
      // A model without appearance reports zero counts and an empty notes array, while the nulls
      // above mean that no model is shown.
      read["materials"] = 0;
      read["textures"] = 0;
    }
    read["diagnostics"] = notes;
    return read;
  }
  if (reader.shown_sheet() && displayed && !displayed->model) {
    read["kind"] = "sheet";
    read["occurrence"] = displayed->index;
    return read;
  }
  // Reached when neither a model nor a sheet is shown. `catalog_open` tells whether the project
  // still had a displayed entry when its content failed.
  if (const auto& failure = reader.last_failure()) {
    return nlohmann::json{{"catalog_open", displayed.has_value()},
                          {"detail", failure->text()},
                          {"event", "error"},
                          {"reason", std::string(failure->code())},
                          {"stage", "content"}};
  }
  return read;
}

Services::Services(std::expected<std::filesystem::path, std::string> settings,
                   std::expected<std::filesystem::path, std::string> history,
                   std::shared_ptr<platform::disk_cache::DiskCache> cache)
    : settings_path_(std::move(settings)), history_path_(std::move(history)), cache_(std::move(cache)) {}

// A store whose path is an error is skipped. A load failure goes both to the writer and to the
// application. The cache comes last because its limits are read from the application's state,
// after stored settings were dispatched.
void Services::start(Application& app) {
  if (settings_path_) {
    if (auto stored = platform::settings_store::load(*settings_path_)) {
      settings_writer_.set_stored(*stored);
      app.dispatch(cmd::ApplySettings{*stored});
    } else {
      settings_writer_.set_load_failure(stored.error());
      app.dispatch(cmd::SetSettingsStorageFailure{stored.error()});
    }
  }
  if (history_path_) {
    if (auto recents = platform::history_store::load(*history_path_)) {
      app.dispatch(cmd::RestoreHistory{std::move(*recents)});
      app.dispatch(cmd::HistoryLoaded{std::nullopt});
    } else {
      history_writer_.set_load_failure(recents.error());
      app.dispatch(cmd::HistoryLoaded{recents.error()});
    }
  }
  if (cache_) {
    cache_->set_capacity(app.state().settings.cache_bytes());
    cache_->set_enabled(app.state().settings.disk_cache_enabled);
  }
}

// Starts the waiting open first, then flushes, then collects finished writes. Settings report only
// failures, while history reports success too, as an empty failure.
void Services::poll(Application& app) {
  if (auto path = requests_->take()) begin_open(app, *path, std::nullopt, cache_);
  flush(app);
  if (auto done = settings_writer_.poll(); done && !*done) app.dispatch(cmd::SetSettingsStorageFailure{done->error()});
  if (auto done = history_writer_.poll())
    app.dispatch(cmd::HistorySaved{*done ? std::nullopt : std::optional<app::Failure>(done->error())});
}

// Takes the effects out of the application, so each change is queued once. New settings also reach
// the cache at once, without waiting for the write. Recents need a valid history path, and a
// refused queue is reported as a failed save.
void Services::flush(Application& app) {
  auto effects = app.take_effects();
  if (effects.settings) {
    settings_writer_.queue(settings_path_, *effects.settings);
    if (cache_) {
      cache_->set_capacity(effects.settings->cache_bytes());
      cache_->set_enabled(effects.settings->disk_cache_enabled);
    }
  }
  if (!effects.recents.empty() && history_path_)
    if (auto queued = history_writer_.queue_edits(*history_path_, std::move(effects.recents)); !queued)
      app.dispatch(cmd::HistorySaved{queued.error()});
}

}  // namespace vornet::host
