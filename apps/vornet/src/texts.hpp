#pragma once
// Texts a user reads that depend on the platform, kept in one place.
namespace vornet::texts {

inline constexpr const char* kGraphicsHint =
    "Check the graphical session (DISPLAY or WAYLAND_DISPLAY) and OpenGL 4.5 availability.";

}  // namespace vornet::texts
