// The window's chrome around the content: the toolbar row, the 3D view's tool
// rail and adjustment panel, and the navigation overlay.
#include "shell/frame.hpp"

#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/rows.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/containers.hpp>
#include <vornet-widgets/style.hpp>

#include <algorithm>

namespace vornet::ui {

namespace {

using form_controls::ButtonTone;
using form_controls::button::Button;

// The label is a message key; callers reuse the translated result in b.label as the tooltip. An
// empty id leaves b.id unset, so the caller can set its own, as panel_buttons does.
Button icon_button(gui::Context& ctx, std::string_view label, Icon icon, std::string_view id) {
  Button b;
  b.label = message(ctx, msg::Plain{label});
  b.icon_only = true;
  b.tone = ButtonTone::Quiet;
  b.icon = icon;
  if (!id.empty()) b.id = gui::Id::from(id);
  return b;
}

// The header logo for the current theme.
void header_logo(gui::Ui& ui, logo::HeaderLogo* header, const std::shared_ptr<gui::TextureRegistry>& registry) {
  // The space is allocated before drawing, so what follows in the toolbar keeps its place whether
  // or not there is a logo to draw.
  const gui::Vec2 size{106, 30};
  const gui::Rect rect = ui.allocate(size, gui::Sense::hover()).rect;
  gui::Response r = logo::draw(ui, header, registry, rect, ui.make_id("header-logo"), 22);
  tooltip::kestrin_tooltip(r, "Kestrin");
}

// One button of the tool rail. The panel number is what view_panel holds while that panel is open,
// and the key goes into the widget's id, apart from the translated label.
struct RailButton {
  std::uint8_t panel;
  std::string_view label;
  Icon icon;
  std::string_view key;
};
// Listed in the order the buttons are drawn. Panel 1 has no entry because it shares the button of
// panel 0; see the selection test in panel_buttons.
constexpr RailButton kRail[] = {
    {0, "ui-inspect", Icon::Cube, "Inspect"},
    {2, "ui-light-appearance", Icon::Sun, "Sunlight"},
    {3, "ui-drawing-section", Icon::Layers, "Drawing & section"},
    {4, "ui-tags", Icon::Tag, "Tags"},
};

// Gives the project's title and, when the entry on show is found among the rows, that row's label:
// "House" with a row labelled "Plan" reads "House / Plan". At home or without a project the result
// is empty.
std::string project_title(gui::Context& ctx, const Application& app, const shell::Facts& f) {
  const auto& project = app.state().reader.project();
  if (!project || f.home) return {};
  std::string text = project->title;
  // The 3D view takes the entry from the shown model. Otherwise it comes from the displayed item,
  // unless that item is a model, in which case the title stands alone.
  std::optional<std::uint64_t> entry;
  if (f.model_view) {
    if (const auto& scene = app.state().reader.shown_model()) entry = scene->model_index;
  } else if (project->displayed && !project->displayed->model) {
    entry = project->displayed->index;
  }
  if (entry) {
    // An entry number is not a row position, so the rows are searched for it and the position goes
    // to row_label. The first match ends the search.
    for (std::uint64_t i = 0; i < project->rows.size(); ++i)
      if (project->rows[i].entry == *entry) {
        text += " / " + kit::row_label(ctx, app, i);
        break;
      }
  }
  return text;
}

}  // namespace

void Desk::Frame::toolbar(gui::Ui& ui) {
  // With no automatic spacing, the gaps in the row are those added by hand, which the width sum
  // for the title relies on.
  ui.spacing().item_spacing.x = 0;
  const shell::Facts f = facts();
  header_logo(ui, w.logos ? &w.logos->header : nullptr, services.textures);
  ui.add_space(24);
  if (!f.home) {
    const bool visible = app.state().browser_visible;
    Button toggle = icon_button(ctx, "ui-content-browser", Icon::Sidebar, "content-browser-toggle");
    toggle.selected = visible;
    gui::Response r = toggle.ui(ui);
    tooltip::kestrin_tooltip(r, toggle.label);
    // Sends the opposite of the visibility read before the button was drawn. The browser is
    // changed by the command, not here.
    if (r.clicked) df.dispatch(app::application::command::SetBrowserVisible{!visible});
    ui.add_space(16);
    if (f.project) {
      history_buttons(ui);
      ui.add_space(12);
    }
  }
  const bool agents_shown = services.agents.feature_shown;
  // The title comes before the right-hand buttons, so their room is held back first: 32 for the
  // menu button, 16 for the gap and 40 more when the agents feature is shown. With 600 left and
  // agents shown, the title gets 512; in a very narrow window it gets 0, not a negative width.
  float width = std::max(0.0f, ui.available_width() - 32 - (agents_shown ? 40.0f : 0.0f) - 16);
  std::string title = project_title(ctx, app, f);
  kit::line_label(ui, title, ui.style().font(gui::TextStyle::Body), Palette::of(ui).text, width, 32, 14);
  ui.add_space(16);
  if (agents_parts().button(ui)) ui.add_space(8);
  Button menu_button = icon_button(ctx, "ui-menu", Icon::Menu, "main-menu");
  gui::Response menu_response = menu_button.ui(ui);
  tooltip::kestrin_tooltip(menu_response, menu_button.label);
  // Held in a local declared before parts, so it lives at least as long as parts does.
  const auto context = menu_context();
  menu::MenuParts parts{w.menu, w.shell, context};
  // The chosen action runs after show has returned, outside the drawing of the menu.
  if (auto action = parts.show(ui, menu_response)) activate_menu(*action);
}

void Desk::Frame::tool_rail() {
  const gui::Rect area = desk.content_area_;
  // The card is placed from the content area's right edge: with that edge at 1000, x is 936.
  // constrain_to then keeps it 8 inside the area when space is short.
  gui::Response r = floating::Floating::make(gui::Id::from("model-tool-rail"), {area.max.x - 64, area.min.y + 24})
                        .width(32)
                        .constrain_to(area.shrink(8))
                        .frame([](gui::Ui&, floating::Card c) {
                          c.inner = gui::Margin::same(8);
                          return c;
                        })
                        .show(ctx, [&](gui::Ui& ui) {
                          panel_buttons(ui);
                          w.still.button(ui, df);
                        });
  // The rail, the adjustment panel and the navigation bar each add the rectangle they took up, so
  // the list tells which parts of the content they cover.
  w.layout.occluders.push_back(r.rect);
}

void Desk::Frame::panel_buttons(gui::Ui& ui) {
  const shell::Facts f = facts();
  // Without a shown model in the 3D view no panel buttons are drawn. The still button is not
  // affected, since tool_rail adds it separately.
  if (!f.model_view || !app.state().reader.shown_model()) return;
  const std::uint8_t open = app.state().view_panel;
  for (const auto& b : kRail) {
    // Section and tags get a button only when the project has something for them to act on:
    // drawings for 3, model tags for 4.
    if (b.panel == 3 && !f.drawings) continue;
    if (b.panel == 4 && !app.model_tags()) continue;
    Button button = icon_button(ctx, b.label, b.icon, {});
    gui::Id id = gui::Id::from("model-tool").with(b.key);
    button.id = id;
    // Panel 1 also lights the Inspect button. A click on it then counts as a click on a selected
    // button and closes the panel instead of going to panel 0.
    const bool selected = open == b.panel || (b.panel == 0 && open == 1);
    button.selected = selected;
    gui::Response r = button.ui(ui);
    tooltip::kestrin_tooltip(r, button.label);
    if (r.clicked) {
      // Remembers which button opened or closed the panel, so that focus can go back to it.
      w.layout.panel_return_focus = id;
      leave_explore();
      // 255 matches no entry in kRail, so it stands for no panel open. Clicking the lit button
      // sends it; another button sends its own number and switches directly.
      df.dispatch(app::application::command::SetViewPanel{selected ? std::uint8_t(255) : b.panel});
    }
  }
}

void Desk::Frame::adjustment_panel(std::uint8_t panel) {
  const gui::Rect area = desk.content_area_;
  const float preferred = panel == 2 ? 344 : 320;
  // Leaves 120 of the area free, but does not go below 160. For panel 2, an area 1000 wide gives
  // 344, one of 400 gives 280 and one of 200 gives 160.
  const float width = std::min(preferred, std::max(area.width() - 120, 160.0f));
  // Makes up for the narrower width of the other panels, so the left edge stays put when
  // switching: with the right edge at 1000, both 1000 - 80 - 344 - 0 and 1000 - 80 - 320 - 24 give
  // 576.
  const float d = panel == 2 ? 0 : 24;
  const float x = std::max(area.max.x - 80 - width - d, area.min.x + 8);
  float t = 24;
  const auto& compass = w.layout.compass_card;
  // A compass in the left half is not in the panel's way and does not move or shorten it.
  const bool compass_right = compass && compass->center().x > area.center().x;
  // A compass at the top right pushes the panel to 16 below it: if its lower edge is 120 below the
  // area's top, t becomes 136.
  if (compass_right && compass->min.y <= area.min.y + 24) t = compass->max.y + 16 - area.min.y;
  const float y = area.min.y + t;
  float body;
  if (!compass) {
    body = std::max(area.height() - 184, 100.0f);
  } else {
    // A compass further down on the right limits the height instead, leaving 16 above it and 24
    // for the card. With y at 24 and the compass's top at 600, the limit is 536. Once the panel
    // has been moved below the compass, no limit applies. The floor of 100 wins over the limit.
    float limit = std::numeric_limits<float>::infinity();
    if (compass_right && compass->min.y > y) limit = compass->min.y - 16 - y - 24;
    body = std::max(std::min(area.height() - t - 160, limit), 100.0f);
  }
  const Palette& p = Palette::of(ctx);
  gui::Response r = floating::Floating::make(gui::Id::from("model-adjustment-panel"), {x, y})
                        .width(width)
                        .constrain_to(area.shrink(8))
                        .frame([&](gui::Ui&, floating::Card c) {
                          c.outline = gui::Stroke{1, panel == 2 ? p.muted_text : p.divider};
                          c.inner = gui::Margin::same(panel == 2 ? 15 : 12);
                          return c;
                        })
                        .show(ctx, [&](gui::Ui& ui) {
                          // The height worked out above bounds the scroll area, so longer contents
                          // scroll instead of running on under the compass or the navigation bar.
                          gui::ScrollArea scroll{gui::Id::from("model-adjustment-scroll"), body};
                          scroll.show(ui, [&](gui::Ui& inner) { panel_contents(inner, panel); });
                        });
  w.layout.occluders.push_back(r.rect);
}

// Panel 2 draws its own header, and the others share panel_heading. Panels other than 2, 3 and 4
// get just the heading and the separator here.
void Desk::Frame::panel_contents(gui::Ui& ui, std::uint8_t panel) {
  auto parts = model_parts();
  bool close = false;
  // The sunlight panel keeps its rows at fixed places below the header's top.
  const float header_top = ui.cursor().y - 16;
  if (panel == 2) {
    ui.add_space(-4);
    close = parts.light_panel_header(ui);
  } else {
    ui.horizontal([&](gui::Ui& row) { close = panel_heading(row, panel); });
  }
  // The contents below are still drawn in the frame in which the panel is dismissed.
  if (close) parts.dismiss_model_panel(false);
  gui::separator(ui);
  if (panel == 2) {
    ui.add_space(4);
    const auto& scene = app.state().reader.shown_model();
    // The sunlight tab needs a model whose environment has a sun. Without one the appearance
    // controls are shown, even if the sunlight tab is still the one selected.
    const bool sun = scene && scene->environment.sun.has_value();
    if (sun && w.model.light_tab == model::LightTab::Sunlight) {
      parts.sunlight_controls(ui, ui.available_width() - 16, header_top);
    } else if (parts.appearance_controls(ui)) {
      open_settings(settings::Section::Models);
    }
  } else if (panel == 3) {
    parts.drawing_controls(ui);
  } else if (panel == 4) {
    parts.tag_controls(ui);
  }
}

// Indexed by panel number, so the third heading must stay for those after it to line up, though
// panel_contents draws another header for panel 2. A number past the end gets no heading but still
// has its close button.
bool panel_heading(gui::Ui& ui, std::uint8_t panel) {
  static constexpr std::string_view kHeadings[] = {"ui-inspect", "ui-element-info", "ui-appearance",
                                                   "ui-drawing-section", "ui-tags"};
  if (panel < std::size(kHeadings)) style::group_heading(ui, msg::Plain{kHeadings[panel]});
  bool clicked = false;
  // Laying out from the right puts the close button at the far end of the heading's row.
  ui.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
    Button close = icon_button(right.ctx(), "ui-close", Icon::Close, {});
    gui::Response r = close.ui(right);
    tooltip::kestrin_tooltip(r, close.label);
    clicked = r.clicked;
  });
  return clicked;
}

void Desk::Frame::navigation_overlay(const shell::Facts& f) {
  const gui::Rect area = desk.content_area_;
  // The pivot makes the given point the card's bottom centre, so it grows upwards and to both
  // sides from 24 above the area's lower edge.
  gui::Response r = floating::Floating::make(gui::Id::from("floating-navigation"), {area.center().x, area.max.y - 24})
                        .pivot(gui::Align2::CenterBottom)
                        .max_width(std::max(area.width() - 32, 100.0f))
                        .constrain_to(area.shrink(8))
                        .frame([](gui::Ui&, floating::Card c) {
                          c.inner = gui::Margin::same(16);
                          return c;
                        })
                        .show(ctx, [&](gui::Ui& ui) {
                          ui.horizontal([&](gui::Ui& row) { navigation_bar(row, f); });
                        });
  w.layout.occluders.push_back(r.rect);
}

// A sheet gets the plan controls alone. In the 3D view, any flight state but Idle hides the model
// controls and the help button and leaves the flight controls, which are drawn in both cases.
void Desk::Frame::navigation_bar(gui::Ui& ui, const shell::Facts& f) {
  if (!f.model_view) {
    sheet_parts().plan_controls(ui);
    return;
  }
  auto parts = model_parts();
  const bool explore = services.flight.state != Flight::Idle;
  if (!explore) parts.model_controls(ui);
  parts.flight_controls(ui);
  if (!explore) parts.model_help_button(ui);
}

}  // namespace vornet::ui
