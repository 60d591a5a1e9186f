/*
 * Draws the whole window in one immediate pass: a canvas above a status bar, with the canvas
 * showing the home screen, the 3D view's label or the current sheet, in that order of precedence.
 * Sheet placement goes through the application: changed view metrics are dispatched to it, and the
 * zoom and offset it holds decide the rectangle. The pass also leaves behind the 3D view's size
 * and the sheet's rectangle in physical pixels, for callers to read after it.
 */
#include "host/desk_standin.hpp"

#include <cmath>

#include "vornet-platform/file_source.hpp"

namespace vornet::host {

namespace {

namespace cmd = app::application::command;

constexpr gui::Color32 kHome = gui::Color32::rgb(0xF4, 0xF1, 0xEA);
constexpr gui::Color32 kInk = gui::Color32::rgb(0x22, 0x2A, 0x33);
constexpr gui::Color32 kMuted = gui::Color32::rgb(0x6B, 0x72, 0x7A);
constexpr gui::Color32 kSheetSurround = gui::Color32::rgb(0x8A, 0x8D, 0x91);
constexpr gui::Color32 kStatus = gui::Color32::rgb(0x1F, 0x25, 0x2C);
constexpr gui::Color32 kStatusText = gui::Color32::rgb(0xE8, 0xEA, 0xED);

gui::Painter painter(gui::Context& ctx, std::string_view layer, gui::Rect clip) {
  return gui::Painter(&ctx, gui::LayerId{gui::Order::Background, gui::Id::from(layer)}, clip);
}

}  // namespace

void StandinDesk::ui(gui::Context& ctx, viewer::Viewer& viewer, const SheetOverview& sheet) {
  auto& app = viewer.app;
  const auto& state = app.state();
  const gui::Rect screen = ctx.screen_rect();
  // In a window shorter than the status bar the canvas collapses to zero height instead of turning
  // inside out: a height of 20 gives max(0, 20 - 28) = 0.
  const gui::Rect canvas{screen.min, {screen.max.x, std::max(screen.min.y, screen.max.y - kStatusBarHeight)}};
  const float ppp = ctx.pixels_per_point();
  auto p = painter(ctx, "kestrin-canvas", canvas);
  const gui::FontId body{15};
  const gui::FontId title{30};
  sheet_rect_px_.reset();
  // Covers the full screen, status bar included. Points become pixels here: 1280 x 720 points at
  // 1.5 pixels per point give 1920 x 1080.
  model_view_px_ = {static_cast<std::uint32_t>(std::lround(screen.width() * ppp)),
                    static_cast<std::uint32_t>(std::lround(screen.height() * ppp))};

  if (state.home) {
    p.rect_filled(canvas, {}, kHome);
    gui::Vec2 at{canvas.min.x + 48, canvas.min.y + 48};
    p.text(at, gui::Align2::LeftTop, "Kestrin", title, kInk);
    at.y += 48;
    p.text(at, gui::Align2::LeftTop, "Home (placeholder until the home screen is built)", body, kMuted);
    at.y += 28;
    p.text(at, gui::Align2::LeftTop, "Open a project: run kestrin FILE, or drop a file on this window.", body, kInk);
    at.y += 40;
    if (!state.recents.entries().empty()) {
      p.text(at, gui::Align2::LeftTop, "Recent files", gui::FontId{17}, kInk);
      at.y += 28;
      for (const auto& path : state.recents.entries()) {
        // The list is cut off near the canvas's lower edge, as there is no scrolling.
        if (at.y > canvas.max.y - 24) break;
        p.text(at, gui::Align2::LeftTop, platform::file_source::display_name(path), body, kInk);
        at.y += 22;
      }
    }
  } else if (state.model_view) {
    // The renderer's picture shows through; the 3D view's controls come with the desk.
    p.text({canvas.min.x + 12, canvas.min.y + 10}, gui::Align2::LeftTop, "3D view (controls placeholder)",
           gui::FontId{13}, gui::Color32{255, 255, 255, 200});
  } else {
    p.rect_filled(canvas, {}, kSheetSurround);
    if (sheet.ready()) {
      const auto content = sheet.content();
      view::sheet::ViewMetrics metrics{{content[0], content[1]}, {canvas.width(), canvas.height()}, ppp};
      // Dispatched only when content, viewport or pixel density changed, so an unchanged layout
      // does not send a command every pass.
      if (!metrics_ || !(metrics_->content == metrics.content && metrics_->viewport == metrics.viewport &&
                         metrics_->pixels_per_point == metrics.pixels_per_point)) {
        metrics_ = metrics;
        app.dispatch(cmd::ConstrainSheetView{metrics});
      }
      const auto& v = state.sheet_view;
      const float s = v.effective_zoom(metrics) / ppp;  // points per level-0 display pixel
      const gui::Vec2 centre{(canvas.min.x + canvas.max.x) / 2, (canvas.min.y + canvas.max.y) / 2};
      // The content point at its middle plus the offset lands on the canvas centre. For an 800 x
      // 600 canvas at the origin, 1000 x 500 content, no offset and s = 0.5, the origin is (400 -
      // 250, 300 - 125) = (150, 175) and the sheet measures 500 x 250.
      const gui::Vec2 origin{centre.x - (content[0] / 2 + v.offset.x) * s, centre.y - (content[1] / 2 + v.offset.y) * s};
      const auto rect = gui::Rect::from_min_size(origin, {content[0] * s, content[1] * s});
      p.add(gui::ImageShape{rect, SheetOverview::kTexture});
      sheet_rect_px_ = gui::Rect{rect.min * ppp, rect.max * ppp};
    } else {
      p.text({(canvas.min.x + canvas.max.x) / 2, (canvas.min.y + canvas.max.y) / 2}, gui::Align2::CenterCenter,
             sheet.failure() ? *sheet.failure() : "Reading the sheet (placeholder until the sheet presenter is built)",
             body, kStatusText);
    }
  }

  // Starts at the canvas's lower edge, so the two areas meet without a gap.
  const gui::Rect bar{{screen.min.x, canvas.max.y}, screen.max};
  auto status = painter(ctx, "kestrin-status", bar);
  status.rect_filled(bar, {}, kStatus);
  status.text({bar.min.x + 12, (bar.min.y + bar.max.y) / 2}, gui::Align2::LeftCenter, state.reader.status().text(),
              gui::FontId{13}, kStatusText);
  status.text({bar.max.x - 12, (bar.min.y + bar.max.y) / 2}, gui::Align2::RightCenter, viewer.report.adapter_short,
              gui::FontId{12}, kMuted);
}

}  // namespace vornet::host
