#pragma once
// One frame of the desk: the borrowed state and the steps that draw it,
// split across the shell's source files.
#include <vornet-desk/shell/desk.hpp>

#include "shell/facts.hpp"

namespace vornet::ui {

inline constexpr gui::Modifiers kCtrl{false, true, false, false};

struct Desk::Frame {
  Desk& desk;
  gui::Context& ctx;
  Widgets& w;
  Application& app;
  Services& services;
  DeskFrame df;

  Frame(Desk& d, gui::Context& c, Services& s)
      : desk(d), ctx(c), w(*d.widgets_), app(*d.app_), services(s),
        df{c, *d.app_, s, d.widgets_->localization, d.widgets_->shell, d.widgets_->layout, d.content_area_, &d.widgets_->observer} {}

  shell::Facts facts() const { return shell::facts(app); }
  model::ModelParts model_parts() { return {w.model, df}; }
  canvas::SheetParts sheet_parts() { return {w.measure, w.links, df}; }
  sheet_links::Marks marks() { return {w.links, df, &w.browser.previews}; }
  measure::Tool tool() { return {w.measure, df}; }
  home::HomeParts home_parts() { return {w.home, df}; }
  browser::BrowserParts browser_parts() { return {w.browser, df}; }
  agents::AgentsParts agents_parts() { return {w.agents, df}; }
  settings::SettingsParts settings_parts() { return {w.settings, df}; }
  information::InformationParts information_parts() {
    return {w.information, df, w.logos ? &w.logos->about : nullptr};
  }
  menu::actions::MenuContext menu_context() const;
  void pause_tiles() {
    if (services.sheets) services.sheets->pause();
  }
  bool still_holds_keys() const { return w.still.open || w.still.running; }

  // Layout (desk.cpp).
  void draw(gui::Rect screen);
  void central(gui::Ui& ui);
  void content_error_panel(gui::Ui& ui);
  void sync_explore();
  void request_pointer();
  void floating_cards(const shell::Facts& f);
  void take_content_response(const shell::Facts& f);
  void focus_shown_content(const shell::Facts& f);
  void sheet_input(canvas::SheetParts& sheet, const gui::Response& r, const shell::Facts& f);
  bool sheet_input_done = false;  // the canvas's input was handled before it was drawn

  // Toolbar, rail, panels and navigation bar (toolbar.cpp).
  void toolbar(gui::Ui& ui);
  void tool_rail();
  void panel_buttons(gui::Ui& ui);
  void adjustment_panel(std::uint8_t panel);
  void panel_contents(gui::Ui& ui, std::uint8_t panel);
  void navigation_overlay(const shell::Facts& f);
  void navigation_bar(gui::Ui& ui, const shell::Facts& f);

  // Keys and menu actions (shortcuts.cpp).
  void keyboard();
  void shortcuts();
  void escape_chain();
  void activate_menu(menu::actions::Action action);
  void cancel();
  void pick_file();
  void leave_explore();
  void open_settings(std::optional<settings::Section> section);
  void open_information(ShellDialog page);

  // History (history.cpp) and status bar (status.cpp).
  void history_step(bool back);
  void history_input();
  void history_buttons(gui::Ui& ui);
  void status_bar(gui::Ui& ui);
};

// Panel headings of the 3D view's side panels; true when its close button was clicked.
bool panel_heading(gui::Ui& ui, std::uint8_t panel);

}  // namespace vornet::ui
