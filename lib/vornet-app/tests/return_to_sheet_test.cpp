// Leaving the 3D view for the sheet it was reached from, and how that walk
// sits in the navigation history.
#include <gtest/gtest.h>

#include "kit/app/sheet_book.hpp"

namespace app_test {
namespace {

using application::Application;
using application::State;

struct LinkedBook : ::testing::Test {
  Application app{State{bc7_reader(box_models())}};
  const State& state = app.state();
  std::uint64_t ground = 0, model = 0;

  void open(book::Book b) {
    app.dispatch(cmd::BeginOpen{opener(book::bxpk(std::move(b))), "library.bimx"});
    ASSERT_TRUE(settle(app));
    ground = row_of(app, 1);
    model = row_of(app, 1000);
  }
  std::optional<reader::EntrySelection> displayed() const { return state.reader.project()->displayed; }
  std::string refusal() const {
    const auto& r = state.reader.last_refusal();
    return r ? r->text() : std::string();
  }
  // Zooms into a corner of the displayed sheet, as the canvas would.
  view::sheet::View zoom_in() {
    const auto size = state.reader.shown_sheet()->display_size(0);
    const view::sheet::ViewMetrics metrics{{static_cast<float>(size.width), static_cast<float>(size.height)}, {400, 300}, 1};
    app.dispatch(cmd::ConstrainSheetView{metrics});
    app.dispatch(cmd::SheetView{application::command::ZoomAt{{100, 80}, 4}});
    EXPECT_FALSE(state.sheet_view.fitted);
    EXPECT_NE(state.sheet_view, view::sheet::View{});
    return state.sheet_view;
  }
};

TEST_F(LinkedBook, ReturnToSheetFromTheLinkedModelShowsTheSheetAsItWasLeft) {
  open(book::linked_book());
  ASSERT_EQ(displayed(), (reader::EntrySelection{false, ground}));
  const auto left = zoom_in();

  // Follow the plan's link into the model.
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, std::nullopt});
  EXPECT_EQ(refusal(), "");
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(state.model_view);
  ASSERT_EQ(displayed(), (reader::EntrySelection{true, model}));

  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_FALSE(state.home);
  EXPECT_EQ(state.reader.status().text(), "Opening previous sheet\u2026 Esc cancels");
  EXPECT_EQ(state.reader.selection(), ground);
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(state.home);
  EXPECT_FALSE(state.model_view);
  EXPECT_FALSE(state.reader.shown_model());
  ASSERT_TRUE(state.reader.shown_sheet());
  EXPECT_EQ(displayed(), (reader::EntrySelection{false, ground}));
  EXPECT_EQ(state.sheet_view, left);

  // The return is a visit of its own: Back goes to the model, Forward to the
  // sheet again in the same view.
  ASSERT_EQ(state.places.size(), 3u);
  EXPECT_EQ(state.place_index, 2u);
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(state.model_view);
  EXPECT_EQ(displayed(), (reader::EntrySelection{true, model}));
  app.dispatch(cmd::NavigateHistory{0});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(displayed(), (reader::EntrySelection{false, ground}));
  EXPECT_EQ(state.sheet_view, left);
}

TEST_F(LinkedBook, ReturnToSheetFindsTheLastSheetOnDisplay) {
  open(book::linked_book());
  const auto detail = row_of(app, 2);
  app.dispatch(cmd::SelectEntry{detail});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  const auto left = zoom_in();
  // The model opened from the content list, cancelled once on the way.
  app.dispatch(cmd::SelectEntry{model});
  app.dispatch(cmd::ActivateEntry{});
  app.dispatch(cmd::CancelOpening{});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(state.model_view);

  app.dispatch(cmd::ReturnToSheet{});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(displayed(), (reader::EntrySelection{false, detail}));
  EXPECT_EQ(state.sheet_view, left);
  // On the sheet itself it is read again and keeps its view.
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_EQ(state.reader.status().text(), "Opening previous sheet\u2026 Esc cancels");
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(displayed(), (reader::EntrySelection{false, detail}));
  EXPECT_EQ(state.sheet_view, left);
}

// A project opened straight into a model has no sheet on display: the
// command goes Home, where the history stays put until content is opened.
TEST_F(LinkedBook, ReturnToSheetWithoutASheetGoesHomeWhereBackDoesNothing) {
  auto b = book::linked_book();
  book::Model second = b.models[0];
  second.seed = 1001;
  second.title = "Second";
  b.models.push_back(second);
  open(b);
  app.dispatch(cmd::BeginOpenEntry{opener(book::bxpk(b)), "library.bimx", {true, model}});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(state.model_view);
  ASSERT_EQ(displayed(), (reader::EntrySelection{true, model}));
  const auto other = row_of(app, 1001);
  app.dispatch(cmd::SelectEntry{other});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  ASSERT_EQ(displayed(), (reader::EntrySelection{true, other}));
  ASSERT_EQ(state.place_index, 1u);

  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_TRUE(state.home);
  EXPECT_FALSE(state.model_view);
  EXPECT_FALSE(state.reader.shown_model());
  ASSERT_TRUE(state.reader.project());
  ASSERT_TRUE(settle(app));
  const auto generation = state.reader.generation();
  app.dispatch(cmd::NavigateHistory{1});
  EXPECT_FALSE(state.reader.opening());
  EXPECT_EQ(state.reader.generation(), generation);
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(refusal(), "");
  EXPECT_TRUE(state.home);

  // Home forgets the sheet: a sheet shown later is the one to return to.
  app.dispatch(cmd::SelectEntry{ground});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(state.home);
  app.dispatch(cmd::SelectEntry{model});
  app.dispatch(cmd::ActivateEntry{});
  ASSERT_TRUE(settle(app));
  app.dispatch(cmd::ReturnToSheet{});
  EXPECT_FALSE(state.home);
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(displayed(), (reader::EntrySelection{false, ground}));
}

}  // namespace
}  // namespace app_test
