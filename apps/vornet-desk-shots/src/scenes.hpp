#pragma once
// A named scene of the desk: the application state it starts from and what
// it sets in the desk and the services record before the first frame.
#include <vornet-desk/shell/desk.hpp>

#include <kit/bimx_book.hpp>

#include <functional>
#include <string>
#include <vector>

namespace desk_shots {

using vornet::ui::Desk;
using vornet::ui::ShellDialog;
using State = vornet::app::application::State;

struct Scene {
  const char* name;
  std::function<State()> state;
  std::function<void(Desk&, vornet::ui::Services&)> setup;
  // A scene that shows running work (a spinner) never stops asking for
  // frames: it counts as steady when only these causes ask, and is taken
  // after a fixed number of frames so its picture is the same every run.
  std::vector<std::string> animation = {};
};

// The home screen, the agents panel and the still dialog.
std::vector<Scene> panel_scenes();

// The 2D view over a kit-built BIMx book: marks, measuring, the link popup.
std::vector<Scene> sheet_scenes();

// The content browser and the sheet export dialog over the same book.
std::vector<Scene> browser_scenes();

// The 3D view with each of its panels open.
std::vector<Scene> model_scenes();

// The book of those scenes; `hotspots` more link regions laid out in a grid.
kit::book::Book sheet_book(std::size_t hotspots = 0);
// Opens `book` in the desk's application and shows its first sheet, with a
// presenter that draws the sheet as a white raster (lives for the process).
void open_book(vornet::ui::Desk& desk, vornet::ui::Services& services, const kit::book::Book& book);

}  // namespace desk_shots
