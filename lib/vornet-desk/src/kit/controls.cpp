/*
 * Draws the rows of a settings page, each pairing a label with an editor and a reset control that
 * gets the current and default values. The editors share row_with_id, which puts label and editor
 * side by side or stacks them by width; number_row adds an outlined box and a unit on top of that.
 * Checkbox lays out its own line instead. Values are edited in place through references, so the
 * caller's data changes during the draw call.
 */
#include <vornet-desk/kit/controls.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <fmt/format.h>

namespace vornet::ui::settings::controls {

namespace {

// The fill is transparent, so the box shows as an outline over whatever lies behind it.
gui::Frame editor_box(const gui::Ui& ui, float margin) {
  return gui::Frame{gui::Margin::same(margin), gui::Rounding::same(4), {}, gui::Color32::transparent(),
                    gui::Stroke{1, Palette::of(ui).muted_text}};
}

// The width of the editor cell's content: the cell less the reset button.
float editor_width(const gui::Ui& cell, float minimum) { return std::max(cell.available_width() - kResetReserve, minimum); }

// Shared frame of the three number_by overloads, which differ in the stepper call they pass as
// draw. The row shows the label without its unit, while draw receives the whole label and the unit
// separately.
template <class T, class Draw>
void number_row(gui::Ui& ui, const MessageId& label, T& value, const T& def, Draw draw) {
  std::string whole = message(ui.ctx(), label);
  auto [text, unit] = split_unit(whole);
  row_with_id(ui, label, text, [&](gui::Ui& cell) {
    // Measured before the box is drawn, so that room is left beside it for the reset control.
    float n = editor_width(cell, kMinNumberWidth);
    // The 8 taken off is the box's margin of 4 on both sides.
    editor_box(cell, 4).show(cell, [&](gui::Ui& box) { draw(box, n - 8, whole, unit); });
    preference_controls::reset(cell, value, def, label);
  });
}

}  // namespace

// Splits at the first space and opening parenthesis: "Width (mm)" gives "Width" and "mm". Text
// without that pair comes back whole with an empty unit. Closing parentheses are stripped from the
// end alone, so the unit is expected to finish the label.
std::pair<std::string, std::string> split_unit(std::string_view text) {
  auto at = text.find(" (");
  if (at == std::string_view::npos) return {std::string(text), {}};
  // Skips the two characters that were matched, the space and the parenthesis.
  std::string unit(text.substr(at + 2));
  while (!unit.empty() && unit.back() == ')') unit.pop_back();
  return {std::string(text.substr(0, at)), unit};
}

// Two uppercase digits per channel, zero-padded: 255, 128, 0 gives #FF8000.
std::string hex_code(const Rgb& c) { return fmt::format("#{:02X}{:02X}{:02X}", c[0], c[1], c[2]); }

// Offsets from the row's left edge. field_note uses the same function, which keeps notes aligned
// with the editors above them.
Columns columns(float width) { return {width * kLabelShare, width * kLabelShare + kColumnGap}; }

void row(gui::Ui& ui, const MessageId& label, const Editor& editor) {
  row_with_id(ui, label, message(ui.ctx(), label), editor);
}

// The id comes from the message, not from the visible text, so number_row can shorten the label
// without changing the identity of the widgets inside.
void row_with_id(gui::Ui& ui, const MessageId& id, std::string_view label_text, const Editor& editor) {
  ui.push_id(id_of(id), [&](gui::Ui& scope) {
    const float w = scope.available_width();
    // Too narrow for two columns: the label goes above in small muted text and the editor gets the
    // full width.
    if (w < kNarrow) {
      gui::label(scope, label_text, Palette::of(scope).muted_text, scope.style().font(gui::TextStyle::Small));
      scope.horizontal([&](gui::Ui& cell) { editor(cell); });
      return;
    }
    // The full row is claimed once, then both cells are placed at fixed rectangles inside it, so a
    // long label does not push the editor sideways.
    gui::Rect r = scope.allocate_space({w, kRowHeight});
    Columns c = columns(w);
    gui::Rect label_cell{r.min, {r.min.x + c.label_end, r.max.y}};
    gui::Rect editor_cell{{r.min.x + c.editor_start, r.min.y}, r.max};
    scope.child_at(label_cell, gui::Layout::left_to_right(), [&](gui::Ui& cell) {
      cell.set_min_height(kRowHeight);
      gui::label(cell, label_text);
    });
    scope.child_at(editor_cell, gui::Layout::left_to_right(), [&](gui::Ui& cell) {
      cell.set_min_height(kRowHeight);
      editor(cell);
    });
  });
}

// Indents body to the editor column. In a narrow layout that column does not exist, so body is
// drawn without an indent.
void field_note(gui::Ui& ui, const Editor& body) {
  const float w = ui.available_width();
  if (w < kNarrow) {
    body(ui);
    return;
  }
  float indent = columns(w).editor_start;
  gui::Rect avail = ui.available_rect();
  gui::Rect r{{avail.min.x + indent, avail.min.y}, avail.max};
  ui.child_at(r, gui::Layout::top_down(), body);
}

void checkbox(gui::Ui& ui, bool& value, bool def, const MessageId& label) {
  ui.horizontal([&](gui::Ui& line) {
    form_controls::checkbox::checkbox_text(line, value, message(line.ctx(), label));
    // Filling from the right puts the reset control at the far end of the checkbox's line.
    line.with_layout(gui::Layout::right_to_left(),
                     [&](gui::Ui& right) { preference_controls::reset(right, value, def, label); });
  });
  ui.add_space(8);
}

void color(gui::Ui& ui, Rgb& value, const Rgb& def, const MessageId& label) {
  row(ui, label, [&](gui::Ui& cell) {
    float k = editor_width(cell, kMinNumberWidth);
    editor_box(cell, 8).show(cell, [&](gui::Ui& box) {
      // Takes off the box's margin of 8 on both sides.
      box.set_width(k - 16);
      box.horizontal([&](gui::Ui& line) {
        gui::Response swatch = line.allocate_with_id(line.make_id("swatch"), {24, 24}, gui::Sense::click_());
        line.describe(swatch, gui::AccessInfo{gui::Role::Button, message(line.ctx(), label), hex_code(value)});
        line.painter().rect(swatch.rect, gui::Rounding::same(4), gui::Color32::rgb(value[0], value[1], value[2]),
                            gui::Stroke{1, Palette::of(line).divider});
        menu::Popup pop = menu::popup(swatch, "colour-picker");
        // The same id must be used for toggling and showing, so it is set before the click is
        // handled.
        pop.id = line.make_id("colour-picker");
        if (swatch.clicked) line.ctx().toggle_popup(pop.id);
        pop.show(line, [&](gui::Ui& pu) {
          for (std::size_t i = 0; i < 3; ++i) {
            double v = value[i];
            static constexpr const char* kChannel[] = {"R", "G", "B"};
            gui::DragValue d{&v, pu.make_id(kChannel[i]), 1, 0, 255};
            d.suffix = std::string(" ") + kChannel[i];
            // Edited as a double copy and written back on change. Clamping comes before the cast
            // because converting a double outside 0 to 255 to an 8-bit integer is undefined.
            if (d.show(pu).changed) value[i] = std::uint8_t(std::clamp(v, 0.0, 255.0));
          }
        });
        // Comes after the popup, so a channel edited in this pass already shows in the code.
        gui::label(line, hex_code(value));
      });
    });
    preference_controls::reset(cell, value, def, label);
  });
}

// The float form alone passes decimals on; without a maximum it allows 6.
void number_by(gui::Ui& ui, std::shared_ptr<const Numbers> numbers, float& value, float def,
               std::pair<float, float> bounds, Step step, const MessageId& label) {
  number_row(ui, label, value, def, [&](gui::Ui& box, float width, const std::string& whole, const std::string& unit) {
    form_controls::number::stepper(box, width, whole, value, bounds, float(step.step), box.style().spacing.item_spacing.x,
                                   numbers, step.min_decimals, step.max_decimals.value_or(6), unit);
  });
}

// The step is cast to an integer and loses any fraction, so 1.5 would act as 1; pass whole steps.
void number_by(gui::Ui& ui, std::shared_ptr<const Numbers> numbers, std::uint8_t& value, std::uint8_t def,
               std::pair<std::uint8_t, std::uint8_t> bounds, Step step, const MessageId& label) {
  number_row(ui, label, value, def, [&](gui::Ui& box, float width, const std::string& whole, const std::string& unit) {
    form_controls::number::stepper(box, width, whole, value, bounds, std::uint8_t(step.step),
                                   box.style().spacing.item_spacing.x, numbers, unit);
  });
}

// Same as the 8-bit form, with value, bounds and step in 16 bits.
void number_by(gui::Ui& ui, std::shared_ptr<const Numbers> numbers, std::uint16_t& value, std::uint16_t def,
               std::pair<std::uint16_t, std::uint16_t> bounds, Step step, const MessageId& label) {
  number_row(ui, label, value, def, [&](gui::Ui& box, float width, const std::string& whole, const std::string& unit) {
    form_controls::number::stepper(box, width, whole, value, bounds, std::uint16_t(step.step),
                                   box.style().spacing.item_spacing.x, numbers, unit);
  });
}

// Option texts arrive ready to show and are not looked up as messages.
void choice_literal(gui::Ui& ui, std::uint16_t& value, std::uint16_t def, const MessageId& label,
                    const std::vector<std::pair<std::uint16_t, std::string>>& options) {
  row(ui, label, [&](gui::Ui& cell) {
    form_controls::choice::Choice<std::uint16_t>(id_of(label), choice_width(cell.available_width()))
        .options(options)
        .edit(cell, value);
    preference_controls::reset(cell, value, def, label);
  });
}

}  // namespace vornet::ui::settings::controls
