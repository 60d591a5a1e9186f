// The 3D view's zoom keys pressed as SDL key events and carried through the
// window layer's and the host's translation to a desk showing a model: "+"
// (Shift with the "=" key on a US keyboard, or the keypad's), "=" and "-"
// zoom, also while the pointer rests on the help card that gave the view
// the keyboard when the model opened.
#include "model/model_rig.hpp"
#include "sdl_road.hpp"

namespace model_keys_road {

using namespace sdl_road;
using model_test::Rig;

float zoom_of(Rig& rig) { return rig.app().state().model.camera.zoom; }

void deliver(Road& road, Rig& rig) {
  road.deliver(rig.h);
  rig.settle();
}

TEST(SdlModelRoad, ZoomKeysReachTheViewWithThePointerOnTheHelpCard) {
  Rig rig({}, false, {1280, 800}, true);
  ASSERT_TRUE(rig.app().state().model.help.open) << "the help card opened with the model";
  const auto card = rig.h.ctx().area_rect(gui::Id::from("model-help"));
  ASSERT_TRUE(card);
  ASSERT_TRUE(rig.view().contains(card->center()));
  Road road;
  road.sdl(motion_event(card->center()));
  deliver(road, rig);

  struct Case {
    const char* name;
    std::function<void()> press;
    float factor;  // the camera's distance is multiplied by it
  };
  const Case cases[] = {
      {"+ as Shift and =",
       [&] {
         road.hold(kShift, true);
         road.tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS, "+");
         road.hold(kShift, false);
       },
       0.8f},
      {"keypad +", [&] { road.tap(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "+"); }, 0.8f},
      {"=", [&] { road.tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS, "="); }, 0.8f},
      {"-", [&] { road.tap(SDLK_MINUS, SDL_SCANCODE_MINUS, "-"); }, 1.25f},
      {"keypad -", [&] { road.tap(SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, "-"); }, 1.25f},
  };
  for (const auto& c : cases) {
    const float before = zoom_of(rig);
    c.press();
    deliver(road, rig);
    EXPECT_NEAR(zoom_of(rig), before * c.factor, 1e-4f * before) << c.name;
  }
  EXPECT_TRUE(rig.app().state().model.help.open) << "the keys left the card open";

  // Ctrl with "=" or "-" is not a zoom key of the view.
  const float before = zoom_of(rig);
  road.hold(kCtrl, true);
  road.tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
  road.tap(SDLK_MINUS, SDL_SCANCODE_MINUS);
  road.hold(kCtrl, false);
  deliver(road, rig);
  EXPECT_FLOAT_EQ(zoom_of(rig), before);
}

}  // namespace model_keys_road
