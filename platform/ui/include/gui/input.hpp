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
  Home, End, PageUp, PageDown, A, C, V, X, Z, Other
};

struct Modifiers {
  bool alt = false, ctrl = false, shift = false, command = false;
  constexpr bool any() const { return alt || ctrl || shift || command; }
  constexpr bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

namespace ev {
struct PointerMoved { Vec2 pos; };
struct PointerGone {};
struct PointerButton { Vec2 pos; gui::PointerButton button = gui::PointerButton::Primary; bool pressed = false; Modifiers mods; };
struct Wheel { Vec2 delta; Modifiers mods; };  // points; positive y scrolls content down
struct Key { gui::Key key = gui::Key::Other; bool pressed = false; bool repeat = false; Modifiers mods; };
struct Text { std::string text; };
struct Copy {};
struct Cut {};
struct Paste { std::string text; };
struct TouchStart { Vec2 pos; };
// An accessibility action aimed at one widget, returned as an event of the next pass.
struct Access { std::uint64_t target = 0; enum class Action : std::uint8_t { Click, Focus } action = Action::Click; };
}  // namespace ev

using Event = std::variant<ev::PointerMoved, ev::PointerGone, ev::PointerButton, ev::Wheel, ev::Key, ev::Text, ev::Copy,
                           ev::Cut, ev::Paste, ev::TouchStart, ev::Access>;

struct RawInput {
  double time = 0;                  // seconds, monotonic
  Rect screen_rect{{0, 0}, {1280, 800}};  // points
  float pixels_per_point = 1;       // device scale before the toolkit's zoom
  bool system_dark = false;
  std::vector<Event> events;
};

}  // namespace gui
