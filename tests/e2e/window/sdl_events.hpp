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

// A key pressed and released; `text` is what the press types, if anything.
inline void push_key(SDL_Keycode sym, SDL_Scancode code, const char* text = nullptr) {
  for (bool down : {true, false}) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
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

// The primary button going down or up at (x, y).
inline void push_button(int x, int y, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  e.button.windowID = window_id();
  SDL_PushEvent(&e);
}

// The pointer moving to (x, y), no button held.
inline void push_pointer(int x, int y) { push_pointer(x, y, false); }

// A primary click where the pointer is.
inline void push_click(int x, int y) {
  for (bool down : {true, false}) push_button(x, y, down);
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
