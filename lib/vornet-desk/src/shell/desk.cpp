// The root of the interface: building the desk once and drawing each frame:
// status bar, toolbar row, content browser, the content, the floating cards
// and the dialogs, in that order.
#include "shell/frame.hpp"

#include <vornet-desk/kit/failure.hpp>
#include <vornet-desk/kit/line.hpp>
#include <vornet-desk/kit/localization.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/focus.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui {

namespace {
constexpr float kStatusHeight = 32;
constexpr float kStatusMargin = 24;
constexpr float kToolbarHeight = 64;
constexpr float kChooseWidth = 440;
constexpr float kChooseHeight = 180;

AppearanceSettings appearance(const app::settings::Settings& s) {
  using app::settings::Theme;
  return {s.interface_scale, s.theme == Theme::Dark    ? ThemePreference::Dark
                             : s.theme == Theme::Light ? ThemePreference::Light
                                                       : ThemePreference::System};
}
}  // namespace

Desk::Desk(std::unique_ptr<Widgets> widgets, std::unique_ptr<Application> app, std::uint32_t max_texture_side)
    : widgets_(std::move(widgets)), app_(std::move(app)), max_texture_side_(max_texture_side) {}

std::expected<Desk, std::string> Desk::with_locales(gui::Context& ctx, std::uint32_t max_texture_side,
                                                    Application application,
                                                    localization::locale::NativeLocales locales) {
  auto l10n = localization::Context::create(kit::locale_preferences(application.state().settings), std::move(locales));
  if (!l10n) return std::unexpected(l10n.error());
  return with_localization(ctx, max_texture_side, std::move(application), std::move(*l10n));
}

std::expected<Desk, std::string> Desk::with_localization(gui::Context& ctx, std::uint32_t max_texture_side,
                                                         Application application, localization::Context l10n) {
  ctx.set_theme(gui::Theme::Light);
  style::install(ctx, gui::Theme::Light);
  style::install(ctx, gui::Theme::Dark);
  l10n.refresh(kit::locale_preferences(application.state().settings));
  l10n.install(ctx);
  auto logos = logo::Logos::make();
  if (!logos) return std::unexpected(logos.error());
  auto widgets = std::make_unique<Widgets>();
  widgets->localization = std::move(l10n);
  widgets->logos = std::move(*logos);
  return Desk(std::move(widgets), std::make_unique<Application>(std::move(application)), max_texture_side);
}

std::optional<app::reader::FirstView> Desk::first_view(std::uint32_t width, std::uint32_t height) {
  const float w = static_cast<float>(width), h = static_cast<float>(height) - kToolbarHeight - kStatusHeight;
  // The browser takes its default width, at most half the window's.
  const float browser = std::min(w * 0.5F, static_cast<float>(app::settings::Settings{}.browser_width));
  if (!(w - browser > 0) || !(h > 0)) return std::nullopt;
  // One physical pixel a point, as the window's first frame has on most
  // displays; where it has more, the view asks one level finer and the tiles
  // drawn ahead are its coarser level's.
  return app::reader::FirstView{w - browser, h, 1};
}

void Desk::ui(gui::Context& ctx, Services& services) {
  Frame f(*this, ctx, services);
  f.draw(ctx.screen_rect());
}

menu::actions::MenuContext Desk::Frame::menu_context() const {
  menu::actions::MenuContext m{app};
  m.fullscreen = !services.window ? 2 : services.window->fullscreen ? 1 : 0;
  m.busy = w.shell.picker_running || w.sheet_export.draft.has_value() || w.sheet_export.active;
  m.model_help_available = true;
  m.model_help_open = w.model.help_shown;
  return m;
}

void Desk::Frame::draw(gui::Rect screen) {
  ShellState& shell = w.shell;
  shell.picker_running = services.picker_running;
  shell.services_busy = services.services_busy;
  shell.system_appearance = services.system_appearance;

  model_parts().sync_sunlight_drafts();
  w.localization.refresh(kit::locale_preferences(app.state().settings));
  w.localization.install(ctx);
  focus::keyboard_mode(ctx);
  theme::apply(ctx, appearance(app.state().settings), shell.system_appearance == 1);

  const Palette& p = Palette::of(ctx);
  gui::LayerId layer{gui::Order::Background, gui::Id::from("background")};
  ctx.register_area(layer, screen);
  gui::Painter(&ctx, layer, screen).rect_filled(screen, {}, p.panel);

  gui::Style style = ctx.style();
  const float spacing = style.spacing.item_spacing.y;
  style.spacing.item_spacing.y = 0;

  // The status bar along the bottom.
  gui::Rect status{{screen.min.x, screen.max.y - kStatusHeight}, screen.max};
  gui::Rect status_inner{{status.min.x + kStatusMargin, status.min.y}, {status.max.x - kStatusMargin, status.max.y}};
  gui::Ui status_ui(ctx, layer, gui::Id::from("status-bar"), status_inner, status, style);
  status_ui.spacing().item_spacing.y = spacing;
  status_bar(status_ui);

  // The central panel over the rest.
  gui::Rect rest{screen.min, {screen.max.x, status.min.y}};
  gui::Ui central_ui(ctx, layer, gui::Id::from("central-panel"), rest, rest, style);
  central_ui.spacing().item_spacing.y = spacing;
  central(central_ui);
}

void Desk::Frame::central(gui::Ui& ui) {
  ShellState& shell = w.shell;
  shell.dialog_open = shell.dialog != ShellDialog::None;

  if (!still_holds_keys()) keyboard();
  sync_explore();
  w.layout.last_occluders.swap(w.layout.occluders);
  w.layout.occluders.clear();

  // Toolbar row.
  const Palette& p = Palette::of(ui);
  gui::Rect row = gui::Rect::from_min_size(ui.cursor(), {ui.available_width(), kToolbarHeight});
  ui.allocate_space(row.size());
  gui::Rect inset{{row.min.x + 24, row.min.y + 16}, {row.max.x - 24, row.max.y - 16}};
  ui.child_at(inset, gui::Layout::left_to_right(), [&](gui::Ui& bar) {
    bar.spacing().item_spacing.y = 0;
    toolbar(bar);
  });
  ui.painter().line_segment({row.min.x, row.max.y - 0.5f}, {row.max.x, row.max.y - 0.5f}, gui::Stroke{1, p.divider});

  shell::Facts f = facts();
  focus_shown_content(f);
  gui::Rect region{{row.min.x, row.max.y}, ui.max_rect().max};

  // Content browser.
  std::optional<gui::Rect> browser;
  const auto& settings = app.state().settings;
  if (!f.home && app.state().browser_visible && f.project) {
    float width = std::min(region.width() * 0.5f, float(settings.browser_width));
    gui::Rect b{region.min, {region.min.x + width, region.max.y}};
    browser = b;
    gui::Rect inner = b.shrink(16);
    ui.child_at(inner, gui::Layout::top_down(), [&](gui::Ui& bu) {
      bu.set_clip_rect(b);
      browser_parts().index(bu, width - 32);
    });
    region.min.x = b.max.x;
  }
  desk.content_area_ = region;
  df.content_area = region;
  // A model being opened is drawn for the 3D view it will be shown in: the
  // area beside the browser once the content is accepted. Its first picture
  // is then the one the view shows, not one of the loading panel's size that
  // the view's first frame replaces (and paints before it is redrawn).
  if (f.loading && app.state().browser_visible && !browser)
    desk.content_area_.min.x += std::min(region.width() * 0.5f, float(settings.browser_width));

  // The content, exactly one of them.
  gui::Ui content(ctx, ui.layer(), gui::Id::from("content"), region, region, ui.style());
  const bool loading = f.loading;
  if (loading) {
    // A model being opened is prepared with the graphics values it will be
    // shown with: under automatic quality the adapter's, not the stored ones
    // that the 3D view would replace in its first frame (a picture drawn for
    // nothing, and a visible change of look right after it appears).
    model::sync_automatic_quality(df);
    const float ppp = ctx.pixels_per_point();
    using app::settings::RenderScale;
    float scale = settings.render_scale == RenderScale::Full            ? 1.0f
                  : settings.render_scale == RenderScale::ThreeQuarters ? 0.75f
                  : settings.render_scale == RenderScale::Half          ? 0.5f
                                                                        : services.model.adaptive_scale;
    auto side = [&](float points) {
      double v = std::round(double(std::max(points, 1.0f)) * ppp * scale);
      return std::uint32_t(std::clamp(v, 1.0, 4294967295.0));
    };
    desk.viewport_pixels_ = {side(region.width()), side(region.height())};
    pause_tiles();
    home_parts().loading_panel(content);
  } else if (f.model_view) {
    pause_tiles();
    model_parts().panel(content);
    desk.viewport_pixels_ = w.model.render_size;
  } else if (f.home) {
    pause_tiles();
    home_parts().panel(content, desk.max_texture_side_, shell.picker_running);
  } else if (!f.project || f.sheet_loaded) {
    // Input first, then the sheet is placed and drawn: a wheel turn or a drag
    // shows in the frame that receives it.
    auto sheet = sheet_parts();
    const gui::Response r = sheet.canvas_response(content);
    if (!still_holds_keys()) sheet_input(sheet, r, f);
    sheet.canvas(content, r);
  } else {
    content_error_panel(content);
  }

  if (!f.home && !loading) floating_cards(f);
  if (browser) browser_parts().divider(*browser);
  settings_parts().dialog();
  information_parts().dialog();

  // Focus goes back where it was when the dialog or menu closed.
  if (shell.dialog == ShellDialog::None || shell.dialog == ShellDialog::Menu || shell.dialog == ShellDialog::SheetExport)
    if (auto id = std::exchange(shell.return_focus, std::nullopt)) ctx.request_focus(*id);

  home_parts().home_history_dialog();
  w.sheet_export.show(df);
  w.still.dialog(df);
  if (shell.dialog == ShellDialog::SheetExport && !w.sheet_export.draft && !w.sheet_export.active)
    shell.dialog = ShellDialog::None;
  if (shell.dialog != ShellDialog::None) leave_explore();

  if (!still_holds_keys()) take_content_response(facts());
  sync_explore();
  request_pointer();

  if (shell.style_commit_pending && !ctx.pointer_down()) {
    shell.style_commit_pending = false;
    const auto& s = app.state().settings;
    df.dispatch(app::application::command::SetDrawingStyle{s.drawing_transparency, s.section_fill_rainbow,
                                                           s.section_fill_color, true});
  }
  if (!app.state().reader.idle() || shell.picker_running || shell.services_busy)
    ctx.request_repaint_after(1.0 / 60, "desk: work in flight");
}

void Desk::Frame::content_error_panel(gui::Ui& ui) {
  gui::Rect area = desk.content_area_;
  gui::Vec2 size{std::min(area.width(), kChooseWidth), kChooseHeight};
  gui::Rect r = gui::Rect::from_center_size(area.center(), size);
  ui.child_at(r, gui::Layout::top_down(), [&](gui::Ui& panel) {
    const auto& open_failure = app.state().reader.last_failure();
    auto centred = [&](std::string_view text, std::optional<gui::Color32> colour, std::optional<gui::FontId> font) {
      gui::LayoutJob job;
      job.text = std::string(text);
      job.font = font.value_or(panel.style().font(gui::TextStyle::Body));
      job.color = colour.value_or(panel.visuals().text_color());
      job.wrap_width = panel.available_width();
      auto g = ctx.fonts().layout(job);
      gui::Response resp = panel.allocate({panel.available_width(), g->size.y}, gui::Sense::hover());
      panel.describe(resp, gui::AccessInfo{gui::Role::Label, std::string(text)});
      panel.painter().galley({resp.rect.center().x - g->size.x / 2, resp.rect.min.y}, g);
    };
    const gui::FontId heading{16, gui::FontFamily::Semibold};
    if (!open_failure) {
      centred(message(ctx, msg::Plain{"ui-content-choose"}), std::nullopt, heading);
    } else {
      centred(message(ctx, msg::Plain{"ui-content-open-failure"}), std::nullopt, heading);
      panel.add_space(12);
      centred(failure::text(ctx, *open_failure), std::nullopt, std::nullopt);
      if (const auto& cause = open_failure->cause(); cause && !cause->empty()) failure::details(panel, *cause);
      panel.add_space(12);
      form_controls::button::Button retry;
      retry.label = message(ctx, msg::Plain{"ui-try-again"});
      bool clicked = false;
      panel.horizontal([&](gui::Ui& line) {
        gui::Vec2 want{std::max(0.0f, (line.available_width() - 120) / 2), 0};
        line.add_space(want.x);
        clicked = retry.ui(line).clicked;
      });
      if (clicked) df.dispatch(app::application::command::ActivateEntry{});
    }
    panel.add_space(12);
    centred(message(ctx, msg::Plain{"ui-content-open-guidance"}), Palette::of(panel).muted_text, std::nullopt);
  });
}

void Desk::Frame::sync_explore() {
  const auto& guide = app.state().model.guide;
  const std::uint8_t state = services.flight.state;
  const bool on = state != Flight::Idle;
  using app::application::command::Explore;
  if (on && !guide.open) df.dispatch(Explore{4});
  else if (!on && guide.open) df.dispatch(Explore{5});
  if (on && (state == Flight::Paused) != app.state().model.guide.collapsed)
    df.dispatch(Explore{std::uint8_t(state == Flight::Paused ? 7 : 8)});
}

void Desk::Frame::request_pointer() {
  // Only a window can lock its pointer, and a dialog over the view keeps it free.
  const std::uint8_t state = services.flight.state;
  const bool flying = state == Flight::Requested || state == Flight::ResumeRequested || state == Flight::Exploring;
  services.pointer_capture = flying && !df.windowless() && w.shell.dialog == ShellDialog::None;
  if (services.pointer_capture) ctx.set_cursor(gui::CursorIcon::Hidden);
}

void Desk::Frame::floating_cards(const shell::Facts& f) {
  navigation_overlay(f);
  if (f.model_view) {
    auto parts = model_parts();
    const bool explore = services.flight.state != Flight::Idle;
    std::optional<gui::Rect> prompt;
    if (!explore) {
      tool_rail();
      std::size_t before = w.layout.occluders.size();
      parts.inspection_prompt();
      if (w.layout.occluders.size() > before) prompt = w.layout.occluders.back();
    }
    parts.viewing_compass(prompt);
    if (explore) {
      parts.explore_overlays();
      return;
    }
    const std::uint8_t panel = app.state().view_panel;
    if (panel == 1) parts.model_element_info();
    else if (panel == 2 || panel == 3 || panel == 4) adjustment_panel(panel);
    parts.model_help(parts.active_drawing());
    return;
  }
  auto sheet = sheet_parts();
  if (sheet.measure_panel()) {
    w.information.category = shortcuts::Category::Measurement;
    open_information(ShellDialog::Shortcuts);
  }
  auto m = marks();
  m.link_popup();
  // Without the browser on screen nobody else hands the popup's preview row over.
  if (!app.state().browser_visible && !w.browser.previews.drawn.empty()) browser_parts().request_thumbnails(false);
  m.sheet_element_info();
  m.sheet_zone_info();
}

// A sheet or model newly on screen takes the keyboard, so that its keys work
// without a click on it first, unless the user has given the keyboard to
// something else meanwhile (a widget that still has it). The canvas or view
// honours the request in the frame that lays it out.
void Desk::Frame::focus_shown_content(const shell::Facts& f) {
  if (f.home || f.opening || f.loading || !(f.model_view || f.sheet_loaded)) return;
  const std::pair shown{f.model_view, app.state().reader.generation()};
  if (w.shell.content_seen == shown) return;
  w.shell.content_seen = shown;
  if (!ctx.focused()) w.shell.focus_content = true;
}

void Desk::Frame::take_content_response(const shell::Facts& f) {
  ShellState& shell = w.shell;
  auto response = std::exchange(w.layout.content_response, std::nullopt);
  if (shell.focus_content && !f.opening) {
    shell.focus_content = false;
    if (response) response->request_focus();
  }
  // The sheet's input was taken before it was drawn (sheet_input); the 3D
  // view's is taken here: its picture is rendered after the interface, from
  // the camera this leaves, in the same frame.
  if (!response || sheet_input_done || !f.model_view) return;
  const auto pointer = ctx.pointer_pos();
  if (shell.dialog_open || shell.dialog != ShellDialog::None || f.loading || shell.picker_running ||
      ctx.any_popup_open())
    return;
  // A card under the pointer takes the pointer's input, not the keyboard: the
  // focused view keeps its keys wherever the pointer rests (the help card that
  // gives the 3D view the keyboard opens where the pointer usually is).
  if (pointer && w.layout.occludes(*pointer)) model_parts().model_focus_keys(*response);
  else model_parts().model_navigation(*response);
}

// The sheet canvas's keys and pointer, before the sheet is placed: under the
// same conditions as the content's input at the end of the frame, with the
// pointer tested against the cards of the frame before (this frame's are
// drawn after the sheet, over it).
void Desk::Frame::sheet_input(canvas::SheetParts& sheet, const gui::Response& r, const shell::Facts& f) {
  ShellState& shell = w.shell;
  sheet_input_done = true;
  if (shell.focus_content && !f.opening) {
    shell.focus_content = false;
    r.request_focus();
  }
  if (shell.dialog_open || shell.dialog != ShellDialog::None || f.loading || shell.picker_running ||
      ctx.any_popup_open())
    return;
  const auto pointer = ctx.pointer_pos();
  if (pointer && w.layout.occluded_before(*pointer)) {
    // A card under the pointer takes the pointer's input, not the keyboard:
    // the focused canvas keeps its keys (the navigation bar lies over the
    // sheet). The measuring tool aims at the pointer; on a card it aims
    // nowhere, so Space, Enter and the arrow nudges place nothing under the
    // card. A point drag keeps its aim: the dragged point follows the pointer.
    if (ctx.has_focus(r.id)) {
      if (!w.measure.drag_active) w.measure.aim.reset();
      sheet.canvas_keys(r);
    }
    return;
  }
  if (r.pointer_clicked) r.request_focus();
  if (ctx.has_focus(r.id)) sheet.canvas_keys(r);
  sheet.navigate(r);
}

}  // namespace vornet::ui
