#pragma once
// Preview pictures as interface textures: an RGB picture registered once as
// a host image and drawn fitted into a box with the drawing shadow, and the
// ink rule for text drawn over a preview's paper.
#include <gui/context.hpp>
#include <gui/texture_registry.hpp>

#include <expected>
#include <memory>
#include <string>

#include "vornet-app/settings.hpp"
#include "vornet-document/raster.hpp"

namespace vornet::ui::preview_frame {

// The colours of the home screen's theme, which the browser, the export
// dialog and the agents panel share.
struct Colours {
  gui::Color32 page, surface, text, secondary, border, accent, on_accent, warning, danger, raised, shadow, disabled;
  static const Colours& of(bool dark);
  static const Colours& of(const gui::Context& ctx) { return of(ctx.style().visuals.dark_mode); }
};

// A registered picture; the registration goes with the last copy.
class PreviewTexture {
 public:
  // Registers `image` (RGB, rows packed) unless a side exceeds `largest` or
  // its bytes do not match its size; the error says why.
  static std::expected<PreviewTexture, std::string> make(const std::shared_ptr<gui::TextureRegistry>& registry,
                                                         const document::Raster& image, std::uint32_t largest);
  [[nodiscard]] gui::TextureId id() const { return texture_.id(); }
  [[nodiscard]] gui::Vec2 size() const { return size_; }

 private:
  gui::RegisteredTexture texture_;
  gui::Vec2 size_;
};

// Where a picture of `size` goes in `box`: its aspect kept, scaled by the
// smaller of (box − 24) / size per axis (not below 0), centred.
gui::Rect fitted(gui::Rect box, gui::Vec2 size);
// Draws the picture fitted into `box` over the drawing shadow of the settings;
// returns the picture's rectangle.
gui::Rect draw_preview_image(const gui::Painter& painter, const PreviewTexture& texture, gui::Rect box,
                             const app::settings::Settings& settings);

// The text colour for a preview's paper `bg`: the first secondary text colour
// (light, then dark theme) with a contrast of 4.5 or more, else black or white.
gui::Color32 fallback_ink(gui::Color32 bg);
// The WCAG contrast ratio of two opaque colours.
double contrast(gui::Color32 a, gui::Color32 b);

}  // namespace vornet::ui::preview_frame
