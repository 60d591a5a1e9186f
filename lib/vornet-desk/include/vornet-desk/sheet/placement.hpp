#pragma once
// The one rule by which every part of the 2D view turns the application's
// sheet view into screen rectangles: the canvas, the marks, the popups and
// the measuring tool all place the sheet image with `place`.
#include <gui/context.hpp>

#include <cmath>
#include <limits>

#include "vornet-app/settings.hpp"
#include "vornet-view/measure/geometry.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::ui::sheet {

inline constexpr float kFitMargin = 32;

struct Placement {
  gui::Rect canvas;           // the canvas rectangle, points
  gui::Vec2 image;            // the sheet raster's size, pixels
  gui::Vec2 origin, far;      // the image rectangle on screen
  float pixels_per_point = 1;

  [[nodiscard]] bool usable() const {
    return image.x > 0 && image.y > 0 && origin.x < far.x && origin.y < far.y;
  }
  [[nodiscard]] gui::Rect rect() const { return {origin, far}; }
  // Points per sheet pixel.
  [[nodiscard]] float scale() const { return (far.x - origin.x) / image.x; }
  // A continuous sheet position on screen, and back.
  [[nodiscard]] gui::Vec2 to_screen(double x, double y) const {
    return {float(origin.x + (far.x - origin.x) * x / image.x), float(origin.y + (far.y - origin.y) * y / image.y)};
  }
  [[nodiscard]] gui::Vec2 to_screen(view::sheet::Vec2 p) const { return to_screen(p.x, p.y); }
  [[nodiscard]] gui::Vec2 to_sheet(gui::Vec2 q) const {
    return {(q.x - origin.x) / (far.x - origin.x) * image.x, (q.y - origin.y) / (far.y - origin.y) * image.y};
  }
  // A screen point as a measuring position on the raster.
  [[nodiscard]] view::measure::Position raster(gui::Vec2 q) const {
    const gui::Vec2 p = to_sheet(q);
    return {p.x, p.y};
  }
  // The centre of a raster pixel on screen.
  [[nodiscard]] gui::Vec2 pixel_centre(view::measure::RasterPoint p) const {
    return to_screen(double(p.column) + 0.5, double(p.row) + 0.5);
  }
  // The sheet frame that sheet view commands carry.
  [[nodiscard]] view::sheet::ViewMetrics metrics() const {
    return {{image.x, image.y}, {canvas.width(), canvas.height()}, pixels_per_point};
  }
};

// Places a sheet of `image` pixels on the canvas for the sheet view.
inline Placement place(gui::Rect canvas, gui::Vec2 image, const view::sheet::View& view, float ppp) {
  Placement p{canvas, image, {}, {}, ppp};
  const float w = canvas.width(), h = canvas.height();
  float s = 0;
  if (view.fitted) {
    const float a = std::max(w - kFitMargin, 1.0f) / image.x, b = std::max(h - kFitMargin, 1.0f) / image.y;
    s = std::isnan(std::min(a, b)) ? a : std::min(a, b);
  } else {
    s = view.zoom / ppp;
  }
  const gui::Vec2 drawn{image.x * s, image.y * s};
  gui::Vec2 o = canvas.center() - drawn / 2 - gui::Vec2{view.offset.x, view.offset.y} * s;
  if (view.fitted || std::fabs(view.zoom - 1) < std::numeric_limits<float>::epsilon()) {
    o = {std::round(o.x * ppp) / ppp, std::round(o.y * ppp) / ppp};  // std::round: halves away from zero
  }
  p.origin = o;
  p.far = o + drawn;
  return p;
}

// Takes one press of `key` held without Ctrl or Command (Shift and Alt do not
// matter) from this frame's input.
inline bool take_key(gui::Context& ctx, gui::Key key) {
  bool taken = false;
  ctx.take_keys([&](const gui::ev::Key& k) {
    if (taken || !k.pressed || k.key != key || k.mods.ctrl || k.mods.command) return false;
    return taken = true;
  });
  return taken;
}

// The modifiers of this frame's last key, button or wheel event; without
// one, those the host reports held (Shift pressed alone, or held while the
// pointer moves).
inline gui::Modifiers frame_modifiers(const gui::Context& ctx) {
  std::optional<gui::Modifiers> out;
  for (const auto& e : ctx.events()) {
    if (const auto* k = std::get_if<gui::ev::Key>(&e)) out = k->mods;
    else if (const auto* b = std::get_if<gui::ev::PointerButton>(&e)) out = b->mods;
    else if (const auto* w = std::get_if<gui::ev::Wheel>(&e)) out = w->mods;
  }
  return out ? *out : ctx.held_modifiers().value_or(gui::Modifiers{});
}

// The paper the sheet lies on: the custom drawing background, else the theme's.
inline gui::Color32 paper_colour(const app::settings::Settings& s, bool dark) {
  if (const auto& b = s.drawing_background) return gui::Color32::rgb((*b)[0], (*b)[1], (*b)[2]);
  return dark ? gui::Color32::rgb(45, 49, 53) : gui::Color32::rgb(243, 243, 246);
}

}  // namespace vornet::ui::sheet
