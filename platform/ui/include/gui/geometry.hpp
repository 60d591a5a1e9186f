/*
 * Plain value types with inline arithmetic: the operations return new values and leave their
 * operands alone, so there is no shared state and no order of calls to keep. The y axis points
 * down, which makes a rectangle's `min` its left top corner. Nothing forces `min` to lie before
 * `max`; an inverted rectangle is an ordinary result that means empty, and callers tell it apart
 * with `is_positive`. Colour arithmetic goes through float and is rounded and clamped back to 8
 * bits a channel.
 */
#pragma once
// Points, rectangles and colours of the toolkit. Positions are in points
// (logical units); the tessellator turns them into physical pixels.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace gui {

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
  constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
  constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
  constexpr Vec2 operator/(float s) const { return {x / s, y / s}; }
  constexpr Vec2 operator-() const { return {-x, -y}; }
  constexpr bool operator==(const Vec2&) const = default;
  float length() const { return std::sqrt(x * x + y * y); }
  // A zero vector comes back as zero, since dividing by its length would give NaN.
  Vec2 normalized() const {
    float l = length();
    return l > 0 ? Vec2{x / l, y / l} : Vec2{};
  }
  // A quarter turn, counter-clockwise on screen because y points down: (1, 0) becomes (0, -1).
  constexpr Vec2 rot90() const { return {y, -x}; }
};

struct Rect {
  Vec2 min, max;
  static constexpr Rect from_min_size(Vec2 m, Vec2 s) { return {m, m + s}; }
  static constexpr Rect from_center_size(Vec2 c, Vec2 s) { return {c - s / 2, c + s / 2}; }
  // Neutral for `intersect`. Its centre is NaN (infinity minus infinity), so it must not be used
  // for layout.
  static constexpr Rect everything() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf}, {inf, inf}};
  }
  // Neutral for `union_with`, hence the start value for gathering bounds; a zero `Rect` would pull
  // the origin into them.
  static constexpr Rect nothing() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
  }
  constexpr float width() const { return max.x - min.x; }
  constexpr float height() const { return max.y - min.y; }
  constexpr Vec2 size() const { return max - min; }
  constexpr Vec2 center() const { return (min + max) / 2; }
  constexpr float left() const { return min.x; }
  constexpr float right() const { return max.x; }
  constexpr float top() const { return min.y; }
  constexpr float bottom() const { return max.y; }
  constexpr Vec2 left_top() const { return min; }
  constexpr Vec2 right_bottom() const { return max; }
  constexpr bool is_positive() const { return min.x < max.x && min.y < max.y; }
  // Edges count as inside, so a point on the border shared by two rectangles is in both.
  constexpr bool contains(Vec2 p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
  // Touching is enough: 0..10 and 10..20 intersect, though their intersection has no width and
  // fails `is_positive`.
  constexpr bool intersects(const Rect& o) const {
    return min.x <= o.max.x && o.min.x <= max.x && min.y <= o.max.y && o.min.y <= max.y;
  }
  constexpr Rect expand(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
  // Shrinking by more than half the size inverts the rectangle: 0..10 shrunk by 6 gives 6..4.
  constexpr Rect shrink(float d) const { return expand(-d); }
  constexpr Rect translate(Vec2 d) const { return {min + d, max + d}; }
  // Disjoint inputs give an inverted result: 0..10 with 20..30 yields 20..10.
  constexpr Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  constexpr Rect union_with(const Rect& o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)}, {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  constexpr bool operator==(const Rect&) const = default;
};

// Premultiplied RGBA, 8 bits a channel, gamma-encoded (sRGB) like the palette.
struct Color32 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  static constexpr Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }
  // Reads 0xRRGGBB; bits above the low 24 are dropped and the result is opaque.
  static constexpr Color32 hex(std::uint32_t v) {
    return {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v), 255};
  }
  static constexpr Color32 transparent() { return {}; }
  static constexpr Color32 white() { return {255, 255, 255, 255}; }
  static constexpr Color32 black() { return {0, 0, 0, 255}; }
  // Colour channels are tested too, because a premultiplied colour with zero alpha can still add
  // light.
  constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }
  constexpr bool operator==(const Color32&) const = default;
  // Every channel scaled (premultiplied opacity).
  constexpr Color32 gamma_multiply(float f) const {
    // The cast truncates, so 0.5 is added to round: 255 at f = 0.5 gives 128. Clamping comes first
    // because casting an out-of-range float is undefined.
    auto m = [f](std::uint8_t c) { return std::uint8_t(std::clamp(float(c) * f + 0.5f, 0.0f, 255.0f)); };
    return {m(r), m(g), m(b), m(a)};
  }
  // Linear interpolation of the encoded channels, t = 0 gives *this.
  constexpr Color32 lerp_to(Color32 o, float t) const {
    auto l = [t](std::uint8_t a0, std::uint8_t b0) {
      return std::uint8_t(std::clamp(float(a0) + (float(b0) - float(a0)) * t + 0.5f, 0.0f, 255.0f));
    };
    return {l(r, o.r), l(g, o.g), l(b, o.b), l(a, o.a)};
  }
};

struct Stroke {
  float width = 0;
  Color32 color;
  constexpr bool is_empty() const { return width <= 0 || color.is_transparent(); }
  constexpr bool operator==(const Stroke&) const = default;
};

struct Rounding {
  float nw = 0, ne = 0, sw = 0, se = 0;
  static constexpr Rounding same(float r) { return {r, r, r, r}; }
  constexpr bool operator==(const Rounding&) const = default;
};

struct Margin {
  float left = 0, right = 0, top = 0, bottom = 0;
  static constexpr Margin same(float m) { return {m, m, m, m}; }
  static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
  constexpr Vec2 sum() const { return {left + right, top + bottom}; }
};

struct Shadow {
  Vec2 offset;
  float blur = 0;
  float spread = 0;
  Color32 color;
  constexpr bool operator==(const Shadow&) const = default;
};

// The order matters: `align_rect` computes column and row from the enumerator's number, three to a
// row.
enum class Align2 { LeftTop, CenterTop, RightTop, LeftCenter, CenterCenter, RightCenter, LeftBottom, CenterBottom, RightBottom };

// The rectangle of `size` whose `align` point lies at `pos`.
inline Rect align_rect(Align2 align, Vec2 pos, Vec2 size) {
  // RightCenter is 5, so column 2 and row 1: size 40 x 20 at (100, 50) starts at (60, 40).
  int col = int(align) % 3, row = int(align) / 3;
  Vec2 m{pos.x - size.x * 0.5f * float(col), pos.y - size.y * 0.5f * float(row)};
  return Rect::from_min_size(m, size);
}

}  // namespace gui
