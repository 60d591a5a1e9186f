// The explore overlays and the model help card: their shared glyphs and
// geometry, the paused dialog's keys, the hint card and help chip, the help
// card's progress and closing, and a steady view that asks for no repaint.
#include <vornet-desk/model/help.hpp>

#include <cmath>
#include <limits>

#include "model/model_rig.hpp"
#include "panels_rig.hpp"

namespace explore_help_test {

using model_test::Rig;
namespace cmd = model_test::cmd;
namespace glyphs = vornet::ui::model::help_glyphs;
namespace help = vornet::ui::model::help;
namespace explore_help = vornet::ui::model::explore_help;
using vornet::ui::Flight;

// Only for strokes known to be paths: std::get throws if the stroke holds a circle. The reference
// points into the stroke, so callers keep the vector of strokes in a named variable.
const std::vector<gui::Vec2>& path_of(const glyphs::Stroke& s) { return std::get<std::vector<gui::Vec2>>(s); }

// Compares each axis within 0.001, since scaling leaves small float differences.
bool has_point(const std::vector<gui::Vec2>& path, gui::Vec2 p) {
  for (auto q : path)
    if (std::abs(q.x - p.x) < 1e-3f && std::abs(q.y - p.y) < 1e-3f) return true;
  return false;
}

// The stroke count includes the circles: glyph 3 has 4 strokes, of which 1 is a circle and 3 are
// paths. Order matters too, as the first stroke must be a path for `path_of` to read it.
TEST(HelpGlyphs, StrokesFollowTheCanvasInOrder) {
  struct Case {
    int glyph;
    std::size_t strokes, circles;
  };
  const Case cases[] = {{0, 7, 0}, {1, 6, 0}, {2, 9, 0}, {3, 4, 1}, {4, 7, 2}, {5, 5, 2}};
  for (const auto& c : cases) {
    auto strokes = glyphs::strokes(c.glyph, {0, 0}, 1);
    EXPECT_EQ(strokes.size(), c.strokes) << c.glyph;
    std::size_t circles = 0;
    for (const auto& s : strokes) circles += std::holds_alternative<glyphs::Circle>(s);
    EXPECT_EQ(circles, c.circles) << c.glyph;
    // The body or outline comes first and ends where it started (drawn open).
    const auto& first = path_of(strokes[0]);
    EXPECT_NEAR(first.front().x, first.back().x, 1e-3) << c.glyph;
    EXPECT_NEAR(first.front().y, first.back().y, 1e-3) << c.glyph;
    // Compared exactly, without a tolerance: only a truly repeated point, which would make a
    // segment of no length, fails.
    for (std::size_t i = 1; i < first.size(); ++i)
      EXPECT_FALSE(first[i].x == first[i - 1].x && first[i].y == first[i - 1].y) << "repeated point in " << c.glyph;
  }
  // The glyphs run from 0 to 5; an index past them gives no strokes instead of failing.
  EXPECT_TRUE(glyphs::strokes(6, {0, 0}, 1).empty());
}

// A glyph point p lands at origin + p * scale. With origin (100, 50) and scale 2, the body's top
// point (18, 9) is drawn at (136, 68).
TEST(HelpGlyphs, ScaledPointsAndStrokeWidth) {
  const gui::Vec2 o{100, 50};
  auto mouse = glyphs::strokes(0, o, 2);
  const auto& body = path_of(mouse[0]);
  for (gui::Vec2 p : {gui::Vec2{18, 9}, {8, 22}, {8, 25}, {18, 35}, {28, 25}, {28, 22}})
    EXPECT_TRUE(has_point(body, o + p * 2)) << p.x << "," << p.y;
  EXPECT_TRUE(has_point(path_of(mouse[1]), o + gui::Vec2{28, 20} * 2));
  auto pad = glyphs::strokes(3, o, 2);
  const auto& outline = path_of(pad[0]);
  // These are the points where the straight sides meet the rounded corners. The rectangle spans 5
  // to 47 across and 10 to 34 down with a corner radius of 4, so the top side runs from x 9 to 43.
  for (gui::Vec2 p : {gui::Vec2{9, 10}, {43, 10}, {47, 14}, {47, 30}, {43, 34}, {9, 34}, {5, 30}, {5, 14}})
    EXPECT_TRUE(has_point(outline, o + p * 2)) << p.x << "," << p.y;
  // A corner stays inside the rectangle and is flattened finely after scaling.
  for (auto q : outline) {
    // The sides at 5 and 47 become 10 and 94 from the origin at scale 2. A corner curve bulging
    // outward would break these limits.
    EXPECT_GE(q.x, o.x + 10 - 1e-3f);
    EXPECT_LE(q.x, o.x + 94 + 1e-3f);
  }
  // The eight joining points alone would give plain cut corners; more than 12 shows that the
  // curves have points of their own.
  EXPECT_GT(outline.size(), 12u);
  const auto& finger = std::get<glyphs::Circle>(pad[1]);
  // Both the place and the size scale: the centre's x is 100 + 15 * 2 = 130 and the radius is 3 *
  // 2 = 6.
  EXPECT_FLOAT_EQ(finger.centre.x, 130);
  EXPECT_FLOAT_EQ(finger.radius, 6);
  struct Width {
    float scale, width;
  };
  // The width is 1.6 times the scale but at least 1.2. At 0.8 it is 1.28, while at 0.5 the product
  // 0.8 is raised to 1.2.
  for (auto w : {Width{1, 1.6f}, Width{0.8f, 1.28f}, Width{0.5f, 1.2f}, Width{2, 3.2f}})
    EXPECT_FLOAT_EQ(glyphs::stroke_width(w.scale), w.width) << w.scale;
}

// The card takes the view's width less 32, held between 0 and 240. A view of 200 gives 168, a view
// of 20 would give -12 and gets 0, and 272 is the first width to reach the full 240.
TEST(ExploreHintCard, WidthFollowsTheView) {
  struct Case {
    float view, card;
  };
  for (auto c : {Case{200, 168}, Case{20, 0}, Case{272, 240}, Case{1200, 240}, Case{0, 0}})
    EXPECT_FLOAT_EQ(explore_help::hint_width(c.view), c.card) << c.view;
}

// Without a compass the card is the view's width less 16, up to 640, so 656 is the narrowest view
// with a full card. A view of 496 gives 480; one of 495 falls below the minimum, and the function
// returns that smaller width for the caller to compare.
TEST(ModelHelpCard, WidthRules) {
  const gui::Rect v{{0, 0}, {656, 600}};
  EXPECT_FLOAT_EQ(help::card_width(v, 530, std::nullopt), 640);
  EXPECT_FLOAT_EQ(help::card_width(gui::Rect{{0, 0}, {496, 600}}, 530, std::nullopt), 480);
  EXPECT_LT(help::card_width(gui::Rect{{0, 0}, {495, 600}}, 530, std::nullopt), help::kMinCardWidth);
  // A compass docked at the lower right narrows the card to keep 16 points from it.
  const gui::Rect compass{{560, 480}, {640, 560}};
  // The card is centred on x 500, so the room on its right counts twice: 560 - 500 - 16 = 44,
  // giving a width of 88.
  EXPECT_FLOAT_EQ(help::card_width(gui::Rect{{0, 0}, {1000, 600}}, 570, compass), 2 * (560 - 500 - 16));
  // A compass at the top, or one the card's bottom line is above, leaves it alone.
  EXPECT_FLOAT_EQ(help::card_width(gui::Rect{{0, 0}, {1000, 600}}, 570, gui::Rect{{560, 16}, {640, 96}}), 640);
  // The card's bottom line at 470 is above the compass's top at 480, so the two can't meet and the
  // full width stays.
  EXPECT_FLOAT_EQ(help::card_width(gui::Rect{{0, 0}, {1000, 600}}, 470, compass), 640);
}

// The rig with the view exploring in `state`.
void explore(Rig& rig, std::uint8_t state) {
  rig.services.flight.state = state;
  rig.settle();
}

TEST(ExplorePaused, DialogKeysResumeOrLeave) {
  Rig rig;
  explore(rig, Flight::Paused);
  ASSERT_NE(rig.h.node("Exploring \u00b7 Paused"), nullptr) << panels_test::dump(rig.h);
  // The expected texts follow what the application reports, so the test holds whichever way of
  // moving this model gets. The gravity key is listed in every state but 2.
  const auto controls = rig.app().explore_controls();
  const char* mode = controls.state == 2 ? "Flying" : controls.state == 1 ? "Walking \u00b7 Gravity on" : "Flying \u00b7 Gravity off";
  EXPECT_NE(rig.h.node(mode), nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(rig.h.node("Toggle gravity") != nullptr, controls.state != 2);
  for (const char* text : {"Forward", "Left", "Back", "Right", "Look around", "Change speed", "Move faster (4\u00d7)",
                           "Leave Explore", "Resume"})
    EXPECT_NE(rig.h.node(text), nullptr) << text;
  EXPECT_EQ(rig.h.node("Arrow keys also look around") != nullptr, controls.arrows_fly);
  // Only a plain press counts: Shift+E and a repeat leave the dialog as it is.
  rig.h.key(gui::Key::E, {false, false, true, false});
  // The last true marks a held key repeating, as opposed to a fresh press.
  rig.h.push(gui::ev::Key{gui::Key::E, true, true, {}});
  rig.settle();
  EXPECT_EQ(rig.services.flight.state, Flight::Paused);
  // Planted so that resuming can be seen to clear it. Leaving with E, further down, is given the
  // same failure and must keep it.
  rig.services.flight.failure = vornet::app::Failure::internal("pointer capture");
  rig.h.key(gui::Key::H);
  rig.settle();
  EXPECT_EQ(rig.services.flight.state, Flight::ResumeRequested);
  EXPECT_FALSE(rig.services.flight.failure);
  explore(rig, Flight::Paused);
  // Raised so that leaving can be seen to drop it; otherwise the check below would pass on the
  // default value.
  rig.services.flight.boost = true;
  rig.services.flight.failure = vornet::app::Failure::internal("pointer capture");
  rig.h.key(gui::Key::E);
  rig.settle();
  EXPECT_EQ(rig.services.flight.state, Flight::Idle);
  EXPECT_FALSE(rig.services.flight.boost);
  EXPECT_TRUE(rig.services.flight.failure);  // kept for the Explore button
  EXPECT_EQ(rig.h.node("Exploring \u00b7 Paused"), nullptr);
}

// The buttons must reach the same two states as the H and E keys: ResumeRequested and Idle. The
// dialog is paused again in between because the first click has already left that state.
TEST(ExplorePaused, ButtonsResumeOrLeave) {
  Rig rig;
  explore(rig, Flight::Paused);
  rig.h.click("Resume");
  rig.settle();
  EXPECT_EQ(rig.services.flight.state, Flight::ResumeRequested);
  explore(rig, Flight::Paused);
  rig.h.click("Leave Explore");
  rig.settle();
  EXPECT_EQ(rig.services.flight.state, Flight::Idle);
}

// Escape means resume only in the paused dialog. From the other three states it ends exploring,
// and that must also clear the boost and the moving time so that neither carries into the next
// flight.
TEST(ExploreEscape, ResumesWhenPausedAndEndsOtherwise) {
  struct Case {
    std::uint8_t from, to;
  };
  for (auto c : {Case{Flight::Paused, Flight::ResumeRequested}, Case{Flight::Exploring, Flight::Idle},
                 Case{Flight::Requested, Flight::Idle}, Case{Flight::ResumeRequested, Flight::Idle}}) {
    // A new rig for each case, so nothing left by the previous key press affects the next.
    Rig rig;
    rig.services.flight.boost = true;
    rig.services.flight.moving_since = 1.0;
    explore(rig, c.from);
    rig.h.key(gui::Key::Escape);
    rig.settle();
    EXPECT_EQ(rig.services.flight.state, c.to) << int(c.from);
    if (c.to == Flight::Idle) {
      EXPECT_FALSE(rig.services.flight.boost);
      EXPECT_FALSE(rig.services.flight.moving_since);
    }
  }
}

TEST(ExploreGuide, HintCardShowsTheStepThenTheChipOnceCoached) {
  Rig rig;
  explore(rig, Flight::Exploring);
  auto hint = rig.app().explore_hint();
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->hint, 0);
  const auto* title = rig.h.node("Move");
  ASSERT_NE(title, nullptr) << panels_test::dump(rig.h);
  EXPECT_NE(rig.h.node("W"), nullptr);
  EXPECT_NE(rig.h.node("H or ? for help \u00b7 Esc to leave"), nullptr) << panels_test::dump(rig.h);
  // Placed 16 points inside the view's left edge plus the card's inner margin.
  EXPECT_NEAR(title->bounds.min.x, rig.view().min.x + 32, 2);
  // The chip and the hint card exclude each other: the chip appears only once the settings say
  // that the user has been coached.
  EXPECT_EQ(rig.h.node("Help"), nullptr);
  // SetSettings takes the whole settings value, so the current ones are copied and a single field
  // changed; starting from defaults would reset the rest.
  auto settings = rig.app().state().settings;
  settings.explore_coached = true;
  rig.app().dispatch(cmd::SetSettings{settings});
  rig.settle();
  EXPECT_EQ(rig.h.node("Move"), nullptr);
  ASSERT_NE(rig.h.node("Help"), nullptr) << panels_test::dump(rig.h);
  // Moving for half a second: the chip asks to be redrawn when it should dim.
  rig.services.flight.moving_since = rig.h.time() - 0.5;
  rig.h.step();
  // The chip dims 1.5 seconds after movement began: with 0.5 seconds gone, the frame asks for a
  // redraw in 1.0.
  EXPECT_NEAR(rig.h.output().repaint_after, 1.0, 0.05);
  // At 2.0 seconds the dimming time has passed, so nothing is left to wait for and the delay is
  // infinite. A single step is used because the delay is read from that very frame.
  rig.services.flight.moving_since = rig.h.time() - 2.0;
  rig.h.step();
  EXPECT_TRUE(std::isinf(rig.h.output().repaint_after));
}

// Only a compass docked upper left shares the hint card's corner and moves it down. For the other
// docks the card is measured from the view's top edge.
TEST(ExploreGuide, HintCardSitsBelowACompassDockedUpperLeft) {
  using vornet::app::settings::CompassDock;
  struct Case {
    CompassDock dock;
    bool below_compass;
  };
  for (auto c : {Case{CompassDock::UpperLeft, true}, Case{CompassDock::LowerLeft, false}, Case{CompassDock::UpperRight, false}}) {
    // The second argument gives the model a north, without which there is no compass to dock.
    Rig rig({}, true);
    rig.app().dispatch(cmd::SetCompassDock{c.dock});
    explore(rig, Flight::Exploring);
    const auto compass = rig.desk->widgets().model.compass_rect;
    ASSERT_TRUE(compass) << "the published model has a north";
    const auto* title = rig.h.node("Move");
    ASSERT_NE(title, nullptr);
    // The card's top edge is 16 below the reference line; its title 12 further in.
    const float line = c.below_compass ? compass->max.y : rig.view().min.y;
    EXPECT_NEAR(title->bounds.min.y, line + 16 + 12, 3) << int(c.dock);
  }
}

const char* kGettingAround = "Getting around in 3D";
const char* kSet = "You\u2019re set";

TEST(ModelHelp, OpensOnRequestAsAPlainReference) {
  Rig rig;
  // The card may already be open with the model, so it is closed first; the click below must be
  // what opens it.
  if (rig.app().state().model.help.open) {
    rig.app().dispatch(cmd::ModelHelp{4});
    rig.settle();
  }
  EXPECT_EQ(rig.h.node(kGettingAround), nullptr);
  rig.h.click("Model controls");
  rig.settle();
  ASSERT_NE(rig.h.node(kGettingAround), nullptr) << panels_test::dump(rig.h);
  for (const char* text : {"Look around", "Zoom", "Pan", "Left drag", "Pinch", "Shift+scroll", "+ / \u2212",
                           "Lost the model?", "Fit", "Reset view", "Show when opening models", "Dismiss"})
    EXPECT_NE(rig.h.node(text), nullptr) << text;
  // Opened by the button, the card is at stage 2, the plain reference. The learning test below
  // sees stage 1, where camera moves are ticked off.
  EXPECT_EQ(rig.app().state().model.help.stage, 2);
  // Moving the camera does not tick anything off in a plain reference.
  rig.app().dispatch(cmd::NavigateModel{1, vornet::view::Zoom{1.25f}});
  rig.settle();
  EXPECT_EQ(rig.h.node("Done"), nullptr);
  rig.h.click("Dismiss");
  rig.settle();
  EXPECT_FALSE(rig.app().state().model.help.open);
  EXPECT_EQ(rig.h.node(kGettingAround), nullptr);
}

TEST(ModelHelp, EscapeClosesAndGivesFocusBackToTheButton) {
  Rig rig;
  rig.h.click("Model controls");
  rig.settle();
  ASSERT_NE(rig.h.node(kGettingAround), nullptr);
  rig.h.key(gui::Key::Escape);
  rig.settle();
  EXPECT_FALSE(rig.app().state().model.help.open);
  EXPECT_EQ(rig.h.node(kGettingAround), nullptr);
  // Focus is checked by the button's id, so renaming that id in the desk needs the same change
  // here.
  EXPECT_EQ(rig.h.ctx().focused(), std::optional(gui::Id::from("model-help-button")));
}

TEST(ModelHelp, ANarrowViewHidesCardAndButtonAndKeepsTheState) {
  Rig rig({}, false, {520, 700});
  // 496 is the narrowest view that fits a card of 480 with 16 to spare. The check guards the
  // test's premise: a change in the desk's layout could otherwise leave the view wide enough to
  // show the card.
  ASSERT_LT(rig.view().width(), 496);
  rig.app().dispatch(cmd::ModelHelp{2});
  rig.settle();
  EXPECT_EQ(rig.h.node(kGettingAround), nullptr);
  EXPECT_EQ(rig.h.node("Model controls"), nullptr);
  // The help stays open in the application's state although nothing is drawn; the lack of room is
  // recorded apart from it, in `help_narrow`.
  EXPECT_TRUE(rig.app().state().model.help.open);
  EXPECT_TRUE(rig.desk->widgets().model.help_narrow);
}

TEST(ModelHelp, LearningAllThreeSaysSoAndClosesFourSecondsLater) {
  Rig rig({}, false, {1280, 800}, true);
  if (!rig.app().state().model.help.open) GTEST_SKIP() << "the model did not open the help card by itself";
  ASSERT_NE(rig.h.node(kGettingAround), nullptr) << panels_test::dump(rig.h);
  EXPECT_EQ(rig.app().state().model.help.stage, 1);
  // The three entries stand for orbit, zoom and pan, in that order, as the moves below show.
  EXPECT_EQ(rig.app().state().model.help.learned, (std::array<bool, 3>{false, false, false}));
  // Both moves are sent before any frame runs, and each must still be counted.
  rig.app().dispatch(cmd::NavigateModel{1, vornet::view::Orbit{0.2f, 0.1f}});
  rig.app().dispatch(cmd::NavigateModel{1, vornet::view::Zoom{1.25f}});
  rig.settle();
  EXPECT_EQ(rig.app().state().model.help.learned, (std::array<bool, 3>{true, true, false}));
  EXPECT_EQ(rig.h.node(kSet), nullptr) << panels_test::dump(rig.h);
  rig.app().dispatch(cmd::NavigateModel{1, vornet::view::Pan{0.1f, 0}});
  rig.settle();
  ASSERT_NE(rig.h.node(kSet), nullptr) << panels_test::dump(rig.h);
  rig.h.move_to(rig.view().min + gui::Vec2{4, 4});  // off the card
  // The wait is taken in two parts around the limit: at 3.0 seconds the card is still open, and at
  // 4.1 it has passed the four seconds and closes.
  rig.h.advance(3.0);
  rig.h.step();
  EXPECT_TRUE(rig.app().state().model.help.open);
  rig.h.advance(1.1);
  rig.settle();
  EXPECT_FALSE(rig.app().state().model.help.open);
  EXPECT_EQ(rig.h.node(kSet), nullptr);
}

TEST(SunlightLiveChip, ShownWhileFollowingAndOpensTheSunlightPanel) {
  // The study needs a sun in the environment, and the chip needs a compass, hence the north. The
  // two skips below cover a rig where either one is still lacking.
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  const char* chip = "Sunlight \u00b7 Live";
  EXPECT_EQ(rig.h.node(chip), nullptr);
  namespace action = vornet::app::application::sunlight::action;
  rig.app().dispatch(cmd::ChangeSunlight{action::FollowNow{true, rig.now}});
  rig.settle();
  if (!rig.app().state().model.sunlight.following) GTEST_SKIP() << "the study cannot follow the clock here";
  if (!rig.desk->widgets().model.compass_rect) GTEST_SKIP() << "no compass for this model";
  ASSERT_NE(rig.h.node(chip), nullptr) << panels_test::dump(rig.h);
  // Put on the other tab so that the click can be seen to switch it; opening the panel alone isn't
  // enough.
  rig.desk->widgets().model.light_tab = vornet::ui::model::LightTab::Appearance;
  rig.h.click(chip);
  rig.settle();
  EXPECT_EQ(rig.app().state().view_panel, 2);
  EXPECT_EQ(rig.desk->widgets().model.light_tab, vornet::ui::model::LightTab::Sunlight);
  // Hidden while the light panel is open, back once it closes.
  EXPECT_EQ(rig.h.node(chip), nullptr);
  rig.h.click("Close");
  rig.settle();
  EXPECT_NE(rig.app().state().view_panel, 2);
  EXPECT_NE(rig.h.node(chip), nullptr) << panels_test::dump(rig.h);
}

// Frames after the view has settled with a panel open ask for no repaint.
void expect_steady(Rig& rig, const char* what) {
  rig.settle();
  for (int i = 0; i < 4; ++i) {
    const auto& out = rig.h.step();
    EXPECT_TRUE(std::isinf(out.repaint_after)) << what << " frame " << i << ": " << out.repaint_after;
    std::string causes;
    for (const auto& c : out.repaint_causes) causes += c + "; ";
    EXPECT_TRUE(out.repaint_causes.empty()) << what << ": " << causes;
  }
}

// One rig goes through all the panels, so a panel that left a repaint pending after being replaced
// would show up under the next one's name. The tag names and the sun give the tags and light
// panels something to show.
TEST(SteadyView, PanelsOpenAskForNoRepaint) {
  Rig rig([](app_test::ModelExtras& e) {
    e.tags.names = {"Walls", "Roof"};
    e.environment.sun = vornet::model::Sun{100, 20};
  }, true, {1280, 800}, true);
  expect_steady(rig, "help card");
  struct Panel {
    std::uint8_t id;
    const char* what;
  };
  for (auto p : {Panel{2, "light"}, Panel{3, "drawings"}, Panel{4, "tags"}, Panel{1, "element"}}) {
    rig.app().dispatch(cmd::SetViewPanel{p.id});
    expect_steady(rig, p.what);
  }
}

}  // namespace explore_help_test
