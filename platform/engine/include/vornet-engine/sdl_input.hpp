#pragma once
// SDL's input events in the engine's terms: keys, text, pointer, wheel and
// pinch. The window layer feeds every SDL event through here; a test builds
// SDL events itself and sees what the window would inject.
#include <optional>

#include "vornet-engine/events.hpp"

union SDL_Event;

namespace vornet::engine {

struct SdlInput {
  float scale = 1;              // physical pixels per logical point of the window
  bool relative_mouse = false;  // the pointer is locked: motion is raw
};

// The engine event of one SDL input event; none for every other event
// (window events, drops and the loop's own events are the window's).
std::optional<Event> from_sdl(const SDL_Event& event, const SdlInput& input);

}  // namespace vornet::engine
