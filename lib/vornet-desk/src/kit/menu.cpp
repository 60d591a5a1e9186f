#include <vornet-desk/kit/menu.hpp>

#include <vornet-widgets/style.hpp>

namespace vornet::ui::menu {

gui::Response row(gui::Ui& ui, const MessageId& label, const RowOptions& options, bool highlighted) {
  return row_text(ui, message(ui.ctx(), label), options, highlighted);
}

gui::Frame frame(const gui::Style& style) {
  const Palette& p = Palette::of(style.visuals.dark_mode);
  return gui::Frame{gui::Margin::same(4), gui::Rounding::same(10), style.visuals.popup_shadow, p.window,
                    gui::Stroke{1, p.divider}};
}

Popup popup(const gui::Response& anchor, std::string_view id) {
  Popup p{gui::Id::from(id), anchor.rect};
  if (anchor.clicked && anchor.ctx) anchor.ctx->toggle_popup(p.id);
  return p;
}

bool Popup::show(gui::Ui& ui, const std::function<void(gui::Ui&)>& body) const {
  gui::Context& ctx = ui.ctx();
  if (!ctx.is_popup_open(id)) return false;
  gui::Area area{id, {align_right ? anchor.max.x : anchor.min.x, anchor.max.y + gap},
                 align_right ? gui::Align2::RightTop : gui::Align2::LeftTop, gui::Order::Foreground};
  // Below the anchor where the menu fits, else above it (a control at the
  // window's foot). Its size is known from its first pass, which asks for
  // the next one to place it.
  if (const auto last = ctx.area_rect(id)) {
    const gui::Rect screen = ctx.screen_rect();
    if (anchor.max.y + gap + last->height() > screen.max.y && anchor.min.y - gap - last->height() >= screen.min.y) {
      area.pos.y = anchor.min.y - gap;
      area.pivot = align_right ? gui::Align2::RightBottom : gui::Align2::LeftBottom;
    }
  } else {
    ctx.request_repaint("menu placed");
  }
  gui::Response r = area.show(ctx, [&](gui::Ui& pu) { frame(pu.style()).show(pu, body); });
  if (ctx.pointer_pressed()) {
    auto at = ctx.press_pos();
    if (at && !r.rect.contains(*at) && !anchor.contains(*at)) ctx.close_popup();
  }
  return true;
}

}  // namespace vornet::ui::menu
