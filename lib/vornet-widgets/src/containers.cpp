// Option rows, floating cards and disclosures.
#include <vornet-widgets/containers.hpp>

#include <cmath>
#include <numbers>

namespace vornet::ui {

namespace form_controls::row {

// Places the label on the left and the editor in the last editor_width points, and returns the
// editor's response. The label is drawn first so that its response can be handed to the editor.
// Ids are scoped by the label, so sibling rows need different labels.
gui::Response row(gui::Ui& ui, const MessageId& label, float editor_width, const Editor& editor) {
  return ui.push_id(id_of(label), [&](gui::Ui& s) {
    gui::Response rr = s.allocate({s.available_width(), 32}, gui::Sense::hover());
    // In a row 400 wide with an editor of 160 the split is at 240; the label then ends at 228,
    // leaving a gap of 12.
    float split = rr.rect.max.x - editor_width;
    gui::Response label_r;
    gui::Rect used = rr.rect;
    s.child_at({rr.rect.min, {split - 12, rr.rect.max.y}}, gui::Layout::left_to_right(), [&](gui::Ui& cell) {
      label_r = gui::label(cell, message(s.ctx(), label));
      used = used.union_with(cell.min_rect());
    });
    gui::Response er;
    s.child_at({{split, rr.rect.min.y}, rr.rect.max}, gui::Layout::right_to_left(), [&](gui::Ui& cell) {
      er = editor(cell, label_r);
      // A cell whose minimum rectangle has negative width holds no usable area and is left out of
      // the union.
      if (cell.min_rect().width() >= 0) used = used.union_with(cell.min_rect());
    });
    // Content may be taller than the 32 points allocated. Moving the cursor past the union of
    // label and editor keeps the next row from overlapping it.
    s.advance_cursor_after_rect(used);
    return er;
  });
}

}  // namespace form_controls::row

namespace floating {

Floating Floating::make(gui::Id id, gui::Vec2 position) {
  Floating f;
  f.area_.id = id;
  f.area_.pos = position;
  f.area_.pivot = gui::Align2::LeftTop;
  f.area_.order = gui::Order::Middle;
  return f;
}
// The setters work on temporaries and hand the object on by move, so they are meant to be chained
// in one expression. A named Floating has to be moved into the call and assigned again.
Floating Floating::width(float points) && { width_ = points; return std::move(*this); }
Floating Floating::max_width(float points) && { max_width_ = points; return std::move(*this); }
Floating Floating::pivot(gui::Align2 corner) && { area_.pivot = corner; return std::move(*this); }
Floating Floating::constrain_to(gui::Rect rect) && { area_.constrain = rect; return std::move(*this); }
Floating Floating::foreground() && { area_.order = gui::Order::Foreground; return std::move(*this); }
Floating Floating::bare() && { bare_ = true; return std::move(*this); }
Floating Floating::frame(Styler styler) && { styler_ = std::move(styler); return std::move(*this); }

// The starting point given to the styler, which returns the card that is really drawn.
Card Floating::standard_card(const gui::Ui& ui) {
  const gui::Visuals& v = ui.visuals();
  return {v.window_fill, v.window_stroke, v.popup_shadow, gui::Rounding::same(10), gui::Margin::same(12), {}};
}

// Consumes the builder, since the styler is moved out of it. A bare area runs the content
// directly, with no frame and no styler call; otherwise the styler must be callable.
gui::Response Floating::show(gui::Context& ctx, const std::function<void(gui::Ui&)>& content) && {
  gui::Area area = area_;
  area.width = width_;
  area.max_width = max_width_;
  Styler styler = std::move(styler_);
  bool bare = bare_;
  return area.show(ctx, [&](gui::Ui& ui) {
    if (width_) ui.set_width(*width_);
    if (bare) {
      content(ui);
      return;
    }
    Card card = styler(ui, standard_card(ui));
    gui::Frame frame{card.inner, card.rounding, card.shadow, card.fill, card.outline};
    frame.show(ui, [&](gui::Ui& in) {
      // The frame's inner margin lies inside the requested width. A width of 300 with the standard
      // 12 point margin leaves 276 for the content.
      if (width_) in.set_width(*width_ - card.inner.sum().x);
      content(in);
    });
  });
}

}  // namespace floating

namespace form_controls::disclosure {

// Fully closed and fully open use the ready-made icons; only the values between them draw a
// turning line.
void paint_chevron(gui::Ui& ui, float openness, const gui::Response& icon) {
  const gui::WidgetVisuals& v = gui::visuals_for(ui, icon);
  gui::Color32 c = v.fg_stroke.color;
  gui::Vec2 ctr = icon.rect.center();
  gui::Painter p = ui.painter();
  if (openness <= 0) {
    icons::paint_sized(p, Icon::ChevronRight, c, ctr.x - 14, ctr.y - 10, 20);
  } else if (openness >= 1) {
    icons::paint_sized(p, Icon::ChevronDown, c, ctr.x - 14, ctr.y - 10, 20);
  } else {
    // Openness 1 would be a quarter turn, so 0.5 gives 45 degrees. Because y grows downwards, the
    // tip at (2.5, 0) ends at (0, 2.5), pointing down as the open icon does.
    float th = openness * 1.5707964f;
    // This is the centre of the 20 point icon box used above (-14 + 10 = -4), so the chevron does
    // not jump when the animation starts or ends.
    gui::Vec2 pivot{ctr.x - 4, ctr.y};
    std::vector<gui::Vec2> pts;
    for (gui::Vec2 q : {gui::Vec2{-2.5f, -5}, gui::Vec2{2.5f, 0}, gui::Vec2{-2.5f, 5}})
      pts.push_back(pivot + gui::Vec2{q.x * std::cos(th) - q.y * std::sin(th), q.x * std::sin(th) + q.y * std::cos(th)});
    p.line(std::move(pts), {1.6666666f, c});
  }
}

// The wider indent and icon size are meant for the header only. They are set on the parent before
// the header runs, put back inside the body so that nested content is spaced normally, and
// restored on the parent afterwards.
Result disclosure(gui::Ui& ui, std::string_view title, gui::Id salt, bool flush, const std::function<void(gui::Ui&)>& body) {
  auto& sp = ui.spacing();
  const float saved_indent = sp.indent, saved_icon = sp.icon_width;
  const bool saved_vline = ui.style().visuals.indent_has_left_vline;
  sp.indent = 30;
  sp.icon_width = 20;
  ui.style().visuals.indent_has_left_vline = false;
  gui::CollapsingHeader header{std::string(title), ui.id().with(salt), false, !flush,
                               [](gui::Ui& u, float openness, const gui::Response& icon) { paint_chevron(u, openness, icon); }};
  gui::CollapsingResult r = header.show(ui, [&](gui::Ui& b) {
    b.spacing().indent = saved_indent;
    b.spacing().icon_width = saved_icon;
    body(b);
  });
  // Without this, every widget that follows in the parent would inherit the disclosure's spacing.
  sp.indent = saved_indent;
  sp.icon_width = saved_icon;
  ui.style().visuals.indent_has_left_vline = saved_vline;
  return {r.header, r.body_shown, r.openness};
}

}  // namespace form_controls::disclosure

}  // namespace vornet::ui
