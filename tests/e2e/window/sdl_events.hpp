#pragma once
// Input pushed into SDL's own queue, as the display server would deliver it:
// the window programs drive the real host through its event translation.
#include <SDL.h>

#include <cstdint>

namespace window_events {

inline std::uint32_t window_id() {
  SDL_Window* window = SDL_GL_GetCurrentWindow();
  return window ? SDL_GetWindowID(window) : 0;
}

// A key pressed and released; `text` is what the press types, if anything;
// `mod` the modifier state SDL reports with it.
inline void push_key(SDL_Keycode sym, SDL_Scancode code, const char* text = nullptr, Uint16 mod = KMOD_NONE) {
  for (bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    e.key.windowID = window_id();
    SDL_PushEvent(&e);
    if (down && text) {
      SDL_Event t{};
      t.type = SDL_TEXTINPUT;
      SDL_strlcpy(t.text.text, text, sizeof(t.text.text));
      t.text.windowID = window_id();
      SDL_PushEvent(&t);
    }
  }
}

// A key pressed and released with the left Control key held, which is
// pressed before it and released after it, as a user types the shortcut.
inline void push_ctrl_key(SDL_Keycode sym, SDL_Scancode code) {
  const auto control = [](bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = SDLK_LCTRL;
    e.key.keysym.scancode = SDL_SCANCODE_LCTRL;
    e.key.keysym.mod = down ? KMOD_LCTRL : KMOD_NONE;
    e.key.windowID = window_id();
    SDL_PushEvent(&e);
  };
  control(true);
  push_key(sym, code, nullptr, KMOD_LCTRL);
  control(false);
}

inline void push_pointer(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.windowID = window_id();
  SDL_PushEvent(&e);
}

// A click of `button` (the primary one unless told: SDL_BUTTON_X1 and X2 are
// a mouse's back and forward buttons, 8 and 9 to the X server).
inline void push_click(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
  for (bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    e.button.windowID = window_id();
    SDL_PushEvent(&e);
  }
}

inline void push_wheel(float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = static_cast<Sint32>(y);
  e.wheel.preciseY = y;
  e.wheel.windowID = window_id();
  SDL_PushEvent(&e);
}

}  // namespace window_events
