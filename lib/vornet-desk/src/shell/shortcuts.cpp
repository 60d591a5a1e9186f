// The keys that belong to the whole window (F11, Ctrl+O, F1, Ctrl+Q and the
// Escape chain), the menu's actions, the cancel operation and the start of
// the open-file chooser.
#include "shell/frame.hpp"

#include <vornet-widgets/style.hpp>

namespace vornet::ui {

namespace {
constexpr gui::Modifiers kNone{};
namespace command = app::application::command;
}  // namespace

void Desk::Frame::keyboard() {
  const auto context = menu_context();
  menu::MenuParts parts{w.menu, w.shell, context};
  if (auto action = parts.keys(ctx)) activate_menu(*action);
  if (!w.sheet_export.draft && !w.sheet_export.active && !w.home.clear_history_pending) shortcuts();
  history_input();
}

void Desk::Frame::shortcuts() {
  ShellState& shell = w.shell;
  if (ctx.consume_key(kNone, gui::Key::F11) && services.window)
    ctx.request_fullscreen(!services.window->fullscreen);
  if (shell.dialog != ShellDialog::Settings && ctx.consume_key(kCtrl, gui::Key::O)) {
    leave_explore();
    if (shell.dialog == ShellDialog::Menu) shell.dialog = ShellDialog::None;
    pick_file();
  }
  if (shell.dialog != ShellDialog::Settings && ctx.consume_key(kNone, gui::Key::F1)) {
    if (shell.dialog == ShellDialog::Shortcuts) information_parts().close();
    else open_information(ShellDialog::Shortcuts);
    shell.dialog_open = true;
  }
  // Linux has no application menu that would take Ctrl+Q: quit the way the
  // window's close button does.
  if (ctx.consume_key(kCtrl, gui::Key::Q)) services.close_requested = true;
  if (w.agents.open && ctx.consume_key(kNone, gui::Key::Escape)) {
    agents_parts().close();
    return;
  }
  if (!ctx.any_popup_open() && w.model.sunlight_drafts != 1 && ctx.consume_key(kNone, gui::Key::Escape)) escape_chain();
}

void Desk::Frame::escape_chain() {
  ShellState& shell = w.shell;
  auto model = model_parts();
  if (services.flight.state != Flight::Idle && model.explore_escape()) return;
  if (is_information_page(shell.dialog)) {
    information_parts().close();
    return;
  }
  if (settings_parts().dismiss_cache_confirmation()) return;
  if (shell.dialog == ShellDialog::Settings) {
    shell.dialog = ShellDialog::None;
    return;
  }
  if (w.model.help_shown && !w.model.help_narrow) {
    model.close_model_help();
    return;
  }
  if (app.state().model_view && app.state().view_panel != 255) {
    model.dismiss_model_panel(true);
    return;
  }
  auto t = tool();
  if (t.custom_scale_escape()) return;
  auto m = marks();
  if (t.escape() || m.link_popup_escape() || m.element_info_escape() || m.zone_info_escape() || m.link_escape())
    return;
  cancel();
}

void Desk::Frame::cancel() {
  df.dispatch(command::CancelOpening{});
  services.file_action.reset();
  pause_tiles();
}

void Desk::Frame::pick_file() {
  ShellState& shell = w.shell;
  if (shell.dialog == ShellDialog::Settings) shell.dialog = ShellDialog::None;
  if (shell.picker_running) return;
  services.file_action = file_action::OpenChooser{message(ctx, msg::Plain{"ui-open-dialog-title"}),
                                                  message(ctx, msg::Plain{"ui-open-dialog-filter"})};
}

void Desk::Frame::leave_explore() {
  Flight& flight = services.flight;
  if (flight.state == Flight::Idle) return;
  flight.state = Flight::Idle;
  flight.boost = false;
  flight.moving_since.reset();
}

void Desk::Frame::open_settings(std::optional<settings::Section> section) {
  const auto& s = app.state().settings;
  if (w.shell.style_commit_pending) {
    w.shell.style_commit_pending = false;
    df.dispatch(command::SetDrawingStyle{s.drawing_transparency, s.section_fill_rainbow, s.section_fill_color, true});
  }
  model::sync_automatic_quality(df);
  settings_parts().open(section);
}

void Desk::Frame::open_information(ShellDialog page) { information_parts().open(page); }

void Desk::Frame::activate_menu(menu::actions::Action action) {
  using menu::actions::Kind;
  ShellState& shell = w.shell;
  switch (action.kind) {
    case Kind::OpenLevel: {
      const auto context = menu_context();
      menu::MenuParts parts{w.menu, shell, context};
      parts.choose(action.kind, action.payload);
      return;
    }
    case Kind::ProjectHome:
      df.dispatch(command::CancelOpening{});
      services.file_action.reset();
      pause_tiles();
      df.dispatch(command::ShowHome{});
      break;
    case Kind::Open: pick_file(); break;
    case Kind::ExportDrawings:
      if (auto draft = sheet_export::Draft::make(app)) {
        w.sheet_export.draft = std::move(draft);
        shell.dialog = ShellDialog::SheetExport;
      }
      break;
    case Kind::History:
      leave_explore();
      df.dispatch(command::NavigateHistory{std::uint8_t(action.payload & 1)});
      break;
    case Kind::ReturnToSheet: df.dispatch(command::ReturnToSheet{}); break;
    case Kind::Quit: services.close_requested = true; break;
    case Kind::ContentBrowser: df.dispatch(command::SetBrowserVisible{!app.state().browser_visible}); break;
    case Kind::ViewPanel:
      df.dispatch(command::SetViewPanel{app.state().view_panel == action.payload ? std::uint8_t(255) : action.payload});
      break;
    case Kind::Fullscreen:
      if (services.window) ctx.request_fullscreen(!services.window->fullscreen);
      break;
    case Kind::Theme: {
      auto s = app.state().settings;
      s.theme = app::settings::Theme(action.payload);
      df.dispatch(command::SetSettings{s});
      const auto& now = app.state().settings;
      theme::apply(ctx,
                   AppearanceSettings{now.interface_scale, now.theme == app::settings::Theme::Dark    ? ThemePreference::Dark
                                                           : now.theme == app::settings::Theme::Light ? ThemePreference::Light
                                                                                                      : ThemePreference::System},
                   shell.system_appearance == 1);
      break;
    }
    case Kind::Settings:
      shell.return_focus = ids::main_menu();
      open_settings(std::nullopt);
      break;
    case Kind::ModelControls:
      if (!w.model.help_shown || w.model.help_narrow) {
        w.model.help_return_focus = ids::main_menu();
        df.dispatch(app::application::command::ModelHelp{2});
      } else {
        model_parts().close_model_help();
      }
      break;
    case Kind::Shortcuts: open_information(ShellDialog::Shortcuts); break;
    case Kind::Diagnostics: open_information(ShellDialog::Diagnostics); break;
    case Kind::About: open_information(ShellDialog::About); break;
    case Kind::None: return;
  }
  if (shell.dialog == ShellDialog::Menu) shell.dialog = ShellDialog::None;
  if (!is_information_page(shell.dialog) && shell.dialog != ShellDialog::Settings) ctx.request_focus(ids::main_menu());
}

}  // namespace vornet::ui
