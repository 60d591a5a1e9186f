#pragma once
// The window host's main-thread state, one engine resource. The destructor
// hands the last changes to the writers and saves the window state; then the
// members go in reverse declaration order: the interface and the application
// first, the desktop services (whose writers finish their last write) last.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gui/context.hpp>
#include <gui/shown_frame.hpp>
#include <gui/texture_registry.hpp>

#include <vornet-desk/shell/desk.hpp>

#include "host/agents.hpp"
#include "host/desk_services.hpp"
#include "host/flight.hpp"
#include "host/graphics.hpp"
#include "host/input.hpp"
#include "host/pacing.hpp"
#include "host/scene_bridge.hpp"
#include "vornet-sheets/viewport.hpp"
#include "vornet-desktop/cache_diagnostics.hpp"
#include "vornet-desktop/desktop.hpp"
#include "vornet-desktop/launch.hpp"
#include "vornet-desktop/services.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-gpu/types.hpp"
#include "vornet-branding/branding.hpp"
#include "vornet-engine/app.hpp"

// The parts held behind pointers are only declared here: the sources that
// reach into them include their headers.
namespace gui {
class GlRenderer;
}  // namespace gui

namespace vornet::viewer {
struct Viewer;
}  // namespace vornet::viewer

namespace vornet::host {

class WindowSheets;

// The interface's localisation, built before the first frame needs it, and
// the locale choices of the settings it was built from.
struct PreparedTexts {
  app::settings::LocalePreference language;
  app::settings::LocalePreference format_locale;
  localization::Context texts;
};

// Builds the texts from the settings stored at `settings` (the defaults when
// they cannot be read) and the system's preferred languages.
std::expected<PreparedTexts, std::string> prepare_texts(const desktop::Location& settings);

struct HostUi {
  HostUi(desktop::Desktop d, desktop::launch::Options l, std::optional<desktop::WindowState> w);
  HostUi(const HostUi&) = delete;
  HostUi& operator=(const HostUi&) = delete;
  ~HostUi();

  desktop::Desktop desktop;
  desktop::launch::Launch launch;
  desktop::services::Frame services;
  desktop::cache_diagnostics::CacheDiagnostics diagnostics;
  std::optional<std::chrono::nanoseconds> services_repaint;  // asked by this frame's services
  std::optional<desktop::WindowState> window_state;  // until the first frame moves it into the viewer
  // The window state's failure last told on stderr (its file unreadable at
  // start, or a save that failed): the same failure is not told again.
  std::optional<app::Failure> window_failure_told;
  // Agent access and the control endpoint it keeps (dropped before the
  // record is withdrawn).
  std::optional<agents::Agents> agents;
  std::optional<control::exec::Control> control;

  // The interface: absent until the first frame built it. The desk owns the
  // application, which the viewer refers to, so the viewer goes first.
  std::optional<ui::Desk> desk;
  ui::Services desk_services;
  host::desk_services::State desk_state;  // the home loaders and sheet details behind the record
  std::unique_ptr<viewer::Viewer> viewer;
  std::array<std::uint32_t, 2> model_view_px{1, 1};  // the 3D view as laid out last, physical pixels

  // Window-side pieces of the interface. The fonts load on their own thread
  // while the window comes up (`fonts_loading`, taken at start-up).
  JoinHandle<std::expected<std::shared_ptr<gui::Fonts>, std::string>> fonts_loading;
  // The interface's texts, built on their own thread meanwhile from the
  // stored settings (`texts_loading`, taken by the first frame).
  JoinHandle<std::expected<PreparedTexts, std::string>> texts_loading;
  // The window icon, decoded on its own thread meanwhile (taken by the first frame).
  JoinHandle<std::expected<branding::Image, std::string>> icon_loading;
  // The first frame's other pictures and probes, made ahead on their own
  // thread meanwhile into the process-wide stores the frame reads them from.
  JoinHandle<std::monostate> first_frame_ahead;
  // The canvas the start's read drew the first page's tiles for, if any.
  std::optional<app::reader::FirstView> first_view;
  // Whether an interface pass has laid out a shown sheet yet.
  bool sheet_laid_out = false;
  std::shared_ptr<gui::Fonts> fonts;
  std::unique_ptr<gui::Context> context;
  std::unique_ptr<gui::GlRenderer> renderer;
  std::vector<gui::ClippedPrimitive> painted;    // what each presentation paints
  gui::ShownFrame shown;                         // what the window shows (its last paint)
  std::optional<std::chrono::steady_clock::time_point> painted_at;  // when it was painted
  std::vector<gui::TextureDelta> texture_sets;   // applied at the next presentation
  std::vector<gui::TextureId> texture_frees;
  std::optional<double> repaint_after;           // the interface's last repaint delay, seconds
  gui::AccessTree access;                        // what the interface described last frame

  // This frame's window events and the interface events made of them.
  std::vector<engine::Event> events;
  std::vector<gui::Event> interface_events;
  std::deque<std::filesystem::path> dropped;
  // The window changed size in the last frame: the next frame is painted
  // too, since a software rasteriser may present the first frame after a
  // change of size at the drawable's old height.
  bool repaint_resized = false;
  std::optional<gui::Vec2> pointer;  // points
  gui::Modifiers held_modifiers;     // after this frame's events
  input::Keyboard keyboard;
  flight::FlightInput flight;
  std::optional<std::chrono::nanoseconds> flight_repaint;
  pacing::FrameTiming timing;
  std::chrono::nanoseconds paced{0};  // the frame limit's sleeps so far
  std::optional<std::chrono::steady_clock::time_point> warming_held_since;

  // GPU textures the interface draws by id (sheet tiles, the 3D view), and
  // the shown sheet's presenter, made on the first frame.
  std::shared_ptr<gui::TextureRegistry> registry = std::make_shared<gui::TextureRegistry>();
  std::unique_ptr<WindowSheets> sheets;
  render::sheets::ModelViewport model_viewport;
  SceneBridge bridge;
  std::optional<engine::WindowMode> applied_mode;
  bool icon_set = false;
  bool closed = false;
  bool quit = false;  // the interface asked to quit this frame
  GraphicsFailure failure;
  std::optional<std::string> display_server;
  std::optional<gpu::Caps> caps;
};

// Saves the viewer's window state; a failure is told on stderr unless it is
// the one told last.
void save_window_state(HostUi& host);

inline HostUi& host_of_world(engine::World& world) { return *world.res<std::shared_ptr<HostUi>>(); }

}  // namespace vornet::host
