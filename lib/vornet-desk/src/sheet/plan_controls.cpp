// The sheet view's part of the navigation bar (previous and next sheet, Fit,
// Pixel 1:1, zoom steps with the readout, the measuring toggle and the zone
// and label toggles, with a "More" menu when space is short) and the
// floating measure panel over the canvas.
#include <vornet-desk/kit/menu.hpp>
#include <vornet-desk/sheet/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <fmt/format.h>

#include <cmath>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::canvas {

namespace cmd = app::application::command;
using form_controls::ButtonTone;
using form_controls::button::Button;

namespace plan_detail {
// Lays out the sheet controls of the navigation bar and the floating measure panel, and turns
// clicks on them into commands. Each frame plan_controls reads the sheet, reader and settings
// state, chooses the full or the compact form, and builds the row from small lambdas that can draw
// the same control as a button or as a menu row. The choice of where the mark toggles go depends
// on a width remembered from an earlier frame. The measure panel is separate: it shows only while
// the tool has a mode, and it reports its rectangle as covering part of the canvas.
constexpr float kCompactContent = 1200;
constexpr float kCompactCanvas = 720;
constexpr float kMenuRowWidth = 220;
constexpr float kCardMargin = 16;  // the navigation card's inner margin on each side

struct Clicked {
  bool clicked = false;
};

gui::Response plan_button(gui::Ui& ui, std::string_view label, Icon icon, bool icon_only, std::optional<bool> selected,
                          std::optional<gui::Id> id = std::nullopt, bool enabled = true) {
  Button b;
  b.label = message(ui.ctx(), msg::Plain{label});
  b.icon = icon;
  b.icon_only = icon_only;
  b.selected = selected;
  b.id = id;
  b.tone = ButtonTone::Quiet;
  gui::Response r;
  // The scope keeps the enabled state to this one button; set on `ui` itself, it would also reach
  // the controls drawn after it.
  ui.scope([&](gui::Ui& s) {
    s.set_enabled(enabled);
    r = b.ui(s);
  });
  return r;
}

void separator(gui::Ui& ui) {
  const gui::Rect r = ui.allocate_space({1, 24});
  ui.painter().line_segment({r.center().x, r.min.y}, {r.center().x, r.max.y}, {1, Palette::of(ui).divider});
}

gui::Color32 muted(const gui::Ui& ui) {
  return ui.visuals().dark_mode ? gui::Color32::rgb(184, 194, 207) : gui::Color32::rgb(86, 95, 106);
}
}  // namespace plan_detail

namespace pld = plan_detail;

// Gives one decimal and drops it when it is zero: 66.67 becomes "66.7% px" and 100 becomes "100%
// px". The caller cuts the last four characters off again, so the ending must keep that length.
std::string pixel_zoom_label(float percent) {
  std::string s = fmt::format("{:.1f}", percent);
  if (s.size() > 2 && s.ends_with(".0")) s.resize(s.size() - 2);
  return s + "% px";
}

void SheetParts::plan_controls(gui::Ui& ui) {
  gui::Context& ctx = desk.ctx;
  const gui::Rect canvas = desk.content_area;
  // The window's width, not the canvas's, decides first: beside the browser
  // the canvas of an ordinary window is well under 1200 points.
  const bool compact = ctx.screen_rect().width() <= pld::kCompactContent || canvas.width() < pld::kCompactCanvas;
  const auto texture = sheet::overview(desk);
  const auto at = sheet::current(desk);
  const auto& reader = desk.app.state().reader;
  const auto& settings = desk.app.state().settings;
  auto adjacent = [&](gui::Ui& u, bool in_menu) {
    const std::pair<bool, std::pair<std::string_view, std::string_view>> sides[] = {
        {true, {"ui-previous-sheet", "ui-previous-unavailable"}}, {false, {"ui-next-sheet", "ui-next-unavailable"}}};
    for (const auto& [previous, texts] : sides) {
      // The reader's answer both greys the control and guards the click below, and an unavailable
      // side explains itself in the tooltip.
      const bool can = reader.can_adjacent(previous);
      gui::Response r;
      if (in_menu) {
        menu::RowOptions o;
        o.width = pld::kMenuRowWidth;
        o.icon = previous ? Icon::ChevronLeft : Icon::ChevronRight;
        o.enabled = can;
        r = menu::row(u, msg::Plain{texts.first}, o, false);
      } else {
        r = pld::plan_button(u, texts.first, previous ? Icon::ChevronLeft : Icon::ChevronRight, true, std::nullopt,
                             std::nullopt, can);
      }
      if (!can) tooltip::kestrin_disabled_tooltip(r, message(ctx, msg::Plain{texts.second}));
      if (r.clicked && can) {
        desk.dispatch(cmd::ShowAdjacentSheet{std::uint8_t(previous ? 1 : 0)});
        // The popup is closed by hand, since the choice was made in the menu and not on the bar.
        if (in_menu) ctx.close_popup();
      }
    }
  };
  auto pixel = [&](gui::Ui& u, bool in_menu) {
    gui::Response r;
    if (in_menu) {
      menu::RowOptions o;
      o.width = pld::kMenuRowWidth;
      o.icon = Icon::Camera;
      r = menu::row(u, msg::Plain{"ui-pixel-1-1"}, o, false);
    } else {
      r = pld::plan_button(u, "ui-pixel-1-1", Icon::None, false, std::nullopt);
    }
    tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-one-display-pixel-per-source-pixel"}));
    if (r.clicked) {
      desk.dispatch(cmd::SheetView{cmd::Pixel{}});
      if (in_menu) ctx.close_popup();
    }
  };
  ui.scope([&](gui::Ui& bar) {
    // Without an overview picture the whole row is disabled, though it is still laid out.
    bar.set_enabled(texture.has_value());
    bar.horizontal([&](gui::Ui& row) {
      if (!compact) {
        adjacent(row, false);
        pld::separator(row);
      }
      // Fit stays on the bar in both forms, while the sheet steps and Pixel 1:1 move to the menu
      // in the compact one.
      if (pld::plan_button(row, "ui-fit", Icon::None, false, desk.app.state().sheet_view.fitted).clicked)
        desk.dispatch(cmd::SheetView{cmd::Fit{}});
      if (!compact) pixel(row, false);
      pld::separator(row);
      auto zoom = [&](bool in) {
        // The two zoom buttons get fixed ids, so their identity does not hang on their place in a
        // row whose contents change.
        gui::Response r = pld::plan_button(row, in ? "ui-zoom-in" : "ui-zoom-out", in ? Icon::Plus : Icon::Minus, true,
                                           std::nullopt, gui::Id::from(in ? "viewport-zoom-in" : "viewport-zoom-out"));
        tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-step-to-the-next-pixel-zoom-preset-at-viewport-center"}));
        if (r.clicked && texture) desk.dispatch(cmd::SheetView{cmd::StepZoom{in}});
      };
      zoom(false);
      if (texture && at) {
        // The scale is in points per source pixel, so the display's pixels per point must come in:
        // at 2 pixels per point and scale 0.5 the readout is 100% px.
        const std::string plain = pixel_zoom_label(ctx.pixels_per_point() * at->scale() * 100);
        // Cuts the "% px" ending, leaving "66.7" of "66.7% px" for the regional number format. If
        // there is no such format, or it gives no result, the plain text is shown.
        std::string number = plain.substr(0, plain.size() - 4);
        std::string text = plain;
        if (auto r = regional(ctx))
          if (auto d = r->numbers.decimal(number, false)) text = *d + "% px";
        gui::Response l = gui::label(row, text, pld::muted(row));
        tooltip::kestrin_tooltip(l, message(ctx, msg::Plain{"ui-physical-display-pixels-per-source-pixel-not-paper-scale"}));
      }
      zoom(true);
      pld::separator(row);
      // Measuring needs a target on the current sheet; without one the button is disabled and its
      // tooltip says why.
      const bool measurable = app::application::measurement_target(desk.app).has_value();
      gui::Response m = pld::plan_button(row, "ui-measure-tool", Icon::Ruler, true,
                                         desk.app.state().sheet_tools.measuring.active, gui::Id::from("viewport-measure"),
                                         measurable);
      if (!measurable) tooltip::kestrin_disabled_tooltip(m, message(ctx, msg::Plain{"ui-measure-unavailable"}));
      if (m.clicked) {
        if (measurable)
          desk.dispatch(cmd::Measure{view::measure::edit::Mode{!desk.app.state().sheet_tools.measuring.active}});
        // Set after any click on the button, outside the test above, to hand the focus back to the
        // content.
        desk.shell.focus_content = true;
      }
      const bool zones = app::application::sheet_has_zones(desk.app), labels = app::application::sheet_has_labels(desk.app);
      // The navigation card may be at most the canvas less 32 points wide,
      // its margins included. On a canvas too narrow for the bar even in its
      // compact form (a small window beside the browser), the mark toggles
      // join the "More" menu rather than run off the window. The bar's width
      // with them in it is kept from the last frame that showed them, so the
      // choice holds steady until that width fits again.
      const gui::Id inline_width_id = gui::Id::from("plan-toggles-inline-width");
      // A canvas 700 points wide leaves 700 - 32 - 32 = 636 for the row. The floor of 100 keeps
      // the result at 68 or more on a tiny canvas.
      const float room = std::max(canvas.width() - 32, 100.0f) - 2 * pld::kCardMargin;
      // Zero until the row has been measured, so the toggles start out on the bar and that first
      // frame supplies the width.
      const float inline_width = ctx.memory().get_or<float>(inline_width_id, 0.0f);
      // With 636 points of room, a remembered width of 650 sends the toggles to the menu. The full
      // form never does this, as it has no menu to hold them.
      const bool toggles_in_menu = compact && (zones || labels) && inline_width > room;
      // The caller passes a command that already holds the opposite of the shown state, so a click
      // only has to send it. Unlike the sheet and pixel rows, this does not ask the popup to
      // close.
      auto toggle = [&](gui::Ui& u, bool in_menu, std::string_view label, std::string_view tip, char key, bool on,
                        auto command) {
        gui::Response r;
        if (in_menu) {
          menu::RowOptions o;
          o.width = pld::kMenuRowWidth;
          o.checked = on;
          r = menu::row(u, msg::Plain{label}, o, false);
        } else {
          r = pld::plan_button(u, label, Icon::None, false, on);
        }
        tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{tip}) + " (" + key + ")");
        if (r.clicked) desk.dispatch(command);
      };
      auto toggles = [&](gui::Ui& u, bool in_menu) {
        if (zones)
          toggle(u, in_menu, "ui-sheet-zones", "ui-toggle-zone-marks", 'Z', settings.show_sheet_zones,
                 cmd::SetSheetZonesVisible{!settings.show_sheet_zones});
        if (labels)
          toggle(u, in_menu, "ui-sheet-labels", "ui-toggle-label-marks", 'L', settings.show_sheet_labels,
                 cmd::SetSheetLabelsVisible{!settings.show_sheet_labels});
      };
      if ((zones || labels) && !toggles_in_menu) {
        pld::separator(row);
        toggles(row, false);
      }
      // The menu takes up what the compact row left out, so each control is offered in one place
      // at a time.
      if (compact) {
        gui::Response more = pld::plan_button(row, "ui-more", Icon::None, false, std::nullopt);
        menu::popup(more, "plan-more").show(row, [&](gui::Ui& list) {
          list.spacing().item_spacing.y = 0;
          pixel(list, true);
          adjacent(list, true);
          if (toggles_in_menu) toggles(list, true);
        });
      }
      // Measured at the end of the row, after the "More" button, so the width covers everything on
      // it. Storing it while the toggles are in the menu would record a shorter row, and they
      // would jump back and forth.
      if ((zones || labels) && !toggles_in_menu) ctx.memory().insert(inline_width_id, row.min_rect().width());
    });
  });
}

// Returns what the panel's contents report, or false when the tool has no mode and nothing is
// drawn.
bool SheetParts::measure_panel() {
  measure::Tool tool{measure, desk};
  const auto mode = tool.mode();
  if (!mode) return false;
  const gui::Rect c = desk.content_area;
  // The panel leaves 48 points of the canvas free and stays between 160 and 500 wide: a canvas of
  // 400 gives 352, one of 600 gives 500.
  const float width = std::max(std::min(c.width() - 48, 500.0f), 160.0f);
  bool shortcuts = false;
  gui::Response r = floating::Floating::make(gui::Id::from("measure-panel"), c.min + gui::Vec2{16, 16})
                        .width(width)
                        .constrain_to(c.shrink(8))
                        .show(desk.ctx, [&](gui::Ui& ui) { shortcuts = tool.panel_contents(ui, *mode); });
  // Added after the panel is shown, because its rectangle is known only then.
  desk.layout.occluders.push_back(r.rect);
  return shortcuts;
}

}  // namespace vornet::ui::canvas
