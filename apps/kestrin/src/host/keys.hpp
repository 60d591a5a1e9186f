#pragma once
// The keyboard as this platform has it, in one place: which physical keys
// count as the Command and Option modifiers (Ctrl and Alt here; Super belongs
// to the window manager), and the interface keys named by physical code,
// logical name or typed character.
#include <array>
#include <optional>
#include <string_view>

#include <gui/input.hpp>

namespace vornet::host::keys {

inline constexpr std::array<std::string_view, 2> kCommand{"ControlLeft", "ControlRight"};
inline constexpr std::array<std::string_view, 2> kControl{"ControlLeft", "ControlRight"};
inline constexpr std::array<std::string_view, 2> kOption{"AltLeft", "AltRight"};
inline constexpr std::array<std::string_view, 2> kShift{"ShiftLeft", "ShiftRight"};
// Physical keys that take the pointer back from a flight when pressed with a key.
inline constexpr std::array<std::string_view, 6> kFlightModifiers{"ControlLeft", "ControlRight", "AltLeft",
                                                                  "AltRight",    "MetaLeft",     "MetaRight"};
// The key that quits with Command.
inline constexpr std::string_view kQuit = "Q";

// Interface keys are named: "A".."Z", "0".."9", "F1".."F20", "Enter",
// "ArrowLeft", "Comma", "Exclamationmark", ...
// The interface key of a physical key (UI Events code), if it has one.
std::optional<std::string_view> physical(std::string_view code);
// The interface key of a named logical key, if the table has it.
std::optional<std::string_view> logical(std::string_view name);
// The toolkit's lookup by name or single typed character.
std::optional<std::string_view> by_name(std::string_view text);
// The toolkit's own key for an interface key name (Other for keys it has no
// identifier of).
gui::Key toolkit_key(std::string_view name);

}  // namespace vornet::host::keys
