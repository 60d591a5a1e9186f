// The keyboard input mode and the focus ring.
#include <vornet-widgets/focus.hpp>

namespace vornet::ui::focus {

// Remembers whether the latest press came from the keyboard or from a pointer or touch, so that
// visible() allows a focus ring only in keyboard mode; the answer is kept in context memory with
// its pass number and reused for the rest of that pass.
bool keyboard_mode(gui::Context& ctx) {
  const gui::Id key = gui::Id::from("focus-input-mode");
  std::uint64_t pass = ctx.pass_number();
  InputMode* rec = ctx.memory().get<InputMode>(key);
  if (rec && rec->pass == pass) return rec->keyboard;
  bool mode = rec ? rec->keyboard : true;
  auto events = ctx.events();
  // Walks from the newest event back, so the last press decides; key and button releases do not
  // change the mode.
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (const auto* k = std::get_if<gui::ev::Key>(&*it); k && k->pressed) {
      mode = true;
      break;
    }
    if (const auto* b = std::get_if<gui::ev::PointerButton>(&*it); b && b->pressed) {
      mode = false;
      break;
    }
    if (std::holds_alternative<gui::ev::TouchStart>(*it)) {
      mode = false;
      break;
    }
  }
  ctx.memory().insert(key, InputMode{pass, mode});
  return mode;
}

bool visible(const gui::Response& r) { return r.ctx && r.has_focus && r.enabled && keyboard_mode(*r.ctx); }

void paint_ring(const gui::Painter& painter, gui::Rect rect) {
  const Palette& p = Palette::of(painter.ctx());
  painter.rect_stroke(rect.expand(3), gui::Rounding::same(6), {2, p.accent}, gui::StrokeKind::Middle);
}

}  // namespace vornet::ui::focus
