// Number fields, steppers, sliders and the scrubber.
#include <vornet-widgets/number.hpp>

#include <cmath>
#include <limits>

namespace vornet::ui::form_controls {

// Edits numbers through drag fields, minus/plus steppers and sliders. Functions that take a value
// by reference copy it into a double, let the toolkit widget change that copy through a pointer,
// then clamp it to the range and convert it back. Regional formats plug in as a formatter and
// parser pair. Steppers and value sliders also keep a record in context memory of the format in
// use while their text field has focus, so a format change in mid-edit does not alter how the
// typed text is read.
gui::Formatter regional_formatter(std::shared_ptr<const Numbers> numbers, bool grouping) {
  return [numbers, grouping](double v, int lo, int hi) {
    std::string plain = gui::default_format(v, lo, hi);
    auto r = numbers->decimal(plain, grouping);
    // Falls back to the toolkit's plain text when the regional format gives no result, so the
    // field still shows a number.
    return r ? *r : plain;
  };
}

// The closure shares ownership of numbers, so the format lives as long as the widget holds the
// parser. Text the format cannot read yields nullopt rather than a substitute value.
gui::Parser regional_parser(std::shared_ptr<const Numbers> numbers) {
  return [numbers](std::string_view text) -> std::optional<double> {
    auto r = numbers->parse(text);
    if (!r) return std::nullopt;
    return *r;
  };
}

namespace number {

gui::Response number(gui::Ui& ui, std::uint32_t& value, std::pair<std::uint32_t, std::uint32_t> range, std::string_view unit,
                     std::string_view name) {
  const Palette& p = Palette::of(ui);
  return ui.scope([&](gui::Ui& s) {
    auto& w = s.style().visuals.widgets;
    for (auto* st : {&w.inactive, &w.hovered}) {
      st->bg_stroke = {1, p.muted_text};
      st->weak_bg_fill = p.panel;
      st->rounding = gui::Rounding::same(6);
    }
    double v = value;
    gui::DragValue dv;
    dv.value = &v;
    dv.id = s.make_id("number");
    dv.speed = 1;
    dv.min = range.first;
    dv.max = range.second;
    dv.max_decimals = 0;
    dv.suffix = std::string(unit);
    dv.name = std::string(name);
    // With no regional formats the drag field keeps its own formatter and parser; both are
    // replaced together so that displayed text and typed text follow the same rules.
    if (auto numbers = numbers_of(regional(s.ctx()))) {
      dv.formatter = regional_formatter(numbers, false);
      dv.parser = regional_parser(numbers);
    }
    dv.size = {80, s.style().spacing.interact_size.y};
    gui::Response r = dv.show(s);
    // Rounds first, then clamps, so rounding cannot leave the range: with a maximum of 7.0, 7.6
    // becomes 8 and then 7. The clamp must also precede the cast, because converting an
    // out-of-range double to an unsigned integer is undefined.
    value = std::uint32_t(std::clamp(std::round(v), double(range.first), double(range.second)));
    return r;
  });
}

// Overwrites any size the caller put in drag; only width is theirs to choose.
gui::Response stepper_value(gui::Ui& ui, gui::DragValue drag, float width) {
  return ui.scope([&](gui::Ui& s) {
    auto& w = s.style().visuals.widgets;
    for (auto* st : {&w.inactive, &w.hovered}) {
      st->bg_stroke = {};
      st->weak_bg_fill = {};
    }
    drag.size = {width, s.style().spacing.interact_size.y};
    return drag.show(s);
  });
}

namespace {

// Runs minus button, value field and plus button in that order on the same v, so a click on minus
// is already visible to the field and to the plus button in the same pass. type_max is 0 for
// floating-point values; a positive value marks an integer type and gives its largest value.
gui::Response stepper_core(gui::Ui& ui, float width, std::string_view label_text, double& v, double lo, double hi, double step,
                           float spacing, std::shared_ptr<const Numbers> current, int min_dec, int max_dec,
                           std::string_view unit, double type_max) {
  gui::Context& ctx = ui.ctx();
  const float w = width - 10;
  gui::Rect area = gui::Rect::from_min_size(ui.available_rect().min, {w, ui.style().spacing.interact_size.y});
  gui::Response value_r;
  // The stepper's scope: its buttons, value and editing record live under it.
  const gui::Id scope = ui.next_auto_id();
  ui.child_at(area, gui::Layout::left_to_right(), [&](gui::Ui& outer) {
    outer.push_id(scope, [&](gui::Ui& row) {
    row.spacing().item_spacing.x = spacing;
    // For integers, cuts off the fraction and stays within 0 to type_max; for floats it returns x
    // unchanged.
    auto clampi = [&](double x) { return type_max > 0 ? std::trunc(std::clamp(x, 0.0, type_max)) : x; };
    button::Button minus{message(ctx, msg::Text{"ui-decrease-field", std::string(label_text)}), row.make_id("decrease"), 0, true};
    minus.tone = ButtonTone::Quiet;
    minus.icon = Icon::Minus;
    gui::Response mr = row.scope([&](gui::Ui& s) {
      s.set_enabled(v > lo);
      return minus.ui(s);
    });
    // The limit shortens the last step instead of refusing it: from 3 with a step of 5 and lo = 0,
    // the result is 0. The plus button does the same at hi.
    if (mr.clicked) v = clampi(std::max(v - step, lo));

    gui::Id scope_id = row.make_id("value");
    gui::Id rec_id = scope_id.with("regional-number-edit");
    NumberEdit* rec = ctx.memory().get<NumberEdit>(rec_id);
    // While the last record says the field was being edited, its format wins over the current one.
    // Once a pass records lost focus, the next pass picks up current.
    auto fmt = rec && rec->editing && rec->format ? rec->format : current;
    gui::DragValue dv;
    dv.value = &v;
    dv.id = scope_id;
    dv.speed = step;
    dv.min = lo;
    dv.max = hi;
    dv.min_decimals = min_dec;
    dv.max_decimals = max_dec;
    if (!unit.empty()) dv.suffix = " " + std::string(unit);
    if (fmt) {
      dv.formatter = regional_formatter(fmt, true);
      dv.parser = regional_parser(fmt);
    }
    // Gives the field what remains after two 32-wide buttons and two gaps, but at least 24. A
    // width of 150 with spacing 8 leaves w = 140 and a field of 60.
    value_r = stepper_value(row, dv, std::max(w - 2 * (spacing + 32), 24.0f));
    // Stored after the field has been shown, so the flag includes focus gained or lost while
    // showing it.
    ctx.memory().insert(rec_id, NumberEdit{fmt, ctx.has_focus(scope_id)});

    button::Button plus{message(ctx, msg::Text{"ui-increase-field", std::string(label_text)}), row.make_id("increase"), 0, true};
    plus.tone = ButtonTone::Quiet;
    plus.icon = Icon::Plus;
    gui::Response pr = row.scope([&](gui::Ui& s) {
      s.set_enabled(v < hi);
      return plus.ui(s);
    });
    if (pr.clicked) v = clampi(std::min(v + step, hi));
    // Callers get only the field's response, so button clicks are reported through its changed
    // flag.
    if (mr.clicked || pr.clicked) value_r.changed = true;
    });
  });
  // Also pulls in a value that arrived outside the range, even if the user touched nothing. lo
  // must not exceed hi.
  v = std::clamp(v, lo, hi);
  return value_r;
}

}  // namespace

gui::Response stepper(gui::Ui& ui, float width, std::string_view label_text, float& value, std::pair<float, float> range, float step,
                      float item_spacing, std::shared_ptr<const Numbers> format, int min_decimals, int max_decimals,
                      std::string_view unit) {
  double v = value;
  auto r = stepper_core(ui, width, label_text, v, range.first, range.second, step, item_spacing, std::move(format), min_decimals,
                        max_decimals, unit, 0);
  value = float(v);
  return r;
}

namespace {
// Integer steppers keep their value inside the type's own range.
template <class T>
gui::Response int_stepper(gui::Ui& ui, float width, std::string_view label_text, T& value, std::pair<T, T> range, T step,
                          float item_spacing, std::shared_ptr<const Numbers> format, std::string_view unit) {
  double v = value;
  auto r = stepper_core(ui, width, label_text, v, range.first, range.second, step, item_spacing, std::move(format), 0, 0, unit,
                        double(std::numeric_limits<T>::max()));
  // The cast drops any fraction; stepper_core() has already clamped v to a range that fits T.
  value = T(v);
  return r;
}
}  // namespace

gui::Response stepper(gui::Ui& ui, float width, std::string_view label_text, std::uint8_t& value,
                      std::pair<std::uint8_t, std::uint8_t> range, std::uint8_t step, float item_spacing,
                      std::shared_ptr<const Numbers> format, std::string_view unit) {
  return int_stepper(ui, width, label_text, value, range, step, item_spacing, std::move(format), unit);
}

gui::Response stepper(gui::Ui& ui, float width, std::string_view label_text, std::uint16_t& value,
                      std::pair<std::uint16_t, std::uint16_t> range, std::uint16_t step, float item_spacing,
                      std::shared_ptr<const Numbers> format, std::string_view unit) {
  return int_stepper(ui, width, label_text, value, range, step, item_spacing, std::move(format), unit);
}

}  // namespace number

namespace slider {

namespace {

// Changes the style of the ui it is given, so callers hand it the ui of their own scope.
void slider_look(gui::Ui& s, float rail) {
  const Palette& p = Palette::of(s);
  s.style().slider.rail_height = rail;
  s.style().slider.handle = gui::HandleShape::Circle;
  s.style().slider.trailing_fill = true;
  s.style().slider.rail_color = p.muted_text;
  s.style().slider.fill_color = p.accent;
  s.style().visuals.selection.bg_fill = p.accent;
}

}  // namespace

// The record's id is taken before the slider is shown. Unlike the steppers, digits are shown
// without grouping.
gui::Response value_slider(gui::Ui& ui, gui::Slider sl) {
  gui::Context& ctx = ui.ctx();
  auto numbers = numbers_of(regional(ctx));
  gui::Id id = ui.next_auto_id().with("slider-format");
  if (!numbers) return sl.show(ui);
  SliderEdit* rec = ctx.memory().get<SliderEdit>(id);
  auto fmt = rec && rec->editing && rec->format ? rec->format : numbers;
  sl.formatter = regional_formatter(fmt, false);
  sl.parser = regional_parser(fmt);
  gui::Response r = sl.show(ui);
  auto focused = ctx.focused();
  // Editing means focus on the slider's "value" child id; focus on the slider itself does not hold
  // the format.
  ctx.memory().insert(id, SliderEdit{fmt, focused && *focused == r.id.with("value")});
  return r;
}

gui::Response labelled_slider(gui::Ui& ui, gui::Slider sl) {
  return ui.scope([&](gui::Ui& s) {
    slider_look(s, 4);
    return value_slider(s, std::move(sl));
  });
}

namespace {

// A labelled slider over a copy of the value, clamped to the range on the way back.
template <class T>
gui::Response slider_over(gui::Ui& ui, T& value, std::pair<T, T> range, const MessageId& label, gui::Slider sl) {
  double v = value;
  sl.value = &v;
  sl.min = range.first;
  sl.max = range.second;
  sl.text = message(ui.ctx(), label);
  auto r = labelled_slider(ui, sl);
  v = std::clamp(v, double(range.first), double(range.second));
  // Integers are rounded, since a bare cast would turn 2.6 into 2 instead of 3.
  value = std::is_integral_v<T> ? T(std::round(v)) : T(v);
  return r;
}

}  // namespace

gui::Response slider(gui::Ui& ui, float& value, std::pair<float, float> range, const MessageId& label) {
  return slider_over(ui, value, range, label, {});
}

gui::Response slider(gui::Ui& ui, std::uint32_t& value, std::pair<std::uint32_t, std::uint32_t> range, const MessageId& label) {
  gui::Slider sl;
  sl.step = 1;
  sl.max_decimals = 0;
  return slider_over(ui, value, range, label, sl);
}

gui::Response multiplier(gui::Ui& ui, float& value, std::pair<float, float> range, const MessageId& label) {
  gui::Slider sl;
  sl.logarithmic = true;
  sl.smallest_positive = 0.125;
  sl.max_decimals = 2;
  return slider_over(ui, value, range, label, sl);
}

// Shows a slider without its value text, then paints a larger handle over it from the updated
// position.
gui::Response scrubber(gui::Ui& ui, std::uint32_t& position, std::pair<std::uint32_t, std::uint32_t> range) {
  const Palette& p = Palette::of(ui);
  gui::Response r = ui.scope([&](gui::Ui& s) {
    slider_look(s, 4);
    s.spacing().interact_size.y = 20;
    double v = position;
    gui::Slider sl;
    sl.value = &v;
    sl.min = range.first;
    sl.max = range.second;
    sl.step = 1;
    sl.show_value = false;
    sl.width = s.available_width();
    gui::Response out = sl.show(s);
    position = std::uint32_t(std::clamp(std::round(v), double(range.first), double(range.second)));
    return out;
  });
  gui::Painter painter = ui.painter();
  if (painter.is_visible()) {
    double span = double(range.second) - double(range.first);
    // A range with a single value has no span; the handle then rests at the left end instead of
    // dividing by zero.
    double t = span > 0 ? std::clamp((double(position) - range.first) / span, 0.0, 1.0) : 0.0;
    float rad = r.rect.height() / 2.5f;
    // Insets the travel by the radius so the circle stays inside the rect. For a rect 20 high and
    // 216 wide starting at x = 0, rad is 8 and the centre runs from 8 to 208; t = 0.25 puts it at
    // 58.
    float cx = float((1 - t) * (r.rect.min.x + rad) + t * (r.rect.max.x - rad));
    painter.circle({cx, r.rect.center().y}, rad, p.panel, {2, p.accent});
  }
  if (focus::visible(r)) focus::paint_ring(painter, r.rect);
  return r;
}

}  // namespace slider

}  // namespace vornet::ui::form_controls
