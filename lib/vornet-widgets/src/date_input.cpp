// The date field and its month calendar.
#include <vornet-widgets/date_input.hpp>

#include <gui/widgets.hpp>

namespace vornet::ui::form_controls {

namespace calendar {

// Forgets the month being viewed. The next show then starts at the selected date's month and moves
// focus to that day.
void Calendar::reset(gui::Context& ctx, gui::Id id) { ctx.memory().remove<month::Month>(id); }

// Runs a widget in a fixed rectangle and carries its response out of the callback, so the calendar
// can position its buttons by coordinates.
gui::Response place(gui::Ui& ui, gui::Rect rect, const std::function<gui::Response(gui::Ui&)>& widget) {
  gui::Response r;
  ui.child_at(rect, gui::Layout::left_to_right(), [&](gui::Ui& c) { r = widget(c); });
  return r;
}

// The viewed month lives in context memory under id, separate from the selected date, so paging
// does not alter the selection. Returns the day clicked in this pass or nothing; storing it and
// closing the popup is left to the caller.
std::optional<Date> Calendar::show(gui::Ui& ui) const {
  const Palette& p = Palette::of(ui);
  gui::Context& ctx = ui.ctx();
  // The width is seven columns of 40, less the last 8 point gap, plus 20 points on either side:
  // 280 - 8 + 40 = 312.
  gui::Response area = ui.allocate({312, 392}, gui::Sense::hover());
  const gui::Rect R = area.rect;
  const gui::Vec2 o = R.min;
  bool first_show = false;
  Date month;
  // A missing entry means the calendar has just been opened or reset, which is what first_show
  // records.
  if (auto* m = ctx.memory().get<month::Month>(id)) {
    month = m->first;
  } else {
    month = {selected.year, selected.month, 1};
    first_show = true;
  }
  auto in_years = [&](int y) { return y >= years.first && y <= years.second; };
  auto arrow = [&](gui::Vec2 at, Icon icon, const char* key, const char* salt) {
    button::Button b{message(ctx, msg::Plain{key}), id.with(salt), 0, true};
    b.tone = ButtonTone::Quiet;
    b.icon = icon;
    return place(ui, gui::Rect::from_min_size(o + at, {32, 32}), [&](gui::Ui& c) { return b.ui(c); });
  };
  // An arrow exists only if there is a neighbouring month and its year is within the inclusive
  // range. With a last year of 2030, December 2030 has no next arrow.
  if (auto prev = dates::add_months(month, -1); prev && in_years(prev->year))
    if (arrow({8, 12}, Icon::ChevronLeft, "ui-previous-month", "previous").clicked) month = *prev;
  if (auto next = dates::add_months(month, 1); next && in_years(next->year))
    if (arrow({272, 12}, Icon::ChevronRight, "ui-next-month", "next").clicked) month = *next;

  gui::Painter painter = ui.painter();
  std::string title;
  if (regional)
    if (auto t = regional->calendar.month(month.year, unsigned(month.month))) title = *t;
  gui::Rect title_rect = painter.text({R.center().x, o.y + 28}, gui::Align2::CenterCenter, title, {16, gui::FontFamily::Semibold}, p.text);
  ui.describe(ui.interact(title_rect, id.with("title"), gui::Sense::hover()), {gui::Role::Label, title});
  // Stored after the arrows have run, so a click on one shows its month in this same pass and the
  // next pass continues from there.
  ctx.memory().insert(id, month::Month{month});

  const int first = regional ? regional->calendar.first_weekday : 0;
  for (int k = 0; k < 7; ++k) {
    // Turns the weekday list so that it begins with the region's first day. If that is 1, the last
    // column takes index (1 + 6) % 7 = 0.
    std::string name = regional ? regional->calendar.weekdays[std::size_t((first + k) % 7)] : "";
    painter.text({o.x + 36 + 40.0f * float(k), o.y + 72.5f}, gui::Align2::CenterCenter, name, {12}, p.muted_text);
  }
  // Counts the days of the previous month shown before the 1st. The added 7 handles a negative
  // difference: weekday 0 with first day 1 gives -1, which becomes 6.
  int offset = ((dates::weekday(month) - first) % 7 + 7) % 7;
  long start = dates::days_from_civil(month) - offset;
  std::optional<Date> picked;
  // Six full weeks cover every month, since the worst case is 6 leading days plus 31, or 37 cells.
  // The fixed count also keeps the calendar the same height for all months.
  for (int i = 0; i < 42; ++i) {
    int c = i % 7, r = i / 7;
    Date d = dates::civil_from_days(start + i);
    gui::Rect cell = gui::Rect::from_min_size(o + gui::Vec2{20 + 40.0f * float(c), 88 + 40.0f * float(r)}, {32, 32});
    // The id follows the date and not the cell, so a day keeps its identity when paging puts it
    // elsewhere in the grid. The added amount lifts negative day numbers above zero before the
    // unsigned conversion.
    gui::Id cid = id.with(std::uint64_t(dates::days_from_civil(d) + (1LL << 40)));
    gui::Response cr = ui.interact(cell, cid, gui::Sense::click_());
    const bool is_selected = d == selected;
    std::string name;
    if (regional)
      if (auto n = regional->calendar.name(dates::to_calendar(d))) name = *n;
    gui::AccessInfo info{gui::Role::Button, name};
    info.selected = is_selected;
    ui.describe(cr, info);
    // Only the painting is skipped for clipped cells; they are still interacted with and
    // described.
    if (painter.clip_rect().intersects(cell)) {
      Pointer ptr = pointer_of(cr);
      gui::Color32 bg = ptr == Pointer::Pressed ? p.pressed
                        : ptr == Pointer::Hovered ? (is_selected ? p.highlight_hovered : p.highlight)
                        : is_selected             ? p.highlight
                                                  : gui::Color32{};
      if (!bg.is_transparent()) painter.rect_filled(cell, gui::Rounding::same(6), bg);
      if (is_selected)
        painter.rect_filled({{cell.min.x, cell.center().y - 8}, {cell.min.x + 3, cell.center().y + 8}}, gui::Rounding::same(1), p.accent);
      std::string num = regional ? regional->calendar.days[std::size_t(d.day - 1)] : std::to_string(d.day);
      // Days of the neighbouring months are muted but respond to clicks like the others.
      gui::Color32 col = is_selected ? p.accent : d.month == month.month && d.year == month.year ? p.text : p.muted_text;
      painter.text(cell.center(), gui::Align2::CenterCenter, num, {14}, col);
      if (focus::visible(cr)) focus::paint_ring(painter, cell);
    }
    // Limited to the first pass after a reset, otherwise paging with the arrows would pull focus
    // back whenever the selected day is in view.
    if (first_show && is_selected) ctx.request_focus(cid);
    if (cr.clicked) picked = d;
  }
  painter.rect_filled({o + gui::Vec2{16, 336}, o + gui::Vec2{296, 337}}, {}, p.divider);
  painter.rect_stroke(R, gui::Rounding::same(10), {1, p.muted_text}, gui::StrokeKind::Inside);
  if (!picked && in_years(today.year)) {
    button::Button b{message(ctx, msg::Plain{"ui-today"}), id.with("today"), 0};
    b.tone = ButtonTone::Quiet;
    b.truncate = true;
    if (place(ui, {o + gui::Vec2{16, 344}, o + gui::Vec2{296, 376}}, [&](gui::Ui& c) { return b.ui(c); }).clicked) picked = today;
  }
  return picked;
}

}  // namespace calendar

namespace date_input {

// Parses the current text without changing the field. With a region its own rules decide, and its
// error is passed on; the fallback formats apply only when there is no region.
std::expected<Date, std::string> DateInput::value() const {
  if (region) {
    auto d = region->dates.parse(text, region->numbers);
    if (!d) return std::unexpected(d.error());
    return dates::from_calendar(*d);
  }
  if (auto d = dates::parse_fallback(text)) return *d;
  return std::unexpected("Enter a valid date, such as 31 Oct 2026 or 2026-10-31");
}

// Writes text and date together so that they agree. If there is no region or it cannot format the
// date, the fallback format is used, so the text is always replaced.
void DateInput::set(Date d) {
  std::optional<std::string> t;
  if (region)
    if (auto f = region->dates.format(dates::to_calendar(d), region->numbers)) t = *f;
  text = t ? *t : dates::format_fallback(d);
  date = d;
}

std::string DateInput::example() const {
  Date d{2026, 10, 31};
  if (region)
    if (auto f = region->dates.format(dates::to_calendar(d), region->numbers)) return *f;
  return "31 Oct 2026";
}

// Leaves the field alone while it is being edited, and when the locale stays the same.
void DateInput::use_region(std::shared_ptr<const Regional> next) {
  if (focused || !next) return;
  if (region && region->locale == next->locale) return;
  // The text has to be read with the old region before the switch, because it is written in that
  // region's format; set then rewrites it for the new one. Text that is neither valid nor empty
  // keeps the old region, so what was typed keeps its meaning.
  auto v = value();
  if (v) {
    region = std::move(next);
    set(*v);
  } else if (text.empty()) {
    region = std::move(next);
  }
}

// Runs the text field first, then the calendar button, then the popup. Returns true when the text
// was edited or a day was picked; opening or closing the calendar alone does not count.
bool DateInput::show(gui::Ui& ui, std::pair<std::int16_t, std::int16_t> years) {
  const Palette& p = Palette::of(ui);
  gui::Context& ctx = ui.ctx();
  const float W = ui.available_width();
  bool changed = false;
  // Taken before anything below can close the popup, so the Escape check at the end can tell that
  // it was open when the pass began.
  const bool was_open = open;
  gui::Rect F;
  gui::Id area_id;
  gui::Response field;
  ui.scope([&](gui::Ui& s) {
    area_id = s.id().with("date-input");
    gui::Frame frame{{}, gui::Rounding::same(6), {}, p.panel, {1, p.muted_text}};
    frame.show(s, [&](gui::Ui& in) {
      in.spacing().item_spacing.x = 0;
      in.set_width(std::max(W - 2, 0.0f));
      in.style().visuals.extreme_bg_color = {};
      gui::TextEdit te;
      te.text = &text;
      te.id = area_id.with("text");
      te.char_limit = 32;
      // Leaves 40 points for the calendar button and 1 for the border on each side. In a field of
      // 200 the text takes 158, from 1 to 159, and the button 159 to 199.
      te.size = {W - 42, 30};
      te.margin = {12, 12, 0, 0};
      te.frame = false;
      field = te.show(in);
      in.set_min_height(30);
    });
    F = gui::Rect::from_min_size(s.min_rect().min, {W, 32});
  });
  focused = field.has_focus;
  gui::Painter painter = ui.painter();
  if (focused) painter.rect_stroke(F.shrink(1), gui::Rounding::same(6), {2, p.accent}, gui::StrokeKind::Middle);
  changed = field.changed;
  // Text that does not parse leaves the last good date in place, so the calendar can still open on
  // it during a half-finished edit.
  if (auto v = value()) date = *v;
  // The calendar needs a region for its names and a date to start from. Everything below
  // dereferences both, so this return has to stay ahead of it.
  if (!region || !date) {
    open = false;
    popup.reset();
    return changed;
  }
  gui::Id bid = area_id.with("calendar");
  gui::Rect B{{F.max.x - 41, F.min.y}, {F.max.x - 1, F.min.y + 32}};
  gui::Response br = ui.interact(B, bid, gui::Sense::click_());
  icons::paint_sized(painter, Icon::ChevronDown, p.text, B.center().x - 10, B.center().y - 10, 20);
  ui.describe(br, {gui::Role::Button, message(ctx, msg::Plain{"ui-open-calendar"})});
  if (focus::visible(br)) painter.rect_stroke(F.expand(1), gui::Rounding::same(6), {2, p.accent}, gui::StrokeKind::Middle);
  bool opened_now = false;
  if (br.clicked) {
    open = !open;
    if (open) {
      // Drops the month left from the last time, so the calendar opens on the current date and not
      // where the user had paged to.
      calendar::Calendar::reset(ctx, bid);
      opened_now = true;
    }
    ctx.request_repaint("calendar toggled");
  }
  Date today = today_override.value_or(dates::today());
  std::optional<Date> picked;
  bool shown = false;
  if (open) {
    gui::Id pid = bid.with("popup");
    gui::Vec2 size{312, 392};
    gui::Vec2 pos{F.min.x, F.max.y + 16};
    // Moves the popup above the field when it would pass the bottom of the screen. With the field
    // at 468 to 500 on a screen 800 high, 516 + 392 = 908 is too low, so the top becomes 468 - 16
    // - 392 = 60.
    if (pos.y + size.y > ctx.screen_rect().max.y) pos.y = F.min.y - 16 - size.y;
    gui::Area area{pid, pos, gui::Align2::LeftTop, gui::Order::Foreground};
    gui::Style style = ui.style();
    gui::Response ar = area.show(ctx, [&](gui::Ui& au) {
      au.style() = style;
      au.set_access_parent(pid);
      gui::Frame frame{{}, gui::Rounding::same(10), {}, p.panel, {}};
      frame.show(au, [&](gui::Ui& in) {
        calendar::Calendar cal{bid, region.get(), *date, today, {years.first, years.second}};
        picked = cal.show(in);
      });
    });
    shown = true;
    popup = ar.rect;
    // Presses on the button are excluded because the button toggles the popup itself; closing on
    // the press would make the click that follows open it again.
    bool click_outside = ctx.pointer_pressed() && ctx.press_pos() && !ar.rect.contains(*ctx.press_pos()) &&
                         !B.contains(*ctx.press_pos()) && !opened_now;
    if (ctx.key_pressed(gui::Key::Escape) || click_outside) {
      open = false;
      shown = false;
      popup.reset();
      ctx.request_repaint("calendar closed");
    }
  }
  if (!shown) popup.reset();
  if (picked) {
    set(*picked);
    // Picking a day closes the popup, so focus returns to the button that opened it and is not
    // left on a day that is no longer shown.
    open = false;
    popup.reset();
    changed = true;
    ctx.request_focus(bid);
    ctx.request_repaint("day picked");
  }
  // Escape that closed the popup hands focus to the button; an Escape meant
  // for another control leaves focus where it is.
  if (!shown && !picked && was_open && ctx.key_pressed(gui::Key::Escape)) ctx.request_focus(bid);
  return changed;
}

}  // namespace date_input

}  // namespace vornet::ui::form_controls
