#pragma once
// Input as the window layer delivers it (or a test injects it), in order.
//
// Keys come on two levels: `code` names the physical key by the UI Events
// code values ("KeyA", "Digit1", "ShiftLeft"; empty when unknown), `logical`
// is the named key ("Enter", "ArrowLeft", "F1") or the character the key
// types without modifiers ("a", "1"; " " for the space bar). The character a
// key types with the current modifiers arrives as the TextInput that follows.
#include <cstdint>
#include <string>
#include <variant>

namespace vornet::engine {

struct Resized { std::uint32_t width; std::uint32_t height; };
struct KeyInput {
  std::int32_t key;  // the window layer's key symbol
  std::uint16_t modifiers;
  bool pressed;
  bool repeat;
  std::string code{};
  std::string logical{};
};
struct TextInput { std::string text; };
struct PointerMoved { float x; float y; };
// Raw relative motion of the mouse, in device units (read while the pointer is locked).
struct MouseMotion { float dx; float dy; };
// Buttons: 1 primary, 2 middle, 3 secondary, 4 and 5 a mouse's back and
// forward buttons.
struct PointerButton { std::uint8_t button; bool pressed; float x; float y; };
// `pixels`: the amounts are pixels rather than lines. Positive dy turns the
// wheel away from the user (scrolls up), positive dx to the right.
struct Wheel { float dx; float dy; bool pixels = false; };
// A two-finger pinch on a touch surface: the distance between the fingers
// grew by `factor` (above 1 spreads, below 1 pinches).
struct Pinch { float factor; };
struct FileDropped { std::string path; };
struct CloseRequested {};
struct Exposed {};
struct FocusChanged { bool focused; };
// Hidden or minimised (true), shown or restored (false).
struct Occluded { bool occluded; };

using Event = std::variant<Resized, KeyInput, TextInput, PointerMoved, MouseMotion, PointerButton, Wheel, FileDropped,
                           CloseRequested, Exposed, FocusChanged, Occluded, Pinch>;

}  // namespace vornet::engine
