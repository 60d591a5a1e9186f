#include "vornet-engine/sdl_input.hpp"

#include <SDL.h>

#include <cmath>

#include "keys.hpp"

namespace vornet::engine {

namespace {

// SDL's multi-finger distance change is a fraction of the touch surface's
// diagonal; the pinch scales by the same relative amount.
constexpr float kPinchGain = 2.5f;

}  // namespace

std::optional<Event> from_sdl(const SDL_Event& e, const SdlInput& input) {
  const float s = input.scale;
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return KeyInput{e.key.keysym.sym, e.key.keysym.mod, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                      physical_code(e.key.keysym.scancode), logical_key(e.key.keysym.sym)};
    case SDL_TEXTINPUT: return TextInput{e.text.text};
    case SDL_MOUSEMOTION:
      if (input.relative_mouse) return MouseMotion{static_cast<float>(e.motion.xrel), static_cast<float>(e.motion.yrel)};
      return PointerMoved{static_cast<float>(e.motion.x) * s, static_cast<float>(e.motion.y) * s};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      // SDL numbers a mouse's back and forward buttons X1 and X2 (4 and 5).
      return PointerButton{e.button.button, e.type == SDL_MOUSEBUTTONDOWN, static_cast<float>(e.button.x) * s,
                           static_cast<float>(e.button.y) * s};
    // SDL's y is positive away from the user, as the engine's; a system's
    // natural scrolling arrives already turned, as the user chose it.
    case SDL_MOUSEWHEEL: return Wheel{e.wheel.preciseX, e.wheel.preciseY, false};
    case SDL_MULTIGESTURE: {
      if (e.mgesture.numFingers < 2 || !std::isfinite(e.mgesture.dDist) || e.mgesture.dDist == 0) return std::nullopt;
      const float factor = 1.0f + kPinchGain * e.mgesture.dDist;
      if (factor <= 0) return std::nullopt;
      return Pinch{factor};
    }
    default: return std::nullopt;
  }
}

}  // namespace vornet::engine
