#pragma once
// The shortcut texts this system shows on Linux: Ctrl stands where a Mac
// shows Command. One table for the menu and the shortcut reference.
#include <string_view>

namespace vornet::ui::keys {

inline constexpr std::string_view kOpen = "Ctrl+O";
inline constexpr std::string_view kBack = "Ctrl+[";
inline constexpr std::string_view kForward = "Ctrl+]";
inline constexpr std::string_view kBackForward = "Ctrl+[ / Ctrl+]";
inline constexpr std::string_view kQuit = "Ctrl+Q";
inline constexpr std::string_view kFullscreen = "F11";
inline constexpr std::string_view kShortcuts = "F1";

}  // namespace vornet::ui::keys
