// The drawing style editors. The full editor applies every change at once
// (a drag applies each intermediate value) and leaves the storing to the
// desk, which stores the style once no pointer button is held; the bar
// stores its steps at once.
#include <vornet-desk/kit/controls.hpp>
#include <vornet-desk/kit/menu.hpp>
#include <vornet-desk/model/drawing_style.hpp>
#include <vornet-desk/model/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/reset.hpp>
#include <vornet-widgets/style.hpp>
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

#include <algorithm>

namespace vornet::ui::model {

namespace drawing_style {

// The steps stop at the ends instead of wrapping round the unsigned byte: 3 becomes 0 and 97
// becomes 100. Values between keep their remainder, so 7 becomes 2.
std::uint8_t decreased(std::uint8_t value) { return value <= 5 ? 0 : std::uint8_t(value - 5); }
std::uint8_t increased(std::uint8_t value) { return value >= 95 ? 100 : std::uint8_t(value + 5); }

namespace {
namespace cmd = app::application::command;

// The style as the editors work on it. Comparing two copies tells whether anything was edited, so
// a new field takes part in that by itself, but style_of and command_of must carry it too.
struct StyleCopy {
  std::uint8_t transparency = kDefaultTransparency;
  bool rainbow = false;
  std::array<std::uint8_t, 3> fill = kDefaultFill;
  friend bool operator==(const StyleCopy&, const StyleCopy&) = default;
};

StyleCopy style_of(const Application& app) {
  const auto& s = app.state().settings;
  // A transparency above 100 is read as 100. The cap alone sends nothing, since display() reads
  // both the copy and what it compares with through here.
  return {std::min<std::uint8_t>(s.drawing_transparency, 100), s.section_fill_rainbow, s.section_fill_color};
}

// The command carries the whole style, not just the changed field. `commit` tells storing from
// merely applying.
cmd::SetDrawingStyle command_of(const StyleCopy& c, bool commit) {
  return cmd::SetDrawingStyle{c.transparency, c.rainbow, c.fill, commit};
}

// The colour swatch with its channel editor, the colour's code and its reset.
void style_fill_row(gui::Ui& ui, std::array<std::uint8_t, 3>& fill) {
  ui.horizontal([&](gui::Ui& line) {
    const std::string name = message(line.ctx(), msg::Plain{"ui-fill-color"});
    gui::Response swatch = line.allocate_with_id(line.make_id("fill-swatch"), {24, 24}, gui::Sense::click_());
    line.describe(swatch, gui::AccessInfo{gui::Role::Button, name, settings::controls::hex_code(fill)});
    line.painter().rect(swatch.rect, gui::Rounding::same(4), gui::Color32::rgb(fill[0], fill[1], fill[2]),
                        gui::Stroke{1, Palette::of(line).divider});
    // The popup hangs on the swatch's rect, and a second click on the swatch closes it again.
    menu::Popup pop{line.make_id("fill-picker"), swatch.rect};
    if (swatch.clicked) line.ctx().toggle_popup(pop.id);
    pop.show(line, [&](gui::Ui& pu) {
      static constexpr const char* kChannel[] = {"R", "G", "B"};
      for (std::size_t i = 0; i < 3; ++i) {
        // The drag field works on a double, so the channel is copied out and written back only on
        // a change, clamped before it is narrowed to a byte.
        double v = fill[i];
        gui::DragValue d{&v, pu.make_id(kChannel[i]), 1, 0, 255};
        d.suffix = std::string(" ") + kChannel[i];
        if (d.show(pu).changed) fill[i] = std::uint8_t(std::clamp(v, 0.0, 255.0));
      }
    });
    // The code comes after the picker and so shows a colour edited in this frame, while the swatch
    // above was painted with the earlier one.
    gui::label(line, settings::controls::hex_code(fill));
    preference_controls::reset(line, fill, kDefaultFill, msg::MessageId{msg::Plain{"ui-fill-color"}});
  });
}

}  // namespace
}  // namespace drawing_style

void DrawingStyle::display(gui::Ui& ui) {
  using namespace drawing_style;
  StyleCopy copy = style_of(app);
  const StyleCopy before = copy;
  settings::controls::number_by(ui, numbers, copy.transparency,
                                kDefaultTransparency, {0, 100}, {1, 0, 0}, msg::Plain{"ui-transparency"});
  settings::controls::choice<bool>(ui, copy.rainbow, false, msg::Plain{"ui-section-fill"},
                                   {{false, msg::Plain{"ui-solid-color"}}, {true, msg::Plain{"ui-rainbow"}}});
  // Rainbow hides the colour row but keeps the colour in the copy, so going back to a solid fill
  // finds it again.
  if (!copy.rainbow) style_fill_row(ui, copy.fill);
  if (copy != before) {
    dispatch(command_of(copy, false));
    // Marks the style as applied but not yet stored; commit_drawing_style does the storing.
    style_dirty = true;
  }
}

void DrawingStyle::bar_transparency(gui::Ui& ui) {
  using namespace drawing_style;
  const StyleCopy current = style_of(app);
  // The buttons change `value` only, and nothing is sent until the row is complete.
  std::uint8_t value = current.transparency;
  ui.horizontal([&](gui::Ui& row) {
    auto step = [&](std::string_view label, Icon icon, std::uint8_t (*next)(std::uint8_t)) {
      form_controls::button::Button b;
      b.label = message(row.ctx(), msg::Plain{label});
      b.icon_only = true;
      b.icon = icon;
      b.tone = form_controls::ButtonTone::Quiet;
      b.id = row.make_id(label);
      gui::Response r = b.ui(row);
      tooltip::kestrin_tooltip(r, b.label);
      if (r.clicked) value = next(value);
    };
    step("ui-decrease-transparency", Icon::Minus, &decreased);
    gui::label(row, std::to_string(current.transparency) + " %");
    step("ui-increase-transparency", Icon::Plus, &increased);
  });
  // Also covers a press at either end, where the step gives back the same value: no command goes
  // out.
  if (value == current.transparency) return;
  StyleCopy next = current;
  next.transparency = value;
  dispatch(command_of(next, false));
  // The storing command below carries the whole style, including any change display() left
  // pending, so the flag is cleared. The style is read again after the first command, so what is
  // stored is what the application then holds.
  style_dirty = false;
  dispatch(command_of(style_of(app), true));
}

void ModelParts::commit_drawing_style() {
  // Testing the flag also clears it, so repeated calls store a change once. The style comes from
  // the application's state, not from an editor's copy.
  if (!std::exchange(view.style_dirty, false)) return;
  desk.dispatch(drawing_style::command_of(drawing_style::style_of(desk.app), true));
}

DrawingStyle ModelParts::drawing_style() {
  // The dispatcher captures `this`, so the returned editor must not outlive these ModelParts.
  return DrawingStyle{desk.app, view.style_dirty, [this](app::application::Command c) { desk.dispatch(std::move(c)); },
                      numbers_of(desk.localization.regional())};
}

}  // namespace vornet::ui::model
