// The body of the floating measure panel: heading, the scale, unit and
// magnifier choices, the custom scale row, the calibration block, the mode's
// summary, actions and hints, and the refusal of the last measuring step.
#include <vornet-desk/measure/labels.hpp>
#include <vornet-desk/sheet/parts.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/choice.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <cmath>

#include "vornet-app/sheet_queries.hpp"

namespace vornet::ui::measure {

namespace vm = view::measure;
namespace edit = vm::edit;
using app::application::command::Measure;
using app::application::command::SetSettings;
using form_controls::ButtonTone;
using form_controls::button::Button;
using form_controls::choice::Choice;
using Magnifier = app::settings::MeasurementMagnifier;
using K = PanelMode::Kind;

namespace panel_detail {
constexpr double kMaxScale = 1'000'000;

// Text colours for hints, refused input and warnings. Labels read them through colours(ui) as they
// are drawn, so none are stored between frames.
struct Colours {
  gui::Color32 muted, error, warning;
};
// Picks one of two fixed sets by the dark_mode flag. It runs again for each label, so a change of
// theme reaches the panel without any reset.
Colours colours(const gui::Ui& ui) {
  if (ui.visuals().dark_mode)
    return {gui::Color32::rgb(184, 194, 207), gui::Color32::rgb(255, 180, 168), gui::Color32::rgb(255, 202, 162)};
  return {gui::Color32::rgb(86, 95, 106), gui::Color32::rgb(181, 38, 24), gui::Color32::rgb(140, 75, 5)};
}

// Draws one button with a looked-up label and returns true in the frame it is clicked. set_enabled
// acts on the inner scope's Ui, so a disabled button leaves the caller's row and the widgets after
// it enabled.
bool button(gui::Ui& ui, std::string_view id, ButtonTone tone, Icon icon = Icon::None, float min_width = 0,
            bool enabled = true) {
  Button b;
  b.label = message(ui.ctx(), msg::Plain{id});
  b.tone = tone;
  b.icon = icon;
  b.min_width = min_width;
  bool clicked = false;
  ui.scope([&](gui::Ui& s) {
    s.set_enabled(enabled);
    clicked = b.ui(s).clicked;
  });
  return clicked;
}

// One million as the region writes it with grouping.
std::string million(gui::Context& ctx) {
  // Falls back to plain digits both when there are no regional formats and when formatting fails,
  // so the error texts built from it always have a number to show.
  auto r = regional(ctx);
  if (!r) return "1000000";
  auto t = r->numbers.decimal("1000000", true);
  return t ? *t : "1000000";
}

// Turns typed text into a number, or nullopt if it isn't one. When regional formats exist, their
// parser decides alone, refusal included; the plain path runs only without them. The range is not
// checked here: zero and negative numbers can come back, so both callers test the result.
std::optional<double> read_number(gui::Context& ctx, const std::string& text) {
  if (auto r = regional(ctx)) {
    auto v = r->numbers.parse(text);
    if (!v) return std::nullopt;
    return *v;
  }
  // Trims spaces and tabs. For " 12 " a is 1 and b is 2, so b - a + 1 takes two characters. Empty
  // or blank text gives npos and must leave before substr, which would throw on it.
  const auto a = text.find_first_not_of(" \t"), b = text.find_last_not_of(" \t");
  if (a == std::string::npos) return std::nullopt;
  const std::string t = text.substr(a, b - a + 1);
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  // strtod stops at the first character it can't use. For "12x" it stops at the x, short of the
  // end, so the whole text is refused instead of being read as 12.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

// Metres in one unit, indexed by int(RealUnit): 12 feet are 12 × 0.3048 = 3.6576 m. The unit list
// in calibration_block casts its row number to RealUnit, so the enum, this array, the message
// array below and the loop's count of 5 must stay in the same order.
constexpr double kRealUnitMetres[] = {0.001, 0.01, 1, 0.0254, 0.3048};
constexpr std::string_view kRealUnitMessage[] = {"ui-measure-value-mm", "ui-measure-value-cm", "ui-measure-value-m",
                                                 "ui-measure-value-in", "ui-measure-value-ft"};

// The unit a calibration length starts in until the user picks one. The field takes a single
// number, so feet and inches becomes feet, and the automatic metric unit falls through to metres
// with Metres itself.
RealUnit default_real_unit(vm::LengthUnit unit) {
  switch (unit) {
    case vm::LengthUnit::Millimetres: return RealUnit::Millimetres;
    case vm::LengthUnit::FeetInches: return RealUnit::Feet;
    case vm::LengthUnit::Inches: return RealUnit::Inches;
    default: return RealUnit::Metres;
  }
}

// Fixed, untranslated text that measure_choices places in the regional row of the unit list, to
// show which unit the region stands for. The return after the switch covers a value outside the
// listed ones.
std::string_view unit_short(vm::LengthUnit u) {
  switch (u) {
    case vm::LengthUnit::AutoMetric: return "cm, m";
    case vm::LengthUnit::Millimetres: return "mm";
    case vm::LengthUnit::Metres: return "m";
    case vm::LengthUnit::FeetInches: return "ft-in";
    case vm::LengthUnit::Inches: return "in";
  }
  return "m";
}

void hint(gui::Ui& ui, std::string_view id) {
  gui::label(ui, message(ui.ctx(), msg::Plain{id}), colours(ui).muted, gui::FontId{12});
}

// The hint with the Shortcuts link; true when the link was clicked. The
// hint takes max(width - 96, 96) points; on a narrow panel the link stays
// inside the panel's edge.
bool short_hint(gui::Ui& ui, std::string_view id) {
  gui::Context& ctx = ui.ctx();
  const gui::Vec2 corner = ui.cursor();
  const float avail = ui.available_width();
  const float w = std::max(avail - 96, 96.0f);
  // The 200 points are only room to lay the hint out in. The height claimed from the panel comes
  // from what the text really used, read from min_rect below.
  const gui::Rect text_rect = gui::Rect::from_min_size(corner, {w, 200});
  gui::Ui text(ctx, ui.layer(), ui.id().with("measure-hint"), text_rect, text_rect.intersect(ui.clip_rect()), ui.style());
  hint(text, id);
  const std::string link = message(ctx, msg::Plain{"ui-measure-shortcuts"});
  const Palette& p = Palette::of(ui);
  // With 400 points available the hint gets 304 and the link starts at 312. With 180 the hint
  // keeps its floor of 96, and the link starts at min(104, 100) = 100, so its 80 points end
  // exactly at the edge.
  const float x = std::min(corner.x + w + 8, corner.x + std::max(avail - 80, 0.0f));
  const gui::Rect link_rect = gui::Rect::from_min_size({x, corner.y}, {80, 20});
  gui::Response r = ui.interact(link_rect, ui.make_id("measure-shortcuts"), gui::Sense::click_());
  ui.painter().text({r.rect.min.x, r.rect.center().y}, gui::Align2::LeftCenter, link, gui::FontId{12},
                    r.hovered ? p.accent_hovered : p.accent);
  // The link is painted as bare text, not through a widget, so its role and wording have to be
  // described separately for accessibility.
  ui.describe(r, gui::AccessInfo{gui::Role::Link, link});
  // The hint was laid out in a Ui of its own and the link at a fixed rectangle, so their space is
  // claimed here in one piece: the full width, and the hint's height but at least the link's 20
  // points.
  ui.allocate_space({avail, std::max(text.min_rect().height(), 20.0f)});
  return r.clicked;
}
}  // namespace panel_detail

namespace pd = panel_detail;

// The scale, unit and magnifier columns, and what was picked in them.
static void measure_choices(Tool& tool, gui::Ui& ui, bool magnifier) {
  gui::Context& ctx = ui.ctx();
  Application& app = tool.desk.app;
  // This is a copy of the list, so the row numbers picked below still point at the same scales
  // when the picks are handled after drawing.
  const auto scales = app::application::measurement_scales(app);
  const vm::Scale current = app::application::measurement_scale(app);
  const int n = magnifier ? 3 : 2;
  // The columns share what is left after the 8 point gaps. With 316 points and three columns that
  // is (316 - 16) / 3 = 100 points each.
  const float column = (ui.available_width() - float(n - 1) * 8) / float(n);
  // The picks are only noted while the columns draw and are dispatched after the last one.
  // settings below refers to the live state, so a dispatch in between could make the columns of
  // one frame disagree.
  std::optional<int> scale_pick;
  std::optional<int> unit_pick;  // -1 regional, else the LengthUnit
  std::optional<Magnifier> magnifier_pick;
  const auto& settings = app.state().settings;
  auto caption = [&](gui::Ui& c, std::string_view id) {
    gui::label(c, message(ctx, msg::Plain{id}), Palette::of(c).muted_text, gui::FontId{11});
  };
  // Columns of exactly `column` points, placed side by side; a choice whose
  // text is longer is cut at its column rather than widening the panel.
  const gui::Vec2 corner = ui.cursor();
  float height = 0;
  int index = 0;
  auto col = [&](auto body) {
    // Place and id both come from index, so each call of col must raise it once. Without that, two
    // columns would lie on top of each other and share an id.
    const gui::Rect rect = gui::Rect::from_min_size(corner + gui::Vec2{float(index) * (column + 8), 0}, {column, 60});
    gui::Ui c(ctx, ui.layer(), ui.id().with("measure-choice").with(std::uint64_t(index)), rect,
              rect.intersect(ui.clip_rect()), ui.style());
    body(c);
    height = std::max(height, c.min_rect().height());
    ++index;
  };
  {
    col([&](gui::Ui& c) {
      caption(c, "ui-measure-scale");
      std::vector<std::pair<int, std::string>> items;
      // Stays -1 when the current scale is not in the list, and then no row is marked as selected.
      int selected = -1;
      for (std::size_t i = 0; i < scales.size(); ++i) {
        // A custom scale is listed under a general name, because its value is shown and edited in
        // the row that custom_scale_row draws below the columns.
        const bool custom = std::holds_alternative<vm::Scale::Custom>(scales[i].kind);
        items.push_back({int(i), custom ? message(ctx, msg::Plain{"ui-measure-scale-custom"}) : labels::scale(ctx, scales[i])});
        if (scales[i] == current) selected = int(i);
      }
      // The calibration row takes the number just past the last scale. With 8 scales, rows 0 to 7
      // set a scale and row 8 starts calibrating; the test after drawing relies on this.
      items.push_back({int(scales.size()), message(ctx, msg::Plain{"ui-measure-calibrate"})});
      scale_pick = Choice<int>(gui::Id::from("measure-scale"), column).options(std::move(items)).show(c, selected);
    });
    col([&](gui::Ui& c) {
      caption(c, "ui-measure-units");
      const auto regional_default = regional_unit(ctx);
      // -1 stands for no unit set, which means follow the region. The other rows use the numeric
      // values of the stored unit, so their numbers must match the enum.
      int selected = settings.measurement_unit ? int(*settings.measurement_unit) : -1;
      auto choice = Choice<int>(gui::Id::from("measure-units"), column)
                        .options({{-1, message(ctx, msg::Text{"ui-measure-unit-regional", std::string(pd::unit_short(regional_default))})}})
                        .separator()
                        .options({{0, message(ctx, msg::Plain{"ui-measure-unit-auto"})},
                                  {1, message(ctx, msg::Plain{"ui-measure-unit-mm"})},
                                  {2, message(ctx, msg::Plain{"ui-measure-unit-m"})},
                                  {3, message(ctx, msg::Plain{"ui-measure-unit-ft-in"})},
                                  {4, message(ctx, msg::Plain{"ui-measure-unit-in"})}});
      // Regional shows as "Regional" when closed; a set unit shows its own label.
      if (!settings.measurement_unit)
        unit_pick = std::move(choice).text(message(ctx, msg::Plain{"ui-measure-unit-regional-short"})).show(c, selected);
      else
      unit_pick = std::move(choice).show(c, selected);
    });
    if (magnifier)
      col([&](gui::Ui& c) {
        caption(c, "ui-measure-magnifier");
        magnifier_pick = Choice<Magnifier>(gui::Id::from("measure-magnifier"), column)
                             .options({{Magnifier::BesidePointer, message(ctx, msg::Plain{"ui-measure-magnifier-beside"})},
                                       {Magnifier::AtPointer, message(ctx, msg::Plain{"ui-measure-magnifier-at-pointer"})},
                                       {Magnifier::Off, message(ctx, msg::Plain{"ui-measure-magnifier-off"})}})
                             .show(c, settings.measurement_magnifier);
      });
  }
  // The columns were placed by absolute position, so the space is claimed only now, when the
  // height of the tallest one is known.
  ui.allocate_space({ui.available_width(), height});
  if (scale_pick) {
    if (std::size_t(*scale_pick) >= scales.size()) {
      tool.desk.dispatch(Measure{edit::StartCalibration{}});
    } else {
      const vm::Scale& s = scales[std::size_t(*scale_pick)];
      // Picking the custom row drops what the field held, so custom_scale_row fills it from the
      // scale again, and asks for focus. panel_contents draws that row after this function, so the
      // field can take the focus in the same frame.
      if (std::holds_alternative<vm::Scale::Custom>(s.kind)) {
        tool.view.custom_kept = false;
        tool.view.custom_invalid = false;
        tool.view.custom_focus_request = true;
      }
      tool.desk.dispatch(Measure{edit::SetScale{s}});
    }
  }
  if (unit_pick) {
    // SetSettings carries the whole settings value, so the current one is copied and a single
    // field changed. The magnifier block below takes a new copy instead of reusing this one, so
    // that it starts from the settings as they are after this dispatch.
    auto s = app.state().settings;
    // Row -1 clears the stored unit instead of saving the region's present one, so the display
    // keeps following the region if that changes.
    if (*unit_pick < 0) s.measurement_unit.reset();
    else s.measurement_unit = static_cast<app::settings::MeasurementUnit>(*unit_pick);
    tool.desk.dispatch(SetSettings{std::move(s)});
  }
  if (magnifier_pick) {
    auto s = app.state().settings;
    s.measurement_magnifier = *magnifier_pick;
    tool.desk.dispatch(SetSettings{std::move(s)});
  }
}

// The text field that takes a custom scale or a calibration length.
static gui::Response measure_field(gui::Ui& ui, std::string& text, std::string_view id, bool invalid, float width) {
  form_controls::text::TextField field;
  field.text = &text;
  // The id comes from the fixed string alone, not from the enclosing Ui. custom_scale_row and
  // Tool::custom_scale_escape build the same id to ask about the focus or give it up, so the
  // strings must stay equal.
  field.id = gui::Id::from(id);
  field.char_limit = 16;
  field.invalid = invalid;
  return field.show(ui, width);
}

// Draws the "1 : value" row for a custom scale. The typed text lives in the view between frames
// and is replaced by the scale in force only when the field is not focused and the text was not
// already made for that value. Changes from elsewhere therefore appear, while typing is left
// alone.
static void custom_scale_row(Tool& tool, gui::Ui& ui, double value) {
  gui::Context& ctx = ui.ctx();
  MeasureView& v = tool.view;
  const gui::Id id = gui::Id::from("measure-custom-scale");
  const bool focused = ctx.has_focus(id);
  const std::string made = labels::number(ctx, labels::shortest(value));
  // The values are compared bit for bit, so even the smallest change of scale refills the field.
  // If a calibration sets a new value while the field is idle, the bits differ and the old text is
  // replaced.
  if (!focused && !(v.custom_kept && std::bit_cast<std::uint64_t>(v.custom_value) == std::bit_cast<std::uint64_t>(value))) {
    v.custom_text = made;
    v.custom_kept = true;
    v.custom_value = value;
    v.custom_invalid = false;
  }
  // Compared before the field draws, so the Apply button appears one frame after the first edit.
  // The comparison is of text, not value: "50.0" counts as changed when the scale is written "50".
  const bool changed = v.custom_text != made;
  bool apply = false;
  ui.horizontal([&](gui::Ui& row) {
    gui::label(row, "1 :");
    const std::string before = v.custom_text;
    gui::Response r = measure_field(row, v.custom_text, "measure-custom-scale", v.custom_invalid, 140);
    tooltip::kestrin_tooltip(r, message(ctx, msg::Plain{"ui-measure-scale-custom-field"}));
    // The request is cleared as it is read, so the field is given the focus once and the user can
    // leave it afterwards.
    if (std::exchange(v.custom_focus_request, false)) r.request_focus();
    if (v.custom_text != before) v.custom_invalid = false;
    // Also true in the frame in which the focus leaves, so Tool::custom_scale_escape can still
    // tell that the field was in use.
    v.custom_focused = r.has_focus || r.lost_focus;
    // Only leaving the field by Enter applies the text. A click elsewhere also ends the focus but
    // changes nothing; the text stays as typed and the Apply button remains beside it.
    if (r.lost_focus && ctx.key_pressed(gui::Key::Enter)) apply = true;
    if ((changed || v.custom_invalid) && pd::button(row, "ui-measure-scale-apply", ButtonTone::Primary, Icon::None, 64))
      apply = true;
  });
  if (apply) {
    auto d = pd::read_number(ctx, v.custom_text);
    // Text that is no number and a number FreeScale refuses end the same way, with an empty scale
    // and the error below.
    auto scale = d ? vm::FreeScale::make(*d) : std::nullopt;
    if (scale) {
      v.custom_invalid = false;
      // Forgetting the kept value makes the next unfocused frame write the field anew in the
      // region's own form, so an accepted "50.0" turns into "50".
      v.custom_kept = false;
      tool.desk.dispatch(Measure{edit::SetScale{vm::Scale{vm::Scale::Custom{*scale}}}});
    } else {
      v.custom_invalid = true;
      // The field has already been drawn in this frame, so the focus it should get back waits in
      // the flag until the next one.
      v.custom_focus_request = true;
    }
  }
  if (v.custom_invalid)
    gui::label(ui, message(ctx, msg::Text{"ui-measure-scale-invalid", pd::million(ctx)}), pd::colours(ui).error,
               gui::FontId{12});
}

// Clears everything typed for a calibration and puts the unit back to its default. seen is the
// number of points last shown; any value other than 2 makes calibration_block treat the next frame
// with two points as the first.
static void reset_calibration(MeasureView& v, std::uint8_t seen) {
  v.length_text.clear();
  v.length_invalid = false;
  v.length_focus_request = false;
  v.real_unit.reset();
  v.calibration_seen = seen;
}

// Draws the calibration steps: a heading with Cancel, the current instruction and, once two points
// are placed, the length field with a preview of the resulting scale. While there are fewer points
// the entry is reset on each frame, so a length from an earlier calibration can't carry over.
static void calibration_block(Tool& tool, gui::Ui& ui, std::size_t points) {
  gui::Context& ctx = ui.ctx();
  MeasureView& v = tool.view;
  const auto unit = unit_in_use(ctx, tool.desk.app.state().settings);
  ui.horizontal([&](gui::Ui& row) {
    style::group_heading(row, msg::Plain{"ui-measure-calibrate-title"});
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& r) {
      if (pd::button(r, "ui-cancel", ButtonTone::Quiet)) tool.desk.dispatch(Measure{edit::CancelCalibration{}});
    });
  });
  const std::string_view step = points == 0   ? "ui-measure-calibrate-step-first"
                                : points == 1 ? "ui-measure-calibrate-step-second"
                                              : "ui-measure-calibrate-step-length";
  gui::label(ui, message(ctx, msg::Plain{step}), pd::colours(ui).muted, gui::FontId{12});
  if (points < 2) {
    reset_calibration(v, std::uint8_t(points));
    return;
  }
  // True only in the first frame with both points. The length field gets the focus then and is not
  // pulled back to it later, unless a refused length asks for it.
  const bool first = v.calibration_seen != 2;
  v.calibration_seen = 2;
  RealUnit real = v.real_unit.value_or(pd::default_real_unit(unit));
  bool apply = false;
  ui.add_space(4);
  ui.horizontal([&](gui::Ui& row) {
    gui::label(row, message(ctx, msg::Plain{"ui-measure-calibrate-length"}));
    const std::string before = v.length_text;
    gui::Response r = measure_field(row, v.length_text, "measure-calibration-length", v.length_invalid, 120);
    if (first || std::exchange(v.length_focus_request, false)) r.request_focus();
    if (v.length_text != before) v.length_invalid = false;
    if (r.lost_focus && ctx.key_pressed(gui::Key::Enter)) apply = true;
    std::vector<std::pair<int, std::string>> units;
    for (int i = 0; i < 5; ++i) units.push_back({i, labels::symbol_text(ctx, pd::kRealUnitMessage[i])});
    if (auto pick = Choice<int>(gui::Id::from("measure-calibration-unit"), 88).options(std::move(units)).show(row, int(real))) {
      real = RealUnit(*pick);
      v.real_unit = real;
      // A number refused in one unit may be accepted in another, so the error goes when the unit
      // changes, just as it does when the text is edited.
      v.length_invalid = false;
    }
    if (pd::button(row, "ui-measure-scale-apply", ButtonTone::Primary, Icon::None, 64)) apply = true;
  });
  const auto* sheet = app::application::measurements(tool.desk.app);
  auto target = app::application::measurement_target(tool.desk.app);
  std::optional<double> length;
  // The length is kept in metres: 2.5 with centimetres chosen is 2.5 × 0.01 = 0.025. The product
  // is tested, not just the number, which rules out zero, negative and infinite input, NaN, and a
  // value so small that the multiplication rounds it to zero.
  if (auto n = pd::read_number(ctx, v.length_text); n && std::isfinite(*n * pd::kRealUnitMetres[int(real)]) &&
                                                    *n * pd::kRealUnitMetres[int(real)] > 0)
    length = *n * pd::kRealUnitMetres[int(real)];
  std::optional<double> paper = sheet && target ? sheet->calibration_paper_length(target->geometry) : std::nullopt;
  // Stays empty unless both the typed length and the paper length are there. It serves as the
  // preview and as the condition for applying.
  std::optional<double> proposed = length && paper ? vm::calibrate::calibrated_scale(*paper, *length) : std::nullopt;
  if (apply) {
    if (length && proposed) {
      // Only the real length is sent, not the proposed scale. The function then returns at once,
      // because the sheet, target and preview above were read before this dispatch.
      tool.desk.dispatch(Measure{edit::Calibrate{*length}});
      reset_calibration(v, 0);
      return;
    }
    v.length_invalid = true;
    v.length_focus_request = true;
  }
  // The error takes the place of the preview, so a refused entry never shows a proposed scale
  // beside it.
  if (v.length_invalid) {
    gui::label(ui, message(ctx, msg::Text{"ui-measure-calibrate-invalid", pd::million(ctx)}), pd::colours(ui).error,
               gui::FontId{12});
  } else if (proposed && paper) {
    gui::label(ui,
               message(ctx, msg::Text{"ui-measure-calibrate-paper", labels::length(ctx, unit, *paper)}) + " · " +
                   message(ctx, msg::Text{"ui-measure-calibrate-sets", labels::number(ctx, labels::shortest(*proposed))}),
               pd::colours(ui).muted, gui::FontId{12});
  }
}

// Measures with the scale in force at the time of the call, so a scale picked earlier in the same
// frame already counts. Without a target the metrics come back empty.
static vm::Metrics metrics_of(Tool& tool, const vm::Measurement& m) {
  auto target = app::application::measurement_target(tool.desk.app);
  if (!target) return {};
  return m.metrics(target->geometry, app::application::measurement_scale(tool.desk.app));
}

// Draws the summary and the Delete button for one measurement, used both while it is selected and
// while it is being moved. The index is checked again because the mode was settled before the
// panel drew, and a control above may have dispatched since.
static void selection_actions(Tool& tool, gui::Ui& ui, std::size_t index) {
  const auto* sheet = app::application::measurements(tool.desk.app);
  if (!sheet || index >= sheet->measurements.size()) return;
  gui::Context& ctx = ui.ctx();
  const vm::Metrics metrics = metrics_of(tool, sheet->measurements[index]);
  const auto unit = unit_in_use(ctx, tool.desk.app.state().settings);
  gui::label(ui, labels::summary(ctx, "ui-measure-segments", metrics.lengths.size(), metrics, unit));
  ui.add_space(4);
  ui.horizontal([&](gui::Ui& row) {
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& r) {
      if (pd::button(r, "ui-measure-delete", ButtonTone::Quiet, Icon::Trash)) tool.desk.dispatch(Measure{edit::Delete{index}});
    });
  });
  ui.add_space(4);
}

// Draws the whole panel for the mode it is given and returns true when the Shortcuts link was
// clicked, which only the idle and drawing modes offer. The scale and unit are read after
// measure_choices, so everything below it uses what was just picked.
bool Tool::panel_contents(gui::Ui& ui, const PanelMode& mode) {
  gui::Context& ctx = ui.ctx();
  const Palette& p = Palette::of(ui);
  // In these modes no finished measurement is in hand. They show the magnifier column and a Done
  // button that ends measuring; the others show Close, which only clears the selection.
  const bool choosing = mode.kind == K::Idle || mode.kind == K::Drawing || mode.kind == K::Calibrating;
  ui.horizontal([&](gui::Ui& row) {
    icons::paint_sized(row.painter(), Icon::Ruler, p.text, row.cursor().x, row.cursor().y + 2, 20);
    row.add_space(26);
    const std::string_view title = choosing                        ? "ui-measure"
                                   : mode.kind == K::Selected      ? "ui-measure-selected"
                                   : mode.kind == K::PointSelected ? "ui-measure-point-selected"
                                                                   : "ui-measure-moving-point";
    style::group_heading(row, msg::Plain{title});
    row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& r) {
      if (choosing) {
        if (pd::button(r, "ui-measure-done", ButtonTone::Quiet)) desk.dispatch(Measure{edit::Mode{false}});
      } else if (pd::button(r, "ui-close", ButtonTone::Quiet)) {
        desk.dispatch(Measure{edit::Select{std::nullopt}});
      }
    });
  });
  ui.add_space(8);
  measure_choices(*this, ui, choosing);
  const vm::Scale scale = app::application::measurement_scale(desk.app);
  const auto unit = unit_in_use(ctx, desk.app.state().settings);
  if (const auto* custom = std::get_if<vm::Scale::Custom>(&scale.kind)) {
    custom_scale_row(*this, ui, custom->scale.value());
    const auto* sheet = app::application::measurements(desk.app);
    if (sheet && sheet->calibrated)
      gui::label(ui, message(ctx, msg::Text{"ui-measure-calibrated-from", labels::length(ctx, unit, *sheet->calibrated)}),
                 pd::colours(ui).muted, gui::FontId{12});
  } else {
    // With any other scale the row is not drawn, so its state is wiped. A leftover custom_focused
    // would let Tool::custom_scale_escape use up an Escape for a field that is no longer there.
    view.custom_kept = false;
    view.custom_text.clear();
    view.custom_invalid = view.custom_focus_request = view.custom_focused = false;
  }
  if (const auto* placed = std::get_if<vm::Scale::Placed>(&scale.kind)) {
    ui.add_space(4);
    gui::label(ui, labels::free_detail(ctx, placed->scale.value()), pd::colours(ui).muted, gui::FontId{12});
  }
  if (mode.kind == K::Calibrating) {
    ui.add_space(8);
    gui::separator(ui);
    calibration_block(*this, ui, mode.calibration_points);
    // Calibration ends the panel here, so the summary, hints and refusal line below are not drawn
    // with it. The Calibrating case in the switch is therefore never reached.
    return false;
  }
  ui.add_space(8);
  bool shortcuts = false;
  const auto* sheet = app::application::measurements(desk.app);
  switch (mode.kind) {
    case K::Idle: shortcuts = pd::short_hint(ui, "ui-measure-hint-placing"); break;
    case K::Drawing:
      shortcuts = pd::short_hint(ui, "ui-measure-hint-drawing");
      // The mode was worked out before this panel drew, and Done in the heading may have ended the
      // drawing since, so the unfinished measurement is checked again before it is read.
      if (sheet && sheet->unfinished) {
        ui.add_space(8);
        vm::Metrics metrics = metrics_of(*this, *sheet->unfinished);
        gui::label(ui, labels::summary(ctx, "ui-measure-points", sheet->unfinished->points.size(), metrics, unit));
        ui.add_space(4);
        ui.horizontal([&](gui::Ui& row) {
          row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& r) {
            // The layout runs from the right, so the button added first stands at the edge and
            // Undo comes to its left.
            if (pd::button(r, "ui-measure-finish", ButtonTone::Primary, Icon::Check, 64))
              desk.dispatch(Measure{edit::Finish{}});
            if (pd::button(r, "ui-measure-undo-point", ButtonTone::Quiet, Icon::CircularArrow))
              desk.dispatch(Measure{edit::UndoPoint{}});
          });
        });
      }
      break;
    case K::Selected:
      selection_actions(*this, ui, mode.measurement);
      pd::hint(ui, "ui-measure-hint-selected");
      break;
    case K::PointSelected:
      if (sheet && mode.measurement < sheet->measurements.size()) {
        const auto& m = sheet->measurements[mode.measurement];
        // Taken before the buttons draw, so whether Remove is enabled doesn't depend on reading m
        // after Delete has been dispatched.
        const std::size_t n = m.points.size();
        // A closed outline has as many segments as points and an open one has one fewer: 4 points
        // give 4 or 3. The test for zero keeps the unsigned n - 1 from wrapping to a huge number.
        const std::size_t segments = n == 0 ? 0 : m.closed ? n : n - 1;
        gui::label(ui, message(ctx, msg::Progress{"ui-measure-point-of", std::uint32_t(mode.point + 1), std::uint32_t(n)}) +
                           " · " + message(ctx, msg::Count{"ui-measure-segments", segments}));
        ui.horizontal([&](gui::Ui& row) {
          row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& r) {
            if (pd::button(r, "ui-measure-delete-measurement", ButtonTone::Quiet, Icon::Trash))
              desk.dispatch(Measure{edit::Delete{mode.measurement}});
            // Removing is offered from three points up, so at least two remain. Tool::keys applies
            // the same limit to Delete and Backspace.
            if (pd::button(r, "ui-measure-remove-point", ButtonTone::Secondary, Icon::None, 0, n > 2))
              desk.dispatch(Measure{edit::RemovePoint{mode.measurement, mode.point}});
          });
        });
      }
      ui.add_space(4);
      pd::hint(ui, "ui-measure-hint-point");
      break;
    case K::Moving:
      selection_actions(*this, ui, mode.measurement);
      pd::hint(ui, "ui-measure-hint-moving");
      break;
    case K::Calibrating: break;
  }
  // The refusal of the last measuring step, in its own words: a point outside
  // the drawing is not a limit.
  if (const auto& refusal = desk.app.state().sheet_tools.measure_message) {
    ui.add_space(4);
    gui::label(ui, *refusal, pd::colours(ui).warning, gui::FontId{12});
  }
  return shortcuts;
}

}  // namespace vornet::ui::measure
