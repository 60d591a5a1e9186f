#pragma once
// Input pushed into SDL's own queue, as the display server would deliver it:
// the window programs drive the real host through its event translation.
#include <SDL.h>

#include <cstdint>

namespace window_events {

// The program's window, whatever made its GL context: SDL numbers windows
// from 1 and a drive has one open at a time.
inline SDL_Window* window() {
  for (Uint32 id = 1; id <= 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  return nullptr;
}

inline std::uint32_t window_id() {
  SDL_Window* w = window();
  return w ? SDL_GetWindowID(w) : 0;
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

// The pointer moving to (x, y), with the primary button held (a drag) or not.
inline void push_pointer(int x, int y, bool held) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.state = held ? SDL_BUTTON_LMASK : 0;
  e.motion.windowID = window_id();
  SDL_PushEvent(&e);
}

// The pointer moving to (x, y), no button held.
inline void push_pointer(int x, int y) { push_pointer(x, y, false); }

// `button` (the primary one unless told: SDL_BUTTON_X1 and X2 are a mouse's
// back and forward buttons, 8 and 9 to the X server) going down or up at (x, y).
inline void push_button(int x, int y, bool down, Uint8 button = SDL_BUTTON_LEFT) {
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

// A click of `button` where the pointer is.
inline void push_click(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
  for (bool down : {true, false}) push_button(x, y, down, button);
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
