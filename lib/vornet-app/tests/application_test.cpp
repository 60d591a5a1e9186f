// Each command's state change, refusal or persistence work, and the steps every
// dispatch runs.
#include <gtest/gtest.h>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/complete_book.hpp"

namespace application_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;
using application::Command;

namespace {

// Two sheets let a test move to a neighbour and back, and the single model gives the tests that
// search by row kind exactly one match.
std::vector<std::uint8_t> book_bytes() {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "One"}, {.seed = 2, .number = "A-2", .name = "Two"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  return kit::book::bxpk(book);
}

// The dispatch only begins the opening, so the application must settle before it is used. The
// check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
Application opened() {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(book_bytes()), "book.bimx"});
  EXPECT_TRUE(settle(app));
  return app;
}

}  // namespace

TEST(Commands, ACommandCopiesWhatItIsGivenAndMovesOnlyWhatIsGivenUp) {
  const history::PathBytes path = "/projects/a long name to be sure it is not stored inline.bimx";
  // One object is plain and one const because a forwarding constructor sees them as different
  // types, and a mistake could affect only one. The originals are compared first, since a wrong
  // move would show there as a lost path.
  cmd::RememberRecent kept{path};
  const cmd::RememberRecent fixed{path};
  const Command from_lvalue = kept;
  const Command from_const = fixed;
  EXPECT_EQ(kept.path, path) << "an lvalue must be copied, not moved from";
  EXPECT_EQ(fixed.path, path);
  for (const Command* c : {&from_lvalue, &from_const}) {
    const auto* got = std::get_if<cmd::RememberRecent>(&c->alternatives());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->path, path);
  }
  Command moved = std::move(kept);
  ASSERT_TRUE(std::holds_alternative<cmd::RememberRecent>(moved.alternatives()));
  EXPECT_EQ(std::get<cmd::RememberRecent>(moved.alternatives()).path, path);

  // A command holding the only handle of an opening moves whole, and so does the command.
  Command open = cmd::BeginOpen{opener(book_bytes()), "book.bimx"};
  Command taken = std::move(open);
  const auto* begin = std::get_if<cmd::BeginOpen>(&taken.alternatives());
  ASSERT_NE(begin, nullptr);
  EXPECT_EQ(begin->title, "book.bimx");
  EXPECT_TRUE(static_cast<bool>(begin->opener));
  // Both are settled at compile time. The first holds only if the constructor's signature itself
  // rejects an lvalue of a move-only command; an error inside its body would not be seen by the
  // trait.
  static_assert(!std::is_constructible_v<Command, cmd::BeginOpen&>);
  static_assert(!std::is_copy_constructible_v<Command>);

  // Every alternative lands at its own index, the last one included.
  EXPECT_EQ(Command(cmd::SetExploreGravity{}).index(), std::variant_size_v<application::CommandAlternatives> - 1);
  // Together with the line above, this pins both ends of the list: a new alternative placed before
  // CloseZoneInfo or after SetExploreGravity fails here. ShowHome is compared with the plain
  // variant instead, so its place between them may change.
  EXPECT_EQ(Command(cmd::CloseZoneInfo{}).index(), 0u);
  EXPECT_EQ(Command(cmd::ShowHome{}).index(), application::CommandAlternatives(cmd::ShowHome{}).index());
}

TEST(Commands, AMovedOrReassignedCommandKeepsItsAlternativeAndItsValue) {
  const history::PathBytes path = "/projects/a long name to be sure it is not stored inline.bimx";
  // A command with a move-only alternative cannot be copied, so each case holds a maker that
  // builds a fresh one, and a predicate that checks both the alternative and its value.
  struct Case {
    const char* name;
    std::function<Command()> make;
    std::function<bool(const Command&)> holds;
  };
  // The cases cover what a hand-written move can get wrong: the two ends of the list, a value that
  // owns memory, a value that can only move, and a plain value in the middle.
  const std::vector<Case> cases = {
      {"the first", [] { return Command(cmd::CloseZoneInfo{}); },
       [](const Command& c) { return std::holds_alternative<cmd::CloseZoneInfo>(c.alternatives()); }},
      {"the last", [] { return Command(cmd::SetExploreGravity{true}); },
       [](const Command& c) {
         const auto* g = std::get_if<cmd::SetExploreGravity>(&c.alternatives());
         return g != nullptr && g->on;
       }},
      {"one holding memory", [&] { return Command(cmd::RememberRecent{path}); },
       [&](const Command& c) {
         const auto* r = std::get_if<cmd::RememberRecent>(&c.alternatives());
         return r != nullptr && r->path == path;
       }},
      {"one that only moves", [] { return Command(cmd::BeginOpen{opener(book_bytes()), "book.bimx"}); },
       [](const Command& c) {
         const auto* b = std::get_if<cmd::BeginOpen>(&c.alternatives());
         return b != nullptr && b->title == "book.bimx" && static_cast<bool>(b->opener);
       }},
      {"one between", [] { return Command(cmd::SelectRecent{7}); },
       [](const Command& c) {
         const auto* s = std::get_if<cmd::SelectRecent>(&c.alternatives());
         return s != nullptr && s->index == 7;
       }},
  };
  for (const Case& moving : cases) {
    SCOPED_TRACE(moving.name);
    Command source = moving.make();
    // Read before the move, because afterwards the source no longer has to hold anything definite.
    const std::size_t index = source.index();
    const Command moved(std::move(source));
    EXPECT_EQ(moved.index(), index);
    EXPECT_TRUE(moving.holds(moved));
    // Assigned over every alternative, its own included: what was held goes
    // (a leak shows under the address checker) and the new value stays.
    for (const Case& over : cases) {
      SCOPED_TRACE(over.name);
      Command target = over.make();
      // Five cases assigned over five give 25 pairs, so replacing an owning value with a plain
      // one, and the reverse, are both covered.
      target = moving.make();
      EXPECT_EQ(target.index(), index);
      EXPECT_TRUE(moving.holds(target));
    }
    Command kept = moving.make();
    // The reference hides the self-move from compilers that warn about it. An assignment that
    // destroys its own value before taking the other's would lose the value here.
    Command& same = kept;
    kept = std::move(same);
    EXPECT_TRUE(moving.holds(kept)) << "a command moved onto itself keeps its value";
  }
}

TEST(Commands, PlainStateCommands) {
  // One application runs through all the cases in order, so state carries over: HistorySaved has a
  // failure to clear only because HistoryLoaded has just set one, and ShowHome replaces the status
  // left by ReportFailure. Keep that order when adding cases.
  Application app(State{});
  const Failure damaged(FailureCode::ContentDamaged);
  struct Case {
    const char* name;
    std::function<Command()> make;
    std::function<bool(const State&)> holds;
  };
  const std::vector<Case> cases = {
      {"SetBrowserVisible", [] { return Command(cmd::SetBrowserVisible{false}); }, [](auto& s) { return !s.browser_visible; }},
      {"SetSavedViewsExpanded", [] { return Command(cmd::SetSavedViewsExpanded{true}); },
       [](auto& s) { return !s.saved_views_collapsed; }},
      {"SetModelLighting", [] { return Command(cmd::SetModelLighting{1}); }, [](auto& s) { return s.lighting == 1; }},
      {"SetFailure", [&] { return Command(cmd::SetFailure{damaged}); }, [&](auto& s) { return s.browser_failure == damaged; }},
      {"SetSettingsStorageFailure", [&] { return Command(cmd::SetSettingsStorageFailure{damaged}); },
       [&](auto& s) { return s.settings_failure == damaged; }},
      {"ReportFailure", [&] { return Command(cmd::ReportFailure{damaged}); },
       [](auto& s) { return s.reader.status().text() == "content.damaged" && s.reader.last_failure(); }},
      {"HistoryLoaded", [&] { return Command(cmd::HistoryLoaded{damaged}); },
       [](auto& s) { return s.history_failure && s.history_stage == 0; }},
      {"HistorySaved", [] { return Command(cmd::HistorySaved{std::nullopt}); },
       [](auto& s) { return !s.history_failure && !s.history_stage; }},
      {"CloseZoneInfo", [] { return Command(cmd::CloseZoneInfo{}); }, [](auto& s) { return !s.open_zone; }},
      {"ClearActivatedLink", [] { return Command(cmd::ClearActivatedLink{}); }, [](auto& s) { return !s.activated_links; }},
      {"ShowHome", [] { return Command(cmd::ShowHome{}); },
       [](auto& s) { return s.home && s.reader.status().text() == "Open a local BIMx project to begin"; }},
      {"CancelOpening", [] { return Command(cmd::CancelOpening{}); }, [](auto& s) { return !s.reader.opening(); }},
      {"RequestDrawing outside the model view", [] { return Command(cmd::RequestDrawing{0, 0}); },
       [](auto& s) { return !s.reader.opening(); }},
      {"ApplySettings bounds", [] {
         Settings s;
         s.drawing_transparency = 250;
         return Command(cmd::ApplySettings{s});
       },
       [](auto& s) { return s.settings.drawing_transparency <= 100; }},
  };
  for (const auto& c : cases) {
    // All cases share the same assertion line, so the trace is what names the one that failed.
    SCOPED_TRACE(c.name);
    app.dispatch(c.make());
    EXPECT_TRUE(c.holds(app.state()));
  }
  // None of these queues persistence work.
  EXPECT_FALSE(app.effects().settings);
  // Checked once at the end because effects gather until they are taken. It also shows that
  // ApplySettings changes the settings without queuing them for storage, unlike SetSettings in the
  // next test.
  EXPECT_TRUE(app.effects().recents.empty());
}

TEST(Commands, SettingsChoicesAndDrawingStyle) {
  Application app(State{});
  // Sends the value already in force, whatever the default is, so the test does not depend on that
  // default.
  app.dispatch(cmd::SetSheetZonesVisible{app.state().settings.show_sheet_zones});
  EXPECT_FALSE(app.effects().settings);  // a choice that changes nothing stores nothing
  app.dispatch(cmd::SetSheetZonesVisible{!app.state().settings.show_sheet_zones});
  ASSERT_TRUE(app.effects().settings);
  EXPECT_EQ(app.effects().settings->show_sheet_zones, app.state().settings.show_sheet_zones);
  app.dispatch(cmd::SetSheetLabelsVisible{false});
  app.dispatch(cmd::SetCompassStyle{CompassStyle::ViewCone});
  app.dispatch(cmd::SetCompassDock{CompassDock::UpperLeft});
  // Three separate choices were sent without taking the effects, and the one pending settings
  // value carries them all.
  EXPECT_EQ(app.effects().settings->compass_dock, CompassDock::UpperLeft);
  EXPECT_EQ(app.effects().settings->compass_style, CompassStyle::ViewCone);
  EXPECT_FALSE(app.effects().settings->show_sheet_labels);
  // Empties the pending work, so the next check for no settings can only be about SetDrawingStyle.
  app.take_effects();

  // The last argument decides whether the style is stored: false changes only the state, true also
  // queues the settings. The second dispatch stores although nothing differs from the state by
  // then. In both cases 250 is limited to 100.
  app.dispatch(cmd::SetDrawingStyle{250, true, {1, 2, 3}, false});
  EXPECT_EQ(app.state().settings.drawing_transparency, 100);
  EXPECT_FALSE(app.effects().settings);
  app.dispatch(cmd::SetDrawingStyle{250, true, {1, 2, 3}, true});
  ASSERT_TRUE(app.effects().settings);
  EXPECT_EQ(app.effects().settings->drawing_transparency, 100);

  Settings first, second;
  first.drawing_transparency = 10;
  second.drawing_transparency = 20;
  // Sets a failure so that the last check has something to see cleared by the settings that
  // follow.
  app.dispatch(cmd::SetSettingsStorageFailure{Failure(FailureCode::StateWrite)});
  app.dispatch(cmd::SetSettings{first});
  app.dispatch(cmd::SetSettings{second});
  EXPECT_EQ(app.take_effects().settings->drawing_transparency, 20);  // only the newer is stored
  EXPECT_FALSE(app.state().settings_failure);
}

TEST(Commands, RecentFiles) {
  Application app(State{});
  // Restoring a history queues no edit, since the list comes from storage and need not be written
  // back.
  app.dispatch(cmd::RestoreHistory{history::History({"/a", "/b", "/c"})});
  EXPECT_TRUE(app.effects().recents.empty());
  app.dispatch(cmd::RememberRecent{"/d"});
  EXPECT_EQ(app.state().recents.entries().front(), "/d");
  // After "/d" is remembered the list is /d, /a, /b, /c, so index 3 is "/c". Index 9 is past the
  // end and leaves the selection alone.
  app.dispatch(cmd::SelectRecent{3});
  EXPECT_EQ(app.state().selected_recent, "/c");
  app.dispatch(cmd::SelectRecent{9});
  EXPECT_EQ(app.state().selected_recent, "/c");
  app.dispatch(cmd::RemoveRecent{3});  // the selected last entry: the new last is selected
  EXPECT_EQ(app.state().selected_recent, "/b");
  // The list is now /d, /a, /b. Removing the first entry shifts "/b" from index 2 to 1, and the
  // selection must stay with the path rather than the index.
  app.dispatch(cmd::RemoveRecent{0});  // not the selection
  EXPECT_EQ(app.state().selected_recent, "/b");
  app.dispatch(cmd::ClearRecents{});
  app.dispatch(cmd::ClearRecents{});
  EXPECT_FALSE(app.state().selected_recent);
  const auto edits = app.take_effects().recents;
  // Edits name paths, not indices, and keep the order of dispatch. Selecting adds none, while the
  // second clear is queued although the list was already empty.
  const std::vector<history::Edit> expected{history::Edit::remember("/d"), history::Edit::remove("/c"),
                                            history::Edit::remove("/d"), history::Edit::clear(), history::Edit::clear()};
  EXPECT_EQ(edits, expected);
}

TEST(Commands, PresentingRemembersTheOpenedFileOnce) {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(book_bytes()), "book.bimx"});
  auto reference = std::make_shared<application::OpenReference>();
  app.track_open_reference(reference);
  // The path arrives apart from the file's bytes, through the tracked reference, and enters the
  // recents once the opening has settled.
  reference->send("/projects/book.bimx");
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().recents.entries(), std::vector<history::PathBytes>{"/projects/book.bimx"});
  // Taking the effects also empties them; otherwise this edit would still be there when the failed
  // open is checked below.
  EXPECT_EQ(app.take_effects().recents.size(), 1u);

  // A failed open remembers nothing.
  app.dispatch(cmd::BeginOpen{opener({1, 2, 3}), "bad.bimx"});
  auto bad = std::make_shared<application::OpenReference>();
  app.track_open_reference(bad);
  // The path is delivered here too, so only the failure of the three-byte file can keep it out of
  // the recents.
  bad->send("/projects/bad.bimx");
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(app.take_effects().recents.empty());
}

TEST(Commands, SheetViewAndHistoryNavigation) {
  Application app = opened();
  const auto& state = app.state();
  const view::sheet::ViewMetrics metrics{{600, 400}, {300, 200}, 1};
  app.dispatch(cmd::ConstrainSheetView{metrics});
  app.dispatch(cmd::SheetView{cmd::StepZoom{true}});
  EXPECT_FALSE(state.sheet_view.fitted);
  const float zoomed = state.sheet_view.effective_zoom(metrics);
  EXPECT_GT(zoomed, metrics.fit_scale());
  app.dispatch(cmd::SheetView{cmd::Pan{{40, 0}}});
  // A copy, because state is a live reference whose sheet view changes with the dispatches below.
  const auto panned = state.sheet_view;
  EXPECT_NE(panned.offset, view::sheet::Vec2{});
  // Zooming and panning change the view of the current place without adding a new one.
  ASSERT_EQ(state.places.size(), 1u);
  const auto first = state.reader.project()->displayed->index;

  app.dispatch(cmd::ShowAdjacentSheet{0});
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(state.sheet_view.fitted);  // a new sheet starts fitted
  EXPECT_EQ(state.places.size(), 2u);

  // Here 1 steps back and 0 steps forward: place_index goes from 1 to 0 and later back to 1.
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(state.reader.project()->displayed->index, first);
  EXPECT_EQ(state.sheet_view, panned);  // the view comes back with the place
  EXPECT_EQ(state.place_index, 0u);
  // Already at the first place, so the step is ignored in silence, unlike the unknown place
  // further down, which is refused with a message.
  app.dispatch(cmd::NavigateHistory{1});  // nothing earlier: nothing happens
  EXPECT_FALSE(state.reader.last_refusal());
  app.dispatch(cmd::NavigateHistory{0});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(state.place_index, 1u);

  app.dispatch(cmd::VisitPlace{application::Place{false, 999, {}}});
  ASSERT_TRUE(state.reader.last_refusal());
  EXPECT_EQ(state.reader.status().text(), "Content 999 is unavailable in this project");
  app.dispatch(cmd::VisitPlace{application::Place{false, first, {}}});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(state.reader.project()->displayed->index, first);
  // Two places came from the opening and the move to the next sheet, and the third from the valid
  // visit. The refused visit to 999 added none.
  EXPECT_EQ(state.places.size(), 3u);
}

// The session reads the model itself; the kit book's model has no geometry it
// can read, so the read fails and the project stays usable.
TEST(Commands, AModelTheSessionCannotReadFailsAndTheSheetStaysUsable) {
  Application app = opened();
  const auto& rows = app.state().reader.project()->rows;
  std::optional<std::uint64_t> model;
  // The row is found by its kind, so the test does not depend on where the catalogue lists models.
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == reader::Row::Kind::Model) model = i;
  }
  ASSERT_TRUE(model);
  app.dispatch(cmd::SelectEntry{*model});
  // Moves the selection away and then selects the model again, so the activation must act on the
  // latest selection.
  app.dispatch(cmd::MoveSelection{1});
  app.dispatch(cmd::SelectEntry{*model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  // Settling succeeds even though the read failed: the failure shows in the status, and the model
  // view stays off.
  EXPECT_EQ(app.state().reader.status().reason(), std::optional<std::string_view>("content.unsupported"))
      << app.state().reader.status().text();
  EXPECT_FALSE(app.state().model_view);
  // Moving to a sheet after the failure shows that the project is still usable.
  app.dispatch(cmd::ShowAdjacentSheet{0});
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(app.state().reader.shown_sheet());
}

// A book whose model member is there lists the model as readable: the
// catalogue's own notes (payloads not validated, optional members) are no
// failure of the row, and activating it shows the model.
TEST(Commands, AModelWhoseGeometryIsInTheBookIsNoFailedRowAndOpens) {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(kit::book::complete::book())), "building.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& rows = app.state().reader.project()->rows;
  std::optional<std::uint64_t> model;
  for (std::uint64_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind == reader::Row::Kind::Model) model = i;
  }
  ASSERT_TRUE(model);
  EXPECT_TRUE(rows[*model].available);
  // The message reads the problem through its pointer, which is sound only because the streamed
  // part is evaluated when the check fails, that is, when there is a problem.
  EXPECT_FALSE(rows[*model].problem) << rows[*model].problem->text();
  // These are the commands that fail in the test above; the difference lies in the book, which
  // here contains the geometry.
  app.dispatch(cmd::SelectEntry{*model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(app.state().model_view) << app.state().reader.status().text();
}

}  // namespace application_test
