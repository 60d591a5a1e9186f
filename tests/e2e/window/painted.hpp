#pragma once
// What a window check reads of the interface's last paint.
#include <optional>
#include <vector>

#include <gui/shape.hpp>

namespace window_drive {

// Whether the painted interface draws the texture anywhere.
inline bool draws_texture(const std::vector<gui::ClippedPrimitive>& painted,
                          std::optional<gui::TextureId> texture) {
  if (!texture) return false;
  for (const auto& p : painted)
    if (p.mesh.texture == *texture && !p.mesh.indices.empty()) return true;
  return false;
}

}  // namespace window_drive
