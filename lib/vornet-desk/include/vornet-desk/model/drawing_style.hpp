#pragma once
// How a drawing shown inside the model is drawn: its transparency and the
// fill of its cut. A full editor for the drawings panel and a compact
// transparency bar for the active drawing strip; both act through the
// application's drawing style command.
#include <vornet-desk/frame.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace vornet::ui::model {

struct DrawingStyle {
  const Application& app;  // read for the current style
  bool& style_dirty;       // applied but not yet stored
  std::function<void(app::application::Command)> dispatch;
  std::shared_ptr<const Numbers> numbers;  // the regional number format of the editor

  void display(gui::Ui& ui);
  void bar_transparency(gui::Ui& ui);
};

namespace drawing_style {
inline constexpr std::uint8_t kDefaultTransparency = 45;
inline constexpr std::array<std::uint8_t, 3> kDefaultFill{255, 97, 20};
// One step of the bar's buttons: 5 points of percent, kept within 0 … 100.
std::uint8_t decreased(std::uint8_t value);
std::uint8_t increased(std::uint8_t value);
}  // namespace drawing_style

}  // namespace vornet::ui::model
