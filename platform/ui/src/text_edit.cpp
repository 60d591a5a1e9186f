// Single-line text editing, drag values and sliders.
#include <gui/widgets.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace gui {

namespace {

// Lives in the context's memory under the widget's id between passes. Indices count decoded
// characters, not bytes, and equal ones mean no selection.
struct EditState {
  std::size_t cursor = 0, anchor = 0;  // character indices
  // How far the text is shifted left inside the field.
  float scroll = 0;
};

// Refusing control characters, newline and tab among them, is what keeps pasted text on one line.
bool allowed_char(char32_t c) { return c >= 0x20 && c != 0x7f; }

}  // namespace

// Edits a decoded copy, writes it back if it changed, and paints last, so the same pass shows the
// result. Focus and cursor placement come before the events, which act at the new cursor.
Response TextEdit::show(Ui& ui) const {
  Context& ctx = ui.ctx();
  const Style& st = ui.style();
  FontId f = use_style_font ? st.font(TextStyle::Body) : font;
  float row_h = ctx.fonts().row_height(f);
  Vec2 sz{size.x > 0 ? size.x : st.spacing.text_edit_width,
          size.y > 0 ? size.y : std::max(st.spacing.interact_size.y, row_h + margin.sum().y)};
  Id eid = id ? *id : ui.next_auto_id();
  Response r = ui.allocate_with_id(eid, sz, Sense::click_and_drag());
  EditState& es = ctx.memory().get_or<EditState>(eid);
  std::u32string chars = decode_utf8(*text);
  // The owner may have shortened the text since the last pass, and the erase and insert calls
  // below need indices within it.
  es.cursor = std::min(es.cursor, chars.size());
  es.anchor = std::min(es.anchor, chars.size());
  Rect inner{{r.rect.min.x + margin.left, r.rect.min.y + margin.top}, {r.rect.max.x - margin.right, r.rect.max.y - margin.bottom}};

  bool changed = false;
  const Color32 color = text_color.value_or(st.visuals.text_color());
  if ((r.pointer_clicked || r.drag_started) && !r.has_focus) {
    ctx.request_focus(eid);
    r.has_focus = true;
    r.gained_focus = true;
  }
  // Gaining focus selects everything. When a click brought the focus, place_cursor then collapses
  // the selection to the clicked spot, so it survives for focus gained by other means.
  if (r.gained_focus) {
    es.anchor = 0;
    es.cursor = chars.size();
  }
  // Measures the stored text, not the copy, so it has to run before any event edits the copy.
  auto place_cursor = [&](bool keep_anchor) {
    auto pos = ctx.pointer_pos();
    if (!pos) return;
    auto g = ctx.fonts().layout_line(*text, f, color);
    // Undoes the painting offset: with the field's left edge at 100, a scroll of 40 and the
    // pointer at 130, the place in the text is 70.
    es.cursor = g->index_at({pos->x - inner.min.x + es.scroll, 0});
    if (!keep_anchor) es.anchor = es.cursor;
  };
  if (r.has_focus && (r.pointer_clicked || r.drag_started)) place_cursor(false);
  // The anchor stays where the press put it, so dragging extends the selection.
  if (r.has_focus && r.dragged) place_cursor(true);

  if (r.has_focus) {
    auto sel = [&] { return std::pair{std::min(es.cursor, es.anchor), std::max(es.cursor, es.anchor)}; };
    // Tells whether there was a selection, so that Backspace and Delete know whether to remove a
    // single character instead.
    auto erase_sel = [&] {
      auto [a, b] = sel();
      if (a == b) return false;
      chars.erase(a, b - a);
      es.cursor = es.anchor = a;
      return true;
    };
    auto insert = [&](std::string_view s) {
      // The selection goes first, so the room it frees counts towards the limit.
      erase_sel();
      std::u32string add;
      for (char32_t c : decode_utf8(s))
        if (allowed_char(c)) add.push_back(c);
      // Also keeps the subtraction below from wrapping around when the text is already longer than
      // the limit.
      if (chars.size() >= char_limit) return;
      // With a limit of 10 and 8 characters present, a paste of 5 keeps its first 2.
      if (add.size() > char_limit - chars.size()) add.resize(char_limit - chars.size());
      chars.insert(es.cursor, add);
      es.cursor += add.size();
      es.anchor = es.cursor;
      changed = true;
    };
    for (const Event& e : ctx.events()) {
      if (const auto* t = std::get_if<ev::Text>(&e)) insert(t->text);
      else if (const auto* p = std::get_if<ev::Paste>(&e)) insert(p->text);
      else if (std::holds_alternative<ev::Copy>(e) || std::holds_alternative<ev::Cut>(e)) {
        auto [a, b] = sel();
        // Without a selection the clipboard is left alone.
        if (a != b) {
          ctx.copy_text(encode_utf8(std::u32string_view(chars).substr(a, b - a)));
          if (std::holds_alternative<ev::Cut>(e)) changed |= erase_sel();
        }
      } else if (const auto* k = std::get_if<ev::Key>(&e); k && k->pressed) {
        bool shift = k->mods.shift;
        switch (k->key) {
          case Key::Backspace:
            if (!erase_sel() && es.cursor > 0) {
              chars.erase(--es.cursor, 1);
              es.anchor = es.cursor;
            }
            changed = true;
            break;
          case Key::Delete:
            if (!erase_sel() && es.cursor < chars.size()) chars.erase(es.cursor, 1);
            changed = true;
            break;
          case Key::ArrowLeft:
            if (es.cursor > 0) --es.cursor;
            // Without shift the anchor follows the cursor and the selection collapses; with shift
            // it stays behind and the selection grows or shrinks.
            if (!shift) es.anchor = es.cursor;
            break;
          case Key::ArrowRight:
            if (es.cursor < chars.size()) ++es.cursor;
            if (!shift) es.anchor = es.cursor;
            break;
          case Key::Home:
            es.cursor = 0;
            if (!shift) es.anchor = es.cursor;
            break;
          case Key::End:
            es.cursor = chars.size();
            if (!shift) es.anchor = es.cursor;
            break;
          case Key::A:
            if (k->mods.ctrl || k->mods.command) {
              es.anchor = 0;
              es.cursor = chars.size();
            }
            break;
          case Key::Enter:
          case Key::Escape:
            // Both keys just give up focus and keep the text as typed. A caller that wants Escape
            // to cancel has to check for it, as DragValue does.
            ctx.surrender_focus(eid);
            r.lost_focus = true;
            break;
          default: break;
        }
      }
    }
    // Text that was not edited is not encoded again, so malformed bytes in it stay as the owner
    // left them.
    if (changed) {
      *text = encode_utf8(chars);
      r.mark_changed();
    }
    // Enter or Escape may have given the focus away in the loop above.
    r.has_focus = ctx.has_focus(eid);
  }
  ui.describe(r, {Role::TextInput, hint, *text});

  // Paint.
  Painter p = ui.painter();
  const WidgetVisuals& v = visuals_for(ui, r);
  if (frame) {
    Stroke stroke = r.has_focus ? st.visuals.selection.stroke : v.bg_stroke;
    p.rect(r.rect, v.rounding, st.visuals.extreme_bg_color, stroke);
  }
  // One point of slack keeps the caret visible at either edge.
  Painter tp = p.with_clip_rect(inner.expand(1));
  if (text->empty()) {
    if (!hint.empty()) {
      auto hg = ctx.fonts().layout_line(hint, f, st.visuals.weak_text_color);
      tp.galley({inner.min.x, inner.center().y - hg->size.y / 2}, hg);
    }
  } else {
    auto g = ctx.fonts().layout_line(*text, f, color);
    float cx = g->caret_pos(es.cursor).x;
    // Scrolls just far enough to show the caret: in a field 100 wide, a caret at 130 gives a
    // scroll of 30, and moving it back to 20 gives 20.
    if (cx - es.scroll > inner.width()) es.scroll = cx - inner.width();
    if (cx - es.scroll < 0) es.scroll = cx;
    // Pulls the text back after a deletion so no needless gap remains at the right; the extra
    // point leaves room for the caret at the end.
    es.scroll = std::clamp(es.scroll, 0.0f, std::max(0.0f, g->size.x - inner.width() + 1));
    Vec2 origin{inner.min.x - es.scroll, inner.center().y - g->size.y / 2};
    // Painted before the galley so that the glyphs lie on top of the highlight.
    if (r.has_focus && es.anchor != es.cursor) {
      float a = g->caret_pos(std::min(es.anchor, es.cursor)).x, b = g->caret_pos(std::max(es.anchor, es.cursor)).x;
      tp.rect_filled({{origin.x + a, origin.y}, {origin.x + b, origin.y + g->size.y}}, {}, st.visuals.selection.bg_fill);
    }
    tp.galley(origin, g);
  }
  if (r.has_focus) {
    float cx = 0;
    if (!text->empty()) cx = ctx.fonts().layout_line(*text, f, color)->caret_pos(es.cursor).x;
    float x = inner.min.x - es.scroll + cx;
    tp.line_segment({x, inner.center().y - row_h / 2}, {x, inner.center().y + row_h / 2}, {1.5f, color});
  }
  if (r.hovered) ctx.set_text_cursor();
  return r;
}

std::string default_format(double value, int min_decimals, int max_decimals) {
  min_decimals = std::clamp(min_decimals, 0, 15);
  // Comes after min_decimals is clamped, because the lower bound must not exceed 15.
  max_decimals = std::clamp(max_decimals, min_decimals, 15);
  for (int d = min_decimals; d <= max_decimals; ++d) {
    std::string s = fmt::format("{:.{}f}", value, d);
    double back = std::strtod(s.c_str(), nullptr);
    // Single precision is what the controls store, so that is the precision shown.
    if (std::abs(back - value) <= std::abs(value) * 1e-7 + 1e-12) return s;
  }
  return fmt::format("{:.{}f}", value, max_decimals);
}

// The whole text, apart from outer blanks, must be one finite number: "12px" is refused. The
// result does not depend on the locale.
std::optional<double> default_parse(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 128) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts infinity and NaN spellings, so those are turned away here.
  if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Shows either a draggable button or a text editor under the same id, so focus carries over when
// one replaces the other. The mode and the typed text live in memory between passes.
Response DragValue::show(Ui& ui) const {
  Context& ctx = ui.ctx();
  const Style& st = ui.style();
  Id did = id ? *id : ui.next_auto_id();
  struct DragState {
    bool editing = false;
    std::string text;
    // Drag movement that rounding has not yet let through to the value.
    double accum = 0;
    std::uint64_t edited_in_pass = 0;  // the last pass that showed the editor
  };
  DragState& ds = ctx.memory().get_or<DragState>(did);
  auto fmt_value = [&](double v) { return formatter ? formatter(v, min_decimals, max_decimals) : default_format(v, min_decimals, max_decimals); };
  // Rounding can leave the range, hence the second clamp: with a maximum of 0.25 and one decimal,
  // 0.25 rounds to 0.3 and is brought back.
  auto clamp_round = [&](double v) {
    v = std::clamp(v, min, max);
    double scale = std::pow(10.0, max_decimals);
    if (max_decimals < 15) v = std::round(v * scale) / scale;
    return std::clamp(v, min, max);
  };
  FontId font = st.font(TextStyle::Button);
  // Keeps the typed text as the value, as Enter does; false when it does not parse.
  auto commit_text = [&]() {
    auto parsed = parser ? parser(ds.text) : default_parse(ds.text);
    if (!parsed || !std::isfinite(*parsed)) return false;
    double nv = clamp_round(*parsed);
    // Text that amounts to the present value also returns false, so the response is not marked as
    // changed.
    if (nv == *value) return false;
    *value = nv;
    return true;
  };
  if (ds.editing && ctx.has_focus(did)) {
    ds.edited_in_pass = ctx.pass_number();
    TextEdit te;
    te.text = &ds.text;
    te.id = did;
    te.size = {size.x > 0 ? size.x : 60, size.y};
    te.margin = Margin::symmetric(st.spacing.button_padding.x, 0);
    Response r = te.show(ui);
    bool commit = r.lost_focus || !ctx.has_focus(did);
    if (commit) {
      ds.editing = false;
      // Escape is tested first because commit_text writes the value; the typed text is then
      // dropped.
      if (!ctx.key_pressed(Key::Escape) && commit_text()) r.mark_changed();
      ctx.request_repaint("edit committed");
    }
    return r;
  }
  // Focus left the editor before it could see it go (a Tab, or a press on
  // another widget, moves focus between passes): what was typed still counts.
  // An editor last shown longer ago belongs to a panel that was closed; its
  // text is dropped.
  bool committed = false;
  // An editor last shown in pass 41 can still commit in pass 42, but not in 43.
  if (ds.editing && ds.edited_in_pass + 1 >= ctx.pass_number() && !ctx.key_pressed(Key::Escape)) {
    committed = commit_text();
    ctx.request_repaint("edit committed");
  }
  ds.editing = false;
  std::string shown = fmt_value(*value) + suffix;
  auto g = ctx.fonts().layout_line(shown, font, st.visuals.text_color());
  Vec2 sz{size.x > 0 ? size.x : std::max(st.spacing.interact_size.x, g->size.x + 2 * st.spacing.button_padding.x),
          size.y > 0 ? size.y : std::max(st.spacing.interact_size.y, g->size.y + 2 * st.spacing.button_padding.y)};
  Response r = ui.allocate_with_id(did, sz, Sense::click_and_drag());
  // The commit ran before this response existed, so the change is reported here.
  if (committed) r.mark_changed();
  if (r.dragged && r.drag_delta.x != 0) {
    // Small moves add up. From 0 with speed 0.01 and one decimal, 3 points give 0.03, which rounds
    // to no change; 3 more give 0.06, the value becomes 0.1 and -0.04 is carried on.
    ds.accum += double(r.drag_delta.x) * speed;
    double nv = clamp_round(*value + ds.accum);
    if (nv != *value) {
      ds.accum -= nv - *value;
      *value = nv;
      r.mark_changed();
    }
  }
  // A remainder left here would shift the start of the next drag.
  if (r.drag_stopped) ds.accum = 0;
  // Focus that arrives without the pointer opens the editor at once. With the pointer down it may
  // be the start of a drag, so the editor waits for a click.
  if ((r.pointer_clicked || (r.gained_focus && !r.pointer_clicked && !ctx.pointer_down())) && r.enabled) {
    ds.editing = true;
    // Formatted without the suffix, which the default parser would refuse.
    ds.text = fmt_value(*value);
    ctx.request_focus(did);
    ctx.request_repaint("edit started");
  }
  ui.describe(r, {Role::SpinButton, name, shown});
  const WidgetVisuals& v = visuals_for(ui, r);
  Painter p = ui.painter();
  p.rect(r.rect, v.rounding, v.weak_bg_fill, v.bg_stroke);
  p.with_clip_rect(r.rect).galley(r.rect.center() - g->size / 2, g, v.fg_stroke.color);
  return r;
}

// The bar, the optional value box and the label share one row. The returned response is the bar's,
// with a change made in the box added to it.
Response Slider::show(Ui& ui) const {
  Context& ctx = ui.ctx();
  const Style& st = ui.style();
  Response out;
  ui.horizontal([&](Ui& row) {
    float w = width > 0 ? width : st.spacing.slider_width;
    Response r = row.allocate({w, st.spacing.interact_size.y}, Sense::click_and_drag());
    float rad = r.rect.height() / 2.5f;
    // The travel is inset by the handle's radius, so a round handle stays inside the widget at
    // both ends.
    float x0 = r.rect.min.x + rad, x1 = r.rect.max.x - rad;
    // Maps a value to its place from 0 to 1 along the bar; an empty range gives 0 rather than a
    // division by zero.
    auto to_t = [&](double v) {
      if (max <= min) return 0.0;
      if (logarithmic) {
        // A logarithm needs a positive start, and hi is held just above lo so the divisor is not
        // zero. From 1 to 1000, the value 10 sits at one third.
        double lo = std::max(min, smallest_positive), hi = std::max(max, lo * 1.0000001);
        if (v <= lo) return 0.0;
        return std::clamp(std::log(v / lo) / std::log(hi / lo), 0.0, 1.0);
      }
      return std::clamp((v - min) / (max - min), 0.0, 1.0);
    };
    auto from_t = [&](double t) {
      double v;
      if (logarithmic) {
        double lo = std::max(min, smallest_positive), hi = std::max(max, lo * 1.0000001);
        // The left end gives min itself, which may be zero or negative and so out of reach of the
        // power.
        v = t <= 0 ? min : lo * std::pow(hi / lo, t);
      } else {
        v = min + t * (max - min);
      }
      // Steps count from min, not from zero: with min 1 and step 2, 4.2 becomes 5. The clamp after
      // it catches a last step beyond max.
      if (step > 0) v = min + std::round((v - min) / step) * step;
      return std::clamp(v, min, max);
    };
    if ((r.is_pressed || r.dragged || r.pointer_clicked) && ctx.pointer_pos() && x1 > x0) {
      // A pointer beyond either end gives a fraction outside 0 to 1, which from_t clamps to the
      // range.
      double nv = from_t(double((ctx.pointer_pos()->x - x0) / (x1 - x0)));
      if (nv != *value) {
        *value = nv;
        r.mark_changed();
      }
    }
    if (r.has_focus) {
      // Without a step, each key press moves by a hundredth of the range, on a logarithmic slider
      // too.
      double inc = step > 0 ? step : (max - min) / 100;
      for (const Event& e : ctx.events())
        if (const auto* k = std::get_if<ev::Key>(&e); k && k->pressed) {
          double nv = *value;
          if (k->key == Key::ArrowRight || k->key == Key::ArrowUp) nv = std::clamp(*value + inc, min, max);
          if (k->key == Key::ArrowLeft || k->key == Key::ArrowDown) nv = std::clamp(*value - inc, min, max);
          if (nv != *value) {
            *value = nv;
            r.mark_changed();
          }
        }
    }
    std::string shown = formatter ? formatter(*value, min_decimals, max_decimals) : default_format(*value, min_decimals, max_decimals);
    row.describe(r, {Role::Slider, text, shown});
    const WidgetVisuals& v = visuals_for(row, r);
    Painter p = row.painter();
    float rail_h = st.slider.rail_height;
    Rect rail{{r.rect.min.x, r.rect.center().y - rail_h / 2}, {r.rect.max.x, r.rect.center().y + rail_h / 2}};
    p.rect_filled(rail, Rounding::same(rail_h / 2), st.slider.rail_color.value_or(st.visuals.widgets.inactive.bg_fill));
    float hx = float(x0 + (x1 - x0) * float(to_t(*value)));
    if (st.slider.trailing_fill)
      p.rect_filled({rail.min, {hx, rail.max.y}}, Rounding::same(rail_h / 2), st.slider.fill_color.value_or(st.visuals.selection.bg_fill));
    if (st.slider.handle == HandleShape::Circle) p.circle({hx, r.rect.center().y}, rad, v.bg_fill, v.fg_stroke);
    else p.rect(Rect::from_center_size({hx, r.rect.center().y}, {rad, 2 * rad}), v.rounding, v.bg_fill, v.fg_stroke);
    // Copied before the value box runs, so a change made there has to be set on the copy.
    out = r;
    if (show_value) {
      double copy = *value;
      // The box works on a copy of the value. Its id derives from the bar's, which keeps its
      // editing state apart and stable between passes.
      DragValue dv{&copy, r.id.with("value"), (max - min) / 100, min, max, min_decimals, max_decimals, "", formatter, parser, {}};
      if (dv.show(row).changed) {
        *value = copy;
        out.changed = true;
      }
    }
    if (!text.empty()) label(row, text);
  });
  return out;
}

}  // namespace gui
