#pragma once
// The SDL side of the app: the window, its GL context and the event pump.
#include <optional>
#include <string>
#include <vector>

#include "vornet-engine/app.hpp"

namespace vornet::engine {

struct App::WindowState {
  void* window = nullptr;   // SDL_Window*
  void* context = nullptr;  // SDL_GLContext
  std::uint32_t wake_event = 0;
  ~WindowState();
};

// Waits for the first SDL event, wake or deadline, then drains every pending
// event into the app. True when any event other than a wake came in.
bool window_pump(App& app, App::WindowState& state, std::optional<Clock::time_point> until,
                 detail::WakeState& wake, std::vector<std::string>& wake_log);

// The SDL window as the host's control surface.
SharedWindow sdl_window_control(void* window);

}  // namespace vornet::engine
