/*
 * Draws a modal dialog: a dimming backdrop, a centred card, an optional title and the caller's
 * content, then reports whether the user asked to close it. A Dialog is set up by chained calls
 * and used up by show, which must be called in every pass while the dialog is open. Inside the
 * card, Sections hands out banner, body and footer from a height budget worked out by show. Open
 * dialogs share one drawing-order record in the context's memory, which decides which of them may
 * take Escape.
 */
#include <vornet-desk/kit/dialog.hpp>
#include <vornet-desk/kit/line.hpp>

#include <vornet-widgets/button.hpp>
#include <vornet-widgets/style.hpp>

#include <gui/widgets.hpp>

#include <algorithm>
#include <cmath>

namespace vornet::ui::dialog {

namespace {

// The modal layers shown in this pass and the last, in drawing order: the
// last one drawn in the previous pass is the top-most.
struct ModalOrder {
  // The pass that now is being filled for; a different number in the context means a new pass has
  // begun.
  std::uint64_t pass = 0;
  std::vector<gui::Id> now, before;
};

// Records the dialog for this pass and tells whether it counts as top-most. If A then B were drawn
// in the previous pass, B gets true and A false.
bool register_modal(gui::Context& ctx, gui::Id id) {
  auto& order = ctx.memory().get_or<ModalOrder>(gui::Id::from("dialog-modal-order"));
  // The first dialog of a pass moves the lists on; later ones in the same pass just append.
  if (order.pass != ctx.pass_number()) {
    // Only the pass just before counts: a dialog gone for a while is forgotten.
    order.before = order.pass + 1 == ctx.pass_number() ? std::move(order.now) : std::vector<gui::Id>{};
    // A moved-from vector has unspecified content, so it is emptied explicitly.
    order.now.clear();
    order.pass = ctx.pass_number();
  }
  order.now.push_back(id);
  // A dialog new in this pass lies above everything drawn before it;
  // otherwise the last one drawn in the previous pass is the top-most.
  bool shown_before = std::find(order.before.begin(), order.before.end(), id) != order.before.end();
  // The order of the test matters: back() is reached when id was found, so the list is not empty.
  return !shown_before || order.before.back() == id;
}

}  // namespace

// The minimum is applied last and wins over the available width, so a very small window gets a
// card wider than the limit. A NaN limit is ignored in favour of the wanted width.
float content_width(float wanted, float available) {
  float limit = available - kOuterAllowance - kCardChrome;
  float w = std::isnan(limit) ? wanted : std::min(wanted, limit);
  return std::max(w, kMinContentWidth);
}

// The id also seeds the backdrop and close button ids, so dialogs open together need different
// ones.
Dialog Dialog::make(gui::Id id) {
  Dialog d;
  d.id_ = id;
  return d;
}
// The setters work on a temporary and return it by value, so they chain straight into show.
Dialog Dialog::title(std::string text) && {
  title_ = std::move(text);
  return std::move(*this);
}
Dialog Dialog::close_label(std::string text) && {
  close_label_ = std::move(text);
  return std::move(*this);
}
Dialog Dialog::within(gui::Rect rect) && {
  bounds_ = rect;
  return std::move(*this);
}
Dialog Dialog::width(float points) && {
  width_ = points;
  return std::move(*this);
}
Dialog Dialog::focus_close(bool flag) && {
  focus_close_ = flag;
  return std::move(*this);
}
Dialog Dialog::close_on_escape(bool flag) && {
  escape_closes_ = flag;
  return std::move(*this);
}

// True means the user asked to close; the dialog keeps no open state, so the caller must stop
// calling show.
bool Dialog::show(gui::Context& ctx, const std::function<void(Sections&)>& content) && {
  const gui::Rect screen = ctx.screen_rect();
  const gui::Rect source = bounds_.value_or(screen);
  const float w = content_width(width_, source.width());
  const bool topmost = register_modal(ctx, id_);
  // Read before the content runs, so a popup that closes during this pass still keeps the same
  // Escape from closing the dialog.
  const bool popup_open = ctx.any_popup_open();
  const Palette& p = Palette::of(ctx);

  // The backdrop dims the whole window and swallows clicks and drags outside the card.
  gui::LayerId back{gui::Order::Modal, id_.with("backdrop")};
  ctx.register_area(back, screen);
  gui::Painter(&ctx, back, screen).rect_filled(screen, {}, p.backdrop);
  ctx.interact(back, screen, screen, back.id, gui::Sense{true, true, false}, true);

  bool closed = false;
  gui::Area area{id_, source.center(), gui::Align2::CenterCenter, gui::Order::Modal};
  area.constrain = source;
  area.show(ctx, [&](gui::Ui& ui) {
    gui::Frame card{gui::Margin::same(kCardMargin), gui::Rounding::same(kCardRadius),
                    gui::Shadow{{0, 16}, 40, 0, p.window_shadow}, p.window, gui::Stroke{1, p.divider}};
    card.show(ui, [&](gui::Ui& inner) {
      inner.set_width(w);
      float h = header(inner, closed);
      float reserve = close_label_ ? 0 : kFooterReserve;
      // What is left of the height after margins, header and reserved footer, but at least
      // kMinBody. With a close label no footer height is reserved.
      float budget = std::max(source.height() - kOuterAllowance - kCardChrome - h - reserve, kMinBody);
      float top = inner.cursor().y;
      Sections sections(inner, budget, top);
      content(sections);
      // A titled dialog has its close button in the header, so the corner button is for untitled
      // ones.
      if (!title_ && close_label_ && corner_close(inner, top)) closed = true;
    });
  });

  bool escaped = false;
  // Runs after the content, which gets the first chance at the key. When a condition fails the key
  // is not consumed and stays available to others.
  if (topmost && escape_closes_ && !popup_open) escaped = ctx.consume_key({}, gui::Key::Escape);
  return escaped || closed;
}

// Returns the height used, including the gap below, so show can take it off the budget; 0 without
// a title.
float Dialog::header(gui::Ui& ui, bool& closed) const {
  if (!title_) return 0;
  const float y0 = ui.cursor().y;
  ui.horizontal([&](gui::Ui& row) {
    float zone = row.available_width() - (close_label_ ? kTitleGap : 0);
    StyledText t = style::dialog_title(*title_);
    kit::line_label(row, t.text, t.font, Palette::of(row).text, zone, 32);
    if (close_label_) {
      row.with_layout(gui::Layout::right_to_left(), [&](gui::Ui& right) {
        if (close_button(right)) closed = true;
      });
    }
  });
  kit::gap(ui, 12);
  return ui.cursor().y - y0;
}

bool Dialog::close_button(gui::Ui& ui) const {
  form_controls::button::Button b;
  b.label = close_label_.value_or(std::string());
  b.icon_only = true;
  b.tone = form_controls::ButtonTone::Quiet;
  b.icon = Icon::Close;
  b.id = id_.with("close");
  gui::Response r = b.ui(ui);
  // Requested in each pass while the flag is set, not just when the dialog appears.
  if (focus_close_) r.request_focus();
  return r.clicked;
}

bool Dialog::corner_close(gui::Ui& ui, float top) const {
  // 16 points inside the card's top and right outer edges.
  float x1 = ui.max_rect().max.x;
  // With the right edge at 500 and top at 100, the slot spans 476 to 508 across and 92 to 124
  // down, reaching 8 points into the card's margin.
  gui::Rect slot = gui::Rect::from_min_size({x1 - 24, top - 8}, {32, 32});
  bool clicked = false;
  ui.child_at(slot, gui::Layout::left_to_right(), [&](gui::Ui& c) { clicked = close_button(c); });
  return clicked;
}

// Fills the card's top edge to edge by painting beyond the allocated space. For a height of 100 it
// allocates 76 and extends the strip 23 upwards and to both sides, making it 99 high. It reaches
// upwards, so it belongs before other sections.
void Sections::banner(float height, const std::function<void(gui::Ui&, gui::Rect)>& content) {
  gui::Ui& ui = *ui_;
  gui::Response a = ui.allocate({ui.available_width(), height - 24}, gui::Sense::hover());
  gui::Rect strip{{a.rect.min.x - 23, a.rect.min.y - 23}, {a.rect.max.x + 23, a.rect.max.y}};
  const Palette& p = Palette::of(ui);
  gui::Painter painter = ui.painter().with_clip_rect(strip.expand(1));
  painter.rect_filled(strip, gui::Rounding{11, 11, 0, 0}, p.field);
  painter.line_segment({strip.min.x, a.rect.max.y}, {strip.max.x, a.rect.max.y}, gui::Stroke{1, p.divider});
  // Placed directly on the strip, whose space is already claimed, so the content does not move the
  // outer layout.
  gui::Ui child(ui.ctx(), ui.layer(), ui.id().with("banner"), strip, strip.expand(1), ui.style());
  content(child, strip);
  kit::gap(ui, 24);
}

// Gives the scroll area what the budget has left below top_. With a budget of 500 and 120 already
// used, 380 remain, and a cap of 300 lowers that to 300. A cap below kMinBody still applies,
// because the minimum is taken first.
void Sections::body(gui::Id scroll, std::optional<float> cap, const std::function<void(gui::Ui&)>& content) {
  gui::Ui& ui = *ui_;
  float available = std::max(budget_ - (ui.cursor().y - top_), kMinBody);
  float h = cap ? std::min(available, *cap) : available;
  gui::ScrollArea area{scroll, h};
  if (cap) {
    // Exactly h high whatever the content's height.
    gui::Rect r = gui::Rect::from_min_size(ui.cursor(), {ui.available_width(), h});
    ui.child_at(r, gui::Layout::top_down(), [&](gui::Ui& c) {
      area.show(c, content);
      // Makes short content take up the full height, so what follows does not move.
      c.expand_to_include(r);
    });
  } else {
    area.show(ui, content);
  }
}

// The right group is filled from the right, so its first widget ends up outermost. Below
// kFooterStack the groups go on two lines, left group first.
void Sections::footer(const std::function<void(gui::Ui&)>& left, const std::function<void(gui::Ui&)>& right) {
  gui::Ui& ui = *ui_;
  kit::gap(ui, 16);
  gui::Response line = ui.allocate({ui.available_width(), 1}, gui::Sense::hover());
  ui.painter().line_segment({line.rect.min.x, line.rect.center().y}, {line.rect.max.x, line.rect.center().y},
                            gui::Stroke{1, Palette::of(ui).divider});
  kit::gap(ui, 12);
  if (ui.available_width() < kFooterStack) {
    ui.horizontal([&](gui::Ui& row) { left(row); });
    ui.add_space(8);
    ui.horizontal([&](gui::Ui& row) { row.with_layout(gui::Layout::right_to_left(), right); });
  } else {
    ui.horizontal([&](gui::Ui& row) {
      left(row);
      row.with_layout(gui::Layout::right_to_left(), right);
    });
  }
}

}  // namespace vornet::ui::dialog
