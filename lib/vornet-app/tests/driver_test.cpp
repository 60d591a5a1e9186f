// Opens the shared samples through commands, as the host would, and walks the
// main paths of each.
#include <gtest/gtest.h>

#include <set>

#include "app_fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/temp_env.hpp"
#include "vornet-skp/build/geometry.hpp"

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;

namespace {

// Stands in for the resident model reader: reads the SketchUp file's own bytes.
reader::ModelSource skp_models(std::shared_ptr<std::vector<std::uint8_t>> bytes) {
  auto budget = content::PreparationBudget::create();
  return [bytes, budget](content::ContentSession&, std::uint64_t,
                         const std::atomic<bool>&) -> std::expected<view::ResidentModel, Failure> {
    const vornet_skp::source::BytesSource source{vornet_skp::ByteBuf(bytes->begin(), bytes->end())};
    auto built = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
    if (!built) return std::unexpected(Failure(FailureCode::ContentDamaged).with_cause(built.error().message));
    auto held = budget->reserve(1);
    if (!held) return std::unexpected(Failure::from(held.error()));
    return view::ResidentModel{std::move(built->geometry), std::move(*held), {}};
  };
}

}  // namespace

TEST(Driver, OpensEverySketchUpSampleToAPresentedModel) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>();
  Application app(State{reader::Reader(skp_models(bytes))});
  std::set<std::string> presented;
  for (const auto& file : std::filesystem::directory_iterator(*dir / "skp")) {
    SCOPED_TRACE(file.path().filename().string());
    *bytes = read_file(file.path());
    app.dispatch(cmd::BeginOpen{opener(*bytes), file.path().filename().string()});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    const auto& state = app.state();
    if (state.model_view) {
      presented.insert(file.path().filename().string());
      ASSERT_TRUE(state.reader.shown_model());
      EXPECT_TRUE(state.reader.status().text().starts_with("3D / fitted camera: "));
      ASSERT_EQ(state.places.size(), 1u);
      EXPECT_TRUE(state.places[0].model);
    } else {
      // Files that are no SketchUp model, or that the SketchUp reader cannot
      // read yet, end in a failure with its code, and the viewer goes on.
      EXPECT_TRUE(state.reader.status().reason()) << state.reader.status().text();
    }
  }
  EXPECT_TRUE(presented.contains("2021_lc.skp"));
  EXPECT_FALSE(presented.contains("not_a_sketchup_file.skp"));
}

TEST(Driver, ModelAndSheetHandOverAndABudgetRefusal) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::exists(*dir / "skp" / "2021_lc.skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_file(*dir / "skp" / "2021_lc.skp"));
  auto refuse = std::make_shared<bool>(false);
  auto models = skp_models(bytes);
  Application app(State{reader::Reader([models, refuse](content::ContentSession& s, std::uint64_t e,
                                                        const std::atomic<bool>& c) -> std::expected<view::ResidentModel, Failure> {
    if (*refuse) return std::unexpected(Failure(FailureCode::LimitResource).with_cause("model exceeds the budget"));
    return models(s, e, c);
  })});
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& state = app.state();
  const auto sheet = state.reader.project()->displayed->index;
  std::uint64_t model = 0;
  for (const auto& row : state.reader.project()->rows) {
    if (row.kind == reader::Row::Kind::Model) model = row.entry;
  }

  // A model read gives up the displayed sheet and waits for its release.
  app.dispatch(cmd::SelectEntry{model});
  app.dispatch(cmd::ActivateEntry{});
  EXPECT_EQ(state.reader.handover(), 0);
  EXPECT_FALSE(state.reader.shown_sheet());
  app.prepare();
  EXPECT_TRUE(state.reader.opening());  // still queued: nothing starts before the release
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_TRUE(state.model_view);
  EXPECT_EQ(state.places.size(), 2u);

  // Opening the sheet gives up the shown model: the model view is left at once.
  app.dispatch(cmd::SelectEntry{sheet});
  app.dispatch(cmd::ActivateEntry{});
  EXPECT_EQ(state.reader.handover(), 1);
  EXPECT_FALSE(state.model_view);
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(state.reader.shown_sheet());

  // Back to the model, which the budget now refuses: the failure shows and the
  // sheet stays open.
  *refuse = true;
  app.dispatch(cmd::NavigateHistory{1});
  ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
  EXPECT_EQ(state.reader.status().reason(), std::optional<std::string_view>("limit.resource"));
  EXPECT_FALSE(state.model_view);
  EXPECT_TRUE(state.reader.project());
}

TEST(Driver, WalksABookThroughCommands) {
  kit::TempDir home("kestrin-app-home");
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}, {.seed = 2, .number = "A-2", .name = "Section"}};
  book.models = {{.seed = 1000, .title = "Building"}};
  for (auto container : {kit::book::bxpk(book), kit::book::bxcn(book)}) {
    Application app(State{});
    app.dispatch(cmd::ShowHome{});
    app.dispatch(cmd::BeginOpen{opener(container), "house.bimx"});
    ASSERT_TRUE(settle(app));
    const auto& state = app.state();
    ASSERT_TRUE(state.reader.shown_sheet());
    EXPECT_EQ(state.reader.status().text(), "Plan / 600 x 400 source px / progressive detail");

    const view::sheet::ViewMetrics metrics{{600, 400}, {320, 240}, 1};
    app.dispatch(cmd::ConstrainSheetView{metrics});
    app.dispatch(cmd::SheetView{cmd::ZoomAt{{100, 100}, 2}});
    app.dispatch(cmd::SheetView{cmd::Pan{{-30, 10}}});
    EXPECT_FALSE(state.sheet_view.fitted);
    app.dispatch(cmd::SheetView{cmd::Fit{}});
    EXPECT_TRUE(state.sheet_view.fitted);

    app.dispatch(cmd::ShowAdjacentSheet{0});
    ASSERT_TRUE(settle(app));
    app.dispatch(cmd::NavigateHistory{1});
    ASSERT_TRUE(settle(app));
    app.dispatch(cmd::NavigateHistory{0});
    ASSERT_TRUE(settle(app));
    EXPECT_EQ(state.place_index, 1u);

    app.dispatch(cmd::ShowHome{});
    EXPECT_TRUE(state.home);
    EXPECT_FALSE(state.reader.project());
    EXPECT_TRUE(app.state().reader.idle());
  }
  // Nothing was written where the user keeps files.
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}
