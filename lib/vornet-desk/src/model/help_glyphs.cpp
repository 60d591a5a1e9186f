// The six gesture glyphs (a mouse with a drag, its wheel and a move; a
// trackpad with a drag, a pinch and a two-finger slide) as open line
// drawings on a 52 by 44 canvas, and the key cap and secondary text that
// the explore overlays and the model help card share.
#include <vornet-desk/model/help.hpp>

#include <vornet-widgets/icons.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <initializer_list>

namespace vornet::ui::model {

namespace help_glyphs {

namespace {

// Turns canvas coordinates into screen coordinates and gathers the finished strokes. With origin
// (10, 20) and scale 2, canvas point (8, 22) lands at (26, 64). Shapes are given in canvas units
// and must pass through at() exactly once.
struct GlyphPen {
  gui::Vec2 origin;
  float scale = 1;
  std::vector<Stroke> out;

  gui::Vec2 at(gui::Vec2 p) const { return origin + p * scale; }
  void polyline(std::initializer_list<gui::Vec2> points) {
    std::vector<gui::Vec2> path;
    for (auto p : points) path.push_back(at(p));
    out.emplace_back(std::move(path));
  }
  // The radius is scaled as well as the centre, otherwise the circles would keep their size while
  // the rest of the glyph grew.
  void circle(gui::Vec2 centre, float radius) { out.emplace_back(Circle{at(centre), radius * scale}); }
};

// A path of straight steps and cubic curves, flattened after scaling.
struct GlyphPath {
  // Held by reference, so a path must not outlive the pen it was made with.
  const GlyphPen& pen;
  std::vector<gui::Vec2> points;
  // The start goes in at once because a curve is given only its control points and end; the points
  // gathered so far supply where it begins.
  GlyphPath(const GlyphPen& p, gui::Vec2 start) : pen(p) { points.push_back(p.at(start)); }
  GlyphPath& line(gui::Vec2 p) {
    points.push_back(pen.at(p));
    return *this;
  }
  GlyphPath& curve(gui::Vec2 c1, gui::Vec2 c2, gui::Vec2 end) {
    icons::extend_cubic(points, pen.at(c1), pen.at(c2), pen.at(end));
    return *this;
  }
};

// Runs from the top centre down the left side, along the bottom and up the right side, back to its
// starting point, so the open stroke looks closed. The extra line at y 20 marks off the buttons,
// and the divider at x 18 in glyphs 0 and 2 ends on it.
void glyph_mouse_body(GlyphPen& pen) {
  GlyphPath body(pen, {18, 9});
  body.curve({11, 9}, {8, 15}, {8, 22})
      .line({8, 25})
      .curve({8, 32}, {12, 35}, {18, 35})
      .curve({24, 35}, {28, 31}, {28, 25})
      .line({28, 22})
      .curve({28, 15}, {25, 9}, {18, 9});
  pen.out.emplace_back(std::move(body.points));
  pen.polyline({{8, 20}, {28, 20}});
}

void glyph_trackpad_outline(GlyphPen& pen) {
  // Two thirds of the corner size of 4. Control points that far along each side make the cubic
  // equal to a quadratic curve aimed at the square corner: from (43, 10) they are (45.667, 10) and
  // (47, 11.333), ending at (47, 14). If the corner size changes, this has to change with it.
  constexpr float k = 2.667f;
  GlyphPath outline(pen, {9, 10});
  outline.line({43, 10})
      .curve({43 + k, 10}, {47, 14 - k}, {47, 14})
      .line({47, 30})
      .curve({47, 30 + k}, {43 + k, 34}, {43, 34})
      .line({9, 34})
      .curve({9 - k, 34}, {5, 30 + k}, {5, 30})
      .line({5, 14})
      .curve({5, 14 - k}, {9 - k, 10}, {9, 10});
  pen.out.emplace_back(std::move(outline.points));
}

}  // namespace

// Glyphs 0 to 2 are built on the mouse and 3 to 5 on the trackpad; any other number gives an empty
// list, so nothing is painted. An arrow is a shaft plus a separate three-point head whose middle
// point repeats the shaft's tip, so moving one means moving both.
std::vector<Stroke> strokes(int glyph, gui::Vec2 origin, float scale) {
  GlyphPen pen{origin, scale, {}};
  switch (glyph) {
    case 0:
      glyph_mouse_body(pen);
      pen.polyline({{18, 9}, {18, 20}});
      pen.polyline({{35, 14}, {45, 14}});
      pen.polyline({{41, 10}, {45, 14}, {41, 18}});
      pen.polyline({{45, 29}, {35, 29}});
      pen.polyline({{39, 25}, {35, 29}, {39, 33}});
      break;
    case 1:
      glyph_mouse_body(pen);
      pen.polyline({{18, 13}, {18, 18}});
      pen.polyline({{40, 11}, {40, 33}});
      pen.polyline({{36, 15}, {40, 11}, {44, 15}});
      pen.polyline({{36, 29}, {40, 33}, {44, 29}});
      break;
    case 2:
      glyph_mouse_body(pen);
      pen.polyline({{18, 9}, {18, 20}});
      pen.polyline({{35, 22}, {49, 22}});
      pen.polyline({{38, 19}, {35, 22}, {38, 25}});
      pen.polyline({{46, 19}, {49, 22}, {46, 25}});
      pen.polyline({{42, 15}, {42, 29}});
      pen.polyline({{39, 18}, {42, 15}, {45, 18}});
      pen.polyline({{39, 26}, {42, 29}, {45, 26}});
      break;
    case 3:
      glyph_trackpad_outline(pen);
      pen.circle({15, 22}, 3);
      pen.polyline({{24, 22}, {39, 22}});
      pen.polyline({{35, 18}, {39, 22}, {35, 26}});
      break;
    // The second circle and arrow are the first ones turned half a circle about the canvas centre
    // (26, 22): (13.5, 16) becomes (38.5, 28), and the tip (24, 21) becomes (28, 23). Keep the
    // pairs matched when changing either.
    case 4:
      glyph_trackpad_outline(pen);
      pen.circle({13.5f, 16}, 2.5f);
      pen.circle({38.5f, 28}, 2.5f);
      pen.polyline({{19, 18}, {24, 21}});
      pen.polyline({{21, 17}, {24, 21}, {19, 22}});
      pen.polyline({{33, 26}, {28, 23}});
      pen.polyline({{31, 27}, {28, 23}, {33, 22}});
      break;
    case 5:
      glyph_trackpad_outline(pen);
      pen.circle({13, 22}, 2);
      pen.circle({20, 22}, 2);
      pen.polyline({{27, 22}, {41, 22}});
      pen.polyline({{37, 18}, {41, 22}, {37, 26}});
      break;
    default: break;
  }
  // A member of a local is not moved implicitly on return, so without the explicit move the
  // strokes would be copied.
  return std::move(pen.out);
}

// Grows with the scale but stops shrinking below 0.75, so small glyphs stay legible: scale 2 gives
// 3.2, scale 1 gives 1.6, and scale 0.5 still gives 1.2.
float stroke_width(float scale) { return std::max(scale, 0.75f) * 1.6f; }

void paint_scaled(const gui::Painter& painter, int glyph, gui::Color32 colour, gui::Vec2 origin, float scale) {
  const gui::Stroke stroke{stroke_width(scale), colour};
  // The list is a temporary that lives as long as the loop, and the reference is not const, which
  // lets each path's points be moved into the painter.
  for (auto& s : strokes(glyph, origin, scale)) {
    if (auto* path = std::get_if<std::vector<gui::Vec2>>(&s)) painter.line(std::move(*path), stroke);
    else if (auto* c = std::get_if<Circle>(&s)) painter.circle(c->centre, c->radius, gui::Color32{}, stroke);
  }
}

}  // namespace help_glyphs

namespace help {

// Adds 12 points of padding and never goes below 22, the cap's height, so a single narrow letter
// gets a square cap. Text 7 points wide gives 22, text 14 wide gives 26.
float keycap_width(gui::Context& ctx, std::string_view text) {
  const float w = ctx.fonts().layout_line(text, kKeyFont, gui::Color32::white())->size.x;
  return std::max(w + 12, 22.0f);
}

gui::Response keycap(gui::Ui& ui, std::string_view text, const Colours& colours, float opacity) {
  gui::Response r = ui.allocate({keycap_width(ui.ctx(), text), 22}, gui::Sense::hover());
  gui::Painter painter = ui.painter();
  painter.set_opacity(opacity);
  painter.rect(r.rect, gui::Rounding::same(6), gui::Color32{}, gui::Stroke{1, colours.outline}, gui::StrokeKind::Inside);
  painter.text(r.rect.center(), gui::Align2::CenterCenter, text, kKeyFont, colours.glyph);
  // The letter is painted and not laid out as a label, so its text has to be given to
  // accessibility here.
  ui.describe(r, gui::AccessInfo{gui::Role::Label, std::string(text)});
  return r;
}

gui::Response secondary(gui::Ui& ui, const MessageId& id) {
  return gui::label(ui, message(ui.ctx(), id), Palette::of(ui).muted_text, ui.style().font(gui::TextStyle::Small));
}

// Finds the widest card that stays centred in the viewport, 8 points clear of its sides and 16
// clear of the compass. A very small viewport can give a negative width, so the caller compares
// the result with kMinCardWidth before using it.
float card_width(gui::Rect v, float bottom, std::optional<gui::Rect> compass) {
  const float cx = v.center().x, h = v.width() / 2;
  float r = h;
  // The compass matters only if it reaches into the lower half of the viewport and the card's
  // bottom edge lies below its top. The free distance on its side then limits both halves, since
  // the card is centred: for a viewport from 0 to 1200 and a compass starting at 1100, r is 1100 -
  // 16 - 600 = 484 and the width 968 before the cap.
  if (compass && bottom > compass->min.y && compass->max.y > v.center().y)
    r = cx < compass->center().x ? compass->min.x - 16 - cx : cx - compass->max.x - 16;
  return std::min(2 * std::min(r, h - 8), kMaxCardWidth);
}

}  // namespace help

}  // namespace vornet::ui::model
