// A renderer that draws nothing but checks every call and keeps textures.
#include <gui/renderer.hpp>

#include <cstring>
#include <fmt/format.h>

namespace gui {

// Applies the deltas in order. A bad one is skipped and the rest still run; error_ keeps only the
// first message, so later faults don't hide the one that came first.
void NullRenderer::set_textures(std::span<const TextureDelta> deltas) {
  for (const auto& d : deltas) {
    std::size_t bpp = d.format == TextureFormat::Alpha8 ? 1 : 4;
    if (!d.partial && d.pixels.empty()) {
      // Allocated only: its texels are whatever the storage held until written.
      textures_[d.id] = {d.width, d.height, d.format,
                         std::vector<std::uint8_t>(std::size_t(d.width) * d.height * bpp, kUnwritten)};
      continue;
    }
    // The byte count must match exactly, since the row copy below reads the full rectangle: 4x2
    // texels need 8 bytes in Alpha8 and 32 otherwise.
    if (d.pixels.size() != std::size_t(d.width) * d.height * bpp) {
      if (error_.empty()) error_ = fmt::format("texture {} update has {} bytes for {}x{}", d.id, d.pixels.size(), d.width, d.height);
      continue;
    }
    if (!d.partial) {
      textures_[d.id] = {d.width, d.height, d.format, d.pixels};
      continue;
    }
    // A partial update needs a texture stored before it, which may have come earlier in the same
    // span.
    auto it = textures_.find(d.id);
    if (it == textures_.end() || d.x + d.width > it->second.width || d.y + d.height > it->second.height) {
      if (error_.empty()) error_ = fmt::format("partial update outside texture {}", d.id);
      continue;
    }
    // Copied row by row because the update's rows are packed while the target's are a full texture
    // apart. A one-byte patch at x 3, y 1 in a texture 8 wide starts at byte 11, its next row at
    // 19.
    for (std::uint32_t y = 0; y < d.height; ++y)
      std::memcpy(&it->second.pixels[(std::size_t(d.y + y) * it->second.width + d.x) * bpp], &d.pixels[std::size_t(y) * d.width * bpp],
                  d.width * bpp);
  }
}

// Faulty primitives still count towards the totals. Seven indices add two triangles and set the
// error, unless an earlier one is held.
void NullRenderer::paint(std::span<const ClippedPrimitive> primitives, Vec2) {
  for (const auto& p : primitives) {
    ++draws_;
    triangles_ += p.mesh.indices.size() / 3;
    // A texture counts as known if it was uploaded here or if the optional registry has a native
    // one for it.
    const bool known = textures_.contains(p.mesh.texture) || (registry_ && registry_->native(p.mesh.texture));
    if (!known && error_.empty()) error_ = fmt::format("draw with unknown texture {}", p.mesh.texture);
    for (auto i : p.mesh.indices)
      if (i >= p.mesh.vertices.size() && error_.empty()) error_ = "index outside the vertex list";
    if (p.mesh.indices.size() % 3 != 0 && error_.empty()) error_ = "index count not a multiple of three";
  }
}

void NullRenderer::free_textures(std::span<const TextureId> ids) {
  for (auto id : ids) textures_.erase(id);
}

}  // namespace gui
