#pragma once
// The pan and zoom of the 2D sheet view, framing of paper regions, and the
// mapping from paper coordinates (published units, y up) to display pixels of
// the sheet's finest level (y down). Bad input never fails: gestures leave the
// view as it is and framing falls back to the fitted view.
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace vornet::view::sheet {

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct ViewMetrics {
  Vec2 content;          // level-0 display size in pixels
  Vec2 viewport;         // canvas size in points
  float pixels_per_point = 1;

  [[nodiscard]] bool usable() const;
  // Points per display pixel that fits the sheet with a 16-point margin.
  [[nodiscard]] float fit_scale() const;
};

inline constexpr std::array<float, 16> kZoomSteps = {0.1F,  0.125F, 1.0F / 6, 0.25F, 1.0F / 3, 0.5F, 2.0F / 3, 0.75F,
                                                     1.0F,  1.25F,  1.5F,     2.0F,  3.0F,     4.0F, 6.0F,     8.0F};

struct View {
  float zoom = 1;       // display pixels per physical pixel; while not fitted
  Vec2 offset;          // the sheet point at the viewport centre, from the sheet's centre
  bool fitted = true;

  void pan(Vec2 drag, const ViewMetrics& m);
  void zoom_at(Vec2 anchor, const ViewMetrics& m, float factor);
  void step_zoom(bool in, const ViewMetrics& m);
  void constrain(const ViewMetrics& m);
  static View framed(Vec2 min, Vec2 max, const ViewMetrics& m);
  [[nodiscard]] bool valid() const;
  // The zoom in effect (the fit zoom while fitted).
  [[nodiscard]] float effective_zoom(const ViewMetrics& m) const;

  friend bool operator==(const View&, const View&) = default;
};

struct DisplayRect {
  Vec2 min, max;
  friend bool operator==(const DisplayRect&, const DisplayRect&) = default;
};

// A paper region (x0, y0, x1, y1; y up) as a display rectangle worth framing;
// none when unusable or covering nearly the whole paper.
std::optional<DisplayRect> frame_source(std::array<double, 4> region, std::array<double, 2> paper, Vec2 content);

// Whether (px, py) lies inside an outline: every edge the point is not (nearly)
// on must turn the same way, so the test is exact for convex outlines and a
// point on an edge line counts as inside.
bool inside(double px, double py, std::span<const std::array<double, 2>> outline);
std::vector<std::array<double, 2>> outline_of(std::span<const Vec2> points);

namespace paper {

struct Point {
  double x = 0, y = 0;
};

struct Polygon {
  std::vector<Vec2> points;
  DisplayRect bounds;
};

struct Mapping {
  double scale_x = 0, scale_y = 0, width = 0, height = 0;

  [[nodiscard]] std::array<double, 2> map(Point p) const { return {p.x * scale_x, (height - p.y) * scale_y}; }
  // 3 to 64 paper points as display points with their bounds; none when any
  // is unusable or the outline has no area.
  [[nodiscard]] std::optional<Polygon> polygon(std::span<const Point> points) const;
};

}  // namespace paper

}  // namespace vornet::view::sheet
