#pragma once
// The home screen as the desk calls it: the recent-file list, the loading
// panel and the clear-history confirmation.
#include <vornet-desk/frame.hpp>

#include <optional>

namespace vornet::ui::home {

struct HomeState {
  bool clear_history_pending = false;  // the confirmation is open; the desk holds its keys
  std::optional<gui::Id> clear_history_return;
};

struct HomeParts {
  HomeState& state;
  DeskFrame& desk;

  void panel(gui::Ui& ui, std::uint32_t max_texture_side, bool picker_running);
  void loading_panel(gui::Ui& ui);
  void home_history_dialog();
};

}  // namespace vornet::ui::home
