#pragma once
// The interface until the desk lands: the home screen with the recent files,
// the shown sheet placed by the sheet view, the 3D view left to the renderer's
// picture, and a status line. One labelled placeholder per screen.
#include <array>
#include <cstdint>

#include <gui/context.hpp>

#include "host/sheet_overview.hpp"
#include "viewer/viewer.hpp"

namespace vornet::host {

inline constexpr float kStatusBarHeight = 28.0f;

class StandinDesk {
 public:
  // Draws the whole window for one pass.
  void ui(gui::Context& ctx, viewer::Viewer& viewer, const SheetOverview& sheet);

  // The 3D view as laid out this frame, in physical pixels.
  [[nodiscard]] std::array<std::uint32_t, 2> model_view_px() const { return model_view_px_; }
  // Where the sheet was drawn last, in physical pixels (none while no sheet shows).
  [[nodiscard]] const std::optional<gui::Rect>& sheet_rect_px() const { return sheet_rect_px_; }
  // Dialogs and menus the fly-through must respect (the stand-in has none).
  [[nodiscard]] bool modal() const { return false; }

 private:
  std::array<std::uint32_t, 2> model_view_px_{1, 1};
  std::optional<view::sheet::ViewMetrics> metrics_;
  std::optional<gui::Rect> sheet_rect_px_;
};

}  // namespace vornet::host
