#pragma once
// The facts a host lends the control for each call, and the GPU completion
// clock it reads them by.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vornet-control-exec/control.hpp"

namespace vornet::desktop::disk_cache {
class DiskCache;
}  // namespace vornet::desktop::disk_cache

namespace vornet::control::exec {

// The GPU completion clock as the control reads it: the marker of the last
// submitted frame and whether the work up to a marker has completed. A
// windowed host adapts the renderer's clock; the windowless one retires
// every frame at once.
class GpuClock {
 public:
  virtual ~GpuClock() = default;
  [[nodiscard]] virtual std::uint64_t submitted() const = 0;
  [[nodiscard]] virtual bool released(std::uint64_t marker) const = 0;
  [[nodiscard]] virtual bool pipelines_ready() const = 0;
};

// A rectangle in interface points.
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// What the host lends the control execution for one call: the application and
// the facts of its window, interface and renderer.
struct Host {
  application::Application& app;
  // The GPU completion clock; null when there is none (nothing is then presented).
  const GpuClock* completion = nullptr;
  std::string backend = std::string(kHeadlessBackend);
  bool headless = true;
  std::uint32_t window_width = 1280, window_height = 720;  // physical pixels
  float scale = 1;                                          // physical pixels per point
  Rect viewport{0, 0, 1280, 720};                           // the content view area, points
  std::array<std::uint32_t, 2> render_target{0, 0};
  float render_scale = 1;  // the effective 3D render scale (reported, never compared)
  // The render target once the view rests: the adaptive scale drops while the
  // camera moves and recovers a moment after, so the target it gives is
  // reported but the one at rest is what counts as the state.
  std::array<std::uint32_t, 2> render_target_at_rest{0, 0};
  // Whether the shown view's detail is complete (a windowless host has none to wait for).
  bool detail_ready = true;
  std::function<void(std::chrono::milliseconds)> repaint{};  // may be empty
  std::shared_ptr<desktop::disk_cache::DiskCache> disk_cache{};
  std::optional<double> fps{};
  nlohmann::json model_rendering{};  // the model renderer's last report, null without one
  // What the window's renderer and sheet presenter report; nothing without a window.
  std::uint64_t admitted_meshes = 0;               // model meshes admitted to GPU memory
  std::optional<std::string> sheet_detail{};       // the shown sheet's detail status
  std::array<std::uint64_t, 3> sheet_native{};     // resident sheet images: ASTC, BC7, ETC2
  // Memory accounted to the sheet tiles and to all the application's
  // resources: host bytes, GPU bytes, and GPU bytes awaiting their release
  // once the GPU has finished with them; zeros where nothing is accounted.
  struct MemoryFigures {
    std::uint64_t cpu = 0, gpu = 0, gpu_pending_release = 0;
  };
  MemoryFigures sheet_cache{};
  MemoryFigures resource_memory{};
  // Leaves full screen and sets the primary window's physical size; empty
  // without a window. The window host clears its full-screen flag with it.
  std::function<void(std::array<std::uint32_t, 2>)> resize_window{};
  // The window's fly-through as the snapshot reports it, and how an agent's
  // change ends it (empty without a window, which has none).
  struct Flight {
    bool requested = false;  // anything but off
    bool captured = false;   // it holds the pointer
    bool boosted = false;
    float speed_mps = 3.0F;
    std::optional<std::string> capture_issue;  // the code of the failure to capture the pointer
  };
  Flight flight{};
  std::function<void()> end_flight{};
};

}  // namespace vornet::control::exec
