/*
 * Translates key names through constant tables, in two stages. The first three lookups turn a
 * physical code, a logical name or typed text into an interface key name, and toolkit_key turns
 * such a name into the toolkit's enum value. Names come back as views of string literals in the
 * tables, not of the caller's argument, so they stay valid after the input is gone. Matching is
 * exact, and there is no shared mutable state, so calls need no order.
 */
#include "host/keys.hpp"

#include <string>
#include <utility>

namespace vornet::host::keys {

namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Letters, digits and function keys are missing here because physical() resolves them before it
// searches this table. Several codes may give one name: Minus and NumpadSubtract both become
// "Minus".
constexpr std::array kPhysical{
    Pair{"Backquote", "Backtick"},   Pair{"Backslash", "Backslash"},  Pair{"BracketLeft", "OpenBracket"},
    Pair{"BracketRight", "CloseBracket"}, Pair{"Comma", "Comma"},     Pair{"Period", "Period"},
    Pair{"Semicolon", "Semicolon"},  Pair{"Slash", "Slash"},          Pair{"Minus", "Minus"},
    Pair{"Equal", "Equals"},         Pair{"NumpadAdd", "Plus"},       Pair{"NumpadSubtract", "Minus"},
    Pair{"NumpadDivide", "Slash"},   Pair{"NumpadEnter", "Enter"},    Pair{"Backspace", "Backspace"},
    Pair{"Enter", "Enter"},          Pair{"Space", "Space"},          Pair{"Tab", "Tab"},
    Pair{"Escape", "Escape"},        Pair{"Insert", "Insert"},        Pair{"Delete", "Delete"},
    Pair{"Home", "Home"},            Pair{"End", "End"},              Pair{"PageUp", "PageUp"},
    Pair{"PageDown", "PageDown"},    Pair{"ArrowDown", "ArrowDown"},  Pair{"ArrowLeft", "ArrowLeft"},
    Pair{"ArrowRight", "ArrowRight"}, Pair{"ArrowUp", "ArrowUp"},     Pair{"Copy", "Copy"},
    Pair{"Cut", "Cut"},              Pair{"Paste", "Paste"},
};

// The left column is the logical name, where the space bar is the character " ". by_name() also
// uses this table, so an entry added here widens both lookups.
constexpr std::array kLogical{
    Pair{"Enter", "Enter"},         Pair{"Tab", "Tab"},             Pair{" ", "Space"},
    Pair{"ArrowDown", "ArrowDown"}, Pair{"ArrowLeft", "ArrowLeft"}, Pair{"ArrowRight", "ArrowRight"},
    Pair{"ArrowUp", "ArrowUp"},     Pair{"Home", "Home"},           Pair{"End", "End"},
    Pair{"PageUp", "PageUp"},       Pair{"PageDown", "PageDown"},   Pair{"Backspace", "Backspace"},
    Pair{"Delete", "Delete"},       Pair{"Insert", "Insert"},       Pair{"Escape", "Escape"},
};

// Typed characters the toolkit has keys for.
constexpr std::array kCharacters{
    Pair{"`", "Backtick"},  Pair{"\\", "Backslash"}, Pair{"[", "OpenBracket"}, Pair{"]", "CloseBracket"},
    Pair{",", "Comma"},     Pair{".", "Period"},      Pair{";", "Semicolon"},   Pair{"/", "Slash"},
    Pair{"-", "Minus"},     Pair{"=", "Equals"},      Pair{"+", "Plus"},        Pair{"'", "Quote"},
    Pair{"!", "Exclamationmark"}, Pair{"?", "Questionmark"}, Pair{":", "Colon"}, Pair{"|", "Pipe"},
    Pair{"{", "OpenCurlyBracket"}, Pair{"}", "CloseCurlyBracket"}, Pair{" ", "Space"},
};

// Indexed by distance from 'A', so the order must stay alphabetical without gaps.
constexpr std::string_view kLetters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                         "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
// Indexed by the digit's value, so "0" has to come first.
constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
// toolkit_key() pairs the first twelve entries with its own array by index, so F1 to F12 must stay
// in front and in order.
constexpr std::string_view kFunction[] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",  "F10",
                                          "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20"};

// Linear search in which the first match wins; the key is compared whole and with its case.
template <std::size_t N>
std::optional<std::string_view> find(const std::array<Pair, N>& table, std::string_view key) {
  for (const auto& [from, to] : table)
    if (from == key) return to;
  return std::nullopt;
}

// Returns the table's own view instead of the argument, so the result does not depend on the
// caller's string.
std::optional<std::string_view> function_key(std::string_view name) {
  for (auto f : kFunction)
    if (f == name) return f;
  return std::nullopt;
}

}  // namespace

// The length test comes first in each pattern, so the indexed character exists and longer codes
// fall through. "KeyQ" gives 'Q' - 'A' = 16, which is "Q"; "NumpadAdd" has nine characters, misses
// the seven-character digit pattern and is found in the table as "Plus".
std::optional<std::string_view> physical(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') return kLetters[code[3] - 'A'];
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') return kDigits[code[5] - '0'];
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9') return kDigits[code[6] - '0'];
  if (auto f = function_key(code)) return f;
  return find(kPhysical, code);
}

// Letters and punctuation yield nothing here; a caller holding typed text needs by_name().
std::optional<std::string_view> logical(std::string_view name) {
  if (auto f = function_key(name)) return f;
  return find(kLogical, name);
}

// One-character text is settled entirely in the first branch, where lower case folds to upper: "q"
// becomes "Q". Longer text is tried as an interface name or a logical name, so "Comma" and ","
// both give "Comma". Empty text matches nothing.
std::optional<std::string_view> by_name(std::string_view text) {
  if (text.size() == 1) {
    char c = text[0];
    if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    if (c >= '0' && c <= '9') return kDigits[c - '0'];
    return find(kCharacters, text);
  }
  for (auto l : kLetters)
    if (l == text) return l;
  if (auto f = function_key(text)) return f;
  if (auto n = find(kLogical, text)) return n;
  // Compares the right column, so that names such as "Pipe", which no earlier table holds, are
  // accepted as well as their characters.
  for (const auto& [from, to] : kCharacters)
    if (to == text) return to;
  return std::nullopt;
}

// Expects a name as the other lookups return it: a lower-case "a" is not folded and ends as Other.
gui::Key toolkit_key(std::string_view name) {
  using gui::Key;
  // Letters in the toolkit's order, which is not the alphabet's.
  constexpr Key kLetterKeys[] = {Key::A, Key::B, Key::C, Key::D, Key::E, Key::F, Key::G, Key::H, Key::I,
                                 Key::J, Key::K, Key::L, Key::M, Key::N, Key::O, Key::P, Key::Q, Key::R,
                                 Key::S, Key::T, Key::U, Key::V, Key::W, Key::X, Key::Y, Key::Z};
  constexpr Key kDigitKeys[] = {Key::Num0, Key::Num1, Key::Num2, Key::Num3, Key::Num4,
                                Key::Num5, Key::Num6, Key::Num7, Key::Num8, Key::Num9};
  constexpr Key kFunctionKeys[] = {Key::F1, Key::F2, Key::F3, Key::F4,  Key::F5,  Key::F6,
                                   Key::F7, Key::F8, Key::F9, Key::F10, Key::F11, Key::F12};
  if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z') return kLetterKeys[name[0] - 'A'];
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9') return kDigitKeys[name[0] - '0'];
  // Bounded by the shorter array: F13 to F20 are valid interface names but have no entry here, so
  // they end as Other.
  for (std::size_t i = 0; i < std::size(kFunctionKeys); ++i)
    if (name == kFunction[i]) return kFunctionKeys[i];
  constexpr std::pair<std::string_view, Key> kToolkit[] = {
      {"Tab", Key::Tab},         {"Enter", Key::Enter},         {"Space", Key::Space},
      {"Escape", Key::Escape},   {"Backspace", Key::Backspace}, {"Delete", Key::Delete},
      {"ArrowLeft", Key::ArrowLeft}, {"ArrowRight", Key::ArrowRight}, {"ArrowUp", Key::ArrowUp},
      {"ArrowDown", Key::ArrowDown}, {"Home", Key::Home},       {"End", Key::End},
      {"PageUp", Key::PageUp},   {"PageDown", Key::PageDown},   {"Plus", Key::Plus},
      {"Minus", Key::Minus},     {"Equals", Key::Equals},       {"OpenBracket", Key::OpenBracket},
      {"CloseBracket", Key::CloseBracket}, {"Questionmark", Key::Question},
  };
  for (const auto& [n, k] : kToolkit)
    if (n == name) return k;
  return Key::Other;
}

}  // namespace vornet::host::keys
