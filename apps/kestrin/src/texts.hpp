#pragma once
// Texts a user reads that depend on the platform, kept in one place.
#include <string>
#include <string_view>

namespace vornet::texts {

inline constexpr const char* kGraphicsHint =
    "Check the graphical session (DISPLAY or WAYLAND_DISPLAY) and OpenGL 4.5 availability.";

// A GPU error nobody asked about, and the loss of the graphics context.
inline std::string rendering_failed(std::string_view error) {
  return "OpenGL rendering failed: " + std::string(error) + ". Restart Kestrin; check the graphics driver.";
}
inline std::string device_lost(std::string_view message) {
  return "Graphics device lost: " + std::string(message) + ". Restart Kestrin; check the graphics driver.";
}
// The window loop ended with an error and no graphics failure was recorded.
inline std::string engine_failed() {
  return std::string("The window and input engine's host exited with an error. ") + kGraphicsHint;
}

}  // namespace vornet::texts
