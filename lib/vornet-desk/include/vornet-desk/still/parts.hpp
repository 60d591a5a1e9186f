#pragma once
// The still-image dialog as the desk calls it: the tool-rail button and the
// dialog, with the two flags the desk reads to hold its keys.
#include <vornet-desk/frame.hpp>

namespace vornet::ui::still {

struct StillUi {
  bool open = false;
  bool running = false;
  void button(gui::Ui& ui, DeskFrame& desk);
  void dialog(DeskFrame& desk);
};

}  // namespace vornet::ui::still
