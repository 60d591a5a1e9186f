#pragma once
// The SDL side of the app: the window, its GL context and the event pump.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "glx_window.hpp"
#include "vornet-engine/app.hpp"

namespace vornet::engine {

// The window's size in pixels as the event pump last read it, shared with the
// window's control surface so that a frame's many size queries ask the
// display server nothing.
struct KnownSize {
  std::uint32_t width = 0, height = 0;
};

struct App::WindowState {
  void* window = nullptr;   // SDL_Window*
  void* context = nullptr;  // SDL_GLContext, when SDL made the context
  std::unique_ptr<glx::Context> direct;  // the context made on the window through GLX directly
  std::uint32_t wake_event = 0;
  std::shared_ptr<KnownSize> size = std::make_shared<KnownSize>();
  ~WindowState();
};

// Waits for the first SDL event, wake or deadline, then drains every pending
// event into the app. True when any event other than a wake came in.
bool window_pump(App& app, App::WindowState& state, std::optional<Clock::time_point> until,
                 detail::WakeState& wake, std::vector<std::string>& wake_log);

// The SDL window as the host's control surface; its pixel size is `size`.
SharedWindow sdl_window_control(void* window, std::shared_ptr<const KnownSize> size);

}  // namespace vornet::engine
