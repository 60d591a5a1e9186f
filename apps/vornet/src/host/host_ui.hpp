#pragma once
// The window host's main-thread state, one engine resource. Fields are
// dropped in declaration order after the last changes were handed to their
// writers and the window state was saved.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <gui/context.hpp>
#include <gui/renderer.hpp>

#include "host/desk_standin.hpp"
#include "host/flight.hpp"
#include "host/graphics.hpp"
#include "host/input.hpp"
#include "host/pacing.hpp"
#include "host/scene_bridge.hpp"
#include "host/services.hpp"
#include "host/sheet_overview.hpp"
#include "viewer/viewer.hpp"
#include "vornet-engine/app.hpp"

namespace vornet::host {

struct HostUi {
  HostUi(std::expected<std::filesystem::path, std::string> settings,
         std::expected<std::filesystem::path, std::string> history,
         std::shared_ptr<platform::disk_cache::DiskCache> cache, Launch l, std::optional<platform::WindowState> w)
      : window_state(std::move(w)), launch(std::move(l)), services(std::move(settings), std::move(history), std::move(cache)) {}
  HostUi(const HostUi&) = delete;
  HostUi& operator=(const HostUi&) = delete;
  ~HostUi();

  // The interface: absent until the first frame built it.
  std::optional<StandinDesk> desk;
  std::unique_ptr<viewer::Viewer> viewer;
  std::optional<platform::WindowState> window_state;  // until the first frame moves it into the viewer
  Launch launch;
  Services services;

  // Window-side pieces of the interface.
  std::shared_ptr<gui::Fonts> fonts;
  std::unique_ptr<gui::Context> context;
  std::unique_ptr<gui::GlRenderer> renderer;
  std::vector<gui::ClippedPrimitive> painted;    // what each presentation paints
  std::vector<gui::TextureDelta> texture_sets;   // applied at the next presentation
  std::vector<gui::TextureId> texture_frees;
  std::optional<double> repaint_after;           // the interface's last repaint delay, seconds

  // This frame's window events and the interface events made of them.
  std::vector<engine::Event> events;
  std::vector<gui::Event> interface_events;
  std::deque<std::filesystem::path> dropped;
  std::optional<gui::Vec2> pointer;  // points
  input::Keyboard keyboard;
  flight::FlightInput flight;
  std::optional<std::chrono::nanoseconds> flight_repaint;
  pacing::FrameTiming timing;

  SheetOverview sheet;
  SceneBridge bridge;
  std::optional<engine::WindowMode> applied_mode;
  bool icon_set = false;
  bool closed = false;
  GraphicsFailure failure;
  std::optional<std::string> display_server;
  std::optional<gpu::Caps> caps;
};

inline HostUi& host_of_world(engine::World& world) { return *world.res<std::shared_ptr<HostUi>>(); }

}  // namespace vornet::host
