// Whole-sheet overview textures and their two ways of being drawn.
#include "vornet-sheets/overview.hpp"

#include <algorithm>
#include <cmath>

namespace vornet::render::sheets {

namespace {

// min where a NaN operand yields the other operand.
float min_of(float a, float b) {
  // With a NaN first operand std::min would return that NaN, because the comparison is false; two
  // NaN operands still give NaN.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Rounds a coordinate in points to the nearest device pixel: at 1.5 pixels per point, 10.4 becomes
// 15.6, then 16, then about 10.67.
float snap(float v, float ppp) { return std::round(v * ppp) / ppp; }

// Turns a percentage into an alpha, rounded to nearest: 50 gives 12800 / 100 = 128. Anything above
// 100 is capped at 255 so the narrowing cannot wrap.
std::uint8_t shadow_alpha(std::uint32_t opacity) { return std::uint8_t(std::min<std::uint32_t>((opacity * 255 + 50) / 100, 255)); }

}  // namespace

// Checks the raster, reserves texture memory, then widens RGB to RGBA and registers it. Reserving
// first means a refused reservation costs no pixel copy.
std::expected<SheetTexture, std::string> SheetTexture::overview(gui::Context& ctx,
                                                                const std::shared_ptr<gui::TextureRegistry>& registry,
                                                                const document::Raster& image, std::uint32_t largest) {
  const std::uint32_t w = image.width, h = image.height;
  if (w < 1 || w > largest || h < 1 || h > largest) return std::unexpected("Overview exceeds the graphics device texture limit");
  // Widening before the multiplication keeps the product out of 32-bit arithmetic; the copy loop
  // below relies on this exact length.
  if (image.pixels.size() != std::size_t(w) * h * 3) return std::unexpected("Invalid overview RGB pixels");
  auto lease = TextureMemory::reserve(ctx, w, h);
  if (!lease) return std::unexpected(lease.error());

  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
    rgba[i * 4] = image.pixels[i * 3];
    rgba[i * 4 + 1] = image.pixels[i * 3 + 1];
    rgba[i * 4 + 2] = image.pixels[i * 3 + 2];
    rgba[i * 4 + 3] = 255;
  }
  auto id = registry->add_image("overview", w, h, std::move(rgba), gui::TextureFilter::Linear);
  if (!id) return std::unexpected("Invalid overview RGB pixels");

  SheetTexture out;
  out.lease_ = std::move(*lease);
  out.texture_ = gui::RegisteredTexture(registry, *id);
  // A successful reservation can still hold no lease, and then there is nothing to mark as
  // displayed.
  if (out.lease_) {
    if (auto r = out.lease_->displayed(); !r) return std::unexpected(r.error());
  }
  out.size_ = {float(w), float(h)};
  return out;
}

gui::Rect SheetTexture::image_rect(const CanvasView& view, gui::Rect canvas, float ppp) const {
  float s;
  if (view.fit) {
    // Leaves 16 points free on each side. An 832 x 632 canvas and a 1600 x 1000 image give
    // min(0.5, 0.6) = 0.5. The floor of 1 keeps the scale positive on a tiny canvas.
    s = min_of(std::max(canvas.width() - 32, 1.0f) / size_.x, std::max(canvas.height() - 32, 1.0f) / size_.y);
  } else {
    // Zoom counts device pixels per image pixel: zoom 1 at 2 pixels per point is 0.5 points.
    s = view.zoom / ppp;
  }
  const gui::Vec2 screen{size_.x * s, size_.y * s};
  const gui::Vec2 centre{(canvas.min.x + canvas.max.x) / 2, (canvas.min.y + canvas.max.y) / 2};
  // The offset is in image pixels, so it is scaled too; a positive one moves the image left and
  // up.
  gui::Vec2 origin{centre.x - screen.x / 2 - view.offset.x * s, centre.y - screen.y / 2 - view.offset.y * s};
  // At zoom 1 an origin between device pixels would make the linear filter blur the image.
  if (view.fit || std::abs(view.zoom - 1.0f) < 0x1p-23f) origin = {snap(origin.x, ppp), snap(origin.y, ppp)};
  return {origin, {origin.x + screen.x * extent_.x, origin.y + screen.y * extent_.y}};
}

void SheetTexture::draw(const gui::Painter& painter, const CanvasView& view, gui::Rect canvas,
                        DrawingShadow shadow) const {
  const gui::Painter p = painter.with_clip_rect(canvas);
  const gui::Rect rect = image_rect(view, canvas, painter.ctx().pixels_per_point());
  // Added before the image, so that the image covers the shadow's middle.
  if (shadow.enabled() && shadow.opacity() != 0) {
    const float offset = shadow.offset() >= 128 ? 16.0f : float(shadow.offset());
    gui::RectShape s;
    s.rect = {{rect.min.x, rect.min.y + offset}, {rect.max.x, rect.max.y + offset}};
    s.fill = {0, 0, 0, shadow_alpha(shadow.opacity())};
    s.blur = float(shadow.blur());
    p.add(s);
  }
  p.add(gui::ImageShape{rect, texture_.id(), {{0, 0}, {1, 1}}, gui::Color32::white()});
}

void SheetTexture::draw_preview_image(const gui::Painter& painter, gui::Rect box, DrawingShadow shadow) const {
  const gui::Painter p = painter.with_clip_rect(box);
  float s = min_of((box.width() - 24) / size_.x, (box.height() - 24) / size_.y);
  // A box narrower or lower than 24 points gives a negative scale; zero collapses the image to the
  // centre instead of flipping it.
  s = std::max(s, 0.0f);
  const gui::Vec2 screen{size_.x * s, size_.y * s};
  const gui::Vec2 centre{(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2};
  const gui::Rect rect{{centre.x - screen.x / 2, centre.y - screen.y / 2}, {centre.x + screen.x / 2, centre.y + screen.y / 2}};
  if (shadow.enabled() && shadow.opacity() != 0) {
    // Halves the offset, rounding up: 5 becomes 3.
    const std::uint32_t half = (shadow.offset() + 1) / 2;
    const float offset = half >= 128 ? 16.0f : float(half);
    gui::RectShape sh;
    sh.rect = {{rect.min.x, rect.min.y + offset}, {rect.max.x, rect.max.y + offset}};
    // Five sevenths of the full shadow's alpha, in integer steps: opacity 50 gives 128, then 640 /
    // 7 = 91.
    const std::uint32_t alpha = (shadow.opacity() * 255 + 50) / 100 * 5 / 7;
    // Opacity 140 still gives 255, while 141 gives 257, which would wrap in eight bits.
    sh.fill = {0, 0, 0, std::uint8_t(shadow.opacity() >= 141 ? 255 : alpha)};
    sh.blur = float((shadow.blur() + 1) / 2);
    p.add(sh);
  }
  p.add(gui::ImageShape{rect, texture_.id(), {{0, 0}, {1, 1}}, gui::Color32::white()});
}

}  // namespace vornet::render::sheets
