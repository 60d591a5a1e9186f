// The browser layout and view panel commands, the navigation history's length,
// and what a fresh state holds.
#include <gtest/gtest.h>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"

namespace panel_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;
using application::Command;

namespace {

// Folder "F" (row 0) holding folder "G" (row 1) with sheet A-1 (row 2); then
// sheet A-2 (row 3) and model (row 4) at the top level are not in folders, so
// the book is written with one folder around everything.
std::vector<std::uint8_t> foldered() {
  // The layout test relies on row 0 being the folder and asserts it. The sheets and the model are
  // looked up by kind with first_of, so their positions do not matter.
  kit::book::Book book;
  book.folder = "Sheets";
  book.sheets = {{.seed = 1, .number = "A-1", .name = "One"}, {.seed = 2, .number = "A-2", .name = "Two"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  return kit::book::bxpk(book);
}

// A model reader that gives every model an empty scene.
reader::ModelSource empty_models() {
  // The budget is created once and captured by the lambda, so repeated reads reserve from the same
  // one.
  auto budget = content::PreparationBudget::create();
  return [budget](content::ContentSession&, std::uint64_t,
                  const std::atomic<bool>&, const reader::ModelProgress&) -> std::expected<view::ResidentModel, Failure> {
    // The reservation moves into the returned model, which then holds it. A refused reservation
    // becomes a Failure, so the read fails instead of giving a model without one.
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    return view::ResidentModel{{}, std::move(*held), {}};
  };
}

// Gives the row's entry, which is what SelectEntry takes, not its position among the rows. With no
// match it records a failure and returns 0; the test runs on with the folder's entry but is
// already marked as failed.
std::uint64_t first_of(const State& state, reader::Row::Kind kind) {
  for (const auto& row : state.reader.project()->rows) {
    if (row.kind == kind) return row.entry;
  }
  ADD_FAILURE() << "no row of that kind";
  return 0;
}

}  // namespace

TEST(Panels, BrowserLayoutCommands) {
  struct Case {
    const char* name;
    cmd::SetBrowserLayout command;
    std::uint16_t width;
    settings::BrowserMode mode;
    bool stored;
  };
  // The command holds the committed flag, the width and the mode, where 0 is the list and 1 the
  // thumbnails. Widths are clamped to 240 through 600, so 100 gives 240 and 1000 gives 600, while
  // 420 passes unchanged. The state changes in every case, but settings go out to be stored only
  // when the change is committed.
  const std::vector<Case> cases = {
      {"narrower than the least", {false, 100, 0}, 240, BrowserMode::List, false},
      {"wider than the most", {false, 1000, 1}, 600, BrowserMode::Thumbnails, false},
      {"committed", {true, 1000, 0}, 600, BrowserMode::List, true},
      {"committed in range", {true, 420, 1}, 420, BrowserMode::Thumbnails, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case keeps stored settings of one case from showing up in the
    // next.
    Application app(State{});
    app.dispatch(c.command);
    EXPECT_EQ(app.state().settings.browser_width, c.width);
    EXPECT_EQ(app.state().settings.browser_mode, c.mode);
    // This must stop the test on a mismatch, because the width check below dereferences the
    // optional. The stored width is the clamped one, not the one asked for.
    ASSERT_EQ(app.effects().settings.has_value(), c.stored);
    if (c.stored) {
      EXPECT_EQ(app.effects().settings->browser_width, c.width);
    }
  }
}

TEST(Panels, LayoutModeMovesOrRevealsTheSelection) {
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(foldered()), "book.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& state = app.state();
  // This refers into the open project, so it must not be used after the second BeginOpen below
  // replaces that project.
  const auto& rows = state.reader.project()->rows;
  ASSERT_EQ(rows[0].kind, reader::Row::Kind::Folder);
  // Thumbnails have no folders: a selected folder gives way to its first entry.
  app.dispatch(cmd::SelectEntry{0});
  // Mode 1 is the thumbnails. The selection has to move from the folder to the first sheet within
  // this one command, with no settle in between.
  app.dispatch(cmd::SetBrowserLayout{false, 360, 1});
  ASSERT_TRUE(state.reader.selection());
  EXPECT_EQ(*state.reader.selection(), first_of(state, reader::Row::Kind::Sheet));

  // Back in the list, a selection inside a collapsed folder is unfolded.
  app.dispatch(cmd::SelectEntry{0});
  // The folder must be collapsed while it is itself selected, since the command works on the
  // selection. Only then is the sheet inside it selected, which sets up the hidden selection that
  // the switch to mode 0 has to reveal.
  app.dispatch(cmd::SetFolderExpanded{false});
  EXPECT_TRUE(state.reader.collapsed().contains(0));
  app.dispatch(cmd::SelectEntry{first_of(state, reader::Row::Kind::Sheet)});
  app.dispatch(cmd::SetBrowserLayout{false, 360, 0});
  EXPECT_FALSE(state.reader.collapsed().contains(0));

  // Folder expansion needs a selected folder.
  app.dispatch(cmd::SetFolderExpanded{false});
  // The sheet is still selected here, so the command changes nothing.
  EXPECT_TRUE(state.reader.collapsed().empty());
  app.dispatch(cmd::SelectEntry{0});
  app.dispatch(cmd::SetFolderExpanded{false});
  // Sending the same value twice shows that the command sets the state and does not toggle it.
  app.dispatch(cmd::SetFolderExpanded{false});
  EXPECT_TRUE(state.reader.collapsed().contains(0));
  app.dispatch(cmd::SetFolderExpanded{true});
  EXPECT_TRUE(state.reader.collapsed().empty());

  // A folder that holds only folders leaves nothing selected.
  kit::book::Book empty;
  empty.folder = "Nothing";
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(empty)), "empty.bimx"});
  ASSERT_TRUE(settle(app));
  // Entry 0 can be selected only if the open gave a project with at least one row, so the check is
  // made only then.
  if (state.reader.project() && !state.reader.project()->rows.empty()) {
    app.dispatch(cmd::SelectEntry{0});
    app.dispatch(cmd::SetBrowserLayout{false, 360, 1});
    EXPECT_FALSE(state.reader.selection());
  }
}

TEST(Panels, ViewPanelOpensOnlyOverAShownModel) {
  Application app(State{reader::Reader(empty_models())});
  app.dispatch(cmd::SetViewPanel{4});
  EXPECT_EQ(app.state().view_panel, 255);  // home: nothing shown
  app.dispatch(cmd::BeginOpen{opener(foldered()), "book.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& state = app.state();
  // The book opens on a sheet, which gives the second situation where a panel must stay shut.
  ASSERT_TRUE(state.reader.shown_sheet());
  app.dispatch(cmd::SetViewPanel{0});
  EXPECT_EQ(state.view_panel, 255);  // a sheet is shown

  app.dispatch(cmd::SelectEntry{first_of(state, reader::Row::Kind::Model)});
  // Selecting only moves the selection; activating starts the model read, so the test has to
  // settle before the model view exists.
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(state.model_view);
  // The two inspection panels give the shown model an (empty) inspection; the
  // others, and none, clear it.
  struct Case {
    std::uint8_t panel;
    std::uint8_t open;
    bool scoped;
  };
  const auto& inspection = state.element_tools.inspection;
  // The order matters: panel 1 is followed once by 255 and once by 4, so clearing is tested from
  // an open inspection both times, and the second 1 shows that a cleared inspection can be made
  // again.
  for (const auto& c : {Case{4, 4, false}, Case{2, 2, false}, Case{3, 3, false}, Case{0, 0, true}, Case{1, 1, true},
                        Case{255, 255, false}, Case{1, 1, true}, Case{4, 4, false}}) {
    app.dispatch(cmd::SetViewPanel{c.panel});
    EXPECT_EQ(state.view_panel, c.open) << int(c.panel);
    EXPECT_EQ(inspection.scope.has_value(), c.scoped) << int(c.panel);
    // The inspection must hold the very scene that is shown, and no scene at all when the panel is
    // not an inspection panel.
    EXPECT_EQ(inspection.scene, c.scoped ? state.reader.shown_model() : nullptr) << int(c.panel);
    if (!c.scoped) continue;
    EXPECT_EQ(inspection.scope->session, state.reader.project()->session->number);
    EXPECT_EQ(inspection.scope->model, state.reader.project()->displayed->index);
    EXPECT_TRUE(std::holds_alternative<inspection::Nothing>(inspection.information));
  }
  // The loop ended on panel 4, which has no inspection. Panel 0 brings one back, so that leaving
  // the model has something to clear.
  app.dispatch(cmd::SetViewPanel{0});
  // Leaving the model view closes the panel with the next command.
  app.dispatch(cmd::SelectEntry{first_of(state, reader::Row::Kind::Sheet)});
  // There is no settle after this: activating the sheet must drop the model view, the panel and
  // the inspection at once.
  app.dispatch(cmd::ActivateEntry{});
  EXPECT_FALSE(state.model_view);
  EXPECT_EQ(state.view_panel, 255);
  EXPECT_FALSE(inspection.scope);
  EXPECT_FALSE(inspection.scene);
}

TEST(StateDefaults, FreshStateHoldsTheDocumentedValues) {
  // The state is built without an Application, so these are the member defaults alone. Changing a
  // default means changing its line here too.
  const State state;
  EXPECT_TRUE(state.home);
  EXPECT_FALSE(state.model_view);
  EXPECT_FALSE(state.reader.project());
  EXPECT_FALSE(state.reader.opening());
  EXPECT_FALSE(state.reader.last_refusal());
  EXPECT_EQ(state.view_panel, 255);
  EXPECT_TRUE(state.browser_visible);
  EXPECT_FALSE(state.saved_views_collapsed);
  EXPECT_EQ(state.lighting, 0);
  EXPECT_EQ(state.document_generation, 0u);
  EXPECT_TRUE(state.places.empty());
  EXPECT_EQ(state.place_index, 0u);
  EXPECT_EQ(state.sheet_view.zoom, 1.0F);
  EXPECT_TRUE(state.sheet_view.fitted);
  EXPECT_FALSE(state.displayed_place());

  const auto& s = state.settings;
  EXPECT_TRUE(s.language.is_system() && s.format_locale.is_system());
  EXPECT_EQ(s.browser_mode, BrowserMode::List);
  EXPECT_EQ(s.browser_width, 360);
  EXPECT_EQ(s.interface_scale, 100);
  EXPECT_EQ(s.render_scale, RenderScale::Automatic);
  EXPECT_EQ(s.edge_smoothing, EdgeSmoothing::Automatic);
  EXPECT_EQ(s.texture_resolution, TextureResolution::FullSource);
  EXPECT_FALSE(s.glass_reflections);
  EXPECT_EQ(s.shadows, ShadowQuality::High);
  EXPECT_TRUE(s.enhanced_shading && s.automatic_quality);
  EXPECT_EQ(s.theme, Theme::Light);
  EXPECT_FALSE(s.drawing_background);
  EXPECT_TRUE(s.drawing_shadow);
  EXPECT_EQ(std::tuple(s.drawing_shadow_opacity, s.drawing_shadow_blur, s.drawing_shadow_offset), std::tuple(11, 12, 2));
  EXPECT_FALSE(s.show_cache);
  EXPECT_EQ(s.prefetch_rings, 2);
  EXPECT_TRUE(s.disk_cache_enabled);
  EXPECT_EQ(s.disk_cache_gib, 8);
  EXPECT_FALSE(s.show_fps);
  EXPECT_EQ(s.frame_limit, 30);
  EXPECT_FALSE(s.section_fill_rainbow);
  EXPECT_EQ(s.section_fill_color, (Rgb{255, 97, 20}));
  EXPECT_TRUE(s.instancing && s.frustum_culling && s.occlusion_culling && s.mipmaps);
  EXPECT_EQ(s.drawing_transparency, 45);
  EXPECT_FALSE(s.measurement_unit);
  EXPECT_EQ(s.measurement_magnifier, MeasurementMagnifier::BesidePointer);
  EXPECT_TRUE(s.show_link_markers && s.show_sheet_zones && s.show_sheet_labels);
  EXPECT_EQ(s.mouse_sensitivity, 10);
  // One check over an "or" passes only when all three settings are off.
  EXPECT_FALSE(s.invert_mouse_y || s.explore_gravity || s.arrow_keys_walk);
  EXPECT_EQ(s.compass_style, CompassStyle::Needle);
  EXPECT_EQ(s.compass_dock, CompassDock::LowerRight);
  EXPECT_TRUE(s.navigation_help_automatic);
  EXPECT_FALSE(s.explore_coached);
}

TEST(StateDefaults, NavigationHistoryKeepsFiftyPlaces) {
  Application app(State{});
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "One"}, {.seed = 2, .number = "A-2", .name = "Two"}};
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "book.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& state = app.state();
  const auto sheets = app_test::sheet_rows(app);
  ASSERT_EQ(sheets.size(), 2u);
  // The remainder alternates the two sheets, so no two of these visits in a row name the same one.
  // The last step, k = 50, is even and ends on sheets[0].
  for (int k = 1; k <= 50; ++k) {
    app.dispatch(cmd::VisitPlace{application::Place{false, sheets[k % 2], {}}});
    ASSERT_TRUE(settle(app));
  }
  // 51 places visited: the oldest is gone and the newest is current at 49.
  EXPECT_EQ(state.places.size(), 50u);
  EXPECT_EQ(state.place_index, 49u);
  EXPECT_EQ(state.places.back().entry, sheets[0]);

  // Going back two steps and visiting drops the two places after the current one.
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  // Each step back lowers the index by one, from 49 to 48 to 47, and leaves the list at 50 places.
  EXPECT_EQ(state.place_index, 47u);
  app.dispatch(cmd::VisitPlace{application::Place{false, sheets[1], {}}});
  ASSERT_TRUE(settle(app));
  // Places 0 to 47 are kept, which is 48, and the new one is added behind them: 49 places with the
  // newest at index 48.
  EXPECT_EQ(state.places.size(), 49u);
  EXPECT_EQ(state.place_index, 48u);
}

}  // namespace panel_test
