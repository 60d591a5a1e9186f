#pragma once
// The viewer's central object: the whole application state, changed only by
// `dispatch` with one command, the per-frame `prepare`, and the outbox of
// persistence work the host empties.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vornet-app/browser.hpp"
#include "vornet-app/cutout.hpp"
#include "vornet-app/failure.hpp"
#include "vornet-app/history.hpp"
#include "vornet-app/model_view.hpp"
#include "vornet-app/reader.hpp"
#include "vornet-app/settings.hpp"
#include "vornet-app/element_tools.hpp"
#include "vornet-app/sheet_tools.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::app::application {

using settings::CompassDock;
using settings::CompassStyle;
using settings::Rgb;
using settings::Settings;

// Persistence work produced by commands since the host last emptied it.
struct Effects {
  std::vector<history::Edit> recents;
  std::optional<Settings> settings;
};

// The one-slot channel on which the opener sends the opened file's reference.
struct OpenReference {
  std::mutex mutex;
  std::optional<history::PathBytes> path;
  void send(history::PathBytes p) {
    std::lock_guard lock(mutex);
    path = std::move(p);
  }
};

// A place of the navigation history: a sheet with its view, or a model.
struct Place {
  bool model = false;
  std::uint64_t entry = 0;
  view::sheet::View sheet_view;
  view::ModelCamera camera = initial_camera();  // a model place's camera
  friend bool operator==(const Place&, const Place&) = default;
};

namespace command {
// Sheet view operations.
struct Fit {};
struct Pixel {};
struct Pan {
  view::sheet::Vec2 drag;
};
struct StepZoom {
  bool in = true;
};
struct ZoomAt {
  view::sheet::Vec2 anchor;
  float factor = 1;
};
struct Set {
  view::sheet::View view;
};
using SheetOp = std::variant<Fit, Pixel, Pan, StepZoom, ZoomAt, Set>;

struct CloseZoneInfo {};
struct RestoreHistory {
  history::History history;
};
struct ApplySettings {
  Settings settings;
};
struct ReportFailure {
  Failure failure;
};
struct SetFailure {
  Failure failure;
};
struct SetSettingsStorageFailure {
  std::optional<Failure> failure;
};
struct BeginOpen {
  reader::Opener opener;
  std::string title;
};
struct BeginOpenEntry {
  reader::Opener opener;
  std::string title;
  reader::EntrySelection entry;
};
struct CancelOpening {};
struct HistoryLoaded {
  std::optional<Failure> failure;
};
struct HistorySaved {
  std::optional<Failure> failure;
};
struct NavigateHistory {
  std::uint8_t direction = 0;  // 0 forward, else back
};
struct VisitPlace {
  Place place;
};
struct RequestDrawing {
  std::uint64_t index = 0;
  std::uint8_t choice = 0;
};
struct SetModelLighting {
  std::uint8_t lighting = 0;
};
struct PresentModel {
  std::optional<Failure> failure;
};
struct SetSavedViewsExpanded {
  bool expanded = false;
};
struct ClearActivatedLink {};
struct SetSheetZonesVisible {
  bool visible = false;
};
struct SetSheetLabelsVisible {
  bool visible = false;
};
struct SetCompassStyle {
  CompassStyle style{};
};
struct SetCompassDock {
  CompassDock dock{};
};
struct ShowHome {};
struct SheetPresented {
  std::optional<Failure> failure;
};
struct RememberRecent {
  history::PathBytes path;
};
struct SelectRecent {
  std::uint64_t index = 0;
};
struct RemoveRecent {
  std::uint64_t index = 0;
};
struct ClearRecents {};
struct SetBrowserVisible {
  bool visible = false;
};
struct SetDrawingStyle {
  std::uint8_t transparency = 0;
  bool rainbow = false;
  Rgb fill{};
  bool commit = false;
};
struct SetSettings {
  Settings settings;
};
struct ConstrainSheetView {
  view::sheet::ViewMetrics metrics;
};
struct SheetView {
  SheetOp op;
};
struct SelectEntry {
  std::uint64_t row = 0;
};
struct MoveSelection {
  std::uint8_t direction = 0;
};
struct ActivateEntry {};
struct ShowAdjacentSheet {
  std::uint8_t direction = 0;
};
struct SetFolderExpanded {
  bool expanded = false;
};
struct SetBrowserLayout {
  bool commit = false;
  std::uint16_t width = 360;
  std::uint8_t mode = 0;  // 0 list, 1 thumbnails
};
struct SetViewPanel {
  std::uint8_t panel = 255;  // 255: none
};
}  // namespace command

// Every command the application takes, one alternative each.
using CommandAlternatives =
    std::variant<command::CloseZoneInfo, command::RestoreHistory, command::ApplySettings, command::ReportFailure,
                 command::SetFailure, command::SetSettingsStorageFailure, command::BeginOpen, command::BeginOpenEntry,
                 command::CancelOpening, command::HistoryLoaded, command::HistorySaved,
                 command::NavigateHistory, command::VisitPlace, command::RequestDrawing, command::SetModelLighting, command::PresentModel,
                 command::SetSavedViewsExpanded, command::ClearActivatedLink, command::SetSheetZonesVisible,
                 command::SetSheetLabelsVisible, command::SetCompassStyle, command::SetCompassDock,
                 command::ShowHome, command::SheetPresented, command::RememberRecent, command::SelectRecent,
                 command::RemoveRecent, command::ClearRecents, command::SetBrowserVisible, command::SetDrawingStyle,
                 command::SetSettings, command::ConstrainSheetView, command::SheetView, command::SelectEntry,
                 command::MoveSelection, command::ActivateEntry, command::ShowAdjacentSheet,
                 command::SetFolderExpanded,
                 command::OpenZoneInfo, command::ReturnToSheet, command::RankLinkModels, command::ShowLinkIn3d,
                 command::Measure, command::FollowSheetLink, command::FollowSheetLinkTo, command::FrameSheetRegion,
                 command::ActivateLink, command::InspectModel, command::ClearInspection, command::OpenElementInfo,
                 command::CloseElementInfo, command::ShowElementIn3d,
                 command::SetBrowserLayout, command::SetViewPanel,
                 command::ChangeSunlight, command::SetZonesVisible, command::SetModelEnvironment,
                 command::ResetModelEnvironment, command::NavigateModel, command::ModelHelp, command::Explore,
                 command::SetModelCamera, command::ShowSavedView, command::SetTagVisible, command::FlyModel,
                 command::SetExploreGravity>;

namespace detail {
template <class T, class V>
struct CommandIndex;
template <class T, class... A>
struct CommandIndex<T, std::variant<A...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    for (std::size_t i = 0; i < sizeof...(A); ++i)
      if (same[i]) return i;
    return sizeof...(A);
  }();
};
template <class T>
concept CommandAlternative = CommandIndex<T, CommandAlternatives>::value < std::variant_size_v<CommandAlternatives>;
}  // namespace detail

// One command. It is built, moved and destroyed out of line: with this many
// alternatives the variant's construction alone instantiates a chain of
// functions per alternative in every unit that sends a command, which made
// those units several times slower to compile. The variant lives in place
// inside the command but is named here only as `CommandAlternatives`, so a
// unit that only sends commands never instantiates it; one that reads a
// command does so through `alternatives()` with the variant's own interface
// (`std::get_if`, `std::holds_alternative`, `std::visit`).
class Command {
 public:
  Command();
  template <class T>
    requires detail::CommandAlternative<std::remove_cvref_t<T>> && std::is_constructible_v<std::remove_cvref_t<T>, T&&>
  Command(T&& command)  // NOLINT(google-explicit-constructor): commands convert as the variant did
      : Command(Source{detail::CommandIndex<std::remove_cvref_t<T>, CommandAlternatives>::value,
                       const_cast<void*>(static_cast<const void*>(std::addressof(command))),
                       std::is_rvalue_reference_v<T&&> && !std::is_const_v<std::remove_reference_t<T>>}) {}
  // Some commands carry the only handle of an opening, so a command moves but never copies.
  Command(Command&& other) noexcept;
  Command& operator=(Command&& other) noexcept;
  ~Command();

  [[nodiscard]] CommandAlternatives& alternatives();
  [[nodiscard]] const CommandAlternatives& alternatives() const;
  // The alternative held, as the variant's `index()` counts them.
  [[nodiscard]] std::size_t index() const;

  // The room the variant takes; the source checks that it fits.
  static constexpr std::size_t kSize = 152;
  static constexpr std::size_t kAlignment = 8;

 private:
  struct Source {
    std::size_t index;
    void* object;
    bool movable;
  };
  explicit Command(Source source);

  alignas(kAlignment) std::byte storage_[kSize];
};

struct State {
  // Built, moved and destroyed out of line: these touch every member's own
  // special functions (the reader, the tools, the 3D view), which would
  // otherwise be generated again in each unit that makes or drops a state.
  State();
  explicit State(reader::Reader r);
  State(State&& other);
  State& operator=(State&& other) noexcept;
  ~State();

  reader::Reader reader;
  Settings settings;
  std::optional<Failure> settings_failure;
  std::optional<Failure> browser_failure;
  history::History recents;
  bool home = true;
  bool model_view = false;
  bool saved_views_collapsed = false;
  bool browser_visible = true;
  std::uint8_t lighting = 0;
  std::optional<std::uint64_t> open_zone;
  std::optional<std::vector<std::uint64_t>> activated_links;
  std::uint64_t document_generation = 0;
  view::sheet::View sheet_view;
  std::optional<view::sheet::ViewMetrics> sheet_metrics;
  // Sheet views kept per sheet entry while the project stays open.
  std::vector<std::pair<std::uint64_t, view::sheet::View>> saved_sheet_views;
  std::optional<history::PathBytes> selected_recent;
  std::optional<Failure> history_failure;
  std::optional<std::uint8_t> history_stage;  // 0 loaded, 1 saved
  // The places visited in the open project, and the one shown now.
  std::vector<Place> places;
  std::size_t place_index = 0;
  std::optional<std::uint64_t> places_session;
  struct Pending {
    Place place;
    std::optional<std::size_t> index;  // a jump to this index, else a visit
    std::uint64_t generation = 0;
  };
  std::optional<Pending> pending;
  SheetTools sheet_tools;
  ElementTools element_tools;
  // The floating panel of the 3D view (255: none) and the selected row's preview.
  std::uint8_t view_panel = 255;
  browser::Panel browser_panel;
  ModelState model;

  // The place shown now, if any.
  [[nodiscard]] std::optional<Place> displayed_place() const;
};

class Application {
 public:
  explicit Application(State state);
  // Out of line for the same reason as the state's.
  Application(Application&& other);
  Application& operator=(Application&& other) noexcept;
  ~Application();

  void set_wake(Wake wake) { state_.reader.set_wake(std::move(wake)); }
  // What a finished browser preview calls in place of the reader's wake, so
  // that the host can tell it apart and take it without a frame
  // (`browser_thumbnails_between_frames`).
  void set_thumbnail_wake(Wake wake) { thumbnail_wake_ = std::move(wake); }
  // The share of a core the previews of rows off screen and not near may
  // take (`Browser::set_share`); 1 makes them without pauses.
  void set_thumbnail_share(double share) { thumbnail_share_ = share; }
  void dispatch(Command command);
  // The per-frame step; true while a read result waits to be presented.
  bool prepare();
  // The opener of the current read will send the file's reference here.
  void track_open_reference(std::shared_ptr<OpenReference> reference);
  // Gives the open just dispatched, not yet begun, its read begun ahead (the
  // command line's file); false when no open waits to begin.
  bool read_ahead(std::shared_ptr<reader::ReadAhead> ahead) { return state_.reader.read_ahead(std::move(ahead)); }
  // The renderer's report for the model of `generation`.
  void model_presented(std::uint64_t generation, std::optional<Failure> failure);

  [[nodiscard]] const State& state() const { return state_; }
  // The host settles the hand-over once the GPU has released a given-up model.
  void settle_handover() { state_.reader.settle(); }
  // Drops the recorded refusal, so a later one is told apart from an earlier.
  void forget_refusal() { state_.reader.forget_refusal(); }
  Effects take_effects();
  [[nodiscard]] const Effects& effects() const { return effects_; }

  // Content browser items (browser_commands.cpp).
  [[nodiscard]] const Failure* browser_error(std::uint64_t row) const;
  [[nodiscard]] browser::SharedPreview browser_preview(std::uint64_t row) const;
  // Whether the row's preview is held with its pixels now; asking expands nothing.
  [[nodiscard]] bool browser_preview_shown(std::uint64_t row) const;
  // Whether the row has a prepared preview, compact or expanded; asking expands nothing.
  [[nodiscard]] bool browser_preview_kept(std::uint64_t row) const;
  [[nodiscard]] const content::BrowserMetadata* browser_metadata(std::uint64_t row) const;
  // `hold`: no preview starts; `ahead_held`: only the rows shown get theirs.
  bool browser_thumbnails(const std::vector<std::uint64_t>& wanted, bool hold, bool ahead_held = false);
  [[nodiscard]] bool browser_thumbnails_pending() const;
  [[nodiscard]] bool browser_thumbnails_running() const;
  // Between frames, after a preview finished: stores it and starts the next
  // one when the finished row is neither listed by the last frame nor
  // selected, since the screen then does not change; false when a frame
  // should run instead (the row is on screen, nothing finished, or the
  // content is busy).
  bool browser_thumbnails_between_frames();
  // A cut-out of a sheet of the open project (cutout_commands.cpp).
  cutout::Answer cutout(const cutout::Request& request, std::optional<cutout::Marks> marks);
  // The 3D view: sun study, presentation, saved views, tags, environment, guide.
  bool calculate_sun(sun::Instant instant);
  bool calculate_clock(const sun::DateTime& local);
  void sun(const sunlight::Action& action);
  std::optional<std::int64_t> tick_sunlight(const sun::DateTime& now, bool active);
  void advance_sunlight_playback(std::chrono::nanoseconds interval, bool active);
  [[nodiscard]] std::optional<double> compass_bearing() const;
  [[nodiscard]] presentation::ModelPresentation model_presentation() const;
  [[nodiscard]] const std::vector<view::SavedView>& saved_views() const;
  [[nodiscard]] std::optional<std::size_t> current_saved_view() const;
  [[nodiscard]] const view::SceneTags* model_tags() const;
  [[nodiscard]] std::set<std::uint32_t> hidden_tags() const;
  [[nodiscard]] std::vector<bool> hidden_groups(const view::ModelScene& scene) const;
  [[nodiscard]] view::Environment model_environment() const;
  [[nodiscard]] bool gravity_available() const;
  [[nodiscard]] ExploreControls explore_controls() const;
  [[nodiscard]] std::optional<ExploreHint> explore_hint() const;

 private:
  void arm(Command& command);
  void tail();
  void close_document();
  void set_settings(Settings settings);
  template <class F>
  void choose(F change);
  void presented(std::optional<Failure> failure);
  void present_model(std::optional<Failure> failure);
  void remember(history::PathBytes path);
  void sheet_view(const command::SheetOp& op);
  void take_open_reference();
  void navigate_history(std::uint8_t direction);
  void visit(const Place& place);
  [[nodiscard]] bool openable(const Place& place) const;
  void sync_views();
  void browser_layout(std::uint16_t width, std::uint8_t mode, bool commit);
  void set_view_panel(std::uint8_t panel);

  friend struct Tools;
  State state_;
  Effects effects_;
  struct Tracked {
    std::uint64_t generation;
    std::shared_ptr<OpenReference> reference;
  };
  std::optional<Tracked> open_reference_;
  cutout::Slot cutouts_;
  Wake thumbnail_wake_;
  bool thumbnails_held_ = false;  // the last frame held previews back
  double thumbnail_share_ = browser::kRestingShare;

  void model_arm(command::ChangeSunlight& c);
  void model_arm(command::SetZonesVisible& c);
  void model_arm(command::SetModelEnvironment& c);
  void model_arm(command::ResetModelEnvironment& c);
  void model_arm(command::NavigateModel& c);
  void model_arm(command::ModelHelp& c);
  void model_arm(command::Explore& c);
  void model_arm(command::SetModelCamera& c);
  void model_arm(command::ShowSavedView& c);
  void model_arm(command::SetTagVisible& c);
  void model_arm(command::FlyModel& c);
  void model_arm(command::SetExploreGravity& c);
  void set_model_visibility(std::set<std::uint32_t> tags, const model::HiddenEntities& change);
  void set_explore_gravity(bool on);
  void leave_given_up_model();
  void model_presented_fresh();
  void reset_model_for_close();
  void prepare_model();
  [[nodiscard]] Scene base_scene() const;
  [[nodiscard]] bool walking_possible() const;
  [[nodiscard]] bool shows_model() const;
};

}  // namespace vornet::app::application
