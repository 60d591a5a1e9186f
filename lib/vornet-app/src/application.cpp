/*
 * Turns commands into changes of one State and of the queued effects, which the caller collects
 * with take_effects. A command goes through dispatch, which runs its handler in arm and then tail,
 * where state that depends on other state is brought back in line. Opening is left to the reader:
 * a sheet or model stays parked there until a further command presents it. Navigation can
 * therefore outlast one command, so a jump is kept as pending and sync_views completes it once its
 * target is displayed. The reader's generation number ties pending jumps, open references and
 * model results to one opening.
 */
#include "vornet-app/application.hpp"

#include "tools.hpp"

#include <algorithm>
#include <limits>

namespace vornet::app::application {

namespace {
// Inherits the call operator of every lambda given, so std::visit chooses a handler by the type of
// the alternative. An alternative that no lambda accepts is a compile error, which keeps arm
// complete when a command is added.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduces the base classes from the constructor arguments, since lambda types cannot be written
// out by name.
template <class... F>
Overload(F...) -> Overload<F...>;

namespace sv = view::sheet;
// The navigation history keeps this many places, oldest dropped first.
constexpr std::size_t kMaxPlaces = 50;
}  // namespace

// Out of line: each touches the special functions of the whole state.
State::State() = default;
State::State(reader::Reader r) : reader(std::move(r)) {}
State::State(State&& other) = default;
State& State::operator=(State&& other) noexcept = default;
State::~State() = default;

Application::Application(State state) : state_(std::move(state)) {}
Application::Application(Application&& other) = default;
Application& Application::operator=(Application&& other) noexcept = default;
Application::~Application() = default;

// Leaves an empty set behind, so each queued effect is handed out once and the caller must carry
// out what it takes.
Effects Application::take_effects() { return std::exchange(effects_, {}); }

// Gives a place only when the displayed entry and the view agree. With a model displayed but
// model_view off, neither branch applies and the result is empty, so sync_views records nothing at
// that moment.
std::optional<Place> State::displayed_place() const {
  const auto& project = reader.project();
  if (!project || !project->displayed) return std::nullopt;
  if (model_view && reader.shown_model() && project->displayed->model) {
    return Place{true, project->displayed->index, {}, model.camera};
  }
  if (!project->displayed->model && reader.shown_sheet()) return Place{false, project->displayed->index, sheet_view};
  return std::nullopt;
}

// The refusal of the previous command is forgotten first, so one raised by this command's handler
// is still there afterwards. Handlers may call dispatch again; the inner command then runs in
// full, tail included, before the outer one goes on.
void Application::dispatch(Command command) {
  state_.reader.forget_refusal();
  const auto& alternatives = command.alternatives();
  // These commands change the document, the place or the sheet view, so a framing still waiting
  // for its metrics must not be carried out over the result. The reset comes before arm, which
  // lets a handler set up a new framing that survives.
  const bool drops_framing =
      std::holds_alternative<command::BeginOpen>(alternatives) || std::holds_alternative<command::BeginOpenEntry>(alternatives) ||
      std::holds_alternative<command::ShowHome>(alternatives) || std::holds_alternative<command::SheetView>(alternatives) ||
      std::holds_alternative<command::NavigateHistory>(alternatives) || std::holds_alternative<command::VisitPlace>(alternatives) ||
      std::holds_alternative<command::FollowSheetLink>(alternatives) ||
      std::holds_alternative<command::FollowSheetLinkTo>(alternatives) ||
      std::holds_alternative<command::FrameSheetRegion>(alternatives);
  if (drops_framing) state_.sheet_tools.framing.reset();
  arm(command);
  tail();
}

// Takes the command by mutable reference because handlers move failures, titles, openers and paths
// out of it. The command is spent afterwards, and tail does not look at it.
void Application::arm(Command& command) {
  auto& reader = state_.reader;
  std::visit(
      Overload{
          [&](command::CloseZoneInfo&) { state_.open_zone.reset(); },
          [&](command::RestoreHistory& c) {
            state_.recents = std::move(c.history);
            state_.history_failure.reset();
            state_.history_stage.reset();
          },
          [&](command::ApplySettings& c) { state_.settings = c.settings.bounded(); },
          [&](command::ReportFailure& c) { reader.report(std::move(c.failure)); },
          [&](command::SetFailure& c) { state_.browser_failure = std::move(c.failure); },
          [&](command::SetSettingsStorageFailure& c) { state_.settings_failure = std::move(c.failure); },
          [&](command::HistoryLoaded& c) {
            // The stage tells which step the stored failure belongs to: 0 for loading the history,
            // 1 for saving it. A success of either kind clears both the stage and the failure.
            state_.history_stage = c.failure ? std::optional<std::uint8_t>(0) : std::nullopt;
            state_.history_failure = std::move(c.failure);
          },
          [&](command::HistorySaved& c) {
            state_.history_stage = c.failure ? std::optional<std::uint8_t>(1) : std::nullopt;
            state_.history_failure = std::move(c.failure);
          },
          [&](command::BeginOpen& c) {
            // Closing comes first: it resets the views and drops the old open reference, so
            // nothing of the previous document is carried into the new opening.
            close_document();
            reader.open_target(std::move(c.title), std::move(c.opener), std::nullopt);
          },
          [&](command::BeginOpenEntry& c) {
            close_document();
            reader.open_target(std::move(c.title), std::move(c.opener), c.entry);
          },
          [&](command::CancelOpening&) { reader.cancel(); },
          [&](command::NavigateHistory& c) { navigate_history(c.direction); },
          [&](command::VisitPlace& c) { visit(c.place); },
          // Only over the shown model; the camera stays where the user left it.
          [&](command::RequestDrawing& c) {
            if (state_.model_view) reader.request_drawing(c.index, c.choice, true);
          },
          [&](command::SetModelLighting& c) { state_.lighting = c.lighting; },
          [&](command::PresentModel& c) { present_model(std::move(c.failure)); },
          [&](command::SetSavedViewsExpanded& c) { state_.saved_views_collapsed = !c.expanded; },
          [&](command::ClearActivatedLink&) { state_.activated_links.reset(); },
          [&](command::SetSheetZonesVisible& c) { choose([&](Settings& s) { s.show_sheet_zones = c.visible; }); },
          [&](command::SetSheetLabelsVisible& c) { choose([&](Settings& s) { s.show_sheet_labels = c.visible; }); },
          [&](command::SetCompassStyle& c) { choose([&](Settings& s) { s.compass_style = c.style; }); },
          [&](command::SetCompassDock& c) { choose([&](Settings& s) { s.compass_dock = c.dock; }); },
          [&](command::ShowHome&) {
            close_document();
            reader.set_status(status::Status::of(status::activity::NothingOpen{}));
          },
          [&](command::SheetPresented& c) { presented(std::move(c.failure)); },
          [&](command::RememberRecent& c) { remember(std::move(c.path)); },
          [&](command::SelectRecent& c) {
            // Keeps the path itself, not the index, so the selection still means the same entry
            // after the list changes order. An index past the end is ignored.
            if (c.index < state_.recents.entries().size()) state_.selected_recent = state_.recents.entries()[c.index];
          },
          [&](command::RemoveRecent& c) {
            const auto& entries = state_.recents.entries();
            if (c.index >= entries.size()) return;
            // A selection counts only while its path is still listed. Without one, the first entry
            // is taken as selected, so removing index 0 then moves the selection as well.
            const bool selected_present =
                state_.selected_recent &&
                std::find(entries.begin(), entries.end(), *state_.selected_recent) != entries.end();
            // A copy is needed because entries refers into state_.recents, which is replaced
            // below.
            const auto entry = entries[c.index];
            const bool effective = selected_present ? *state_.selected_recent == entry : c.index == 0;
            effects_.recents.push_back(history::Edit::remove(entry));
            std::vector<history::PathBytes> rest = entries;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(c.index));
            state_.recents = history::History(rest);
            if (effective) {
              state_.selected_recent.reset();
              // The selection moves to the entry that took the removed one's position, or to the
              // new last one. From A, B, C, removing a selected B gives min(1, 1) = 1, which is C;
              // removing a selected C gives min(2, 1) = 1, which is B. An emptied list leaves no
              // selection.
              if (!rest.empty()) state_.selected_recent = rest[std::min<std::size_t>(c.index, rest.size() - 1)];
            }
          },
          [&](command::ClearRecents&) {
            effects_.recents.push_back(history::Edit::clear());
            state_.recents.clear();
            state_.selected_recent.reset();
          },
          [&](command::SetBrowserVisible& c) { state_.browser_visible = c.visible; },
          [&](command::SetDrawingStyle& c) {
            // The style takes effect in the state at once, with transparency capped at 100, but is
            // queued as a settings effect only on commit. A run of uncommitted changes thus queues
            // nothing.
            state_.settings.drawing_transparency = std::min<std::uint8_t>(c.transparency, 100);
            state_.settings.section_fill_rainbow = c.rainbow;
            state_.settings.section_fill_color = c.fill;
            if (c.commit) dispatch(command::SetSettings{state_.settings});
          },
          [&](command::SetSettings& c) { set_settings(std::move(c.settings)); },
          [&](command::ConstrainSheetView& c) {
            // The metrics are kept because later pan and zoom commands depend on them. A waiting
            // framing is carried out before the constraint, so the view it produces is also
            // brought within bounds.
            state_.sheet_metrics = c.metrics;
            Tools::carry_out_framing(*this, c.metrics);
            state_.sheet_view.constrain(c.metrics);
          },
          [&](command::SheetView& c) { sheet_view(c.op); },
          [&](command::SelectEntry& c) { reader.select(c.row); },
          [&](command::MoveSelection& c) { reader.move_selection(c.direction); },
          [&](command::ActivateEntry&) { reader.activate(); },
          [&](command::ShowAdjacentSheet& c) { reader.adjacent(c.direction); },
          [&](command::ChangeSunlight& c) { model_arm(c); },
          [&](command::SetZonesVisible& c) { model_arm(c); },
          [&](command::SetModelEnvironment& c) { model_arm(c); },
          [&](command::ResetModelEnvironment& c) { model_arm(c); },
          [&](command::NavigateModel& c) { model_arm(c); },
          [&](command::ModelHelp& c) { model_arm(c); },
          [&](command::Explore& c) { model_arm(c); },
          [&](command::SetModelCamera& c) { model_arm(c); },
          [&](command::ShowSavedView& c) { model_arm(c); },
          [&](command::SetTagVisible& c) { model_arm(c); },
          [&](command::FlyModel& c) { model_arm(c); },
          [&](command::SetExploreGravity& c) { model_arm(c); },
          [&](command::SetFolderExpanded& c) {
            const auto& selection = reader.selection();
            const auto& project = reader.project();
            // The selection may be absent or lie beyond the rows, so it is checked before it is
            // used as an index.
            if (!selection || !project || *selection >= project->rows.size()) return;
            if (project->rows[*selection].kind != reader::Row::Kind::Folder) return;
            // The reader offers only a toggle, so it is called just when the present state differs
            // from the wanted one. A collapsed folder asked to expand compares true with true and
            // toggles; an open one asked to expand compares false with true and stays.
            if (reader.collapsed().contains(*selection) == c.expanded) reader.toggle_folder(*selection);
          },
          [&](command::OpenZoneInfo& c) { Tools::open_zone_info(*this, c.zone); },
          [&](command::ReturnToSheet&) { Tools::return_to_sheet(*this); },
          [&](command::RankLinkModels& c) { Tools::rank_link_models(*this, c.sheet, c.region); },
          [&](command::ShowLinkIn3d& c) { Tools::show_link_in_3d(*this, c); },
          [&](command::Measure& c) { Tools::measure(*this, c.action); },
          [&](command::FollowSheetLink& c) { Tools::follow_link(*this, c.sheet, c.region, std::nullopt); },
          [&](command::FollowSheetLinkTo& c) { Tools::follow_link(*this, c.sheet, c.region, c.target); },
          [&](command::FrameSheetRegion& c) { Tools::frame_sheet_region(*this, c.sheet, c.framing); },
          [&](command::ActivateLink& c) { Tools::activate_link(*this, std::move(c.regions)); },
          [&](command::InspectModel& c) { Tools::inspect_model(*this, c); },
          [&](command::ClearInspection&) { Tools::clear_inspection(*this); },
          [&](command::OpenElementInfo& c) { Tools::open_element_info(*this, c.request); },
          [&](command::CloseElementInfo&) { Tools::close_element_info(*this); },
          [&](command::ShowElementIn3d& c) { Tools::show_element_in_3d(*this, c.model); },
          [&](command::SetBrowserLayout& c) { browser_layout(c.width, c.mode, c.commit); },
          [&](command::SetViewPanel& c) { set_view_panel(c.panel); },
      },
      command.alternatives());
}

// The order matters. model_view is settled first because both set_view_panel and displayed_place
// read it; setting the panel again to its own value closes it when the model view has gone, and
// sync_views then records a place that matches the final view.
void Application::tail() {
  leave_given_up_model();
  if (state_.model_view && state_.reader.handover() != 2) state_.model_view = false;
  set_view_panel(state_.view_panel);
  sync_views();
  Tools::tail(*this);
}

// Does the work that no command triggers, and returns what the reader reported as parked.
bool Application::prepare() {
  const bool parked = state_.reader.prepare();
  prepare_model();
  // With no opening under way and nothing parked, the opening ended without a result to present,
  // so its reference is dropped and its path does not enter the recents.
  if (open_reference_ && !state_.reader.opening() && !parked) open_reference_.reset();
  sync_views();
  Tools::prepare(*this);
  return parked;
}

// The reference is stamped with the generation current at this call, so it must be made after the
// opening has begun. take_open_reference discards it if the reader has moved on since.
void Application::track_open_reference(std::shared_ptr<OpenReference> reference) {
  open_reference_ = Tracked{state_.reader.generation(), std::move(reference)};
}

// A result that arrives after another opening has replaced its own carries an older generation and
// is ignored.
void Application::model_presented(std::uint64_t generation, std::optional<Failure> failure) {
  if (generation == state_.reader.generation()) dispatch(command::PresentModel{std::move(failure)});
}

void Application::close_document() {
  // Stops at the largest value instead of wrapping to 0, which would bring back numbers used by
  // earlier documents.
  if (state_.document_generation != std::numeric_limits<std::uint64_t>::max()) ++state_.document_generation;
  state_.reader.close();
  open_reference_.reset();
  // Saved sheet views are keyed by entry index alone, and an index means something else in the
  // next document. The list of places is left to sync_views, which clears it when the session
  // number changes.
  state_.saved_sheet_views.clear();
  state_.sheet_view = {};
  reset_model_for_close();
  state_.home = true;
  state_.model_view = false;
}

// The state and the queued effect receive the same bounded value. The effect holds one value, so
// of several changes made before take_effects only the last is handed out.
void Application::set_settings(Settings settings) {
  state_.settings = settings.bounded();
  effects_.settings = state_.settings;
  state_.settings_failure.reset();
}

template <class F>
void Application::choose(F change) {
  // The change is made on a copy and compared, so choosing the value already in force dispatches
  // nothing and queues no effect.
  Settings copy = state_.settings;
  change(copy);
  if (!(copy == state_.settings)) dispatch(command::SetSettings{copy});
}

void Application::take_open_reference() {
  // The reference is taken out whatever happens next, so one opening adds its path to the recents
  // at most once.
  auto tracked = std::exchange(open_reference_, std::nullopt);
  if (!tracked || tracked->generation != state_.reader.generation()) return;
  std::optional<history::PathBytes> path;
  {
    // Only tries the lock, so this thread does not wait for another one that holds it; in that
    // case no path is remembered. The block ends before dispatch, so the mutex is not held while
    // the command runs.
    std::unique_lock lock(tracked->reference->mutex, std::try_to_lock);
    if (lock.owns_lock()) path = std::move(tracked->reference->path);
  }
  if (path) dispatch(command::RememberRecent{std::move(*path)});
}

void Application::presented(std::optional<Failure> failure) {
  auto& reader = state_.reader;
  // Without a parked sheet there is nothing to present, and the views must stay untouched.
  if (!reader.sheet_parked()) return;
  // The displayed entry and the session are copied before present_sheet, which can change both;
  // the comparison below needs the old values.
  const auto before = reader.project() ? reader.project()->displayed : std::nullopt;
  const auto session_before = reader.project() ? reader.project()->session : nullptr;
  const bool failed = failure.has_value();
  reader.present_sheet(std::move(failure));
  state_.activated_links.reset();
  if (failed || !reader.project()) return;
  const auto& project = *reader.project();
  // Moving between sheets of one session keeps a view for each sheet left. Going from entry 3 to
  // entry 5 stores the view under 3 and starts 5 with the default one; going back stores 5 and
  // restores 3. Presenting the same sheet again stores its view and reads it straight back.
  if (before && !before->model && project.session == session_before) {
    auto& saved = state_.saved_sheet_views;
    // Any earlier view of this entry is removed first, so there is one view per index and the
    // lookup below has a single match.
    std::erase_if(saved, [&](const auto& kept) { return kept.first == before->index; });
    saved.emplace_back(before->index, state_.sheet_view);
    state_.sheet_view = {};
    for (const auto& [entry, view] : saved) {
      if (project.displayed && entry == project.displayed->index) state_.sheet_view = view;
    }
  } else {
    // The previous display was a model, another session or nothing at all, so the stored views are
    // dropped and the sheet starts with the default view.
    state_.saved_sheet_views.clear();
    state_.sheet_view = {};
  }
  state_.home = false;
  state_.model_view = false;
  take_open_reference();
}

void Application::present_model(std::optional<Failure> failure) {
  auto& reader = state_.reader;
  if (!reader.model_parked()) return;
  const bool failed = failure.has_value();
  reader.present_model(std::move(failure));
  // After a failure, home, model_view and the camera stay as they were, so what was on screen
  // remains.
  if (failed || !reader.shown_model()) return;
  state_.home = false;
  state_.model_view = true;
  // A follow-up of the shown model keeps what the user set up around it.
  if (const auto& follow = reader.follow_up()) {
    // Unless the follow-up asks to keep the camera, its own camera is used, or else the one that
    // comes with the model.
    if (!follow->keep_camera) state_.model.camera = follow->camera.value_or(reader.shown_model()->camera);
    return take_open_reference();
  }
  model_presented_fresh();
  // Set after model_presented_fresh, so the drawing's camera is the one that remains.
  if (const auto& camera = reader.drawing_camera()) state_.model.camera = *camera;  // opened at a drawing
  take_open_reference();
}

// The edit is queued for the stored history and applied to the list in memory as well, so the list
// is current before the effect is carried out.
void Application::remember(history::PathBytes path) {
  effects_.recents.push_back(history::Edit::remember(path));
  state_.recents.remember(path);
}

// Pan and both zoom steps need the metrics and do nothing until ConstrainSheetView has supplied
// some. Fit, Pixel and Set work without them, and an invalid view given to Set is ignored.
void Application::sheet_view(const command::SheetOp& op) {
  auto& view = state_.sheet_view;
  const auto metrics = state_.sheet_metrics;
  std::visit(Overload{
                 [&](const command::Fit&) { view = {}; },
                 [&](const command::Pixel&) {
                   view.fitted = false;
                   view.zoom = 1;
                 },
                 [&](const command::Pan& p) {
                   if (metrics) view.pan(p.drag, *metrics);
                 },
                 [&](const command::StepZoom& s) {
                   if (metrics) view.step_zoom(s.in, *metrics);
                 },
                 [&](const command::ZoomAt& z) {
                   if (metrics) view.zoom_at(z.anchor, *metrics, z.factor);
                 },
                 [&](const command::Set& s) {
                   if (s.view.valid()) view = s.view;
                 },
             },
             op);
  // Whatever the operation did, the result is brought within bounds as soon as metrics are known.
  if (metrics) view.constrain(*metrics);
}

// A recorded place can stop being usable, so the row must exist, be available and still be of the
// kind the place was recorded with.
bool Application::openable(const Place& place) const {
  const auto& project = state_.reader.project();
  if (!project || place.entry >= project->rows.size()) return false;
  const auto& row = project->rows[place.entry];
  if (!row.available) return false;
  return place.model ? row.kind == reader::Row::Kind::Model : row.kind == reader::Row::Kind::Sheet;
}

// Direction 0 means forward, any other value back. place_index does not move here but in
// sync_views, so a jump whose target never appears leaves the position unchanged.
void Application::navigate_history(std::uint8_t direction) {
  auto& reader = state_.reader;
  if (state_.home || reader.opening() || state_.pending || !reader.project()) return;
  const bool forward = direction == 0;
  const auto count = state_.places.size();
  const auto current = state_.place_index;
  if (forward ? current + 1 >= count : current == 0) return;
  std::optional<std::size_t> target;
  if (forward) {
    for (auto i = current + 1; i < count && !target; ++i) {
      if (openable(state_.places[i])) target = i;
    }
  } else {
    // The index is tested before it is lowered, so the unsigned counter is not used after
    // wrapping: from current 2 the body sees 1 and then 0.
    for (auto i = current; i-- > 0 && !target;) {
      if (openable(state_.places[i])) target = i;
    }
  }
  if (!target) {
    // Passes on how many places were tried in that direction. With five places at index 1, that is
    // 3 forward or 1 back.
    return reader.refuse(status::Refusal::history_none(!forward, forward ? count - current - 1 : current));
  }
  // Copied, because sync_views may change the list.
  const Place place = state_.places[*target];
  const auto shown = state_.displayed_place();
  if (!shown || shown->model != place.model || shown->entry != place.entry) {
    reader.select(place.entry);
    reader.activate();
    // The reader did not begin an opening, so no pending jump is stored that could never be
    // completed.
    if (!reader.opening()) return;
  }
  // The generation is read after activate, so it is that of the new opening. If the target is
  // already displayed, sync_views applies the jump at once.
  state_.pending = State::Pending{place, target, reader.generation()};
  sync_views();
}

void Application::visit(const Place& place) {
  auto& reader = state_.reader;
  if (state_.home || !reader.project() || reader.opening()) return;
  if (!openable(place)) return reader.refuse(status::Refusal::of(status::Refusal::Code::HistoryPlaceUnavailable, place.entry));
  const auto shown = state_.displayed_place();
  if (!shown || shown->model != place.model || shown->entry != place.entry) {
    reader.select(place.entry);
    reader.activate();
    if (!reader.opening()) return;
  }
  // Without an index this is a new step, not a move within the history: sync_views applies the
  // view and then goes on to record the place.
  state_.pending = State::Pending{place, std::nullopt, reader.generation()};
  sync_views();
}

// Records the displayed place in the navigation history and applies a pending
// navigation once its target is on screen.
void Application::sync_views() {
  const auto& project = state_.reader.project();
  const std::optional<std::uint64_t> session = project ? std::optional(project->session->number) : std::nullopt;
  // Places hold entry indexes, which have a meaning only within one session, so a change of
  // session, or having none, empties the history.
  if (session != state_.places_session) {
    state_.places.clear();
    state_.place_index = 0;
    state_.places_session = session;
    state_.pending.reset();
  }
  if (state_.pending && state_.pending->generation != state_.reader.generation()) state_.pending.reset();
  const auto shown = state_.displayed_place();
  if (!shown) return;
  if (state_.pending) {
    // The target is not on screen yet. Returning here also keeps the old place from being
    // refreshed or recorded meanwhile.
    if (state_.pending->place.model != shown->model || state_.pending->place.entry != shown->entry) return;
    const auto pending = std::exchange(state_.pending, std::nullopt);
    if (!shown->model) state_.sheet_view = pending->place.sheet_view;
    if (shown->model) state_.model.camera = pending->place.camera;
    if (pending->index) {
      state_.place_index = *pending->index;
      // A jump within the history ends here, so the places ahead of it are kept.
      return;
    }
  }
  auto& places = state_.places;
  if (!places.empty() && state_.place_index < places.size()) {
    auto& current = places[state_.place_index];
    // Still at the same place: its view and camera are refreshed, so panning or orbiting adds no
    // entries and coming back restores the latest view.
    if (current.model == shown->model && current.entry == shown->entry) {
      current.sheet_view = state_.sheet_view;
      current.camera = state_.model.camera;
      return;
    }
    // A new place replaces everything ahead of the current one. With A, B, C at index 0, showing D
    // leaves A, D at index 1.
    places.resize(state_.place_index + 1);
  }
  // Read again instead of using shown, because applying a pending jump may have changed the sheet
  // view or camera after shown was taken.
  places.push_back(*state_.displayed_place());
  if (places.size() > kMaxPlaces) places.erase(places.begin());
  state_.place_index = places.size() - 1;
}

}  // namespace vornet::app::application
