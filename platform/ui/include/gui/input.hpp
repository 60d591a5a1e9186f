#pragma once
// What the host hands to one pass: time, screen, scale and the events in order.
#include <gui/geometry.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace gui {

enum class Key : std::uint8_t {
  Tab, Enter, Space, Escape, Backspace, Delete, ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
  Home, End, PageUp, PageDown, A, C, V, X, Z,
  // Function keys, the rest of the letters, digits and punctuation the viewer binds.
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  B, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, W, Y,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  Plus, Minus, Equals, OpenBracket, CloseBracket, Question,
  Other
};

struct Modifiers {
  bool alt = false, ctrl = false, shift = false, command = false;
  constexpr bool any() const { return alt || ctrl || shift || command; }
  constexpr bool operator==(const Modifiers&) const = default;
};

// Extra1 and Extra2 are a mouse's back and forward buttons.
enum class PointerButton : std::uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };

namespace ev {
struct PointerMoved { Vec2 pos; };
struct PointerGone {};
struct PointerButton { Vec2 pos; gui::PointerButton button = gui::PointerButton::Primary; bool pressed = false; Modifiers mods; };
// Points the content moves: positive y moves it down (the wheel turned away
// from the user), positive x to the right.
struct Wheel { Vec2 delta; Modifiers mods; };
struct Key { gui::Key key = gui::Key::Other; bool pressed = false; bool repeat = false; Modifiers mods; };
struct Text { std::string text; };
struct Copy {};
struct Cut {};
struct Paste { std::string text; };
struct TouchStart { Vec2 pos; };
// A pinch or magnify gesture: zoom by `factor` around `pos`.
struct Zoom { Vec2 pos; float factor = 1; };
// An accessibility action aimed at one widget, returned as an event of the next pass.
struct Access { std::uint64_t target = 0; enum class Action : std::uint8_t { Click, Focus } action = Action::Click; };
}  // namespace ev

using Event = std::variant<ev::PointerMoved, ev::PointerGone, ev::PointerButton, ev::Wheel, ev::Key, ev::Text, ev::Copy,
                           ev::Cut, ev::Paste, ev::TouchStart, ev::Access, ev::Zoom>;

struct RawInput {
  double time = 0;                  // seconds, monotonic
  Rect screen_rect{{0, 0}, {1280, 800}};  // points
  float pixels_per_point = 1;       // device scale before the toolkit's zoom
  bool system_dark = false;
  std::vector<Event> events;
  // The modifier keys held after the events, when the host tracks them (a
  // frame may carry a modifier's press alone, which makes no event).
  std::optional<Modifiers> modifiers;
};

}  // namespace gui
