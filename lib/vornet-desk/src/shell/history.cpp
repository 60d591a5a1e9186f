// Stepping back and forward through the visited places: Ctrl+[ and Ctrl+],
// a mouse's back and forward buttons, and the two toolbar buttons.
#include "shell/frame.hpp"

#include <vornet-widgets/button.hpp>

namespace vornet::ui {

namespace {


}  // namespace

void Desk::Frame::history_step(bool back) {
  leave_explore();
  df.dispatch(app::application::command::NavigateHistory{std::uint8_t(back ? 1 : 0)});
}

void Desk::Frame::history_input() {
  if (w.shell.dialog_open || app.state().home) return;
  const bool pointer_only = ctx.text_input_focused() || app.state().sheet_tools.measuring.active;
  if (!pointer_only && ctx.consume_key(kCtrl, gui::Key::OpenBracket)) history_step(true);
  else if (ctx.consume_pointer_button(gui::PointerButton::Extra1)) history_step(true);
  if (!pointer_only && ctx.consume_key(kCtrl, gui::Key::CloseBracket)) history_step(false);
  else if (ctx.consume_pointer_button(gui::PointerButton::Extra2)) history_step(false);
}

void Desk::Frame::history_buttons(gui::Ui& ui) {
  const shell::Facts f = facts();
  struct Spec {
    std::string_view label, id;
    Icon icon;
    bool enabled, back;
  };
  const Spec specs[] = {{"ui-history-back", "history-back", Icon::ArrowLeft, f.can_back(), true},
                        {"ui-history-forward", "history-forward", Icon::ArrowRight, f.can_forward(), false}};
  for (const auto& s : specs) {
    if (!s.back) ui.add_space(4);
    form_controls::button::Button b;
    b.label = message(ctx, msg::Plain{s.label});
    b.icon_only = true;
    b.tone = form_controls::ButtonTone::Quiet;
    b.icon = s.icon;
    b.id = gui::Id::from(s.id);
    gui::Response r = ui.scope([&](gui::Ui& scope) {
      scope.set_enabled(s.enabled);
      return b.ui(scope);
    });
    tooltip::kestrin_tooltip(r, b.label);
    if (r.clicked && s.enabled) history_step(s.back);
  }
}

}  // namespace vornet::ui
