#pragma once
// The agents button of the toolbar and its pop-down.
#include <vornet-desk/frame.hpp>

namespace vornet::ui::agents {

struct Agents {
  bool open = false;  // the pop-down is open
};

struct AgentsParts {
  Agents& agents;
  DeskFrame& desk;
  // Draws the button when the feature is shown; returns whether it was drawn.
  bool button(gui::Ui& ui);
  // Closes the pop-down and gives "agents-button" keyboard focus.
  void close();
};

}  // namespace vornet::ui::agents
