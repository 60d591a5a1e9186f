// SDL's keys in the names of the UI Events standard: physical codes from
// scancodes, logical keys from key symbols.
#include <SDL.h>

#include <array>
#include <string>
#include <utility>

#include "keys.hpp"

namespace vornet::engine {

namespace {

// Turns SDL key numbers into key name strings, one function for the key's position and one for its
// symbol. Both work the same way: runs of consecutive values are computed by offset, and the rest
// are looked up by a linear scan of a constant table. A logical symbol found in neither may still
// be a character, which is encoded as UTF-8. An empty string means that no name was found. Nothing
// is kept between calls, and from_sdl asks both functions for every key press and release.
struct Named {
  int sdl;
  const char* name;
};

// Physical keys that are not letters, digits or function keys.
constexpr std::array kCodes{
    Named{SDL_SCANCODE_RETURN, "Enter"},       Named{SDL_SCANCODE_ESCAPE, "Escape"},
    Named{SDL_SCANCODE_BACKSPACE, "Backspace"}, Named{SDL_SCANCODE_TAB, "Tab"},
    Named{SDL_SCANCODE_SPACE, "Space"},        Named{SDL_SCANCODE_MINUS, "Minus"},
    Named{SDL_SCANCODE_EQUALS, "Equal"},       Named{SDL_SCANCODE_LEFTBRACKET, "BracketLeft"},
    Named{SDL_SCANCODE_RIGHTBRACKET, "BracketRight"}, Named{SDL_SCANCODE_BACKSLASH, "Backslash"},
    Named{SDL_SCANCODE_SEMICOLON, "Semicolon"}, Named{SDL_SCANCODE_APOSTROPHE, "Quote"},
    Named{SDL_SCANCODE_GRAVE, "Backquote"},    Named{SDL_SCANCODE_COMMA, "Comma"},
    Named{SDL_SCANCODE_PERIOD, "Period"},      Named{SDL_SCANCODE_SLASH, "Slash"},
    Named{SDL_SCANCODE_CAPSLOCK, "CapsLock"},  Named{SDL_SCANCODE_PRINTSCREEN, "PrintScreen"},
    Named{SDL_SCANCODE_SCROLLLOCK, "ScrollLock"}, Named{SDL_SCANCODE_PAUSE, "Pause"},
    Named{SDL_SCANCODE_INSERT, "Insert"},      Named{SDL_SCANCODE_HOME, "Home"},
    Named{SDL_SCANCODE_PAGEUP, "PageUp"},      Named{SDL_SCANCODE_DELETE, "Delete"},
    Named{SDL_SCANCODE_END, "End"},            Named{SDL_SCANCODE_PAGEDOWN, "PageDown"},
    Named{SDL_SCANCODE_RIGHT, "ArrowRight"},   Named{SDL_SCANCODE_LEFT, "ArrowLeft"},
    Named{SDL_SCANCODE_DOWN, "ArrowDown"},     Named{SDL_SCANCODE_UP, "ArrowUp"},
    Named{SDL_SCANCODE_NUMLOCKCLEAR, "NumLock"}, Named{SDL_SCANCODE_KP_DIVIDE, "NumpadDivide"},
    Named{SDL_SCANCODE_KP_MULTIPLY, "NumpadMultiply"}, Named{SDL_SCANCODE_KP_MINUS, "NumpadSubtract"},
    Named{SDL_SCANCODE_KP_PLUS, "NumpadAdd"},  Named{SDL_SCANCODE_KP_ENTER, "NumpadEnter"},
    Named{SDL_SCANCODE_KP_PERIOD, "NumpadDecimal"}, Named{SDL_SCANCODE_NONUSBACKSLASH, "IntlBackslash"},
    Named{SDL_SCANCODE_APPLICATION, "ContextMenu"}, Named{SDL_SCANCODE_HELP, "Help"},
    Named{SDL_SCANCODE_COPY, "Copy"},          Named{SDL_SCANCODE_CUT, "Cut"},
    Named{SDL_SCANCODE_PASTE, "Paste"},        Named{SDL_SCANCODE_INTERNATIONAL1, "IntlRo"},
    Named{SDL_SCANCODE_INTERNATIONAL3, "IntlYen"}, Named{SDL_SCANCODE_LCTRL, "ControlLeft"},
    Named{SDL_SCANCODE_LSHIFT, "ShiftLeft"},   Named{SDL_SCANCODE_LALT, "AltLeft"},
    Named{SDL_SCANCODE_LGUI, "MetaLeft"},      Named{SDL_SCANCODE_RCTRL, "ControlRight"},
    Named{SDL_SCANCODE_RSHIFT, "ShiftRight"},  Named{SDL_SCANCODE_RALT, "AltRight"},
    Named{SDL_SCANCODE_RGUI, "MetaRight"},
};

// Logical keys with names; every other symbol below 0x40000000 is a character.
constexpr std::array kLogical{
    Named{SDLK_RETURN, "Enter"},        Named{SDLK_ESCAPE, "Escape"},     Named{SDLK_BACKSPACE, "Backspace"},
    Named{SDLK_TAB, "Tab"},             Named{SDLK_DELETE, "Delete"},     Named{SDLK_INSERT, "Insert"},
    Named{SDLK_HOME, "Home"},           Named{SDLK_END, "End"},           Named{SDLK_PAGEUP, "PageUp"},
    Named{SDLK_PAGEDOWN, "PageDown"},   Named{SDLK_LEFT, "ArrowLeft"},    Named{SDLK_RIGHT, "ArrowRight"},
    Named{SDLK_UP, "ArrowUp"},          Named{SDLK_DOWN, "ArrowDown"},    Named{SDLK_KP_ENTER, "Enter"},
    Named{SDLK_LSHIFT, "Shift"},        Named{SDLK_RSHIFT, "Shift"},      Named{SDLK_LCTRL, "Control"},
    Named{SDLK_RCTRL, "Control"},       Named{SDLK_LALT, "Alt"},          Named{SDLK_RALT, "Alt"},
    Named{SDLK_LGUI, "Meta"},           Named{SDLK_RGUI, "Meta"},         Named{SDLK_CAPSLOCK, "CapsLock"},
    Named{SDLK_COPY, "Copy"},           Named{SDLK_CUT, "Cut"},           Named{SDLK_PASTE, "Paste"},
    Named{SDLK_PRINTSCREEN, "PrintScreen"}, Named{SDLK_PAUSE, "Pause"},   Named{SDLK_APPLICATION, "ContextMenu"},
};

// Appends to what out already holds. The value's size picks a form of one to four bytes; a value
// of 0x110000 or more, past the end of Unicode, appends nothing.
void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the bits above the low six, and each following byte carries six: 0xE9
    // gives 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes hold 4, 6 and 6 bits: 0x20AC gives 0xE2 0x82 0xAC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    // Four bytes hold 3, 6, 6 and 6 bits: 0x1F600 gives 0xF0 0x9F 0x98 0x80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Names the key by its place on the keyboard, so neither the layout nor the modifiers change the
// result.
std::string physical_code(int scancode) {
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return std::string("Key") + static_cast<char>('A' + (scancode - SDL_SCANCODE_A));
  // SDL places the 0 key after 9, not before 1, so the offset from 1 covers only 1 to 9 and zero
  // has a case of its own.
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9)
    return std::string("Digit") + static_cast<char>('1' + (scancode - SDL_SCANCODE_1));
  if (scancode == SDL_SCANCODE_0) return "Digit0";
  // The keypad has the same order as the digit row, with its 0 after its 9.
  if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
    return std::string("Numpad") + static_cast<char>('1' + (scancode - SDL_SCANCODE_KP_1));
  if (scancode == SDL_SCANCODE_KP_0) return "Numpad0";
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) return "F" + std::to_string(1 + scancode - SDL_SCANCODE_F1);
  // F13 does not follow F12 in SDL's numbering, as other keys lie between them, so the second run
  // counts from its own start: SDL_SCANCODE_F13 + 2 gives F15.
  if (scancode >= SDL_SCANCODE_F13 && scancode <= SDL_SCANCODE_F24) return "F" + std::to_string(13 + scancode - SDL_SCANCODE_F13);
  for (const auto& n : kCodes)
    if (n.sdl == scancode) return n.name;
  return {};
}

// Only the symbol is consulted, not the modifiers: the A key on a Latin layout gives "a" with
// Shift held too. The text really typed arrives separately as TextInput.
std::string logical_key(int symbol) {
  if (symbol >= SDLK_F1 && symbol <= SDLK_F12) return "F" + std::to_string(1 + symbol - SDLK_F1);
  if (symbol >= SDLK_F13 && symbol <= SDLK_F24) return "F" + std::to_string(13 + symbol - SDLK_F13);
  // The table must come before the character case: Enter, Tab, Escape, Backspace and Delete have
  // symbols that are ASCII control codes. Left and right modifiers share one name here, while
  // physical_code tells them apart.
  for (const auto& n : kLogical)
    if (n.sdl == symbol) return n.name;
  std::string out;
  // SDL sets the mask bit in symbols made from a scancode, which are not characters, so a keypad
  // digit, absent from the table, comes back empty. Space, 0x20, is the lowest value that counts
  // as a character.
  if (symbol >= 0x20 && (symbol & SDLK_SCANCODE_MASK) == 0 && symbol != 0x7F) append_utf8(out, static_cast<std::uint32_t>(symbol));
  return out;
}

}  // namespace vornet::engine
