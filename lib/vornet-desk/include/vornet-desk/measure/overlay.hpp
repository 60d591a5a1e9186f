#pragma once
// The measuring overlay: every measurement of the shown sheet drawn over the
// plan canvas (fills, halos, lines, angle arcs, handles and labels placed so
// that they avoid each other), the aiming cues, and the painting helpers the
// marks layer shares (dashed lines).
#include <gui/context.hpp>

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "vornet-view/measure/format.hpp"
#include "vornet-view/measure/layout.hpp"
#include "vornet-view/measure/session.hpp"
#include "vornet-view/measure/snap.hpp"
#include <vornet-desk/sheet/placement.hpp>

namespace vornet::ui::measure {

namespace colours {
inline constexpr gui::Color32 kAccent{194, 65, 12, 255};
inline constexpr gui::Color32 kAccent80{155, 52, 10, 204};
inline constexpr gui::Color32 kAccent45{87, 29, 5, 115};
inline constexpr gui::Color32 kAreaTint{18, 6, 1, 23};
inline constexpr gui::Color32 kInk{31, 41, 51, 255};
inline constexpr gui::Color32 kGuide{116, 39, 7, 153};
}  // namespace colours

// A polyline cut into dashes of `dash` separated by `gap`, starting with a dash.
void dashed(const gui::Painter& painter, const std::vector<gui::Vec2>& points, float dash, float gap, gui::Stroke stroke);

namespace fill {
// Ear-clipped triangles of a simple polygon (3 to 256 points), as index triples.
std::optional<std::vector<std::array<std::uint32_t, 3>>> mesh(const std::vector<gui::Vec2>& points);
std::optional<gui::Vec2> centroid(const std::vector<gui::Vec2>& points);
}  // namespace fill

enum class LabelStyle : std::uint8_t { Segment = 0, Angle = 1, Total = 2, Area = 3 };

struct Scene {
  gui::Painter painter;
  std::optional<view::measure::Scale> scale;
  sheet::Placement at;
  view::measure::SheetGeometry geometry;
  float lens_offset = 0;
  view::measure::LengthUnit unit = view::measure::LengthUnit::AutoMetric;

  [[nodiscard]] gui::Vec2 screen(view::measure::RasterPoint p) const { return at.pixel_centre(p); }
  // Draws every outline and label; returns the labels placed for measurements.
  std::vector<std::pair<gui::Rect, std::size_t>> paint(gui::Context& ctx, const view::measure::SheetMeasurements& sheet,
                                                       const std::optional<view::measure::Aim>& aim) const;
  void paint_label(gui::Rect rect, const std::shared_ptr<const gui::Galley>& text, LabelStyle style) const;
  void cue(gui::Context& ctx, const view::measure::Aim& aim, std::optional<view::measure::RasterPoint> anchor) const;
  void drag_cue(gui::Context& ctx, const view::measure::Aim& aim, std::optional<view::measure::RasterPoint> anchor) const;
  void guide(gui::Context& ctx, gui::Vec2 anchor, double degrees, gui::Vec2 aim) const;
  void precision(gui::Context& ctx, gui::Vec2 aim, bool fine) const;
  static std::array<gui::Vec2, 13> arc(gui::Vec2 vertex, float start, float sweep);
};

// The aimed raster point and how it snapped.
view::measure::RasterPoint aimed_point(const view::measure::Aim& aim);
view::measure::SnapKind aimed_snap(const view::measure::Aim& aim);
std::optional<double> aimed_angle(const view::measure::Aim& aim);

}  // namespace vornet::ui::measure
