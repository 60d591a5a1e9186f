#pragma once
// The window's input road without a window: SDL events as the window layer
// receives them, turned into engine events by the window layer's translation,
// then into interface events by the host's, and queued on a desk harness.
#include <SDL.h>

#include <gui/harness.hpp>

#include <optional>
#include <string>
#include <vector>

#include "host/input.hpp"
#include "vornet-engine/sdl_input.hpp"

namespace sdl_road {

using namespace vornet;

inline SDL_Event key_event(SDL_Keycode sym, SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  return e;
}
inline SDL_Event text_event(const std::string& text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, text.c_str(), sizeof(e.text.text));
  return e;
}
inline SDL_Event wheel_event(float x, float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.x = static_cast<Sint32>(x);
  e.wheel.y = static_cast<Sint32>(y);
  e.wheel.preciseX = x;
  e.wheel.preciseY = y;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  return e;
}
inline SDL_Event button_event(Uint8 button, bool down, gui::Vec2 at) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = static_cast<Sint32>(at.x);
  e.button.y = static_cast<Sint32>(at.y);
  return e;
}
inline SDL_Event motion_event(gui::Vec2 at) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = static_cast<Sint32>(at.x);
  e.motion.y = static_cast<Sint32>(at.y);
  return e;
}

// A modifier key of the keyboard: its symbol and scancode.
struct Modifier {
  SDL_Keycode sym;
  SDL_Scancode code;
};
inline constexpr Modifier kCtrl{SDLK_LCTRL, SDL_SCANCODE_LCTRL};
inline constexpr Modifier kShift{SDLK_LSHIFT, SDL_SCANCODE_LSHIFT};
inline constexpr Modifier kAlt{SDLK_LALT, SDL_SCANCODE_LALT};

struct Road {
  host::input::Keyboard keyboard;
  std::optional<gui::Vec2> pointer;
  std::vector<engine::Event> pending;
  gui::Modifiers held;

  void sdl(const SDL_Event& e) {
    if (auto event = engine::from_sdl(e, engine::SdlInput{})) pending.push_back(std::move(*event));
  }
  // A key pressed and released, with the text it types while pressed.
  void tap(SDL_Keycode sym, SDL_Scancode code, const std::string& typed = {}) {
    sdl(key_event(sym, code, true));
    if (!typed.empty()) sdl(text_event(typed));
    sdl(key_event(sym, code, false));
  }
  void hold(Modifier m, bool down) { sdl(key_event(m.sym, m.code, down)); }
  void click(gui::Vec2 at, Uint8 button = SDL_BUTTON_LEFT) {
    sdl(motion_event(at));
    sdl(button_event(button, true, at));
    sdl(button_event(button, false, at));
  }
  // This frame's events through the host's translation onto the harness.
  void deliver(gui::Harness& h) {
    auto frame = host::input::frame_events(keyboard, pending, true, [] { return std::optional<std::string>(); }, 1.0f,
                                           pointer);
    pending.clear();
    pointer = frame.pointer;
    held = frame.held;
    for (auto& e : frame.events) h.push(std::move(e));
  }
};

}  // namespace sdl_road
