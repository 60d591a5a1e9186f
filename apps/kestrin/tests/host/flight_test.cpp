// Fly-through input on the headless engine's scripted window: the pointer lock
// is confirmed before flying, stale frames drop held keys, the wheel changes
// the speed by 1.25 per line within 0.05 to 200, and losing focus ends it.
#include <gtest/gtest.h>

#include "host/flight.hpp"
#include "kit/app/sheet_book.hpp"
#include "viewer/viewer.hpp"

namespace {

using namespace app_test;
using namespace std::chrono_literals;
namespace flight = vornet::host::flight;
using vornet::viewer::Flight;
using Viewer = vornet::viewer::Viewer;

// Brings a viewer to a loaded 3D model, then plays single frames against a scripted window. The
// viewer is built on the application and the surroundings hold the window's address, so
// application is declared before viewer and the rig must stay where it was built.
struct FlightRig {
  FlightRig() : viewer(application) {
    auto& app = viewer.app;
    app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
    EXPECT_TRUE(settle(app));
    // The way into the 3D view leads through the information of an element. The model arrives over
    // several frames, so the rig waits until it is shown and no longer parked before handing it to
    // the report.
    app.dispatch(cmd::OpenElementInfo{{application::ElementInfoRequest::Kind::Label, 0, 0}});
    app.dispatch(cmd::ShowElementIn3d{std::nullopt});
    EXPECT_TRUE(frames_until(app, [&] { return app.state().model_view && !app.state().reader.model_parked(); }));
    viewer.report.adopt_scene(app.state().reader.shown_model());
    around.window = &window;
    around.view_width = 1280;
    around.view_height = 800;
    around.pointer_requested = true;
  }
  // One frame: drive before the interface, capture after it.
  void frame(std::vector<vornet::engine::Event> events, vornet::viewer::Instant at) {
    // What is left for the interface is dropped here; a test that needs to see it calls drive
    // itself.
    std::vector<gui::Event> ui;
    flight::drive(viewer, input, around, events, ui, at);
    // Holds the wait until the next frame: zero asks for one at once, kKeepAlive keeps them coming
    // while a key is held, and an empty value asks for none.
    repaint = flight::capture(viewer, input, around);
  }
  std::uint64_t flights() const { return viewer.app.state().model.camera == before ? 0 : 1; }

  application::Application application{application::State{reader::Reader(box_models())}};
  Viewer viewer;
  vornet::engine::ScriptedWindow window;
  flight::FlightInput input;
  flight::Surroundings around;
  std::optional<std::chrono::nanoseconds> repaint;
  view::ModelCamera before;
};

// The code names the physical key and the logical text what it types. Most tests leave the text
// empty, so the key acts by its position and not as a letter shortcut.
vornet::engine::Event key(std::string code, bool pressed = true, std::string logical = "") {
  return vornet::engine::KeyInput{0, 0, pressed, false, std::move(code), std::move(logical)};
}

TEST(Flight, LockIsConfirmedBeforeFlying) {
  FlightRig f;
  vornet::viewer::Instant t{};
  ASSERT_TRUE(flight::available(f.viewer, false));
  f.viewer.flight.request();
  // The order inside a frame decides this: drive runs before the lock exists, and capture then
  // sets it. The drive of the second frame is the first that can see the lock and start flying.
  f.frame({}, t);
  EXPECT_TRUE(f.window.locked) << "the capture pass locks the pointer";
  EXPECT_EQ(f.viewer.flight.state, Flight::Requested) << "not flying until the lock is seen";
  // Zero brings the confirming frame without waiting for any input.
  EXPECT_EQ(f.repaint, std::chrono::nanoseconds{0});
  f.frame({}, t += 10ms);
  EXPECT_EQ(f.viewer.flight.state, Flight::Flying);
  EXPECT_FALSE(f.window.cursor_visible);

  // Escape ends it; the next capture pass gives the pointer back.
  f.frame({key("Escape")}, t += 10ms);
  EXPECT_EQ(f.viewer.flight.state, Flight::Off);
  // Capture runs after drive within the same frame, so the frame that handles Escape also frees
  // the pointer.
  EXPECT_FALSE(f.window.locked);
  EXPECT_TRUE(f.window.cursor_visible);
}

TEST(Flight, RefusedLockEndsTheFlightWithANotice) {
  FlightRig f;
  // The window turns the lock down, so the first frame asks in vain and the second finds no lock,
  // ends the flight and leaves the notice.
  f.window.grants_lock = false;
  vornet::viewer::Instant t{};
  f.viewer.flight.request();
  f.frame({}, t);
  f.frame({}, t += 10ms);
  EXPECT_EQ(f.viewer.flight.state, Flight::Off);
  ASSERT_TRUE(f.viewer.flight.notice);
  EXPECT_EQ(f.viewer.flight.notice->code(), "flight.unavailable");
}

TEST(Flight, KeysMoveTheCameraAndAStallDropsThem) {
  FlightRig f;
  vornet::viewer::Instant t{};
  f.viewer.flight.request();
  f.frame({}, t);
  f.frame({}, t += 10ms);
  ASSERT_EQ(f.viewer.flight.state, Flight::Flying);
  f.before = f.viewer.app.state().model.camera;
  f.frame({key("KeyW")}, t += 16ms);
  // This frame carries no event. The key stays held until it is released or dropped, so the
  // passing time alone keeps the camera moving.
  f.frame({}, t += 16ms);
  EXPECT_NE(f.viewer.app.state().model.camera, f.before) << "holding W flies forward";
  EXPECT_EQ(f.repaint, vornet::host::flight::kKeepAlive) << "frames keep coming while a key is held";
  EXPECT_TRUE(f.viewer.flight.moving_since);

  // A stall of two seconds: the held key is forgotten, nothing jumps.
  const auto at_stall = f.viewer.app.state().model.camera;
  // The mouse motion arrives in the stalled frame itself. An unchanged camera therefore shows that
  // neither two seconds of W nor the turn of 400 was applied.
  f.frame({vornet::engine::MouseMotion{400, 0}}, t += 2s);
  EXPECT_EQ(f.viewer.app.state().model.camera, at_stall);
  EXPECT_TRUE(f.input.held.empty());
  EXPECT_EQ(f.repaint, std::nullopt);
}

TEST(Flight, WheelChangesSpeedWithinItsLimits) {
  FlightRig f;
  vornet::viewer::Instant t{};
  f.viewer.flight.request();
  f.frame({}, t);
  f.frame({}, t += 10ms);
  ASSERT_EQ(f.viewer.flight.state, Flight::Flying);
  f.frame({vornet::engine::Wheel{0, 1, false}}, t += 10ms);
  // The speed starts at 3, so one line up makes it 3.75. In the next step the flag marks the
  // amount as pixels, and 40 of them downwards divide it by 1.25 again.
  EXPECT_NEAR(f.viewer.flight.speed, 3.0f * 1.25f, 1e-5);
  f.frame({vornet::engine::Wheel{0, -40, true}}, t += 10ms);
  EXPECT_NEAR(f.viewer.flight.speed, 3.0f, 1e-5) << "40 pixels are one line";
  // Nineteen lines are just enough: 3 * 1.25^18 is about 167 and 3 * 1.25^19 about 208, which is
  // cut to 200. On the way down, 38 lines take 200 below 0.05, so 40 end at the lower limit.
  for (int i = 0; i < 19; ++i) f.frame({vornet::engine::Wheel{0, 1, false}}, t += 10ms);
  EXPECT_FLOAT_EQ(f.viewer.flight.speed, flight::kMaxSpeed);
  for (int i = 0; i < 40; ++i) f.frame({vornet::engine::Wheel{0, -1, false}}, t += 10ms);
  EXPECT_FLOAT_EQ(f.viewer.flight.speed, flight::kMinSpeed);
  // Tested at the lower limit on purpose: an infinite amount that was let through would raise the
  // speed to the upper limit, where a test starting from there would see no change.
  f.frame({vornet::engine::Wheel{0, std::numeric_limits<float>::infinity(), false}}, t += 10ms);
  EXPECT_FLOAT_EQ(f.viewer.flight.speed, flight::kMinSpeed) << "an amount that is not finite is ignored";
}

TEST(Flight, FocusLossAndShortcutsEndTheFlight) {
  struct Case {
    std::vector<vornet::engine::Event> events;
    std::uint8_t state;
  };
  // W with Control held ends the flight, while W alone keeps it going. Of the typed keys, e ends
  // it, but h and ? merely pause it.
  const std::vector<Case> cases{
      {{vornet::engine::FocusChanged{false}}, Flight::Off},
      {{vornet::engine::Occluded{true}}, Flight::Off},
      {{key("ControlLeft"), key("KeyW")}, Flight::Off},
      {{key("KeyE", true, "e")}, Flight::Off},
      {{key("KeyH", true, "h")}, Flight::Paused},
      {{key("Slash", true, "?")}, Flight::Paused},
      {{key("KeyW")}, Flight::Flying},
  };
  for (const auto& c : cases) {
    // A fresh rig per case, because most cases leave the flight ended or paused.
    FlightRig f;
    vornet::viewer::Instant t{};
    f.viewer.flight.request();
    f.frame({}, t);
    f.frame({}, t += 10ms);
    ASSERT_EQ(f.viewer.flight.state, Flight::Flying);
    // The false marks a release. It has to get through, or the interface would go on believing
    // that a button pressed before the capture is still down.
    std::vector<gui::Event> ui{gui::ev::Text{"w"}, gui::ev::PointerMoved{{1, 1}},
                               gui::ev::PointerButton{{1, 1}, gui::PointerButton::Primary, false, {}}};
    flight::drive(f.viewer, f.input, f.around, c.events, ui, t += 10ms);
    EXPECT_EQ(f.viewer.flight.state, c.state);
    ASSERT_EQ(ui.size(), 1u) << "text and motion never reach the interface while captured";
    EXPECT_TRUE(std::holds_alternative<gui::ev::PointerButton>(ui[0])) << "releases stay";
  }
}

TEST(Flight, NoFlightWhileADialogIsOpen) {
  FlightRig f;
  f.around.modal = true;
  f.viewer.flight.request();
  // One frame settles it: the request is dropped in drive, before capture could lock the pointer.
  f.frame({}, {});
  EXPECT_EQ(f.viewer.flight.state, Flight::Off);
  EXPECT_FALSE(f.window.locked);
}

// The interface's request for the captured pointer: without it the pointer
// stays free; withdrawn while flying, the pointer is given back and the
// flight goes on; asked again, the pointer is captured again.
TEST(Flight, ThePointerFollowsTheInterfacesRequest) {
  FlightRig f;
  vornet::viewer::Instant t{};
  f.around.pointer_requested = false;
  f.viewer.flight.request();
  f.frame({}, t);
  EXPECT_FALSE(f.window.locked);
  // A lock that was not asked for is not a refused one, so the request goes on waiting and raises
  // no failure.
  EXPECT_EQ(f.viewer.flight.state, Flight::Requested);
  // Asked: the capture pass locks, the next frame confirms and flies.
  const auto asked = [&] {
    f.around.pointer_requested = true;
    f.frame({}, t += 10ms);
    EXPECT_TRUE(f.window.locked);
    f.frame({}, t += 10ms);
    EXPECT_EQ(f.viewer.flight.state, Flight::Flying);
    EXPECT_FALSE(f.window.cursor_visible);
  };
  asked();

  f.around.pointer_requested = false;
  f.frame({}, t += 10ms);
  EXPECT_FALSE(f.window.locked);
  EXPECT_TRUE(f.window.cursor_visible);
  EXPECT_EQ(f.repaint, std::chrono::nanoseconds{0}) << "the release is drawn at once";
  EXPECT_EQ(f.viewer.flight.state, Flight::Flying);
  asked();

  // Losing the focus ends the flight and gives the pointer back.
  f.window.is_focused = false;
  f.frame({vornet::engine::FocusChanged{false}}, t += 10ms);
  EXPECT_EQ(f.viewer.flight.state, Flight::Off);
  EXPECT_FALSE(f.window.locked);
}

TEST(Flight, MotionFollowsTheHeldKeys) {
  const flight::LookSettings look{0.002f, false, false};
  auto m = flight::FlightInput::motion({"KeyW", "KeyD", "ShiftLeft"}, look, 0.05f, 10, -5, 3);
  // Forward and right each reach 1 on a diagonal. The mouse terms do not depend on the frame time:
  // 10 * 0.002 gives a yaw of -0.02 at any length of frame.
  EXPECT_FLOAT_EQ(m.forward, 1);
  EXPECT_FLOAT_EQ(m.right, 1);
  EXPECT_FLOAT_EQ(m.speed, 12) << "Shift boosts four times";
  EXPECT_FLOAT_EQ(m.yaw, -10 * 0.002f);
  EXPECT_FLOAT_EQ(m.pitch, -5 * 0.002f);
  auto inverted = flight::FlightInput::motion({"ArrowUp"}, {0.002f, true, false}, 0.1f, 0, -5, 3);
  // The arrow turns by 1.8 per second, so 0.1 s gives -0.18. The mouse adds 0.01, with the
  // opposite sign to the case above, for a total of -0.17.
  EXPECT_FLOAT_EQ(inverted.pitch, -1.8f * 0.1f + 5 * 0.002f);
  auto walking = flight::FlightInput::motion({"ArrowUp", "KeyW"}, {0.002f, false, true}, 0.1f, 0, 0, 3);
  // Both keys push forward and would add up to 2 without the limit. The arrow no longer tilts the
  // view, so the pitch stays 0.
  EXPECT_FLOAT_EQ(walking.forward, 1) << "arrows walk, limited to 1";
  EXPECT_FLOAT_EQ(walking.pitch, 0);
}

}  // namespace
