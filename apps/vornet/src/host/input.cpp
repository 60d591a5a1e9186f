/*
 * Turns window key and text events into interface events. `Keyboard::translate` pairs each key
 * press with the text that follows it, tracks held keys across calls to derive the modifiers, and
 * produces text, clipboard and key events plus a quit flag. `to_toolkit` then maps these one for
 * one to the toolkit's types, in the same order. Events must arrive in window order, since the
 * pairing looks only at the next one.
 */
#include "host/input.hpp"

#include <algorithm>

#include "host/keys.hpp"

namespace vornet::host::input {

namespace {

template <std::size_t N>
bool any_held(const std::set<std::string>& held, const std::array<std::string_view, N>& keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view k) { return held.contains(std::string(k)); });
}

// Works on UTF-8 bytes: C2 85 (U+0085) is a control character, while C2 A0 (a no-break space) and
// C3 A9 (é) pass.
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

bool is_modifier(std::string_view code) {
  return code.starts_with("Control") || code.starts_with("Shift") || code.starts_with("Alt") ||
         code.starts_with("Meta");
}

}  // namespace

KeyboardOutput Keyboard::translate(std::span<const engine::Event> events, bool focused,
                                   const std::function<std::optional<std::string>()>& clipboard) {
  KeyboardOutput out;
  if (!focused) {
    // Releases that happen while unfocused may never arrive, so held keys are forgotten, or a
    // modifier would stay stuck.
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
    // Several ASCII letters or digits together are taken for a key's name, not typed text; é has
    // two bytes but neither is ASCII, so it counts as a character.
    bool character = !logical.empty() && logical != " " && !keys::logical(logical).has_value() &&
                     !(logical.size() > 1 && std::all_of(logical.begin(), logical.end(), [](char c) {
                       return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                     }));
    if (key->pressed && i + 1 < events.size())
      if (const auto* typed = std::get_if<engine::TextInput>(&events[i + 1])) {
        logical = typed->text;
        character = true;
        // Skips the paired text, which the loop would otherwise emit again as text without a key.
        ++i;
      }
    // Codes are held individually, so releasing one Shift while the other is down keeps the
    // modifier on.
    if (key->pressed) held_.insert(key->code);
    else held_.erase(key->code);
    gui::Modifiers mods;
    mods.ctrl = any_held(held_, keys::kControl);
    mods.command = any_held(held_, keys::kCommand);
    mods.alt = any_held(held_, keys::kOption);
    mods.shift = any_held(held_, keys::kShift);
    if (is_modifier(key->code)) continue;

    std::optional<TextEvent> text;
    // Ctrl and command suppress text, so shortcuts type nothing. Alt does not, since layouts may
    // use it to produce characters.
    if (key->pressed && !mods.ctrl && !mods.command) {
      if (logical == " ") text = TextEvent{" "};
      else if (character && !has_control_character(logical)) text = TextEvent{logical};
    }
    std::optional<std::string_view> physical = keys::physical(key->code);
    std::optional<std::string_view> name;
    if (logical == " ") name = keys::logical(logical);
    else if (character) name = keys::by_name(logical);
    else name = keys::logical(logical);
    // When the typed character has no key name, the key's position names it, so shortcuts can
    // still work on other layouts.
    if (!name) name = physical;

    if (text) out.events.push_back(*text);
    if (!name) continue;
    if (key->pressed && mods.command) {
      if (*name == "C") out.events.push_back(CopyEvent{});
      if (*name == "X") out.events.push_back(CutEvent{});
      // The clipboard is read only for a paste. If it yields nothing, no paste event is sent, but
      // the key event below still is.
      if (*name == "V")
        if (auto pasted = clipboard ? clipboard() : std::nullopt) out.events.push_back(PasteEvent{*pasted});
    }
    // Key repeats do not quit; they go on as ordinary key events.
    if (*name == keys::kQuit && key->pressed && !key->repeat && mods.command) {
      out.quit = true;
      continue;
    }
    out.events.push_back(KeyEvent{std::string(*name), physical ? std::optional<std::string>(*physical) : std::nullopt,
                                  key->pressed, key->repeat, mods});
  }
  return out;
}

std::vector<gui::Event> to_toolkit(const std::vector<Translated>& events) {
  std::vector<gui::Event> out;
  for (const auto& e : events) {
    if (const auto* t = std::get_if<TextEvent>(&e)) out.push_back(gui::ev::Text{t->text});
    else if (std::holds_alternative<CopyEvent>(e)) out.push_back(gui::ev::Copy{});
    else if (std::holds_alternative<CutEvent>(e)) out.push_back(gui::ev::Cut{});
    else if (const auto* p = std::get_if<PasteEvent>(&e)) out.push_back(gui::ev::Paste{p->text});
    else if (const auto* k = std::get_if<KeyEvent>(&e))
      out.push_back(gui::ev::Key{keys::toolkit_key(k->key), k->pressed, k->repeat, k->modifiers});
  }
  return out;
}

}  // namespace vornet::host::input
