#pragma once
// Keyboard translation: the window's key messages become the interface's key,
// text and clipboard events, and Command (Ctrl here) with Q quits. The held
// keys are forgotten whenever the window is not focused.
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <gui/context.hpp>
#include <gui/input.hpp>

#include "vornet-engine/events.hpp"
#include "vornet-engine/window_control.hpp"

namespace vornet::host::input {

struct KeyEvent {
  std::string key;                      // interface key name (keys.hpp)
  std::optional<std::string> physical;  // interface key of the physical key
  bool pressed = false;
  bool repeat = false;
  gui::Modifiers modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};
struct TextEvent {
  std::string text;
  friend bool operator==(const TextEvent&, const TextEvent&) = default;
};
struct CopyEvent {
  friend bool operator==(const CopyEvent&, const CopyEvent&) = default;
};
struct CutEvent {
  friend bool operator==(const CutEvent&, const CutEvent&) = default;
};
struct PasteEvent {
  std::string text;
  friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};
using Translated = std::variant<TextEvent, CopyEvent, CutEvent, PasteEvent, KeyEvent>;

struct KeyboardOutput {
  std::vector<Translated> events;
  bool quit = false;
};

class Keyboard {
 public:
  // This frame's window events in order (key and text messages are taken,
  // others skipped). `focused`: the window has focus now.
  KeyboardOutput translate(std::span<const engine::Event> events, bool focused,
                           const std::function<std::optional<std::string>()>& clipboard);
  [[nodiscard]] const std::set<std::string>& held() const { return held_; }
  // The modifiers the held keys make (Ctrl counts as Command here).
  [[nodiscard]] gui::Modifiers modifiers() const;

 private:
  std::set<std::string> held_;  // physical keys, by UI Events code
};

// The toolkit's events for the translated ones (keys it has no identifier of
// travel as Key::Other; Ctrl as ctrl alone, the toolkit's command flag being
// the Mac's Command key).
std::vector<gui::Event> to_toolkit(const std::vector<Translated>& events);

// A mouse button by the window's number (1 primary, 2 middle, 3 secondary,
// 4 and 5 back and forward); none for buttons the interface has no use for.
std::optional<gui::PointerButton> pointer_button(std::uint8_t button);

// The window's pointer shape for what the interface asked this frame.
engine::PointerShape pointer_shape(const gui::PlatformOutput& output);

// This frame's interface events, made of the window's events in their order:
// keys and text through the keyboard; pointer buttons and the wheel with the
// modifiers held at their moment; a pinch about the pointer.
struct FrameEvents {
  std::vector<gui::Event> events;
  bool quit = false;                 // Ctrl+Q
  std::optional<gui::Vec2> pointer;  // points, the last position known
  gui::Modifiers held;               // the modifiers held after the events
};
FrameEvents frame_events(Keyboard& keyboard, std::span<const engine::Event> events, bool focused,
                         const std::function<std::optional<std::string>()>& clipboard, float pixels_per_point,
                         std::optional<gui::Vec2> pointer);

}  // namespace vornet::host::input
