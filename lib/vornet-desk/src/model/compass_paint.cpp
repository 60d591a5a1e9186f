// The four compass faces, the heading text and the compass's geometry.
#include <vornet-desk/model/compass.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vornet::ui::compass {

namespace paint_detail {

constexpr double kDegree = std::numbers::pi / 180.0;
// Clockwise from north in steps of 45 degrees. The results of sector() and the strip's marks index
// this list, so the order must stay.
constexpr std::array<std::string_view, 8> kSectors{"ui-n", "ui-ne", "ui-e", "ui-se", "ui-s", "ui-sw", "ui-w", "ui-nw"};

// Alpha is scaled along with the colours: a factor of 0.24 turns an alpha of 255 into 61, which
// makes the view cone translucent.
gui::Color32 scaled(gui::Color32 c, float k) {
  auto ch = [&](std::uint8_t v) { return std::uint8_t(std::clamp(std::floor(float(v) * k + 0.5f), 0.0f, 255.0f)); };
  return {ch(c.r), ch(c.g), ch(c.b), ch(c.a)};
}

// The point at `radius` and `angle` degrees clockwise from straight up.
gui::Vec2 at(gui::Vec2 c, float radius, double angle) {
  // Screen y grows downward, hence the minus before the cosine. From {100, 100}, radius 10 and
  // angle 90 give {110, 100}, to the right, as east should be.
  return {c.x + radius * float(std::sin(angle * kDegree)), c.y - radius * float(std::cos(angle * kDegree))};
}

void text(const gui::Painter& p, gui::Vec2 pos, std::string_view t, float size, gui::Color32 colour) {
  p.text(pos, gui::Align2::CenterCenter, t, gui::FontId{size, gui::FontFamily::Proportional}, colour);
}

void ring(const gui::Painter& p, gui::Vec2 c, gui::Color32 colour) { p.circle(c, 30, {}, gui::Stroke{1, colour}); }

void triangle(const gui::Painter& p, gui::Vec2 a, gui::Vec2 b, gui::Vec2 c, gui::Color32 fill) {
  p.add(gui::PathShape{{a, b, c}, true, fill, {}});
}

double rounded(double v) { return std::round(v); }

}  // namespace paint_detail

// The card's size and corner radius. The dial's 38 is half its side, which makes the card a
// circle; the needle and the view cone share the last shape.
Shape shape_of(CompassStyle style) {
  switch (style) {
    case CompassStyle::RotatingDial: return {{76, 76}, 38};
    case CompassStyle::HeadingStrip: return {{184, 44}, 16};
    default: return {{72, 100}, 20};
  }
}

// Returns where a card of `size` sits in the view `v`. In a view from {0, 0} to {1000, 800}, a 72
// by 100 card at the lower right starts at {904, 592}.
gui::Rect docked(CompassDock dock, gui::Rect v, gui::Vec2 size, std::optional<gui::Rect> prompt) {
  gui::Vec2 min;
  switch (dock) {
    case CompassDock::LowerRight: min = {v.max.x - 24 - size.x, v.max.y - 108 - size.y}; break;
    case CompassDock::LowerLeft: min = {v.min.x + 24, v.max.y - 108 - size.y}; break;
    case CompassDock::UpperLeft:
      min = {v.min.x + 24, v.min.y + 24};
      // A prompt only ever pushes the card down: one ending at y = 60 in a view starting at 0
      // moves it from 24 to 68, one ending at 10 changes nothing.
      if (prompt) min.y = std::max(min.y, prompt->max.y + 8);
      break;
    case CompassDock::UpperRight: min = {v.max.x - 80 - size.x, v.min.y + 24}; break;
  }
  return gui::Rect::from_min_size(min, size);
}

CompassDock nearest(gui::Rect v, gui::Vec2 centre) {
  const gui::Vec2 m = v.center();
  // The view is cut into quarters. The comparisons are strict, so a card exactly in the middle
  // goes to the lower right.
  const bool left = centre.x < m.x, upper = centre.y < m.y;
  if (left) return upper ? CompassDock::UpperLeft : CompassDock::LowerLeft;
  return upper ? CompassDock::UpperRight : CompassDock::LowerRight;
}

int sector(double bearing) {
  // Half a sector is added first, so that each is centred on its direction: 22.4 is still north,
  // 22.5 is northeast, and 350 gives 8, which wraps to 0. A negative bearing leaves a negative
  // remainder, corrected below: -30 gives -1, then 7, northwest.
  int s = int(std::floor((bearing + 22.5) / 45)) % 8;
  return s < 0 ? s + 8 : s;
}

std::string degrees(double bearing) {
  // Rounding comes before the wrap, so 359.6 reads 000 and not 360; -10 reads 350.
  long d = long(paint_detail::rounded(bearing)) % 360;
  if (d < 0) d += 360;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03ld", d);
  return std::string(buf) + "\u00b0";
}

std::string caption(gui::Context& ctx, std::optional<double> bearing) {
  // An unknown bearing shows as a dash. Otherwise the sector is taken from the unrounded bearing,
  // so 22.4 reads 022 with north.
  if (!bearing) return "\u2014";
  return degrees(*bearing) + " " + message(ctx, msg::Plain{paint_detail::kSectors[std::size_t(sector(*bearing))]});
}

std::vector<gui::Vec2> rounded_outline(gui::Rect r, float radius) {
  std::vector<gui::Vec2> out;
  // Each corner is the centre of its arc and the angle it starts from. Seven points, 15 degrees
  // apart, make the quarter turn, clockwise on screen from the top edge's right end; the straight
  // sides arise from joining one arc to the next.
  const std::array<std::pair<gui::Vec2, double>, 4> corners{{{{r.max.x - radius, r.min.y + radius}, -90},
                                                              {{r.max.x - radius, r.max.y - radius}, 0},
                                                              {{r.min.x + radius, r.max.y - radius}, 90},
                                                              {{r.min.x + radius, r.min.y + radius}, 180}}};
  for (const auto& [c, start] : corners)
    for (int i = 0; i < 7; ++i) {
      const double phi = (start + 15.0 * i) * paint_detail::kDegree;
      out.push_back({c.x + radius * float(std::cos(phi)), c.y + radius * float(std::sin(phi))});
    }
  // dashed() doesn't close a path itself, so the first point is repeated, 29 in all.
  out.push_back(out.front());
  return out;
}

void paint(const gui::Painter& outer, gui::Context& ctx, gui::Rect rect, CompassStyle style,
           std::optional<double> bearing, const Palette& pal) {
  using namespace paint_detail;
  const gui::Painter p = outer.with_clip_rect(rect);
  const gui::Color32 rim = pal.panel, strong = pal.text, letters = pal.muted_text, rings = pal.divider,
                     accent = pal.accent;
  // `fy` is the middle of the ring in the two tall faces, leaving room below for the caption at
  // 80. The dial is centred on the card instead, and the strip measures down from `top`.
  const float cx = rect.center().x, cy = rect.center().y, top = rect.min.y, fy = top + 36;
  const gui::Vec2 c{cx, fy};
  auto n = [&] { return message(ctx, msg::Plain{"ui-n"}); };
  switch (style) {
    case CompassStyle::Needle: {
      ring(p, c, rings);
      text(p, {cx, fy - 20}, n(), 10, letters);
      for (double a : {90.0, 180.0, 270.0}) p.line_segment(at(c, 26, a), at(c, 22, a), gui::Stroke{1.5f, rings});
      if (bearing) {
        const float s = float(std::sin(*bearing * kDegree)), k = float(std::cos(*bearing * kDegree));
        // The tip lies 13 points ahead of the centre along the bearing, the notch 2.5 behind it,
        // and `m`, the middle of the tail, 6 behind. The tail's corners are 6.5 to either side of
        // `m`; at bearing 0 they are {cx - 6.5, fy + 6} and {cx + 6.5, fy + 6}.
        const gui::Vec2 t{cx + 13 * s, fy - 13 * k}, b{cx - 2.5f * s, fy + 2.5f * k}, m{cx - 6 * s, fy + 6 * k};
        const gui::Vec2 l = m - gui::Vec2{6.5f * k, 6.5f * s}, r = m + gui::Vec2{6.5f * k, 6.5f * s};
        triangle(p, t, l, b, accent);
        triangle(p, t, b, r, scaled(accent, 0.55f));
      } else {
        p.circle(c, 3, {}, gui::Stroke{1.5f, letters});
      }
      text(p, {cx, top + 80}, caption(ctx, bearing), 12, letters);
      break;
    }
    case CompassStyle::RotatingDial: {
      const float hw = rect.width() / 2;
      // Without a bearing the ticks stand as if facing north, but the letters are left out, so no
      // direction is claimed.
      const double b = bearing.value_or(0);
      const gui::Vec2 centre{cx, cy};
      // The card turns against the bearing: at 90, east has angle 0 and stands at the top, under
      // the fixed pointer. The letters move round but stay upright.
      for (double d : {30.0, 60.0, 120.0, 150.0, 210.0, 240.0, 300.0, 330.0})
        p.line_segment(at(centre, hw - 4, d - b), at(centre, hw - 8, d - b), gui::Stroke{1.5f, rings});
      if (bearing) {
        const std::array<std::pair<std::string_view, double>, 4> letters_at{
            {{"ui-n", 0}, {"ui-e", 90}, {"ui-s", 180}, {"ui-w", 270}}};
        for (const auto& [id, d] : letters_at)
          text(p, at(centre, hw - 15, d - b), message(ctx, msg::Plain{id}), 10, id == "ui-n" ? accent : letters);
      }
      triangle(p, {cx - 4, top + 1}, {cx + 4, top + 1}, {cx, top + 6}, strong);
      if (bearing) text(p, centre, degrees(*bearing), 13, strong);
      else text(p, centre, "\u2014", 13, letters);
      break;
    }
    case CompassStyle::HeadingStrip: {
      if (!bearing) {
        text(p, {cx, cy}, "\u2014", 13, letters);
        break;
      }
      // `base` is the multiple of 15 nearest the bearing, and 1.25 points stand for a degree. On
      // the 184-point card `half` is 74, so marks up to about 59 degrees either side are drawn. At
      // bearing 50 the mark for 45 lies 6.25 points left of the middle.
      const double b = *bearing, base = rounded(b / 15) * 15, half = rect.width() / 2 - 18;
      for (int i = -12; i <= 12; ++i) {
        const double alpha = base + 15.0 * i, d = (alpha - b) * 1.25;
        if (std::abs(d) > half) continue;
        const float x = cx + float(d);
        double a = std::fmod(alpha, 360.0);
        if (a < 0) a += 360;
        // The angles are whole multiples of 15, which a double holds exactly, so comparing the
        // remainder with 0 works.
        const bool major = std::fmod(a, 45.0) == 0;
        // Letters within 36 points of the middle are skipped, since the caption is written there
        // at the same height; their ticks remain.
        if (major && std::abs(d) > 36)
          text(p, {x, top + 15}, message(ctx, msg::Plain{kSectors[std::size_t(a / 45) % 8]}), 11,
               a == 0 ? accent : letters);
        if (major)
          p.line_segment({x, top + 28}, {x, top + 36}, gui::Stroke{1.5f, std::fmod(a, 90.0) == 0 ? letters : rings});
        else
          p.line_segment({x, top + 31}, {x, top + 36}, gui::Stroke{1.5f, rings});
      }
      text(p, {cx, top + 15}, caption(ctx, bearing), 12, strong);
      triangle(p, {cx - 5, top + 39}, {cx, top + 27}, {cx + 5, top + 39}, accent);
      break;
    }
    case CompassStyle::ViewCone: {
      ring(p, c, rings);
      p.line_segment(c + gui::Vec2{0, 24}, c - gui::Vec2{0, 24}, gui::Stroke{1, rings});
      p.line_segment(c - gui::Vec2{24, 0}, c + gui::Vec2{24, 0}, gui::Stroke{1, rings});
      if (bearing) {
        std::vector<gui::Vec2> arc;
        // The arc spans 32 degrees to each side of the bearing. This face keeps north at the top
        // and turns the cone, the reverse of the dial.
        for (int i = -8; i <= 8; ++i) arc.push_back(at(c, 21, *bearing + 4.0 * i));
        std::vector<gui::Vec2> fan{c};
        // The arc is copied into the fan here because the outline further down moves it away.
        fan.insert(fan.end(), arc.begin(), arc.end());
        p.add(gui::PathShape{std::move(fan), true, scaled(accent, 0.24f), {}});
        p.line(std::move(arc), gui::Stroke{2, accent});
        p.circle(c, 4, accent, gui::Stroke{1.5f, rim});
      } else {
        p.circle(c, 4, {}, gui::Stroke{1.5f, letters});
      }
      text(p, {cx, fy - 22}, n(), 10, letters);
      text(p, {cx, top + 80}, caption(ctx, bearing), 12, letters);
      break;
    }
  }
}

}  // namespace vornet::ui::compass
