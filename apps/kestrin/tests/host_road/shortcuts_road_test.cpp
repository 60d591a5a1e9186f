// The shortcuts the menus, tooltips, help card and shortcut reference name,
// pressed as SDL key events and carried through the window layer's and the
// host's translation to a desk: each reaches its action. The wheel, the
// mouse's back and forward buttons and the modifiers ride the same road.
#include "sdl_road.hpp"
#include "sheet/sheet_rig.hpp"

#include <functional>

namespace {

using namespace sdl_road;
using desk_test::Rig;
using sheet_test::SheetRig;
using vornet::ui::ShellDialog;

desk_test::State away_from_home() {
  desk_test::State s;
  s.home = false;
  return s;
}

void settle_after(Road& road, Rig& rig) {
  road.deliver(rig.h);
  rig.settle();
}

TEST(SdlRoad, WindowShortcutsReachTheirActions) {
  Rig rig;
  Road road;
  road.tap(SDLK_F1, SDL_SCANCODE_F1);
  settle_after(road, rig);
  EXPECT_EQ(rig.dialog(), ShellDialog::Shortcuts) << "F1 opens the shortcut reference";
  road.tap(SDLK_F1, SDL_SCANCODE_F1);
  settle_after(road, rig);
  EXPECT_EQ(rig.dialog(), ShellDialog::None) << "F1 again closes it";

  road.tap(SDLK_F11, SDL_SCANCODE_F11);
  road.deliver(rig.h);
  rig.h.step();
  EXPECT_EQ(rig.h.output().platform.fullscreen, std::optional<bool>(true)) << "F11 asks for full screen";
  rig.settle();

  road.hold(kCtrl, true);
  road.tap(SDLK_o, SDL_SCANCODE_O);
  road.hold(kCtrl, false);
  settle_after(road, rig);
  ASSERT_TRUE(rig.services.file_action.has_value()) << "Ctrl+O starts the file chooser";
  EXPECT_NE(std::get_if<vornet::ui::file_action::OpenChooser>(&*rig.services.file_action), nullptr);
}

TEST(SdlRoad, HistoryKeysAndMouseButtonsStep) {
  Rig rig(away_from_home());
  Road road;
  road.hold(kCtrl, true);
  road.tap(SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET);
  road.tap(SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET);
  road.hold(kCtrl, false);
  settle_after(road, rig);
  EXPECT_EQ(rig.steps, (std::vector<std::uint8_t>{1, 0})) << "Ctrl+[ back, Ctrl+] forward";
  // The back and forward buttons are SDL's X1 and X2, not a primary click.
  road.click({640, 400}, SDL_BUTTON_X1);
  settle_after(road, rig);
  road.click({640, 400}, SDL_BUTTON_X2);
  settle_after(road, rig);
  EXPECT_EQ(rig.steps, (std::vector<std::uint8_t>{1, 0, 1, 0}));
}

TEST(SdlRoad, SheetKeysReachTheCanvas) {
  SheetRig r;
  Road road;
  r.focus_canvas();
  auto& view = r.app().state().sheet_view;
  road.tap(SDLK_1, SDL_SCANCODE_1, "1");
  settle_after(road, r);
  EXPECT_FALSE(view.fitted) << "1 shows physical pixels";
  const float pixel = view.zoom;
  // "+" is Shift with the "=" key on a US keyboard; "=" alone; the keypad's plus.
  road.hold(kShift, true);
  road.tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS, "+");
  road.hold(kShift, false);
  settle_after(road, r);
  EXPECT_GT(view.zoom, pixel) << "+";
  float zoom = view.zoom;
  road.tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS, "=");
  settle_after(road, r);
  EXPECT_GT(view.zoom, zoom) << "=";
  zoom = view.zoom;
  road.tap(SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "+");
  settle_after(road, r);
  EXPECT_GT(view.zoom, zoom) << "keypad +";
  zoom = view.zoom;
  road.tap(SDLK_MINUS, SDL_SCANCODE_MINUS, "-");
  settle_after(road, r);
  EXPECT_LT(view.zoom, zoom) << "-";
  road.tap(SDLK_f, SDL_SCANCODE_F, "f");
  settle_after(road, r);
  EXPECT_TRUE(view.fitted) << "F fits";
  const bool zones = r.app().state().settings.show_sheet_zones;
  road.tap(SDLK_z, SDL_SCANCODE_Z, "z");
  settle_after(road, r);
  EXPECT_NE(r.app().state().settings.show_sheet_zones, zones) << "Z";
  const bool labels = r.app().state().settings.show_sheet_labels;
  road.tap(SDLK_l, SDL_SCANCODE_L, "l");
  settle_after(road, r);
  EXPECT_NE(r.app().state().settings.show_sheet_labels, labels) << "L";
  road.tap(SDLK_m, SDL_SCANCODE_M, "m");
  settle_after(road, r);
  EXPECT_TRUE(r.app().state().sheet_tools.measuring.active) << "M starts measuring";
}

// The focused canvas keeps its keys while the pointer rests on the sheet's
// navigation bar, which lies over the sheet; the measuring tool, which aims
// at the pointer, places no point under the bar.
TEST(SdlRoad, SheetKeysReachTheCanvasWithThePointerOnTheNavigationBar) {
  SheetRig r;
  Road road;
  r.focus_canvas();
  const auto bar = r.h.ctx().area_rect(gui::Id::from("floating-navigation"));
  ASSERT_TRUE(bar);
  ASSERT_TRUE(r.desk->content_area().contains(bar->center()));
  road.sdl(motion_event(bar->center()));
  settle_after(road, r);
  const auto& view = r.app().state().sheet_view;
  const auto& settings = r.app().state().settings;

  struct Case {
    const char* name;
    SDL_Keycode sym;
    SDL_Scancode code;
    const char* typed;
    std::function<bool(const vornet::ui::sheet::Placement& before)> acted;
  };
  const Case cases[] = {
      {"1 shows physical pixels", SDLK_1, SDL_SCANCODE_1, "1", [&](const auto&) { return !view.fitted; }},
      {"+ zooms in", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, "+",
       [&](const auto& before) { return r.placement().scale() > before.scale(); }},
      {"- zooms out", SDLK_MINUS, SDL_SCANCODE_MINUS, "-",
       [&](const auto& before) { return r.placement().scale() < before.scale(); }},
      {"Left pans", SDLK_LEFT, SDL_SCANCODE_LEFT, nullptr,
       [&](const auto& before) { return r.placement().origin.x > before.origin.x; }},
      {"Up pans", SDLK_UP, SDL_SCANCODE_UP, nullptr,
       [&](const auto& before) { return r.placement().origin.y > before.origin.y; }},
      {"F fits", SDLK_f, SDL_SCANCODE_F, "f", [&](const auto&) { return view.fitted; }},
  };
  for (const auto& c : cases) {
    const auto before = r.placement();
    road.tap(c.sym, c.code, c.typed ? c.typed : "");
    settle_after(road, r);
    EXPECT_TRUE(c.acted(before)) << c.name;
  }
  const bool zones = settings.show_sheet_zones, labels = settings.show_sheet_labels;
  road.tap(SDLK_z, SDL_SCANCODE_Z, "z");
  road.tap(SDLK_l, SDL_SCANCODE_L, "l");
  settle_after(road, r);
  EXPECT_NE(settings.show_sheet_zones, zones) << "Z";
  EXPECT_NE(settings.show_sheet_labels, labels) << "L";

  // Measuring: Space places a point where the pointer aims on the sheet, and
  // none while the pointer is on the bar.
  road.tap(SDLK_m, SDL_SCANCODE_M, "m");
  settle_after(road, r);
  ASSERT_TRUE(r.app().state().sheet_tools.measuring.active) << "M starts measuring";
  auto placed = [&] {
    const auto* sheet = vornet::app::application::measurements(r.app());
    return sheet && sheet->unfinished ? sheet->unfinished->points.size() : std::size_t{0};
  };
  road.tap(SDLK_SPACE, SDL_SCANCODE_SPACE, " ");
  road.tap(SDLK_RETURN, SDL_SCANCODE_RETURN);
  settle_after(road, r);
  EXPECT_EQ(placed(), 0u) << "no point under the bar";
  road.sdl(motion_event(r.placement().rect().center()));
  settle_after(road, r);
  road.tap(SDLK_SPACE, SDL_SCANCODE_SPACE, " ");
  settle_after(road, r);
  EXPECT_EQ(placed(), 1u) << "Space places a point where the pointer is on the sheet";

  // Page Down, with measuring off again and the pointer back on the bar.
  road.tap(SDLK_m, SDL_SCANCODE_M, "m");
  road.sdl(motion_event(bar->center()));
  settle_after(road, r);
  ASSERT_FALSE(r.app().state().sheet_tools.measuring.active);
  const int steps = r.count<sheet_test::cmd::ShowAdjacentSheet>();
  road.tap(SDLK_PAGEDOWN, SDL_SCANCODE_PAGEDOWN);
  settle_after(road, r);
  EXPECT_EQ(r.count<sheet_test::cmd::ShowAdjacentSheet>(), steps + 1) << "Page Down";
}

TEST(SdlRoad, WheelAwayZoomsInAndShiftWheelPans) {
  SheetRig r;
  Road road;
  const auto before = r.placement();
  const gui::Vec2 at = before.rect().center();
  road.sdl(motion_event(at));
  road.sdl(wheel_event(0, 1));
  settle_after(road, r);
  EXPECT_GT(r.placement().scale(), before.scale()) << "the wheel turned away from the user zooms in";
  const float in = r.placement().scale();
  road.sdl(wheel_event(0, -1));
  settle_after(road, r);
  EXPECT_LT(r.placement().scale(), in) << "towards the user zooms out";

  r.focus_canvas();
  road.tap(SDLK_1, SDL_SCANCODE_1, "1");  // 1:1, so that a pan is not clamped away
  settle_after(road, r);
  const auto held = r.placement();
  road.sdl(motion_event(held.rect().center()));
  road.hold(kShift, true);
  road.sdl(wheel_event(0, 1));
  road.hold(kShift, false);
  settle_after(road, r);
  EXPECT_FLOAT_EQ(r.placement().scale(), held.scale()) << "Shift+wheel does not zoom";
  EXPECT_NE(r.placement().origin.y, held.origin.y) << "Shift+wheel pans";
}

// A wheel turn, a drag and a zoom key each show in the frame that receives
// them: that one frame draws the sheet where the view they changed places it.
TEST(SdlRoad, SheetShowsItsNavigationInTheFrameItArrives) {
  struct Case {
    const char* what;
    std::function<void(Road&, gui::Vec2)> before;  // the frames before
    std::function<void(Road&, gui::Vec2)> input;   // the one frame's events
  };
  const Case cases[] = {
      {"wheel", [](Road& road, gui::Vec2 at) { road.sdl(motion_event(at)); },
       [](Road& road, gui::Vec2) { road.sdl(wheel_event(0, 1)); }},
      {"drag",
       [](Road& road, gui::Vec2 at) {
         road.sdl(motion_event(at));
         road.sdl(button_event(SDL_BUTTON_LEFT, true, at));
       },
       [](Road& road, gui::Vec2 at) { road.sdl(motion_event(at + gui::Vec2{40, 30})); }},
      {"plus key", [](Road&, gui::Vec2) {},
       [](Road& road, gui::Vec2) { road.tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS, "="); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SheetRig r;
    Road road;
    r.focus_canvas();
    road.tap(SDLK_1, SDL_SCANCODE_1, "1");  // 1:1, so that a pan is not clamped away
    settle_after(road, r);
    const gui::Vec2 at = r.placement().rect().center();
    c.before(road, at);
    road.deliver(r.h);
    for (int i = 0; i < 3; ++i) r.h.step();  // a held button keeps the frames coming
    ASSERT_TRUE(r.sheets.drawn.has_value());
    const gui::Rect shown = r.sheets.drawn->image;
    c.input(road, at);
    road.deliver(r.h);
    r.h.step();
    const gui::Rect now = r.placement().rect();
    ASSERT_NE(now, shown) << "the input changed the view";
    EXPECT_EQ(r.sheets.drawn->image, now) << "the frame that took the input drew the sheet where it now lies";
    road.sdl(button_event(SDL_BUTTON_LEFT, false, at));
    settle_after(road, r);
  }
}

// The sheet's navigation bar lies over the sheet and takes the pointer: a
// wheel turn over it, or a drag that starts on it, leaves the sheet where it
// is, even when the pointer arrives in the same frame.
TEST(SdlRoad, WheelAndDragOnTheNavigationBarLeaveTheSheet) {
  SheetRig r;
  Road road;
  r.focus_canvas();
  road.tap(SDLK_1, SDL_SCANCODE_1, "1");  // 1:1, so that a pan would show
  settle_after(road, r);
  const auto bar = r.h.ctx().area_rect(gui::Id::from("floating-navigation"));
  ASSERT_TRUE(bar);
  ASSERT_TRUE(r.desk->content_area().contains(bar->center()));
  const auto before = r.placement().rect();
  road.sdl(motion_event(bar->center()));
  road.sdl(wheel_event(0, 1));
  settle_after(road, r);
  EXPECT_EQ(r.placement().rect(), before) << "the wheel over the bar";
  road.sdl(button_event(SDL_BUTTON_LEFT, true, bar->center()));
  road.deliver(r.h);
  r.h.step();
  for (int i = 1; i <= 4; ++i) {
    road.sdl(motion_event(bar->center() + gui::Vec2{0, -30.0f * float(i)}));
    road.deliver(r.h);
    r.h.step();
  }
  road.sdl(button_event(SDL_BUTTON_LEFT, false, bar->center() + gui::Vec2{0, -120}));
  settle_after(road, r);
  EXPECT_EQ(r.placement().rect(), before) << "a drag from the bar";
  // Off the bar the same wheel zooms.
  road.sdl(motion_event(before.center()));
  road.sdl(wheel_event(0, 1));
  settle_after(road, r);
  EXPECT_NE(r.placement().rect(), before);
}

// Each modifier held on the keyboard rides on the pointer buttons and the
// wheel, and is reported held after the events; a modifier alone makes no key.
TEST(SdlRoad, ModifiersRideOnButtonsAndWheel) {
  struct Case {
    Modifier key;
    gui::Modifiers mods;
  };
  const Case cases[] = {{kShift, {false, false, true, false}},
                        {kCtrl, {false, true, false, false}},
                        {kAlt, {true, false, false, false}}};
  for (const auto& c : cases) {
    Road road;
    road.hold(c.key, true);
    road.sdl(button_event(SDL_BUTTON_LEFT, true, {10, 20}));
    road.sdl(wheel_event(0, 1));
    auto frame = host::input::frame_events(road.keyboard, road.pending, true, [] { return std::optional<std::string>(); },
                                           1.0f, std::nullopt);
    road.pending.clear();
    ASSERT_EQ(frame.events.size(), 2u) << "no event for the modifier itself";
    const auto& button = std::get<gui::ev::PointerButton>(frame.events[0]);
    EXPECT_EQ(button.mods, c.mods);
    EXPECT_EQ(button.button, gui::PointerButton::Primary);
    const auto& wheel = std::get<gui::ev::Wheel>(frame.events[1]);
    EXPECT_EQ(wheel.mods, c.mods);
    EXPECT_GT(wheel.delta.y, 0) << "away from the user: the content moves down";
    EXPECT_EQ(frame.held, c.mods);
    road.hold(c.key, false);
    auto after = host::input::frame_events(road.keyboard, road.pending, true, [] { return std::optional<std::string>(); },
                                           1.0f, std::nullopt);
    EXPECT_EQ(after.held, gui::Modifiers{}) << "released";
  }
}

}  // namespace
