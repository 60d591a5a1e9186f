// Keyboard translation fed with the window's messages as a test injects them:
// text, interface keys, clipboard events, the quit shortcut (Ctrl+Q here) and
// the held keys forgotten while the window is unfocused.
#include <gtest/gtest.h>

#include "host/input.hpp"

namespace {

using namespace vornet;
using host::input::CopyEvent;
using host::input::KeyEvent;
using host::input::Keyboard;
using host::input::PasteEvent;
using host::input::TextEvent;
using host::input::Translated;

// Field three tells a press from a release, as release() passes false there; `repeat` marks a
// further press message for a key that is already down.
engine::Event press(std::string code, std::string logical, bool repeat = false) {
  return engine::KeyInput{0, 0, true, repeat, std::move(code), std::move(logical)};
}
engine::Event release(std::string code, std::string logical) {
  return engine::KeyInput{0, 0, false, false, std::move(code), std::move(logical)};
}
// Text is a message of its own, apart from the key press, so a test that types a character injects
// press() and then typed().
engine::Event typed(std::string text) { return engine::TextInput{std::move(text)}; }

// Passed to translate() as its clipboard reader; nullopt stands for a clipboard that holds no
// text.
std::optional<std::string> no_clipboard() { return std::nullopt; }

// at() and std::get throw on a missing index or another kind of event, so a wrong order fails the
// test. The reference points into `events`, which must outlive it.
const KeyEvent& key_at(const std::vector<Translated>& events, std::size_t i) { return std::get<KeyEvent>(events.at(i)); }

TEST(Keyboard, ShiftedDigitTypesItsCharacterAndNamesItsKey) {
  Keyboard k;
  // Three messages give two events: Shift alone produces none, and the text comes before the key.
  // The logical key is passed as "1", yet the event is named after "!", while `physical` stays
  // "1".
  std::vector<engine::Event> in{press("ShiftLeft", "Shift"), press("Digit1", "1"), typed("!")};
  auto out = k.translate(in, true, no_clipboard);
  ASSERT_EQ(out.events.size(), 2u);
  EXPECT_EQ(std::get<TextEvent>(out.events[0]).text, "!");
  EXPECT_EQ(key_at(out.events, 1).key, "Exclamationmark");
  EXPECT_EQ(key_at(out.events, 1).physical, "1");
  EXPECT_TRUE(key_at(out.events, 1).modifiers.shift);
}

TEST(Keyboard, TheLogicalKeyWinsOverThePhysicalOne) {
  // A layout where the key at Q types "a": the key is A, and Ctrl with it does not quit.
  Keyboard k;
  auto out = k.translate(std::vector<engine::Event>{press("KeyQ", "a"), typed("a")}, true, no_clipboard);
  ASSERT_EQ(out.events.size(), 2u);
  EXPECT_EQ(key_at(out.events, 1).key, "A");
  EXPECT_EQ(key_at(out.events, 1).physical, "Q");
  // The Keyboard keeps held keys from one call to the next, so KeyQ is released first and then
  // pressed afresh with Ctrl down.
  auto quit = k.translate(std::vector<engine::Event>{release("KeyQ", "a"), press("ControlLeft", "Control"), press("KeyQ", "a")},
                          true, no_clipboard);
  EXPECT_FALSE(quit.quit);
}

TEST(Keyboard, CtrlQQuitsOnTheFirstPressOnly) {
  Keyboard k;
  auto out = k.translate(std::vector<engine::Event>{press("ControlLeft", "Control"), press("KeyQ", "q")}, true, no_clipboard);
  EXPECT_TRUE(out.quit);
  EXPECT_TRUE(out.events.empty()) << "the quitting press reaches no one";
  // Neither key was released, so Ctrl still counts as held here. The repeat does not quit again
  // but passes through as an ordinary key event with `command` set.
  auto repeat = k.translate(std::vector<engine::Event>{press("KeyQ", "q", true)}, true, no_clipboard);
  EXPECT_FALSE(repeat.quit);
  ASSERT_EQ(repeat.events.size(), 1u);
  EXPECT_TRUE(key_at(repeat.events, 0).repeat);
  EXPECT_TRUE(key_at(repeat.events, 0).modifiers.command);
}

TEST(Keyboard, CommandLettersBecomeClipboardEventsWithoutText) {
  Keyboard k;
  // The right Ctrl works as the modifier too. The copy event comes before the key event, and no
  // text event stands between them.
  auto copy = k.translate(std::vector<engine::Event>{press("ControlRight", "Control"), press("KeyC", "c")}, true, no_clipboard);
  ASSERT_EQ(copy.events.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CopyEvent>(copy.events[0]));
  EXPECT_EQ(key_at(copy.events, 1).key, "C");
  EXPECT_TRUE(key_at(copy.events, 1).modifiers.ctrl);
  // Ctrl is still held from the call before, so V alone is enough to paste. The reader's text
  // travels inside the PasteEvent.
  auto paste = k.translate(std::vector<engine::Event>{press("KeyV", "v")}, true, [] { return std::optional<std::string>("plan B"); });
  ASSERT_EQ(paste.events.size(), 2u);
  EXPECT_EQ(std::get<PasteEvent>(paste.events[0]).text, "plan B");
  // Without clipboard text there is no PasteEvent, not even an empty one, but the key event for V
  // is still sent.
  auto empty = k.translate(std::vector<engine::Event>{press("KeyV", "v", true)}, true, no_clipboard);
  ASSERT_EQ(empty.events.size(), 1u) << "no clipboard text: the key event only";
}

TEST(Keyboard, TableOfKeysWithoutTextOrWithoutKey) {
  // The expected outcome of one row. An empty `text` or `key` means that no such event comes out;
  // an empty `physical` also covers a key event without a physical name, as for Quote.
  struct Case {
    std::vector<engine::Event> in;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<std::string> physical;
  };
  // The rows cover keys with text and a name, keys with a name only, CapsLock with neither, and
  // IntlBackslash, which gives its text but no key event.
  const std::vector<Case> cases{
      {{press("Enter", "Enter")}, std::nullopt, "Enter", "Enter"},
      {{press("Space", " "), typed(" ")}, " ", "Space", "Space"},
      {{press("Quote", "'"), typed("'")}, "'", "Quote", std::nullopt},
      {{press("F5", "F5")}, std::nullopt, "F5", "F5"},
      {{press("ArrowLeft", "ArrowLeft")}, std::nullopt, "ArrowLeft", "ArrowLeft"},
      {{press("CapsLock", "CapsLock")}, std::nullopt, std::nullopt, std::nullopt},
      {{press("IntlBackslash", "<"), typed("<")}, "<", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh Keyboard for each row, since no row releases its key and held keys would carry over
    // into the next.
    Keyboard k;
    auto out = k.translate(c.in, true, no_clipboard);
    std::optional<std::string> text, key, physical;
    for (const auto& e : out.events) {
      if (const auto* t = std::get_if<TextEvent>(&e)) text = t->text;
      // The comma joins two assignments under one `if`, so both names come from the same key
      // event.
      if (const auto* ke = std::get_if<KeyEvent>(&e)) key = ke->key, physical = ke->physical;
    }
    // Each row must begin with a key press: std::get throws on another message, and the code
    // labels the failures.
    const auto& first = std::get<engine::KeyInput>(c.in[0]);
    EXPECT_EQ(text, c.text) << first.code;
    EXPECT_EQ(key, c.key) << first.code;
    EXPECT_EQ(physical, c.physical) << first.code;
  }
}

TEST(Keyboard, FocusLossForgetsHeldKeys) {
  Keyboard k;
  (void)k.translate(std::vector<engine::Event>{press("ShiftLeft", "Shift")}, true, no_clipboard);
  // Held keys are kept under their physical code, not their logical name "Shift".
  EXPECT_TRUE(k.held().contains("ShiftLeft"));
  // The unfocused call does two things: it drops KeyA without recording it as held, and it clears
  // the Shift held from before.
  auto lost = k.translate(std::vector<engine::Event>{press("KeyA", "a")}, false, no_clipboard);
  EXPECT_TRUE(lost.events.empty()) << "messages of an unfocused window are dropped";
  EXPECT_TRUE(k.held().empty());
  // No release of Shift was ever injected, so the missing modifier below can only come from the
  // focus loss.
  auto back = k.translate(std::vector<engine::Event>{press("KeyA", "a"), typed("a")}, true, no_clipboard);
  ASSERT_EQ(back.events.size(), 2u);
  EXPECT_FALSE(key_at(back.events, 1).modifiers.shift);
  EXPECT_EQ(std::get<TextEvent>(back.events[0]).text, "a");
}

TEST(Keyboard, CtrlWithALetterSendsNoText) {
  Keyboard k;
  // No text message is injected: the single event shows that the translation does not make text
  // out of the logical key by itself.
  auto out = k.translate(std::vector<engine::Event>{press("ControlLeft", "Control"), press("KeyB", "b")}, true, no_clipboard);
  ASSERT_EQ(out.events.size(), 1u);
  EXPECT_EQ(key_at(out.events, 0).key, "B");
  EXPECT_TRUE(key_at(out.events, 0).modifiers.ctrl);
}

}  // namespace
