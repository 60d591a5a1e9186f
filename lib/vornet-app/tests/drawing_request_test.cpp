// Placing and clearing a drawing over the shown model through the reader: the
// request's status, the follow-up scene, the kept camera and the failures.
#include <gtest/gtest.h>

#include "kit/app/model_fixture.hpp"
#include "kit/app/sheet_book.hpp"

namespace drawing_request_test {

using namespace app_test;
using application::Application;

namespace {

struct Drawings {
  std::shared_ptr<ModelExtras> extras = std::make_shared<ModelExtras>();
  Application app;

  explicit Drawings(reader::ReadOptions options = {}) : app(made(extras, options)) {
    show_model(app, opener(model_book(true)));
  }
  static application::State made(const std::shared_ptr<ModelExtras>& extras, reader::ReadOptions options) {
    reader::Reader r(room_source(extras));
    r.set_read_options(options);
    return application::State{std::move(r)};
  }
  const application::State& state() const { return app.state(); }
  view::ModelCamera moved() {
    auto camera = state().model.camera;
    camera.zoom *= 2;
    app.dispatch(cmd::SetModelCamera{camera});
    return camera;
  }
};

}  // namespace

TEST(DrawingRequests, ClearingKeepsTheModelTheCameraAndTheUsersSettings) {
  Drawings d;
  const auto& shown = d.state().reader.shown_model();
  ASSERT_EQ(shown->choices.size(), 1u);
  EXPECT_FALSE(shown->overlay);
  const auto camera = d.moved();
  d.app.dispatch(cmd::SetTagVisible{0, false});
  const auto before = shown;
  d.app.dispatch(cmd::RequestDrawing{0, reader::kClearDrawing});
  EXPECT_EQ(d.state().reader.status().text(), "Preparing clear drawing/cut / displaying model only / Esc cancels");
  EXPECT_TRUE(d.state().model_view);  // the model stays in view while the request runs
  ASSERT_TRUE(settle(d.app));
  ASSERT_TRUE(d.state().model_view);
  EXPECT_NE(d.state().reader.shown_model(), before);
  EXPECT_FALSE(d.state().reader.shown_model()->overlay);
  EXPECT_EQ(d.state().reader.shown_model()->meshes, before->meshes);  // shared, not read again
  EXPECT_EQ(d.state().model.camera, camera);
  ASSERT_TRUE(d.state().reader.follow_up());
  EXPECT_FALSE(d.state().reader.status().reason());
  EXPECT_EQ(d.state().reader.project()->displayed, (reader::EntrySelection{true, *row_of(d.app, reader::Row::Kind::Model)}));
}

TEST(DrawingRequests, AFailedPlacementIsReportedAndTheModelStays) {
  Drawings d;  // no overlay format the GPU takes
  const auto shown = d.state().reader.shown_model();
  const auto camera = d.moved();
  d.app.dispatch(cmd::RequestDrawing{0, 0});
  EXPECT_TRUE(d.state().reader.status().text().starts_with("Preparing ")) << d.state().reader.status().text();
  EXPECT_TRUE(d.state().reader.status().text().ends_with(" / displaying model only / Esc cancels"));
  ASSERT_TRUE(settle(d.app));
  EXPECT_EQ(d.state().reader.status().reason(), std::optional<std::string_view>("viewer.failed"));
  ASSERT_TRUE(d.state().reader.last_failure());
  EXPECT_NE(d.state().reader.last_failure()->text().find("compression"), std::string::npos)
      << d.state().reader.last_failure()->text();
  EXPECT_TRUE(d.state().model_view);
  EXPECT_EQ(d.state().reader.shown_model(), shown);
  EXPECT_EQ(d.state().model.camera, camera);
  // A choice the scene does not have fails the same way.
  d.app.dispatch(cmd::RequestDrawing{7, 0});
  ASSERT_TRUE(settle(d.app));
  EXPECT_EQ(d.state().reader.status().reason(), std::optional<std::string_view>("viewer.failed"));
  EXPECT_EQ(d.state().reader.shown_model(), shown);
}

TEST(DrawingRequests, CancellingARequestKeepsTheShownModel) {
  Drawings d(reader::ReadOptions{0, 0, 1});
  const auto shown = d.state().reader.shown_model();
  d.app.dispatch(cmd::RequestDrawing{0, reader::kClearDrawing});
  EXPECT_TRUE(d.state().reader.opening());
  d.app.dispatch(cmd::CancelOpening{});
  ASSERT_TRUE(settle(d.app));
  EXPECT_EQ(d.state().reader.shown_model(), shown);
  EXPECT_TRUE(d.state().model_view);
  EXPECT_EQ(d.state().reader.status().text(), "Canceled / current view retained");
  // With a GPU format the kit book's drawing is placed only as far as its
  // source gives images for the 3D view; either way the model stays.
  d.app.dispatch(cmd::RequestDrawing{0, 1});
  ASSERT_TRUE(settle(d.app));
  EXPECT_TRUE(d.state().model_view);
  if (d.state().reader.shown_model()->overlay) {
    EXPECT_EQ(d.state().reader.shown_model()->overlay->choice, 0u);
    EXPECT_TRUE(d.state().reader.shown_model()->overlay->cut);
  } else {
    EXPECT_EQ(d.state().reader.status().reason(), std::optional<std::string_view>("viewer.failed"));
    EXPECT_EQ(d.state().reader.shown_model(), shown);
  }
  // Outside the model view the command does nothing.
  show_sheet(d.app);
  d.app.dispatch(cmd::RequestDrawing{0, 1});
  EXPECT_FALSE(d.state().reader.opening());
}

// Choosing the model for a linked drawing runs on the reader thread; until it
// is chosen the sheet stays, and cancelling keeps it.
TEST(ShowIn3d, ChoosingCanBeCancelledAndAChosenModelIsChecked) {
  Application app{application::State{bc7_reader(box_models())}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  const auto ground = row_of(app, 1), model = row_of(app, 1000);
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, std::nullopt});
  EXPECT_EQ(app.state().reader.status().text(), "Choosing a 3D model for the drawing... Esc cancels");
  EXPECT_TRUE(app.state().reader.shown_sheet());
  app.dispatch(cmd::CancelOpening{});
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(app.state().reader.status().text(), "Canceled / current view retained");
  EXPECT_TRUE(app.state().reader.shown_sheet());
  EXPECT_FALSE(app.state().model_view);
  EXPECT_FALSE(app.state().reader.chosen_for_3d());
  // A model named by the user is checked, not ranked, and opened.
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, model});
  ASSERT_TRUE(settle(app));
  ASSERT_TRUE(app.state().model_view) << app.state().reader.status().text();
  ASSERT_TRUE(app.state().reader.chosen_for_3d());
  EXPECT_EQ(app.state().reader.chosen_for_3d()->model, model);
  EXPECT_EQ(app.state().reader.chosen_for_3d()->sheet, row_of(app, 2));
}

}  // namespace drawing_request_test
