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

#include <gui/input.hpp>

#include "vornet-engine/events.hpp"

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

 private:
  std::set<std::string> held_;  // physical keys, by UI Events code
};

// The toolkit's events for the translated ones (keys it has no identifier of
// travel as Key::Other).
std::vector<gui::Event> to_toolkit(const std::vector<Translated>& events);

}  // namespace vornet::host::input
