#pragma once
// Settings rows: a label with an editor beside it (or under it below 480
// points) and a reset-to-default button. Each editor writes the draft field
// it is given in the frame the user acts; nothing is returned or dispatched.
#include <vornet-desk/kit/menu.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/number.hpp>
#include <vornet-widgets/reset.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vornet::ui::settings::controls {

inline constexpr float kNarrow = 480;
inline constexpr float kRowHeight = 40;
inline constexpr float kLabelShare = 0.43f;
inline constexpr float kColumnGap = 8;
inline constexpr float kResetReserve = 40;
inline constexpr float kMinChoiceWidth = 40;
inline constexpr float kMinNumberWidth = 80;

using Editor = std::function<void(gui::Ui&)>;
using Rgb = std::array<std::uint8_t, 3>;

// The label and unit of a number row: "Cache limit (GiB)" → {"Cache limit", "GiB"}.
std::pair<std::string, std::string> split_unit(std::string_view text);
// "#RRGGBB".
std::string hex_code(const Rgb& colour);
// Where the label cell ends and the editor starts in a row `width` wide.
struct Columns {
  float label_end = 0, editor_start = 0;
};
Columns columns(float width);

void row(gui::Ui& ui, const MessageId& label, const Editor& editor);
void row_with_id(gui::Ui& ui, const MessageId& id, std::string_view label_text, const Editor& editor);
void field_note(gui::Ui& ui, const Editor& body);
void checkbox(gui::Ui& ui, bool& value, bool def, const MessageId& label);
void color(gui::Ui& ui, Rgb& value, const Rgb& def, const MessageId& label);

struct Step {
  double step = 1;
  int min_decimals = 0;
  std::optional<int> max_decimals;
};
void number_by(gui::Ui& ui, std::shared_ptr<const Numbers> numbers, float& value, float def,
               std::pair<float, float> bounds, Step step, const MessageId& label);
void number_by(gui::Ui& ui, std::shared_ptr<const Numbers> numbers, std::uint8_t& value, std::uint8_t def,
               std::pair<std::uint8_t, std::uint8_t> bounds, Step step, const MessageId& label);
void number_by(gui::Ui& ui, std::shared_ptr<const Numbers> numbers, std::uint16_t& value, std::uint16_t def,
               std::pair<std::uint16_t, std::uint16_t> bounds, Step step, const MessageId& label);

// The editor width of a choice row in an editor cell `available` wide.
inline float choice_width(float available) { return std::max(available - kResetReserve, kMinChoiceWidth); }

// A choice row over options labelled by messages.
template <class T>
void choice(gui::Ui& ui, T& value, const T& def, const MessageId& label,
            const std::vector<std::pair<T, MessageId>>& options) {
  row(ui, label, [&](gui::Ui& cell) {
    std::vector<std::pair<T, std::string>> items;
    for (const auto& [v, m] : options) items.emplace_back(v, message(cell.ctx(), m));
    form_controls::choice::Choice<T>(id_of(label), choice_width(cell.available_width()))
        .options(std::move(items))
        .edit(cell, value);
    preference_controls::reset(cell, value, def, label);
  });
}

// A choice row over literal option texts (16-bit values).
void choice_literal(gui::Ui& ui, std::uint16_t& value, std::uint16_t def, const MessageId& label,
                    const std::vector<std::pair<std::uint16_t, std::string>>& options);

}  // namespace vornet::ui::settings::controls
