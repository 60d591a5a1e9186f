#pragma once
// The magnified views of the sheet pixels around the aim: the loupe beside
// the pointer (15 x 15 pixels) and the lens at the pointer (11 x 11 pixels,
// with the measurements drawn inside it), each pixel 8 points wide.
#include <gui/context.hpp>

#include <optional>

#include "vornet-view/measure/session.hpp"
#include "vornet-view/measure/snap.hpp"

namespace vornet::ui::measure {

struct Patch {
  std::optional<gui::TextureId> texture;
  view::measure::RasterPoint origin;  // the centre pixel
};

namespace magnifier {
// The round patch with its pixel grid; returns its square.
gui::Rect specimen(const gui::Painter& painter, int cells, std::optional<gui::TextureId> texture, gui::Vec2 centre);
// The loupe up and left of the pointer (flipped near the top and left edges).
void paint(gui::Context& ctx, gui::Rect canvas, gui::TextureId texture, std::pair<int, int> offset, gui::Vec2 pointer);
}  // namespace magnifier

namespace cursor {
struct LensData {
  view::measure::Aim aim;
  const view::measure::SheetMeasurements* sheet = nullptr;
  std::optional<view::measure::RasterPoint> anchor;
};
void paint(gui::Context& ctx, gui::Rect canvas, const std::optional<Patch>& patch, const LensData& data, gui::Vec2 pointer);
}  // namespace cursor

// The layer both draw on, above the canvas and its measurements.
inline gui::LayerId magnifier_layer() { return {gui::Order::Foreground, gui::Id::from("measure-magnifier")}; }

}  // namespace vornet::ui::measure
