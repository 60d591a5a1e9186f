#include "host/input.hpp"

#include <algorithm>
#include <cmath>

#include "host/keys.hpp"

namespace vornet::host::input {

namespace {

template <std::size_t N>
bool any_held(const std::set<std::string>& held, const std::array<std::string_view, N>& keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return held.contains(std::string(k)); });
}

bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// The interface's modifiers: its command flag is the Mac's Command key, which
// this platform leaves to the window manager (Super); Ctrl travels as ctrl,
// as the interface's own Ctrl shortcuts expect it.
gui::Modifiers toolkit_modifiers(gui::Modifiers m) {
  m.command = false;
  return m;
}

bool is_modifier(std::string_view code) {
  return code.starts_with("Control") || code.starts_with("Shift") || code.starts_with("Alt") ||
         code.starts_with("Meta");
}

}  // namespace

KeyboardOutput Keyboard::translate(std::span<const engine::Event> events, bool focused,
                                   const std::function<std::optional<std::string>()>& clipboard) {
  KeyboardOutput out;
  if (!focused) {
    held_.clear();
    return out;
  }
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (const auto* text = std::get_if<engine::TextInput>(&events[i])) {
      // Text without a key of its own (an input method's commit).
      if (!text->text.empty() && !has_control_character(text->text)) out.events.push_back(TextEvent{text->text});
      continue;
    }
    const auto* key = std::get_if<engine::KeyInput>(&events[i]);
    if (key == nullptr) continue;
    // The character this press types with the current layout and modifiers
    // arrives as the text message right after it.
    std::string logical = key->logical;
    bool character = !logical.empty() && logical != " " && !keys::logical(logical).has_value() &&
                     !(logical.size() > 1 && std::all_of(logical.begin(), logical.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                     }));
    if (key->pressed && i + 1 < events.size())
      if (const auto* typed = std::get_if<engine::TextInput>(&events[i + 1])) {
        logical = typed->text;
        character = true;
        ++i;
      }
    if (key->pressed) held_.insert(key->code);
    else held_.erase(key->code);
    const gui::Modifiers mods = modifiers();
    if (is_modifier(key->code)) continue;

    std::optional<TextEvent> text;
    if (key->pressed && !mods.ctrl && !mods.command) {
      if (logical == " ") text = TextEvent{" "};
      else if (character && !has_control_character(logical)) text = TextEvent{logical};
    }
    std::optional<std::string_view> physical = keys::physical(key->code);
    std::optional<std::string_view> name;
    if (logical == " ") name = keys::logical(logical);
    else if (character) name = keys::by_name(logical);
    else name = keys::logical(logical);
    if (!name) name = physical;

    if (text) out.events.push_back(*text);
    if (!name) continue;
    if (key->pressed && mods.command) {
      if (*name == "C") out.events.push_back(CopyEvent{});
      if (*name == "X") out.events.push_back(CutEvent{});
      if (*name == "V")
        if (auto pasted = clipboard ? clipboard() : std::nullopt) out.events.push_back(PasteEvent{*pasted});
    }
    if (*name == keys::kQuit && key->pressed && !key->repeat && mods.command) {
      out.quit = true;
      continue;
    }
    out.events.push_back(KeyEvent{std::string(*name), physical ? std::optional<std::string>(*physical) : std::nullopt,
                                  key->pressed, key->repeat, mods});
  }
  return out;
}

gui::Modifiers Keyboard::modifiers() const {
  gui::Modifiers mods;
  mods.ctrl = any_held(held_, keys::kControl);
  mods.command = any_held(held_, keys::kCommand);
  mods.alt = any_held(held_, keys::kOption);
  mods.shift = any_held(held_, keys::kShift);
  return mods;
}

std::vector<gui::Event> to_toolkit(const std::vector<Translated>& events) {
  std::vector<gui::Event> out;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<TextEvent>(&e)) out.push_back(gui::ev::Text{t->text});
    else if (std::holds_alternative<CopyEvent>(e)) out.push_back(gui::ev::Copy{});
    else if (std::holds_alternative<CutEvent>(e)) out.push_back(gui::ev::Cut{});
    else if (const auto* p = std::get_if<PasteEvent>(&e)) out.push_back(gui::ev::Paste{p->text});
    else if (const auto* k = std::get_if<KeyEvent>(&e))
      out.push_back(gui::ev::Key{keys::toolkit_key(k->key), k->pressed, k->repeat, toolkit_modifiers(k->modifiers)});
  }
  return out;
}

std::optional<gui::PointerButton> pointer_button(std::uint8_t button) {
  switch (button) {
    case 1: return gui::PointerButton::Primary;
    case 2: return gui::PointerButton::Middle;
    case 3: return gui::PointerButton::Secondary;
    case 4: return gui::PointerButton::Extra1;
    case 5: return gui::PointerButton::Extra2;
    default: return std::nullopt;
  }
}

engine::PointerShape pointer_shape(const gui::PlatformOutput& output) {
  using engine::PointerShape;
  switch (output.cursor) {
    case gui::CursorIcon::Text: return PointerShape::Text;
    case gui::CursorIcon::OpenHand:
    case gui::CursorIcon::Grabbing: return PointerShape::Move;
    case gui::CursorIcon::PointingHand: return PointerShape::PointingHand;
    case gui::CursorIcon::Hidden: return PointerShape::Hidden;
    case gui::CursorIcon::Default: break;
  }
  return output.text_cursor ? PointerShape::Text : PointerShape::Arrow;
}

FrameEvents frame_events(Keyboard& keyboard, std::span<const engine::Event> events, bool focused,
                         const std::function<std::optional<std::string>()>& clipboard, float pixels_per_point,
                         std::optional<gui::Vec2> pointer) {
  FrameEvents out;
  const float ppp = pixels_per_point > 0 ? pixels_per_point : 1.0f;
  // A wheel's line is this many points; pixel amounts are physical pixels.
  constexpr float kLine = 40.0f;
  std::size_t i = 0;
  while (i < events.size()) {
    const auto keyboard_event = [](const engine::Event& e) {
      return std::holds_alternative<engine::KeyInput>(e) || std::holds_alternative<engine::TextInput>(e);
    };
    if (keyboard_event(events[i])) {
      // A run of key and text messages goes through the keyboard together, so
      // that a press meets the text it types.
      std::size_t end = i;
      while (end < events.size() && keyboard_event(events[end])) ++end;
      auto keys = keyboard.translate(events.subspan(i, end - i), focused, clipboard);
      out.quit = out.quit || keys.quit;
      for (auto& e : to_toolkit(keys.events)) out.events.push_back(std::move(e));
      i = end;
      continue;
    }
    const engine::Event& e = events[i++];
    const gui::Modifiers mods = focused ? toolkit_modifiers(keyboard.modifiers()) : gui::Modifiers{};
    if (const auto* m = std::get_if<engine::PointerMoved>(&e)) {
      pointer = gui::Vec2{m->x / ppp, m->y / ppp};
      out.events.push_back(gui::ev::PointerMoved{*pointer});
    } else if (const auto* b = std::get_if<engine::PointerButton>(&e)) {
      const auto button = pointer_button(b->button);
      if (!button) continue;
      pointer = gui::Vec2{b->x / ppp, b->y / ppp};
      out.events.push_back(gui::ev::PointerButton{*pointer, *button, b->pressed, mods});
    } else if (const auto* w = std::get_if<engine::Wheel>(&e)) {
      if (!std::isfinite(w->dx) || !std::isfinite(w->dy)) continue;
      const float unit = w->pixels ? 1.0f / ppp : kLine;
      // Turned away from the user the wheel moves the content down (scrolls
      // up, zooms in); turned right it moves the content left.
      out.events.push_back(gui::ev::Wheel{{-w->dx * unit, w->dy * unit}, mods});
    } else if (const auto* p = std::get_if<engine::Pinch>(&e)) {
      if (pointer && std::isfinite(p->factor) && p->factor > 0) out.events.push_back(gui::ev::Zoom{*pointer, p->factor});
    }
  }
  out.pointer = pointer;
  out.held = focused ? toolkit_modifiers(keyboard.modifiers()) : gui::Modifiers{};
  return out;
}

}  // namespace vornet::host::input
