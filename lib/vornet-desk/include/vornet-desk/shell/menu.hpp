#pragma once
// The application menu: its levels and entries (rebuilt from the state for
// every use), its navigation state, the keys it takes out of the input and
// the cascade of popups it draws from the menu button.
#include <vornet-desk/kit/menu.hpp>
#include <vornet-desk/shell/workspace.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vornet-app/application.hpp"

namespace vornet::ui::menu {

namespace actions {

enum class Group : std::uint8_t { Root = 0, Project = 1, View = 2, Theme = 3, Help = 4, None = 255 };

enum class Kind : std::uint8_t {
  OpenLevel = 0, ProjectHome = 1, Open = 2, ExportDrawings = 3, History = 4, ReturnToSheet = 5, Quit = 6,
  ContentBrowser = 7, ViewPanel = 8, Fullscreen = 9, Theme = 10, Settings = 11, ModelControls = 12,
  Shortcuts = 13, Diagnostics = 14, About = 15, None = 255
};

struct Action {
  Kind kind = Kind::None;
  std::uint8_t payload = 0;
  constexpr bool operator==(const Action&) const = default;
};

struct Entry {
  MessageId label;
  std::string_view shortcut;
  Kind kind = Kind::None;
  std::uint8_t payload = 0;
  Icon icon = Icon::None;
  bool enabled = true;
  bool checked = false;
  bool separator_before = false;
  bool hidden = false;
};

struct MenuContext {
  const app::application::Application& application;
  std::uint8_t fullscreen = 0;  // 0 windowed, 1 full screen, 2 no window
  bool busy = false;
  bool model_help_available = true;
  bool model_help_open = false;
  // The visible entries of one level, in display order.
  [[nodiscard]] std::vector<Entry> entries(Group group) const;
};

std::vector<Entry> static_entries(Group group);

}  // namespace actions

struct MenuNavigation {
  std::vector<actions::Group> path;
  actions::Group selected_group = actions::Group::None;
  std::uint64_t selected_index = 0;
  bool keyboard = false;
  bool keys_taken = false;
};

// Removes the unmodified arrow, Enter, Space and Escape keys from this
// frame's input; returns the pressed ones in order.
std::vector<gui::Key> take_menu_keys(gui::Context& ctx);

struct MenuParts {
  MenuNavigation& state;
  ShellState& shell;
  const actions::MenuContext& context;

  std::optional<actions::Action> keys(gui::Context& ctx);
  std::optional<actions::Action> show(gui::Ui& ui, const gui::Response& button);
  std::optional<actions::Action> choose(actions::Kind kind, std::uint8_t payload);
};

}  // namespace vornet::ui::menu
