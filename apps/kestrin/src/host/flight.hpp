#pragma once
// Fly-through input: a requested flight locks the pointer, then keys, raw
// mouse motion and the wheel become one FlyModel step per frame, with the
// in-flight shortcuts, the explore guide's hints and the pointer's release.
//
// `capture` runs after the interface pass, `drive` before the interface
// reads its input; both leave everything alone until the viewer exists.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gui/input.hpp>

#include "vornet-engine/events.hpp"
#include "vornet-engine/window_control.hpp"
#include "vornet-view/scene/camera.hpp"

namespace vornet::viewer {
struct Viewer;
}  // namespace vornet::viewer

namespace vornet::host::flight {

using Instant = std::chrono::steady_clock::time_point;  // as the viewer counts time

inline constexpr std::chrono::milliseconds kStale{250};
inline constexpr std::chrono::milliseconds kKeepAlive{8};
inline constexpr float kMinSpeed = 0.05f;
inline constexpr float kMaxSpeed = 200.0f;

struct LookSettings {
  float rate = 0.002f;  // radians per pixel
  bool invert_y = false;
  bool walking_arrows = false;
};

struct FlightInput {
  std::optional<std::uint64_t> captured;  // the presentation generation at capture
  std::optional<Instant> last_frame;
  std::set<std::string> held;
  std::optional<engine::Point> saved_pointer;  // logical window coordinates
  bool grab_requested = false;

  static view::FlightMotion motion(const std::set<std::string>& held, const LookSettings& look, float step,
                                   float mouse_x, float mouse_y, float speed);
};

// What the frame around the flight offers: whether a dialog or menu is open,
// the 3D view's size in pixels, and the window.
struct Surroundings {
  bool modal = false;
  // The interface asks for the captured pointer (exploring in a window with
  // no dialog over the view); without its request the pointer stays free.
  bool pointer_requested = false;
  std::uint32_t view_width = 1;
  std::uint32_t view_height = 1;
  engine::WindowControl* window = nullptr;
  [[nodiscard]] float aspect() const {
    return static_cast<float>(view_width) / static_cast<float>(std::max<std::uint32_t>(view_height, 1));
  }
};

// Gives a captured pointer back (unlocked, shown, where it was); true when
// one was captured.
bool release(FlightInput& input, engine::WindowControl& window);

// Whether a flight can run now.
bool available(const viewer::Viewer& viewer, bool modal);
LookSettings look_settings(const viewer::Viewer& viewer);

// After the interface pass. Answers when to draw again: at once after the
// pointer was captured or released, 8 ms ahead while the camera keeps moving.
// A flight the interface no longer asks the pointer for releases it and
// captures it again once asked.
std::optional<std::chrono::nanoseconds> capture(viewer::Viewer& viewer, FlightInput& input, const Surroundings& around);

// Before the interface reads its input: this frame's window events, and the
// interface events to filter while the pointer is captured.
void drive(viewer::Viewer& viewer, FlightInput& input, const Surroundings& around,
           std::span<const engine::Event> events, std::vector<gui::Event>& interface_events, Instant now);

}  // namespace vornet::host::flight
