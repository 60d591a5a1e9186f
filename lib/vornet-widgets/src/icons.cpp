// The icon table: each kind a fixed list of strokes on the 24-unit grid, in
// drawing order.
#include <vornet-widgets/icons.hpp>

#include <cmath>
#include <initializer_list>
#include <numbers>

namespace vornet::ui::icons {

namespace {

// Draws the icons as strokes scaled from a 24-unit grid. table() maps an icon to its list of
// shapes, and paint_sized() walks that list, turns grid coordinates into painter coordinates and
// issues one painter call per shape. Simple shapes carry their coordinates in the table, while the
// arc and the question mark have their points computed at paint time, the latter through
// extend_cubic(). Nothing is cached between calls except the table itself.
enum class Op : std::uint8_t { Line, Rect, Circle, Disc, Arc, Question };

// The length of v is not checked when painting, so it must fit op: five numbers for Rect, three
// for Circle and Disc. Arc and Question leave v empty, because paint_sized() builds their points
// itself and never reads it.
struct Shape {
  Op op;
  std::vector<float> v;  // polyline: x,y pairs; rect: x0,y0,x1,y1,r; circle: cx,cy,r
};

using L = std::vector<Shape>;

// Built on the first call and kept for the life of the program. Entries are found by position, so
// their order must match the numeric values of Icon. An entry left off the end would be an empty
// list and draw nothing. The index is not checked here; paint_sized() does that first.
const L& table(Icon icon) {
  static const L kinds[kIconCount] = {
      /* Sidebar */ {{Op::Line, {9, 3, 9, 21}}, {Op::Rect, {3, 3, 21, 21, 2}}},
      /* Camera */ {{Op::Rect, {2, 7, 22, 20, 2}}, {Op::Circle, {12, 13.5f, 3}}, {Op::Line, {7, 7, 9, 4, 15, 4, 17, 7}}},
      /* List */
      {{Op::Line, {8, 6, 21, 6}}, {Op::Line, {8, 12, 21, 12}}, {Op::Line, {8, 18, 21, 18}}, {Op::Line, {3, 6, 3.01f, 6}},
       {Op::Line, {3, 12, 3.01f, 12}}, {Op::Line, {3, 18, 3.01f, 18}}},
      /* Grid */
      {{Op::Rect, {3, 3, 10, 10, 1}}, {Op::Rect, {14, 3, 21, 10, 1}}, {Op::Rect, {3, 14, 10, 21, 1}}, {Op::Rect, {14, 14, 21, 21, 1}}},
      /* ChevronDown */ {{Op::Line, {6, 9, 12, 15, 18, 9}}},
      /* Menu */ {{Op::Line, {4, 5, 20, 5}}, {Op::Line, {4, 12, 20, 12}}, {Op::Line, {4, 19, 20, 19}}},
      /* Sun */
      {{Op::Line, {12, 2, 12, 4}}, {Op::Line, {12, 20, 12, 22}}, {Op::Line, {4.93f, 4.93f, 6.34f, 6.34f}},
       {Op::Line, {17.66f, 17.66f, 19.07f, 19.07f}}, {Op::Line, {2, 12, 4, 12}}, {Op::Line, {20, 12, 22, 12}},
       {Op::Line, {6.34f, 17.66f, 4.93f, 19.07f}}, {Op::Line, {19.07f, 4.93f, 17.66f, 6.34f}}, {Op::Circle, {12, 12, 4}}},
      /* Layers */
      {{Op::Line, {12, 2, 2, 7, 12, 12, 22, 7, 12, 2}},
       {Op::Line, {2, 12, 2.58f, 12.91f, 12, 17, 21.42f, 12.91f, 22, 12}},
       {Op::Line, {2, 17, 2.58f, 17.91f, 12, 22, 21.42f, 17.91f, 22, 17}}},
      /* Corners */
      {{Op::Line, {8, 3, 3, 3, 3, 8}}, {Op::Line, {21, 8, 21, 3, 16, 3}}, {Op::Line, {3, 16, 3, 21, 8, 21}},
       {Op::Line, {16, 21, 21, 21, 21, 16}}},
      /* CircularArrow */ {{Op::Line, {3, 3, 3, 8, 8, 8}}, {Op::Arc, {}}},
      /* CircularArrowAlt */ {{Op::Line, {3, 3, 3, 8, 8, 8}}, {Op::Arc, {}}},
      /* Plus */ {{Op::Line, {5, 12, 19, 12}}, {Op::Line, {12, 5, 12, 19}}},
      /* Minus */ {{Op::Line, {5, 12, 19, 12}}},
      /* Navigate */ {{Op::Line, {3, 11, 22, 2, 13, 21, 11, 13, 3, 11}}},
      /* Document */
      {{Op::Line, {6, 22, 4, 20, 4, 4, 6, 2, 14, 2, 20, 8, 20, 20, 18, 22, 6, 22}}, {Op::Line, {14, 2, 14, 7, 15, 8, 20, 8}}},
      /* Folder */ {{Op::Line, {20, 20, 22, 18, 22, 8, 20, 6, 12, 6, 9, 3, 4, 3, 2, 5, 2, 18, 4, 20, 20, 20}}},
      /* FolderOpen */
      {{Op::Line, {6, 14, 8, 10, 20, 10, 22, 12, 20, 19, 18, 20, 4, 20, 2, 18, 2, 5, 4, 3, 8, 3, 11, 6, 18, 6, 20, 8, 20, 10}}},
      /* Copy */
      {{Op::Line, {4, 16, 2.6f, 15.4f, 2, 14, 2, 4, 2.6f, 2.6f, 4, 2, 14, 2, 15.4f, 2.6f, 16, 4}}, {Op::Rect, {8, 8, 22, 22, 2}}},
      /* Cube */
      {{Op::Line, {21, 8, 20, 6.27f, 13, 2.27f, 11, 2.27f, 4, 6.27f, 3, 8, 3, 16, 4, 17.73f, 11, 21.73f, 13, 21.73f, 20, 17.73f, 21, 16, 21, 8}},
       {Op::Line, {3.3f, 7, 12, 12, 20.7f, 7}}, {Op::Line, {12, 22, 12, 12}}},
      /* ChevronLeft */ {{Op::Line, {15, 18, 9, 12, 15, 6}}},
      /* ChevronRight */ {{Op::Line, {9, 18, 15, 12, 9, 6}}},
      /* ArrowLeft */ {{Op::Line, {12, 19, 5, 12, 12, 5}}, {Op::Line, {19, 12, 5, 12}}},
      /* ArrowRight */ {{Op::Line, {5, 12, 19, 12}}, {Op::Line, {12, 5, 19, 12, 12, 19}}},
      /* Close */ {{Op::Line, {18, 6, 6, 18}}, {Op::Line, {6, 6, 18, 18}}},
      /* FolderArrow */
      {{Op::Line, {2, 9, 2, 5, 4, 3, 8, 3, 11, 6, 20, 6, 22, 8, 22, 18, 20, 20, 4, 20, 2, 18, 2, 17}}, {Op::Line, {2, 13, 12, 13}},
       {Op::Line, {9, 16, 12, 13, 9, 10}}},
      /* Home */
      {{Op::Line, {15, 21, 15, 13, 14, 12, 10, 12, 9, 13, 9, 21}},
       {Op::Line, {3, 10, 3.7f, 8.5f, 10.7f, 2.5f, 13.3f, 2.5f, 20.3f, 8.5f, 21, 10, 21, 19, 19, 21, 5, 21, 3, 19, 3, 10}}},
      /* Play */
      {{Op::Line, {5, 5, 5.5f, 3.7f, 6.8f, 3, 8.008f, 3.272f, 20.005f, 10.27f, 21, 12, 20.008f, 13.728f, 8.008f, 20.728f, 6.8f, 21, 5.5f,
                   20.3f, 5, 19, 5, 5}}},
      /* Stop */ {{Op::Rect, {3, 3, 21, 21, 2}}},
      /* Ruler */
      {{Op::Line, {21.3f, 15.3f, 22, 17, 21.3f, 18.7f, 18.7f, 21.3f, 17, 22, 15.3f, 21.3f, 2.7f, 8.7f, 2, 7, 2.7f, 5.3f, 5.3f, 2.7f, 7, 2,
                   8.7f, 2.7f, 21.3f, 15.3f}},
       {Op::Line, {14.5f, 12.5f, 16.5f, 10.5f}}, {Op::Line, {11.5f, 9.5f, 13.5f, 7.5f}}, {Op::Line, {8.5f, 6.5f, 10.5f, 4.5f}},
       {Op::Line, {17.5f, 15.5f, 19.5f, 13.5f}}},
      /* Tag */
      {{Op::Line, {12.59f, 2.59f, 11.17f, 2, 4, 2, 2, 4, 2, 11.17f, 2.59f, 12.59f, 11.29f, 21.29f, 12.71f, 21.88f, 14.71f, 21.29f, 21.29f,
                   14.71f, 21.88f, 12.71f, 21.29f, 11.29f, 12.59f, 2.59f}},
       {Op::Line, {7.5f, 7.5f, 7.51f, 7.5f}}},
      /* Trash */
      {{Op::Line, {10, 11, 10, 17}}, {Op::Line, {14, 11, 14, 17}},
       {Op::Line, {19, 6, 19, 20, 18.4f, 21.4f, 17, 22, 7, 22, 5.6f, 21.4f, 5, 20, 5, 6}}, {Op::Line, {3, 6, 21, 6}},
       {Op::Line, {8, 6, 8, 4, 8.6f, 2.6f, 10, 2, 14, 2, 15.4f, 2.6f, 16, 4, 16, 6}}},
      /* Check */ {{Op::Line, {20, 6, 9, 17, 4, 12}}},
      /* Help */ {{Op::Circle, {12, 12, 10}}, {Op::Question, {}}, {Op::Disc, {12, 17, 1.2f}}},
  };
  return kinds[std::size_t(icon)];
}

}  // namespace

// Appends a flattened cubic Bézier curve that starts at the last point already in pts. That start
// point is not added again, so calls can be chained without duplicates. With an empty list there
// is no start, and nothing is added.
void extend_cubic(std::vector<gui::Vec2>& pts, gui::Vec2 c1, gui::Vec2 c2, gui::Vec2 end) {
  if (pts.empty()) return;
  gui::Vec2 p0 = pts.back();
  // Enough segments that the chords stay within 0.1 point of the curve:
  // the deviation of a chord is at most L^2/8 * max|B''|.
  float dd = std::max((p0 - c1 * 2 + c2).length(), (c1 - c2 * 2 + end).length()) * 6;
  // Splitting into n equal steps of t divides the deviation by n squared, hence the square root.
  // For dd = 18 this is sqrt(22.5) = 4.74, so 5 segments. A straight, evenly spaced curve gives 0
  // and is raised to 1 so that its end is still added. The cap of 256 bounds the point count, at
  // the cost of the tolerance on very large curves.
  int n = std::clamp(int(std::ceil(std::sqrt(dd / (8 * 0.1f)))), 1, 256);
  for (int i = 1; i <= n; ++i) {
    // At i = n, t is 1 and u is 0, so the last point is end itself and the next chained curve
    // joins without a gap.
    float t = float(i) / float(n), u = 1 - t;
    pts.push_back(p0 * (u * u * u) + c1 * (3 * u * u * t) + c2 * (3 * u * t * t) + end * (t * t * t));
  }
}

// x and y are the corner of the icon's square, not its centre. Stroke width scales with the icon:
// at size 16, s is 2/3, the stroke is 1.33 wide and grid point (12, 12) lands 8 from the corner on
// both axes.
void paint_sized(const gui::Painter& painter, Icon icon, gui::Color32 colour, float x, float y, float size) {
  // table() indexes its array unchecked, so an out-of-range value has to stop here; it draws
  // nothing.
  if (std::uint8_t(icon) >= kIconCount) return;
  const float s = size / 24;
  gui::Stroke stroke{2 * s, colour};
  auto map = [&](float gx, float gy) { return gui::Vec2{x + gx * s, y + gy * s}; };
  for (const Shape& shape : table(icon)) {
    const float* v = shape.v.data();
    switch (shape.op) {
      case Op::Line: {
        std::vector<gui::Vec2> pts;
        // Reads x,y pairs; the i + 1 bound keeps an odd trailing number from being read as half a
        // point.
        for (std::size_t i = 0; i + 1 < shape.v.size(); i += 2) pts.push_back(map(v[i], v[i + 1]));
        painter.line(std::move(pts), stroke);
        break;
      }
      case Op::Rect:
        painter.rect_stroke({map(v[0], v[1]), map(v[2], v[3])}, gui::Rounding::same(v[4] * s), stroke, gui::StrokeKind::Middle);
        break;
      case Op::Circle: painter.circle(map(v[0], v[1]), v[2] * s, {}, stroke); break;
      case Op::Disc: painter.circle(map(v[0], v[1]), v[2] * s, colour, {}); break;
      case Op::Arc: {
        std::vector<gui::Vec2> pts;
        for (int i = 0; i <= 24; ++i) {
          // Sweeps 315 degrees in 24 steps of 13.125 on a circle of radius 9 around (12, 12). It
          // starts at (3, 12), passes the y = 21, x = 21 and y = 3 sides in turn, and ends near
          // (5.64, 5.64). The inclusive loop bound yields 25 points, both ends included.
          double th = std::numbers::pi - i * (0.875 * 2 * std::numbers::pi) / 24;
          pts.push_back(map(float(12 + 9 * std::cos(th)), float(12 + 9 * std::sin(th))));
        }
        painter.line(std::move(pts), stroke);
        break;
      }
      case Op::Question: {
        // The three curves must stay in this order, as each begins where the one before ended.
        // Points are mapped before flattening, so the 0.1 tolerance holds at the painted size
        // rather than on the grid. The stroke ends at (12, 14), leaving room for the Help icon's
        // dot at (12, 17).
        std::vector<gui::Vec2> pts{map(9.1f, 9.0f)};
        extend_cubic(pts, map(9.475f, 7.473f), map(10.965f, 6.494f), map(12.515f, 6.757f));
        extend_cubic(pts, map(14.065f, 7.02f), map(15.149f, 8.435f), map(15, 10));
        extend_cubic(pts, map(15, 12), map(12, 12.5f), map(12, 14));
        painter.line(std::move(pts), stroke);
        break;
      }
    }
  }
}

// Centres a 16-point icon by stepping back half its size from the middle of rect. Only the colour
// is taken from visuals, since paint_sized() derives the stroke width from the size. The unnamed
// flag has no effect on the drawing.
void chevron(gui::Ui& ui, gui::Rect rect, const gui::WidgetVisuals& visuals, bool) {
  gui::Vec2 c = rect.center();
  paint_sized(ui.painter(), Icon::ChevronDown, visuals.fg_stroke.color, c.x - 8, c.y - 8, 16);
}

}  // namespace vornet::ui::icons
