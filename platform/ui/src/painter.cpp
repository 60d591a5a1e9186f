// The painter records shapes into its layer, clipped, faded when disabled.
#include <gui/context.hpp>

namespace gui {

namespace {

// Changes the shape in place. Text only lowers its opacity, because the glyph colours sit in a
// shared, const galley; the tessellator applies it per glyph. A shape type not named here must
// have a tint, or the last branch won't compile.
void fade(Shape& s, float o) {
  std::visit(
      [o](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RectShape> || std::is_same_v<T, CircleShape> || std::is_same_v<T, PathShape>) {
          v.fill = v.fill.gamma_multiply(o);
          v.stroke.color = v.stroke.color.gamma_multiply(o);
        } else if constexpr (std::is_same_v<T, TextShape>) {
          v.opacity *= o;
        } else {
          v.tint = v.tint.gamma_multiply(o);
        }
      },
      s);
}

}  // namespace

// Every drawing method ends here, so visibility, fading and the clip are handled in one place. The
// shape is taken by value, so fading leaves the caller's copy alone.
void Painter::add(Shape shape) const {
  if (!is_visible()) return;
  if (opacity_ < 1) fade(shape, opacity_);
  ctx_->add_shape(layer_, {clip_, std::move(shape)});
}

void Painter::rect_filled(Rect r, Rounding rounding, Color32 fill) const { add(RectShape{r, rounding, fill, {}}); }

void Painter::rect_stroke(Rect r, Rounding rounding, Stroke stroke, StrokeKind kind) const {
  if (!stroke.is_empty()) add(RectShape{r, rounding, {}, stroke, kind});
}

// Unlike rect_stroke this doesn't test the stroke, since the fill may be all there is to draw.
void Painter::rect(Rect r, Rounding rounding, Color32 fill, Stroke stroke, StrokeKind kind) const {
  add(RectShape{r, rounding, fill, stroke, kind});
}

void Painter::circle(Vec2 c, float radius, Color32 fill, Stroke stroke) const { add(CircleShape{c, radius, fill, stroke}); }

void Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) const {
  if (!stroke.is_empty()) add(PathShape{{a, b}, false, {}, stroke});
}

// A single point has no direction to stroke along, so it is dropped.
void Painter::line(std::vector<Vec2> points, Stroke stroke) const {
  if (!stroke.is_empty() && points.size() >= 2) add(PathShape{std::move(points), false, {}, stroke});
}

void Painter::galley(Vec2 pos, std::shared_ptr<const Galley> g, Color32 color) const {
  add(TextShape{pos, std::move(g), color, 1});
}

// Aligns the laid-out size around pos and returns that rectangle even when nothing is recorded, as
// with empty text or an invisible painter, so callers can still use it for layout.
Rect Painter::text(Vec2 pos, Align2 align, std::string_view text, FontId font, Color32 color) const {
  auto g = ctx_->fonts().layout_line(text, font, color);
  Rect r = align_rect(align, pos, g->size);
  if (!text.empty()) galley(r.min, g);
  return r;
}

RectShape shadow_shape(Rect r, Rounding rounding, const Shadow& s) {
  // The corners grow with the shadow, so that the blur's inner edge keeps the
  // shape's own rounding: a smaller radius would fold the soft edge over itself
  // at the corners and draw dark spikes.
  const float grow = s.spread + s.blur / 2;
  // With spread 0 and blur 8, grow is 4 and a radius of 6 becomes 10. The tessellator pulls the
  // outline back in by 4 and fades 4 to either side of it, so the inner edge of the fade is back
  // at radius 6.
  const Rounding grown{rounding.nw + grow, rounding.ne + grow, rounding.sw + grow, rounding.se + grow};
  RectShape shape{r.translate(s.offset).expand(grow), grown, s.color, {}};
  shape.blur = s.blur;
  return shape;
}

void Painter::shadow(Rect r, Rounding rounding, const Shadow& s) const {
  if (s.color.is_transparent()) return;
  add(shadow_shape(r, rounding, s));
}

}  // namespace gui
