// The agents button's sparkle: a four-pointed star with a twinkle cross and
// a dot, still while access is off, waiting or an agent is connected with
// nothing shown, and pulsing with a glow while its work is shown.
#include <vornet-desk/agents/parts.hpp>

#include <vornet-widgets/style.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace vornet::ui::agents::sparkle {

namespace sparkle_detail {

constexpr float kUnit = 20.0f / 24.0f;
constexpr float kStroke = 1.6666666f;

// One quarter of the star, from the top tip clockwise, as offsets from its centre.
constexpr std::array<gui::Vec2, 14> kQuarter{{{0, -10.002f},
                                              {0.344f, -9.941f},
                                              {0.639f, -9.771f},
                                              {0.86f, -9.513f},
                                              {0.983f, -9.186f},
                                              {2.034f, -3.628f},
                                              {2.234f, -3.059f},
                                              {2.585f, -2.585f},
                                              {3.059f, -2.234f},
                                              {3.628f, -2.034f},
                                              {9.186f, -0.983f},
                                              {9.513f, -0.86f},
                                              {9.771f, -0.639f},
                                              {9.941f, -0.344f}}};

// The 56 outline points, starting at the top tip's left flank and running clockwise.
std::array<gui::Vec2, 56> outline() {
  std::array<gui::Vec2, 56> all{};
  for (int q = 0; q < 4; ++q)
    for (int i = 0; i < 14; ++i) {
      gui::Vec2 p = kQuarter[std::size_t(i)];
      for (int t = 0; t < q; ++t) p = {-p.y, p.x};  // a quarter turn clockwise (y down)
      all[std::size_t(q * 14 + i)] = p;
    }
  std::array<gui::Vec2, 56> out{};
  // The point before the top tip is the left tip quarter's last point mirrored: start there.
  for (std::size_t i = 0; i < 56; ++i) out[i] = all[(i + 56 - 4) % 56];
  return out;
}

float smooth(float a, float b, float s) {
  const float w = s * s * (3 - 2 * s);
  return a + (b - a) * w;
}

}  // namespace sparkle_detail

std::pair<float, float> keyframe(float q) {
  using sparkle_detail::smooth;
  constexpr std::array<std::array<float, 3>, 4> keys{{{0, 1, 1}, {0.45f, 0.45f, 0.35f}, {0.6f, 1.2f, 1.0f}, {1, 1, 1}}};
  q = std::clamp(q, 0.0f, 1.0f);
  for (std::size_t i = 0; i + 1 < keys.size(); ++i)
    if (q <= keys[i + 1][0]) {
      const float s = (q - keys[i][0]) / (keys[i + 1][0] - keys[i][0]);
      return {smooth(keys[i][1], keys[i + 1][1], s), smooth(keys[i][2], keys[i + 1][2], s)};
    }
  return {1, 1};
}

float phase(std::uint8_t state, double t) {
  const double period = state == 3 ? 1.4 : 3.2;
  double m = std::fmod(t, period);
  if (m < 0) m += period;
  return float(std::clamp(m / period, 0.0, 1.0));
}

void paint(const gui::Painter& painter, std::uint8_t state, bool dark, gui::Vec2 corner, double t) {
  using namespace sparkle_detail;
  const Palette& p = Palette::of(dark);
  const gui::Color32 amber = p.amber, strong = p.amber_strong, muted = p.muted_text;
  auto at = [&](float gx, float gy) { return gui::Vec2{corner.x + gx * kUnit, corner.y + gy * kUnit}; };
  const bool live = state >= 2;
  const float ph = live ? phase(state, t) : 0;
  const float pulse = live ? 0.5f - 0.5f * std::cos(2 * std::numbers::pi_v<float> * ph) : 0;
  const auto a = live ? keyframe(ph) : std::pair{1.0f, 1.0f};
  const auto b = live ? keyframe(std::fmod(ph + 0.5f, 1.0f)) : std::pair{1.0f, 1.0f};
  const float g = state == 3 ? 0.94f + 0.14f * pulse : state == 2 ? 1 + 0.05f * pulse : 1;

  if (state == 3) {
    const float alpha = 0.32f * pulse;
    if (alpha > 0) painter.circle(at(12, 12), (0.7f + 0.3f * pulse) * 9.1666667f, amber.gamma_multiply(alpha), {});
  }
  std::vector<gui::Vec2> points;
  for (const auto& o : outline()) points.push_back(at(12 + g * o.x, 12 + g * o.y));
  if (live)  // a fan from the centre: the star is concave, each triangle is not
    for (std::size_t i = 0; i < points.size(); ++i) {
      gui::PathShape tri;
      tri.points = {at(12, 12), points[i], points[(i + 1) % points.size()]};
      tri.closed = true;
      tri.fill = amber;
      painter.add(tri);
    }
  gui::PathShape edge;
  edge.points = points;
  edge.closed = true;
  edge.stroke = gui::Stroke{kStroke, live ? strong : muted};
  painter.add(edge);
  const gui::Color32 cross = (state == 0 ? muted : strong).gamma_multiply(a.second);
  painter.line_segment(at(20, 4 - 2 * a.first), at(20, 4 + 2 * a.first), gui::Stroke{kStroke, cross});
  painter.line_segment(at(20 - 2 * a.first, 4), at(20 + 2 * a.first, 4), gui::Stroke{kStroke, cross});
  const gui::Color32 ring = (state == 0 ? muted : strong).gamma_multiply(b.second);
  painter.circle(at(4, 20), kStroke * b.first, state == 0 ? gui::Color32::transparent() : amber.gamma_multiply(b.second),
                 gui::Stroke{kStroke, ring});
}

}  // namespace vornet::ui::agents::sparkle
