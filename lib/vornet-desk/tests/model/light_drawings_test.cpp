// The drawings panel and the sunlight panel on the whole desk.
#include <algorithm>

#include <vornet-desk/model/drawings.hpp>

#include "model/model_rig.hpp"
#include "panels_rig.hpp"
#include "vornet-sun/sun.hpp"
#include "vornet-view/scene/scene.hpp"

namespace {

using model_test::Rig;
namespace cmd = model_test::cmd;

// Choice 0 holds a string instead of a WorldPlacement and gets no row, so four choices give three
// rows. A row's choice is an index into the list passed in, not the row's own position: row 0
// points at choice 1 and row 2 at choice 3.
TEST(DrawingsList, PlansFirstAndAlikeRowsNumbered) {
  using vornet::view::Choice;
  std::vector<Choice> choices(4);
  choices[0].title = "A-2";
  choices[0].name = "Section";
  choices[0].placement = std::string("not placed");
  choices[1].title = "A-1";
  choices[1].name = "Section";
  choices[1].placement = vornet::view::WorldPlacement{};
  choices[2].title = "A-1";
  choices[2].name = "Section";
  choices[2].placement = vornet::view::WorldPlacement{};
  choices[3].title = "A-3";
  choices[3].name = "Elevation";
  choices[3].placement = vornet::view::WorldPlacement{};
  auto rows = vornet::ui::model::drawing::listed(choices);
  ASSERT_EQ(rows.size(), 3u);
  // Choices 1 and 2 share the title A-1 and the name Section, so a running number tells them
  // apart. The dropped A-2 section uses up no number, which is why counting starts at 1 here.
  EXPECT_EQ(rows[0].detail, "Section 1");
  EXPECT_EQ(rows[1].detail, "Section 2");
  EXPECT_EQ(rows[0].choice, 1u);
  EXPECT_EQ(rows[2].choice, 3u);
}

TEST(DrawingsPanel, ChoosingADrawingRequestsIt) {
  Rig rig({}, true);
  rig.app().dispatch(cmd::SetViewPanel{3});
  rig.settle();
  const auto& choices = rig.app().state().reader.shown_model()->choices;
  ASSERT_FALSE(choices.empty());
  // The expected rows come from the same listing function, given the project's rows as well, so
  // the first row's name can be looked up in the drawn panel.
  auto rows = vornet::ui::model::drawing::listed(choices, &rig.app().state().reader.project()->rows);
  ASSERT_FALSE(rows.empty());
  // The content list can carry the same sheet name, so only nodes to the right of the view's left
  // edge count as the panel's row.
  const auto* row = panels_test::node_right_of(rig.h, rows[0].name, rig.view().min.x);
  ASSERT_NE(row, nullptr) << panels_test::dump(rig.h);
  rig.h.click_at(row->bounds.center());
  rig.settle();
  auto sent = rig.sent<cmd::RequestDrawing>();
  ASSERT_EQ(sent.size(), 1u);
  // The request carries the index into the reader's choices, which differs from the row number as
  // soon as an unplaced drawing was left out.
  EXPECT_EQ(sent[0].index, rows[0].choice);
  EXPECT_EQ(sent[0].choice, 0);
}

// The drawing is placed in the model, named on the strip, and Clear takes it away.
TEST(DrawingsPanel, PlacesADrawingAndClearRemovesIt) {
  // The rig's default read options allow no overlay, so a click would send the request and nothing
  // would be placed; this test needs its own.
  constexpr vornet::app::reader::ReadOptions placeable{0, 4096, 2};
  Rig rig({}, true, {1280, 800}, false, placeable);
  rig.app().dispatch(cmd::SetViewPanel{3});
  rig.settle();
  const auto& reader = rig.app().state().reader;
  auto rows = vornet::ui::model::drawing::listed(reader.shown_model()->choices, &reader.project()->rows);
  ASSERT_FALSE(rows.empty());
  const auto* row = panels_test::node_right_of(rig.h, rows[0].name, rig.view().min.x);
  ASSERT_NE(row, nullptr) << panels_test::dump(rig.h);
  rig.h.click_at(row->bounds.center());
  rig.settle();
  // Three waits in this order: the frames above deliver the click, this one lets the application
  // finish the request, and the frames after it draw the strip that holds Clear.
  ASSERT_TRUE(app_test::settle(rig.app()));
  rig.settle();
  const auto& placed = rig.app().state().reader.shown_model()->overlay;
  ASSERT_TRUE(placed) << rig.app().state().reader.status().text();
  EXPECT_EQ(placed->choice, rows[0].choice);
  ASSERT_NE(rig.h.node("Clear"), nullptr) << panels_test::dump(rig.h);
  // The click on the row has already left a RequestDrawing in the record; without this the count
  // below would be two.
  rig.commands.clear();
  rig.h.click("Clear");
  rig.settle();
  auto sent = rig.sent<cmd::RequestDrawing>();
  ASSERT_EQ(sent.size(), 1u);
  // Clear sends the same command type as a row does, told apart by this value: 2 here, 0 for a
  // row.
  EXPECT_EQ(sent[0].choice, 2);
  ASSERT_TRUE(app_test::settle(rig.app()));
  rig.settle();
  EXPECT_FALSE(rig.app().state().reader.shown_model()->overlay);
  EXPECT_EQ(rig.h.node("Clear"), nullptr);
}

TEST(SunlightPanel, TimeEditReachesTheSunAndBadInputIsRefused) {
  // The setup changes the extras before the rig builds its reader from them, so the model already
  // has this sun when it opens.
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  ASSERT_NE(rig.h.node("Sunlight"), nullptr);
  const gui::AccessNode* field = nullptr;
  // The time field is recognised by the colon in its value. The loop does not stop at a match, so
  // the last such text input wins.
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::TextInput && n.info.value.find(':') != std::string::npos) field = &n;
  ASSERT_NE(field, nullptr);
  const gui::Vec2 at = field->bounds.center();  // the tree is rebuilt every frame
  rig.h.click_at(at);
  rig.settle();
  // Selects the whole text, so that what is typed next replaces the old time instead of being
  // added to it.
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type("9:15 AM");
  rig.h.tab();
  rig.settle();
  // Each edit that reads as a time is sent as the study's instant at once.
  namespace action = vornet::app::application::sunlight::action;
  EXPECT_FALSE(rig.desk->widgets().model.sunlight.failure_text);
  auto changes = rig.sent<cmd::ChangeSunlight>();
  ASSERT_FALSE(changes.empty());
  // Typing may send several changes, since the text can read as a time before it is complete. Only
  // the last one has to match the study.
  const auto* set = std::get_if<action::SetInstant>(&changes.back().action);
  ASSERT_NE(set, nullptr);
  const auto& study = rig.app().state().model.sunlight;
  ASSERT_TRUE(study.instant);
  EXPECT_EQ(*study.instant, set->instant);
  // The study keeps an instant, not a wall time, so it is converted with the study's own offset
  // before the hour and minute are compared with the typed 9:15.
  auto local = vornet::sun::time::local(*study.instant, *study.effective_offset());
  ASSERT_TRUE(local);
  EXPECT_EQ(local->hour, 9);
  EXPECT_EQ(local->minute, 15);
  // A time that does not read changes nothing: the study keeps its instant,
  // the help names the example 13:30 and the text stays as typed.
  const auto kept = *study.instant;
  rig.commands.clear();
  rig.h.click_at(at);
  rig.settle();
  rig.h.key(gui::Key::A, {false, true, false, false});
  rig.h.type("soon");
  rig.h.tab();
  rig.settle();
  // FollowNow is the one action let through here; a SetInstant made from the unreadable text would
  // fail. No change at all passes too.
  for (const auto& c : rig.sent<cmd::ChangeSunlight>())
    EXPECT_TRUE(std::holds_alternative<action::FollowNow>(c.action)) << c.action.index();
  EXPECT_EQ(*rig.app().state().model.sunlight.instant, kept);
  bool help = false, typed = false;
  for (const auto& n : rig.h.output().access.nodes) {
    // The space before PM is a narrow no-break space (U+202F); an ordinary space in the expected
    // text would not match.
    help = help || panels_test::plain(n.info.label) == "Enter a valid time, such as 1:30\u202fPM.";
    typed = typed || (n.info.role == gui::Role::TextInput && n.info.value == "soon");
  }
  EXPECT_TRUE(help) << panels_test::dump(rig.h);
  EXPECT_TRUE(typed);
}

}  // namespace

namespace light_drawings_playback {

TEST(SunlightPanel, PlayDurationAndFollowReachTheStudy) {
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  namespace action = vornet::app::application::sunlight::action;
  ASSERT_NE(rig.h.node("Play daylight study"), nullptr);
  rig.h.click("Play daylight study");
  rig.settle();
  auto sent = rig.sent<cmd::ChangeSunlight>();
  ASSERT_FALSE(sent.empty());
  const auto* play = std::get_if<action::Play>(&sent.back().action);
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->on);
  ASSERT_TRUE(rig.app().state().model.sunlight.playback);
  // The button's name follows the playback state, so the stop button can be looked up only after
  // the frames that ran since the click.
  ASSERT_NE(rig.h.node("Stop daylight study"), nullptr);
  rig.h.click("Stop daylight study");
  rig.settle();
  EXPECT_FALSE(rig.app().state().model.sunlight.playback);
  // The time options: following the clock.
  rig.h.click("Time options");
  rig.settle();
  ASSERT_NE(rig.h.node("Follow current time"), nullptr);
  // The duration field is read out under its row's label, not as a bare number.
  const auto& nodes = rig.h.output().access.nodes;
  EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [](const auto& n) {
    return n.info.role == gui::Role::SpinButton && n.info.label == "Playback duration";
  }));
  // The play and stop clicks have sent ChangeSunlight as well; the exact count of one below needs
  // an empty record.
  rig.commands.clear();
  const auto* follow = rig.h.node("Follow current time");
  // The checkbox sits at the row's right end.
  gui::Vec2 box{0, follow->bounds.center().y};
  // A checkbox belongs to the row when its centre lies less than 12 units above or below the
  // label's: with the label at 300, one at 309 matches and one at 312 does not. If none matches, x
  // stays 0 and the check after the loop stops the test before it clicks at the wrong place.
  for (const auto& n : rig.h.output().access.nodes)
    if (n.info.role == gui::Role::CheckBox && std::abs(n.bounds.center().y - box.y) < 12) box = n.bounds.center();
  ASSERT_GT(box.x, 0);
  rig.h.click_at(box);
  rig.settle();
  sent = rig.sent<cmd::ChangeSunlight>();
  ASSERT_EQ(sent.size(), 1u);
  const auto* f = std::get_if<action::FollowNow>(&sent[0].action);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->on);
  // The command carries the clock that the rig hands to the desk with each frame, so the test does
  // not depend on the machine's time.
  EXPECT_EQ(f->now, rig.now);
  bool footer = false;
  for (const auto& n : rig.h.output().access.nodes)
    footer = footer || panels_test::plain(n.info.label).ends_with(" \u00b7 local study time");
  EXPECT_TRUE(footer) << panels_test::dump(rig.h);
}

TEST(SunlightPanel, ShadowsOffOffersToTurnThemOn) {
  Rig rig([](app_test::ModelExtras& e) { e.environment.sun = vornet::model::Sun{100, 20}; }, true);
  rig.app().dispatch(cmd::SetViewPanel{2});
  rig.settle();
  EXPECT_EQ(rig.h.node("Turn on shadows"), nullptr);
  auto settings = rig.app().state().settings;
  // An empty optional stands for shadows being off.
  settings.shadows.reset();
  settings.automatic_quality = false;  // else the adapter's preset brings shadows back
  rig.app().dispatch(cmd::SetSettings{settings});
  rig.settle();
  ASSERT_NE(rig.h.node("Shadows are off."), nullptr) << panels_test::dump(rig.h);
  rig.commands.clear();
  rig.h.click("Turn on shadows");
  rig.settle();
  auto sent = rig.sent<cmd::SetSettings>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].settings.shadows, std::optional(vornet::app::settings::ShadowQuality::High));
  // Beyond the command itself, the choice must have reached the environment of the model and taken
  // the notice away.
  EXPECT_TRUE(rig.app().model_environment().shadows);
  EXPECT_EQ(rig.h.node("Shadows are off."), nullptr);
}

}  // namespace light_drawings_playback
