#pragma once
// Overview textures: one interface texture showing a whole sheet (or a
// preview) at a modest resolution, made in one step from an RGB image under
// the texture memory ledger, drawn fitted or at the canvas zoom with a drop
// shadow, or as a preview picture fitted into a box.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "gui/context.hpp"
#include "gui/texture_registry.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-sheets/memory.hpp"

namespace vornet::render::sheets {

// The drawing-shadow setting packed in one word: byte 0 enabled, byte 1
// opacity in percent, byte 2 blur width and byte 3 offset in points.
struct DrawingShadow {
  std::uint32_t packed = 0;
  [[nodiscard]] bool enabled() const { return (packed & 0xff) != 0; }
  [[nodiscard]] std::uint32_t opacity() const { return (packed >> 8) & 0xff; }
  [[nodiscard]] std::uint32_t blur() const { return (packed >> 16) & 0xff; }
  [[nodiscard]] std::uint32_t offset() const { return (packed >> 24) & 0xff; }
};

// How the canvas shows the sheet: zoom in screen pixels per image pixel, pan
// in image pixels from the centred position, or fitted.
struct CanvasView {
  float zoom = 1;
  gui::Vec2 offset;
  bool fit = false;
};

class SheetTexture {
 public:
  // `largest`: the largest side the caller's device (or use) allows.
  static std::expected<SheetTexture, std::string> overview(gui::Context& ctx,
                                                           const std::shared_ptr<gui::TextureRegistry>& registry,
                                                           const document::Raster& image, std::uint32_t largest);

  void draw(const gui::Painter& painter, const CanvasView& view, gui::Rect canvas, DrawingShadow shadow) const;
  void draw_preview_image(const gui::Painter& painter, gui::Rect box, DrawingShadow shadow) const;

  [[nodiscard]] gui::TextureId id() const { return texture_.id(); }
  [[nodiscard]] gui::Vec2 size() const { return size_; }
  [[nodiscard]] const std::optional<TextureLease>& lease() const { return lease_; }

  // Where `draw` puts the image for a canvas rectangle (before clipping).
  [[nodiscard]] gui::Rect image_rect(const CanvasView& view, gui::Rect canvas, float pixels_per_point) const;

 private:
  SheetTexture() = default;
  // Declared first so that the texture goes before its lease.
  std::optional<TextureLease> lease_;
  gui::RegisteredTexture texture_;
  gui::Vec2 size_;
  gui::Vec2 extent_{1, 1};
};

}  // namespace vornet::render::sheets
