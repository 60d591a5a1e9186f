// The application menu's levels: what each holds and when each row is
// enabled, checked or hidden, rebuilt from the state for every use.
#include <vornet-desk/shell/keys.hpp>
#include <vornet-desk/shell/menu.hpp>

#include "shell/facts.hpp"

#include <algorithm>

namespace vornet::ui::menu::actions {

namespace {

Entry entry(std::string_view label, Kind kind, std::uint8_t payload = 0) {
  Entry e;
  e.label = msg::Plain{label};
  e.kind = kind;
  e.payload = payload;
  return e;
}

std::vector<Entry> help_entries() {
  Entry shortcuts = entry("ui-keyboard-mouse-shortcuts", Kind::Shortcuts);
  shortcuts.shortcut = keys::kShortcuts;
  Entry about = entry("ui-about-kestrin", Kind::About);
  about.separator_before = true;
  return {shortcuts, entry("ui-diagnostics", Kind::Diagnostics), about};
}

}  // namespace

std::vector<Entry> static_entries(Group group) {
  switch (group) {
    case Group::Root:
      return {entry("ui-project", Kind::OpenLevel, 1), entry("ui-view", Kind::OpenLevel, 2),
              entry("ui-settings-alt", Kind::Settings), entry("ui-help", Kind::OpenLevel, 4)};
    case Group::Project:
    case Group::View:
    case Group::Theme:
      return {};
    default:
      return help_entries();
  }
}

std::vector<Entry> MenuContext::entries(Group group) const {
  const shell::Facts f = shell::facts(application);
  const auto& state = application.state();
  const bool ready = f.ready();
  const bool model_view = ready && f.model_view;
  const bool exportable = f.project && f.sheet_rows;
  std::vector<Entry> out;
  switch (group) {
    case Group::Project: {
      Entry home = entry("ui-project-home", Kind::ProjectHome);
      home.icon = Icon::Home;
      home.enabled = !f.pending;
      Entry open = entry("ui-open-bimx", Kind::Open);
      open.shortcut = keys::kOpen;
      open.icon = Icon::FolderArrow;
      Entry back = entry("ui-history-back", Kind::History, 1);
      back.shortcut = keys::kBack;
      back.icon = Icon::ArrowLeft;
      back.enabled = ready && !f.opening && !f.navigating && f.place_index > 0;
      back.separator_before = true;
      Entry forward = entry("ui-history-forward", Kind::History, 0);
      forward.shortcut = keys::kForward;
      forward.icon = Icon::ArrowRight;
      forward.enabled = ready && !f.opening && !f.navigating && f.place_index + 1 < f.places;
      Entry sheet = entry("ui-return-to-sheet", Kind::ReturnToSheet);
      const auto& project = state.reader.project();
      const bool sheet_on_display = project && project->displayed && !project->displayed->model;
      sheet.enabled = model_view && sheet_on_display;
      sheet.hidden = ready && !f.sheet_rows;
      Entry exporting = entry("ui-export-drawings", Kind::ExportDrawings);
      exporting.enabled = ready && f.idle && !busy && exportable;
      exporting.hidden = ready && !exportable;
      Entry quit = entry("ui-quit", Kind::Quit);
      quit.shortcut = keys::kQuit;
      quit.separator_before = true;
      out = {home, open, back, forward, sheet, exporting, quit};
      break;
    }
    case Group::View: {
      const std::uint8_t panel = state.view_panel;
      Entry browser = entry("ui-content-browser", Kind::ContentBrowser);
      browser.enabled = ready;
      browser.checked = ready && state.browser_visible;
      Entry light = entry("ui-light-appearance", Kind::ViewPanel, 2);
      light.enabled = model_view;
      light.checked = panel == 2;
      Entry drawing = entry("ui-drawing-style", Kind::ViewPanel, 3);
      drawing.enabled = model_view;
      drawing.checked = panel == 3;
      drawing.hidden = model_view && !f.drawings;
      Entry tags = entry("ui-tags", Kind::ViewPanel, 4);
      tags.checked = panel == 4;
      tags.hidden = application.model_tags() == nullptr;
      Entry full = entry("ui-fullscreen", Kind::Fullscreen);
      full.shortcut = keys::kFullscreen;
      full.enabled = fullscreen != 2;
      full.checked = fullscreen == 1;
      full.separator_before = true;
      Entry theme = entry("ui-theme", Kind::OpenLevel, 3);
      theme.separator_before = true;
      out = {browser, light, drawing, tags, full, theme};
      break;
    }
    case Group::Theme: {
      const auto current = state.settings.theme;
      using app::settings::Theme;
      static constexpr std::pair<Theme, std::string_view> kThemes[] = {
          {Theme::Light, "ui-light"}, {Theme::Dark, "ui-dark"}, {Theme::System, "ui-system"}};
      for (const auto& [t, label] : kThemes) {
        Entry e = entry(label, Kind::Theme, std::uint8_t(t));
        e.checked = current == t;
        out.push_back(e);
      }
      break;
    }
    case Group::Help: {
      Entry controls = entry("ui-model-controls", Kind::ModelControls);
      controls.checked = model_help_open;
      controls.hidden = !model_view || !model_help_available;
      out.push_back(controls);
      for (auto& e : static_entries(Group::Help)) out.push_back(e);
      break;
    }
    default:
      out = static_entries(Group::Root);
  }
  std::erase_if(out, [](const Entry& e) { return e.hidden; });
  return out;
}

}  // namespace vornet::ui::menu::actions
