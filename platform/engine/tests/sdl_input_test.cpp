// SDL's input events in the engine's terms, as the window layer injects them:
// the wheel keeps SDL's sign, a mouse's back and forward buttons keep their
// numbers, keys carry both names, and a two-finger pinch becomes a factor.
#include <SDL.h>
#include <gtest/gtest.h>

#include "vornet-engine/sdl_input.hpp"

namespace {

using namespace vornet::engine;

TEST(SdlInput, WheelKeepsItsSignAndButtonsTheirNumbers) {
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // Only the precise fields are set and the whole-step ones stay zero, so a conversion reading
  // those would give 0 instead of 1.5.
  wheel.wheel.preciseY = 1.5f;
  wheel.wheel.preciseX = -1.0f;
  auto w = from_sdl(wheel, {});
  ASSERT_TRUE(w.has_value());
  EXPECT_FLOAT_EQ(std::get<Wheel>(*w).dy, 1.5f) << "away from the user stays positive";
  EXPECT_FLOAT_EQ(std::get<Wheel>(*w).dx, -1.0f);

  // SDL's button macros are plain integers; the explicit Uint8 gives the list the type of the
  // event's field.
  for (Uint8 button : {Uint8{SDL_BUTTON_LEFT}, Uint8{SDL_BUTTON_X1}, Uint8{SDL_BUTTON_X2}}) {
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = button;
    press.button.x = 10;
    press.button.y = 20;
    // The scale of 2 turns SDL's x of 10 into 20 physical pixels; the flag after it says the
    // pointer is not locked.
    auto b = from_sdl(press, SdlInput{2.0f, false});
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(std::get<PointerButton>(*b).button, button);
    EXPECT_TRUE(std::get<PointerButton>(*b).pressed);
    EXPECT_FLOAT_EQ(std::get<PointerButton>(*b).x, 20.0f) << "physical pixels";
  }
}

TEST(SdlInput, KeysCarryPhysicalAndLogicalNames) {
  struct Case {
    SDL_Keycode sym;
    SDL_Scancode code;
    const char* physical;
    const char* logical;
  };
  // The physical name follows the key's position and the logical one what it produces. The keypad
  // plus is expected with an empty logical name, and left Shift loses its side.
  const Case cases[] = {{SDLK_F1, SDL_SCANCODE_F1, "F1", "F1"},
                        {SDLK_F11, SDL_SCANCODE_F11, "F11", "F11"},
                        {SDLK_o, SDL_SCANCODE_O, "KeyO", "o"},
                        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, "BracketLeft", "["},
                        {SDLK_EQUALS, SDL_SCANCODE_EQUALS, "Equal", "="},
                        {SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "NumpadAdd", ""},
                        {SDLK_1, SDL_SCANCODE_1, "Digit1", "1"},
                        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, "ShiftLeft", "Shift"}};
  for (const auto& c : cases) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = c.sym;
    e.key.keysym.scancode = c.code;
    auto k = from_sdl(e, {});
    ASSERT_TRUE(k.has_value()) << c.physical;
    EXPECT_EQ(std::get<KeyInput>(*k).code, c.physical);
    EXPECT_EQ(std::get<KeyInput>(*k).logical, c.logical);
    EXPECT_TRUE(std::get<KeyInput>(*k).pressed);
  }
}

TEST(SdlInput, PinchBecomesAFactorAndOtherEventsNothing) {
  SDL_Event spread{};
  spread.type = SDL_MULTIGESTURE;
  spread.mgesture.numFingers = 2;
  // Positive `dDist` means the fingers move apart, so the factor lies above 1; the same distance
  // negated has to fall below 1.
  spread.mgesture.dDist = 0.02f;
  auto p = from_sdl(spread, {});
  ASSERT_TRUE(p.has_value());
  EXPECT_GT(std::get<Pinch>(*p).factor, 1.0f);
  spread.mgesture.dDist = -0.02f;
  EXPECT_LT(std::get<Pinch>(*from_sdl(spread, {})).factor, 1.0f);
  // A zero distance would be a factor of exactly 1, so no event is produced at all.
  spread.mgesture.dDist = 0;
  EXPECT_FALSE(from_sdl(spread, {}).has_value()) << "no change, no pinch";

  SDL_Event window{};
  window.type = SDL_WINDOWEVENT;
  EXPECT_FALSE(from_sdl(window, {}).has_value());
}

// One SDL motion event carries both the position and the relative movement. The lock flag picks
// which is reported: `PointerMoved` at x 100 when free, `MouseMotion` of 3, -2 when locked.
TEST(SdlInput, LockedPointerMotionIsRaw) {
  SDL_Event m{};
  m.type = SDL_MOUSEMOTION;
  m.motion.x = 100;
  m.motion.y = 50;
  m.motion.xrel = 3;
  m.motion.yrel = -2;
  EXPECT_FLOAT_EQ(std::get<PointerMoved>(*from_sdl(m, SdlInput{1.0f, false})).x, 100.0f);
  const auto raw = std::get<MouseMotion>(*from_sdl(m, SdlInput{1.0f, true}));
  EXPECT_FLOAT_EQ(raw.dx, 3.0f);
  EXPECT_FLOAT_EQ(raw.dy, -2.0f);
}

}  // namespace
