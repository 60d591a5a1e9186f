#pragma once
// The viewer: the application and what the host keeps beside it for the
// interface and the renderer: the renderer's report, the adaptive render
// scale, the fly-through record, the window's visibility, the sunlight tick,
// the multisample support and the window state.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vornet-app/application.hpp"
#include "vornet-app/settings_rules.hpp"
#include "vornet-desktop/window_state.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-view/scene/environment.hpp"

namespace vornet::viewer {

using Instant = std::chrono::steady_clock::time_point;

// The viewer's copy of the renderer's status.
struct RenderReport {
  std::optional<std::uint64_t> viewport_texture;
  std::string adapter;        // "{backend} / {name} / {driver} / {driver info}"
  std::string adapter_short;  // "{backend} · {name}"
  nlohmann::json diagnostics;
  std::weak_ptr<const view::ModelScene> last_adopted;
  std::shared_ptr<const view::ModelScene> scene;
  std::uint64_t admitted_meshes = 0;
  std::optional<render::GpuCompletion> completion;
  bool model_detail_settled = false;
  bool headless = false;
  bool software = false;  // the adapter is a processor device
  std::string platform;   // the display server, when known

  // Follows the scene the renderer shows; true when it is another one than
  // the one adopted last (its notes are then logged once).
  bool adopt_scene(std::shared_ptr<const view::ModelScene> scene);
};

// The adaptive render scale of the 3D view.
struct Resolution {
  std::optional<view::ModelCamera> camera_key;
  Instant start{};
  view::AdaptiveScale adaptive = view::AdaptiveScale::starting_at(1.0f);
  float scale = 1.0f;
  app::settings::QualityPreset preset = app::settings::QualityPreset::Balanced;
  std::chrono::nanoseconds paced_seen{0};  // the frame limit's sleeps at the last frame

  // The starting scale of an adapter's automatic preset.
  static float starting_scale(app::settings::QualityPreset preset);
  // Follows the camera; the delay after which the scale returns to full.
  // `paced` is the loop's running total of the sleeps that held frames to
  // the frame limit: what was slept since the last frame is not the frame's
  // own time.
  std::optional<std::chrono::nanoseconds> frame(const view::ModelCamera& camera, Instant now,
                                                std::chrono::nanoseconds paced = {});
  // The scale the 3D view draws at under the render-scale setting: the
  // setting's own, or the adaptive one when it is automatic.
  [[nodiscard]] float under(app::settings::RenderScale setting) const;
  // The scale under the setting once the camera has rested (automatic: full).
  [[nodiscard]] static float at_rest(app::settings::RenderScale setting);
};

// The render target of a content view `px` physical pixels large at `scale`.
std::array<std::uint32_t, 2> render_target(std::array<std::uint32_t, 2> px, float scale);

// The fly-through record: 0 off, 1 requested, 2 resume requested, 3 flying,
// 4 paused for help.
struct Flight {
  enum State : std::uint8_t { Off = 0, Requested = 1, ResumeRequested = 2, Flying = 3, Paused = 4 };
  std::optional<app::Failure> notice;
  std::optional<Instant> moving_since;
  float speed = 3.0f;
  bool boost = false;
  std::uint8_t state = Off;

  void request() {
    state = Requested;
    notice.reset();
  }
  void capture_failed(app::Failure failure);
  void end() {
    state = Off;
    boost = false;
    moving_since.reset();
  }
  void pause_for_help() {
    end();
    state = Paused;
  }
  [[nodiscard]] bool active() const { return state >= Requested && state <= Flying; }
};

// The application lives in the interface (the desk owns it); the viewer
// refers to it for as long as the interface exists.
struct Viewer {
  explicit Viewer(app::application::Application& application) : app(application) {}
  Viewer(const Viewer&) = delete;
  Viewer& operator=(const Viewer&) = delete;

  app::application::Application& app;
  RenderReport report;
  Resolution resolution;
  Flight flight;
  bool suspended = false;
  bool occluded = false;
  sun::DateTime local_time{};
  std::optional<Instant> last_sunlight_tick;
  std::array<bool, 3> msaa{};  // 2, 4 and 8 samples usable
  std::optional<desktop::WindowState> window_state;
  std::optional<double> fps;
  std::uint32_t max_texture = 8192;

  // Advances the sunlight clock and its playback while the window is seen;
  // the delay of the next repaint the clock needs, if any.
  std::optional<std::chrono::nanoseconds> tick_sunlight(const sun::DateTime& now, bool focused, Instant instant);
};

// Samples per pixel of the 3D view for the edge-smoothing setting and the
// three support flags.
std::uint32_t samples_for(app::settings::EdgeSmoothing smoothing, const std::array<bool, 3>& usable);

}  // namespace vornet::viewer
