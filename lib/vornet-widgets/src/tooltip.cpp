// Tooltip arbitration, placement and drawing.
#include <vornet-widgets/tooltip.hpp>

#include <gui/widgets.hpp>

namespace vornet::ui::tooltip {

// Lets at most one tooltip appear per pass, however many controls ask. The entry points turn a
// response into hover and focus triggers for offer, which drops blank text and asks decide. A
// granted request goes to anchored for layout, placement and drawing. The decision rests on one
// Owner record kept in the context's memory, and it compares neighbouring pass numbers to tell a
// continuing hover or focus from a new one.
bool decide(Owner& r, std::uint64_t pass, bool hover, gui::Id id, bool escape) {
  if (r.pass != pass) {
    // Hover carries over between neighbouring passes alone: from pass 7 to 8 it is kept, from 7 to
    // 9 it is dropped. A suppression by Escape then ends once its control was not hovered in the
    // previous pass.
    r.hovered_before = r.pass + 1 == pass ? r.hovered_now : std::nullopt;
    if (r.suppressed != r.hovered_before) r.suppressed.reset();
    r.hovered_now.reset();
    r.shown = false;
    r.pass = pass;
  }
  bool granted = false;
  if (hover) {
    if (r.focus_owner != id) r.focus_dismissed = true;
    r.hovered_now = id;
    if (escape) r.suppressed = id;
    else if (r.suppressed != id) granted = !r.shown;
  } else {
    // Focus seen in this or the previous pass counts as unbroken, so a dismissal by Escape or by
    // hovering another control lasts until focus lapses or moves.
    bool keep = r.focus_owner == id && r.focus_pass + 1 >= pass;
    if (!keep) r.focus_dismissed = false;
    r.focus_owner = id;
    r.focus_pass = pass;
    r.focus_dismissed = r.focus_dismissed || escape;
    auto candidate = r.hovered_now ? r.hovered_now : r.hovered_before;
    if (!r.focus_dismissed && (!candidate || *candidate == id)) granted = !r.shown;
  }
  r.shown = r.shown || granted;
  return granted;
}

// The first candidate that fits wholly wins; if none fits, the left-aligned spot below is returned
// although it overflows. For an anchor from (100, 100) to (140, 120), a size of 80 by 36 and a
// safe bottom of 150, both spots below would end at 164, so the one above, at y 56, is taken.
gui::Rect place(gui::Rect a, gui::Vec2 s, gui::Rect safe) {
  constexpr float g = 8;
  const float cx = a.center().x - s.x / 2, cy = a.center().y - s.y / 2;
  const gui::Vec2 cands[] = {
      {a.min.x, a.max.y + g},       {a.max.x - s.x, a.max.y + g}, {a.min.x, a.min.y - g - s.y}, {a.max.x - s.x, a.min.y - g - s.y},
      {a.max.x + g, a.max.y - s.y}, {a.max.x + g, a.min.y},       {a.min.x - g - s.x, a.max.y - s.y}, {a.min.x - g - s.x, a.min.y},
      {cx, a.min.y - g - s.y},      {a.max.x + g, cy},            {cx, a.max.y + g},            {a.min.x - g - s.x, cy}};
  for (gui::Vec2 c : cands) {
    gui::Rect r = gui::Rect::from_min_size(c, s);
    if (r.min.x >= safe.min.x && r.min.y >= safe.min.y && r.max.x <= safe.max.x && r.max.y <= safe.max.y) return r;
  }
  return gui::Rect::from_min_size(cands[0], s);
}

void anchored(gui::Context& ctx, gui::Id id, gui::Rect anchor, std::string_view text) {
  const Palette& p = Palette::of(ctx);
  gui::Rect safe = ctx.screen_rect().shrink(16);
  float limit = std::clamp(safe.width(), 24.0f, 360.0f);
  gui::LayoutJob job;
  job.text = std::string(text);
  job.font = {12, gui::FontFamily::Proportional};
  job.line_height = 17;
  job.color = p.panel;
  // The 24 covers both side margins. A screen 50 points wide leaves 18, clamped to 24, and the
  // wrap width would then be 0 without the floor of 1.
  job.wrap_width = std::max(limit - 24, 1.0f);
  auto g = ctx.fonts().layout(job);
  gui::Vec2 size{g->size.x + 24, std::max(g->size.y + 16, 36.0f)};
  gui::Rect r = place(anchor.expand(2), size, safe);
  gui::Id aid = gui::Id::from("kestrin-tooltip").with(id);
  gui::Area area{aid, r.min, gui::Align2::LeftTop, gui::Order::Tooltip, safe, size.x, std::nullopt};
  area.show(ctx, [&](gui::Ui& ui) {
    gui::Frame frame{gui::Margin{12, 12, 8, 8}, gui::Rounding::same(6), {}, p.text, {}};
    frame.show(ui, [&](gui::Ui& in) {
      in.set_width(size.x - 24);
      gui::Rect row = in.allocate_space({size.x - 24, std::max(20.0f, std::max(g->size.y, size.y - 16))});
      in.painter().galley({row.min.x, row.center().y - g->size.y / 2}, g);
      gui::Response tr = in.interact(row, aid.with("text"), gui::Sense::hover());
      in.describe(tr, {gui::Role::Tooltip, std::string(text)});
    });
  });
  ctx.set_tooltip_shown(id);
}

namespace {
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}
}  // namespace

void offer(gui::Context& ctx, gui::Id id, gui::Rect anchor, std::string_view text, Trigger trigger) {
  text = trim(text);
  if (text.empty() || (!trigger.hover && !trigger.focus)) return;
  bool escape = ctx.key_pressed(gui::Key::Escape);
  Owner& rec = ctx.memory().get_or<Owner>(gui::Id::from("kestrin-tooltip-owner"));
  if (!decide(rec, ctx.pass_number(), trigger.hover, id, escape)) return;
  anchored(ctx, id, anchor, text);
}

const gui::Response& kestrin_tooltip(const gui::Response& r, std::string_view text) {
  if (!r.ctx) return r;
  Trigger t{r.enabled && r.should_show_hover_tooltip(), focus::visible(r)};
  offer(*r.ctx, r.id, r.rect, text, t);
  return r;
}

const gui::Response& kestrin_disabled_tooltip(const gui::Response& r, std::string_view text) {
  if (!r.ctx) return r;
  Trigger t{!r.enabled && r.should_show_hover_tooltip(), false};
  offer(*r.ctx, r.id, r.rect, text, t);
  return r;
}

// The font size must be the one the value is drawn at, because the tooltip depends on the measured
// width exceeding the control's.
const gui::Response& kestrin_full_value(const gui::Response& r, std::string_view text, float font_size) {
  if (!r.ctx) return r;
  auto g = r.ctx->fonts().layout_line(text, {font_size, gui::FontFamily::Proportional}, gui::Color32::white());
  if (g->size.x > r.rect.width()) kestrin_tooltip(r, text);
  return r;
}

}  // namespace vornet::ui::tooltip
