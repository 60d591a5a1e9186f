#pragma once
// A named scene of the desk: the application state it starts from and what
// it sets in the desk and the services record before the first frame.
#include <vornet-desk/shell/desk.hpp>

#include <functional>
#include <vector>

namespace desk_shots {

using vornet::ui::Desk;
using vornet::ui::ShellDialog;
using State = vornet::app::application::State;

struct Scene {
  const char* name;
  std::function<State()> state;
  std::function<void(Desk&, vornet::ui::Services&)> setup;
};

// The home screen, the agents panel and the still dialog.
std::vector<Scene> panel_scenes();

}  // namespace desk_shots
