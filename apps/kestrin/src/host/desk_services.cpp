/*
 * Carries state between the host and the interface's Services record. fill() and fill_loaders()
 * write what the viewer, desktop and loaders know into it; carry_out() takes the interface's
 * requests back out and hands them to the desktop frame, the window or the caller. The fly-through
 * values travel both ways, so carry_out() must run after the interface has changed them and before
 * the next fill(), which would overwrite the changes with the viewer's.
 */
#include "host/desk_services.hpp"

#include <filesystem>

#include "host/desktop_record.hpp"
#include "vornet-base/log.hpp"

namespace vornet::host::desk_services {

namespace export_status = desktop::sheet_export::status;

// Flattens the status variant into one record. Fields that a stage does not use keep their
// defaults, so a path, for instance, is set only for Confirm and Saved.
ui::JobStatus export_job(const desktop::sheet_export::Status& status, bool reveal_failed) {
  ui::JobStatus job;
  job.reveal_failed = reveal_failed;
  using Stage = ui::JobStatus::Stage;
  std::visit(
      [&job](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, export_status::Idle>) {
          job.stage = Stage::Idle;
        } else if constexpr (std::is_same_v<T, export_status::Choosing>) {
          job.stage = Stage::Choosing;
        } else if constexpr (std::is_same_v<T, export_status::ConfirmReplace>) {
          job.stage = Stage::Confirm;
          job.path = s.path.string();
        } else if constexpr (std::is_same_v<T, export_status::Writing>) {
          job.stage = Stage::Writing;
          job.done = s.done;
          job.total = s.total;
          job.set = s.drawing_set;
          job.cancelling = s.cancelling;
        } else if constexpr (std::is_same_v<T, export_status::Done>) {
          job.stage = Stage::Saved;
          job.path = s.path.string();
        } else {
          // Takes whatever alternative is left and reads its failure, so a new status without that
          // member will not compile until it gets its own branch.
          job.stage = Stage::Failed;
          job.failure = s.failure;
        }
      },
      status);
  return job;
}

ui::JobStatus still_job(desktop::still_save::State state) {
  using State = desktop::still_save::State;
  using Stage = ui::JobStatus::Stage;
  ui::JobStatus job;
  // A state not named here ends as Idle.
  job.stage = state == State::Choosing         ? Stage::Choosing
              : state == State::ConfirmReplace ? Stage::Confirm
              : state == State::Saving       ? Stage::Writing
              : state == State::Saved        ? Stage::Saved
              : state == State::Failed       ? Stage::Failed
                                             : Stage::Idle;
  return job;
}

ui::JobStatus still_job(const desktop::still_save::Save& save) {
  ui::JobStatus job = still_job(save.state());
  // The path is filled only when the save reports a file it would replace.
  if (auto path = save.replacing()) job.path = path->string();
  return job;
}

void fill(ui::Services& services, const viewer::Viewer& viewer, desktop::Desktop& desktop,
          const desktop::cache_diagnostics::CacheDiagnostics& diagnostics, const Facts& facts) {
  desktop_record::fill(services, desktop, diagnostics);
  if (facts.window) {
    // Created only when absent, so the other window fields survive from frame to frame; without a
    // window the whole record goes.
    if (!services.window) services.window.emplace();
    services.window->fullscreen = facts.fullscreen;
  } else {
    services.window.reset();
  }
  services.renderer.adapter = viewer.report.adapter;
  services.renderer.software = viewer.report.software;
  services.renderer.status.frame_rate = viewer.fps;
  services.renderer.status.renderer = viewer.report.adapter_short;
  services.renderer.status.platform = viewer.report.platform;
  services.limits.max_texture_side = viewer.max_texture;
  services.limits.msaa2 = viewer.msaa[0];
  services.limits.msaa4 = viewer.msaa[1];
  services.limits.msaa8 = viewer.msaa[2];

  // The services record outlives the call, so without clearing, the list would grow by the same
  // documents every time.
  services.documents.clear();
  for (auto document : desktop.documents())
    services.documents.push_back(document == desktop::bundled_documents::Document::LicenseAgreement
                                     ? ui::Document::License
                                     : ui::Document::Notices);
  services.wall_clock = facts.wall_clock;

  services.model.texture = facts.model_texture;
  services.model.size_px = facts.model_size_px;
  services.model.scene = viewer.report.scene;
  services.model.adaptive_scale = viewer.resolution.scale;
  services.sheets = facts.sheets;
  // The tiles follow the prefetch setting from the frame it changes, however it changed.
  if (facts.sheets) facts.sheets->set_prefetch_rings(viewer.app.state().settings.prefetch_rings);

  // The fly-through record is shared both ways; the viewer's is the host's.
  services.flight.state = viewer.flight.state;
  services.flight.speed = viewer.flight.speed;
  services.flight.boost = viewer.flight.boost;
  services.flight.failure = viewer.flight.notice;

  services.textures = facts.textures;
  services.sheet_export = export_job(desktop.exports.status(), desktop.exports.reveal_failed());
  services.still_save = still_job(desktop.save);
}

void fill_loaders(ui::Services& services, State& state, const app::application::Application& app,
                  desktop::Desktop& desktop, const Facts& facts) {
  desk_home::Feed feed;
  // One copy of the list serves both poll() and shown(), so the loaders work on the same files
  // that are displayed.
  feed.recents = app.state().recents.entries();
  feed.folder = desktop.persistence.previews();
  feed.budget = desktop.budget;
  // Without a memory probe the pressure counts as not critical and row previews stay on.
  feed.memory_critical =
      desktop.memory && desktop.memory->read().observation.pressure == content::memory::Pressure::Critical;
  feed.wake = facts.wake;
  desk_home::poll(state.home, services.home, feed);
  // Follows the poll, so work collected in this call is shown at once.
  services.home_previews = desk_home::shown(state.home, feed.recents);

  // Built on the first call and kept, so the loader's state lasts between frames. Services
  // receives a plain pointer while State owns the loader, so State must outlive its use there.
  if (!state.details) state.details = std::make_unique<SheetDetailsLoader>(app);
  services.sheet_details = state.details.get();
}

// Three cases are told apart: no result yet leaves the default state, a result holding an error
// becomes Failed, and a result holding facts becomes Ready.
ui::SheetDetails shown_details(const std::optional<desktop::sheet_export_details::Result>& result) {
  ui::SheetDetails out;
  if (!result) return out;
  if (!*result) {
    out.state = ui::SheetDetails::State::Failed;
    out.failure = result->error();
    return out;
  }
  const auto& facts = **result;
  out.state = ui::SheetDetails::State::Ready;
  out.width = facts.width;
  out.height = facts.height;
  // A point is 1/72 inch and an inch 25.4 mm, so a page 595 points wide comes out as about 209.9
  // mm.
  constexpr double kMillimetresPerPoint = 25.4 / 72.0;
  // A paper failure affects only the paper size: the state stays Ready and width and height are
  // still given.
  if (facts.paper) {
    out.paper_failure = facts.paper;
  } else {
    out.paper_mm = std::pair{facts.page[0] * kMillimetresPerPoint, facts.page[1] * kMillimetresPerPoint};
  }
  return out;
}

ui::SheetDetails SheetDetailsLoader::poll(std::uint64_t row, std::uint64_t document) {
  // The loader takes document before row, the reverse of this method's parameters. Both are plain
  // 64-bit integers, so swapping them would compile unnoticed.
  return shown_details(details_.poll(app_->state().reader, document, row));
}

// Translates an interface action into the desktop's own type. An empty result means the action has
// no counterpart here and the caller must leave it alone.
std::optional<desktop::FileAction> file_action(const ui::FileAction& action) {
  namespace to = desktop::file_action;
  return std::visit(
      [](const auto& a) -> std::optional<desktop::FileAction> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ui::file_action::OpenChooser>) {
          return to::PromptOpen{desktop::OpenPrompt{a.title, a.filter}};
        } else if constexpr (std::is_same_v<T, ui::file_action::OpenWebLink>) {
          return to::OpenWebLink{a.address};
        } else if constexpr (std::is_same_v<T, ui::file_action::OpenDocument>) {
          return to::OpenBundledDocument{a.document == ui::Document::License
                                             ? desktop::bundled_documents::Document::LicenseAgreement
                                             : desktop::bundled_documents::Document::Notices};
        } else if constexpr (std::is_same_v<T, ui::file_action::ShowInFolder> ||
                             std::is_same_v<T, ui::file_action::RevealExport>) {
          // Both actions lead to the same request, which carries no path of its own.
          return to::RevealExport{};
        } else if constexpr (std::is_same_v<T, ui::file_action::OpenPath>) {
          return to::OpenPath{std::filesystem::path(a.path)};
        } else if constexpr (std::is_same_v<T, ui::file_action::CancelPicker>) {
          return to::CancelPicker{};
        } else if constexpr (std::is_same_v<T, ui::file_action::ExportSheets>) {
          return to::ExportSheets{a.request, a.prompt, a.suggested_name, a.fallback};
        } else if constexpr (std::is_same_v<T, ui::file_action::ConfirmReplacement>) {
          return to::ConfirmReplacement{};
        } else if constexpr (std::is_same_v<T, ui::file_action::CancelExport>) {
          return to::CancelExport{};
        } else {
          // A save chooser needs the export request or the finished still,
          // which the export and still panels hand over themselves.
          return std::nullopt;
        }
      },
      action);
}

Outcome carry_out(ui::Services& services, viewer::Viewer& viewer, desktop::services::Frame& frame,
                  std::optional<bool> fullscreen) {
  Outcome outcome;
  // Each request is taken out with an exchange, so it is carried out once even if the interface
  // asks for nothing new in the next frame.
  if (auto action = std::exchange(services.file_action, std::nullopt)) {
    if (auto desktop_action = file_action(*action)) {
      // Written only when there is a translated action; otherwise the frame keeps what it already
      // held.
      frame.requests.file_action = std::move(*desktop_action);
    } else {
      log_event(LogLevel::Debug, "Interface file action left to its panel", {{"target", "vornet::host"}});
    }
  }
  if (auto request = std::exchange(services.cache_request, std::nullopt))
    frame.requests.maintenance = *request == ui::CacheRequest::Clear;
  // Quitting is only reported to the caller, so the remaining steps of this call still run.
  outcome.quit = std::exchange(services.close_requested, false);
  // An empty value means no change is asked for, which differs from false, a request to leave
  // fullscreen.
  if (fullscreen && viewer.window_state) viewer.window_state->set_fullscreen(*fullscreen);

  // Hands the interface's fly-through changes back to the viewer, from which the next fill()
  // copies them again.
  viewer.flight.state = services.flight.state;
  viewer.flight.boost = services.flight.boost;
  viewer.flight.speed = services.flight.speed;
  viewer.flight.notice = services.flight.failure;
  return outcome;
}

}  // namespace vornet::host::desk_services
