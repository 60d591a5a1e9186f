#pragma once
// Number fields, steppers, labelled sliders and the playback scrubber, all
// showing and reading numbers in the regional format. While a value is being
// typed, the format in force when typing began stays in force.
#include <vornet-widgets/button.hpp>

#include <gui/widgets.hpp>

#include <utility>

namespace vornet::ui::form_controls {

namespace number {

struct NumberEdit {
  std::shared_ptr<const Numbers> format;
  bool editing = false;
};

gui::Response number(gui::Ui& ui, std::uint32_t& value, std::pair<std::uint32_t, std::uint32_t> range, std::string_view unit,
                     std::string_view name = {});

// Minus button, value, plus button in `width` − 10. Integer types are kept
// inside their own range and truncated.
gui::Response stepper(gui::Ui& ui, float width, std::string_view label_text, float& value, std::pair<float, float> range,
                      float step, float item_spacing, std::shared_ptr<const Numbers> format, int min_decimals,
                      int max_decimals, std::string_view unit);
gui::Response stepper(gui::Ui& ui, float width, std::string_view label_text, std::uint8_t& value,
                      std::pair<std::uint8_t, std::uint8_t> range, std::uint8_t step, float item_spacing,
                      std::shared_ptr<const Numbers> format, std::string_view unit);
gui::Response stepper(gui::Ui& ui, float width, std::string_view label_text, std::uint16_t& value,
                      std::pair<std::uint16_t, std::uint16_t> range, std::uint16_t step, float item_spacing,
                      std::shared_ptr<const Numbers> format, std::string_view unit);
gui::Response stepper_value(gui::Ui& ui, gui::DragValue drag, float width);

}  // namespace number

namespace slider {

struct SliderEdit {
  std::shared_ptr<const Numbers> format;
  bool editing = false;
};

gui::Response slider(gui::Ui& ui, float& value, std::pair<float, float> range, const MessageId& label);
gui::Response slider(gui::Ui& ui, std::uint32_t& value, std::pair<std::uint32_t, std::uint32_t> range, const MessageId& label);
gui::Response multiplier(gui::Ui& ui, float& value, std::pair<float, float> range, const MessageId& label);
gui::Response labelled_slider(gui::Ui& ui, gui::Slider slider);
gui::Response value_slider(gui::Ui& ui, gui::Slider slider);
gui::Response scrubber(gui::Ui& ui, std::uint32_t& position, std::pair<std::uint32_t, std::uint32_t> range);

}  // namespace slider

// Formatter and parser over a regional number format.
gui::Formatter regional_formatter(std::shared_ptr<const Numbers> numbers, bool grouping);
gui::Parser regional_parser(std::shared_ptr<const Numbers> numbers);

}  // namespace vornet::ui::form_controls
