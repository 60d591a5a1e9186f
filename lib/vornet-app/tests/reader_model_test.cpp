// Model reads on the reader thread: opening a model at a sheet's drawing, the
// progress an opening reports, and what the session's own model reader hands
// to the scene (saved views, tags, site).
#include <gtest/gtest.h>

#include <thread>

#include "kit/temp_env.hpp"
#include "kit/app/model_fixture.hpp"
#include "kit/app/sheet_book.hpp"
#include "kit/app/skp_models.hpp"
#include "vornet-app/session_drawings.hpp"
#include "vornet-image/blocks.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-view/scene/show.hpp"
#include "vornet-view/scene/sky.hpp"
#include "vornet-app/session_lock.hpp"

namespace reader_model_test {

using namespace app_test;
using application::Application;

namespace {

// The second value is the largest texture side and the third the GPU format. The failing cases
// below vary just these: a side of 2 and a format of 9 are both refused.
constexpr reader::ReadOptions kBc7{0, 8192, 2};

// The published book, opened as the reader thread would hold it.
struct Published {
  // The opener's source shares this object, so a test can make the source report a change long
  // after the session was opened.
  std::shared_ptr<Source::Faults> faults = std::make_shared<Source::Faults>();
  reader::Session session;
  // These stay 0 if the constructor returns early, but then a failure has already been recorded.
  std::uint64_t sheet = 0, model = 0, drawing = 0;

  Published() {
    std::atomic<bool> cancel{false};
    auto opened = opener(model_book(true), faults)(cancel);
    // A constructor cannot use the ASSERT macros, so each step records a failure with EXPECT and
    // then returns by itself.
    EXPECT_TRUE(opened);
    if (!opened) return;
    session = std::make_shared<reader::SharedSession>(std::move(*opened), 1);
    // The lock lasts until the constructor returns. The methods and tasks that use the session
    // afterwards take it for themselves, so it must not be kept as a member.
    auto held = session->lock();
    EXPECT_TRUE(held);
    if (!held) return;
    const auto& catalog = (*held)->catalog();
    // With several sheets or models in the catalog, the last of each kind is the one kept.
    for (std::uint64_t i = 0; i < catalog.size(); ++i) {
      if (std::holds_alternative<document::entry::Sheet>(catalog[i].kind)) sheet = i;
      if (std::holds_alternative<document::entry::Model>(catalog[i].kind)) model = i;
    }
    reader::SessionDrawings source(**held);
    auto drawings = source.drawings(sheet, {});
    EXPECT_TRUE(drawings && !drawings->drawings.empty());
    if (drawings && !drawings->drawings.empty()) drawing = drawings->drawings[0].key;
  }

  // The sheet's first source tile at the published resolution of this size.
  std::optional<document::Raster> source_tile(std::uint32_t width, std::uint32_t height) {
    // Gives nothing when the lock, the plan or the document fails, or when no level has exactly
    // the size asked for. Only the tile at column 0, row 0 is read, so a larger level is covered
    // in part.
    auto held = session->lock();
    if (!held) return std::nullopt;
    auto plan = (*held)->plan(sheet);
    auto document = (*held)->bimx_document();
    if (!plan || !document) return std::nullopt;
    for (const auto& level : (*plan)->levels) {
      if (level.size.width != width || level.size.height != height) continue;
      auto read = (*document)->tile(static_cast<std::size_t>(sheet), level.id, 0, 0);
      if (read) return document::Raster{read->width, read->height, std::move(read->pixels)};
    }
    return std::nullopt;
  }

  reader::Outcome open(std::optional<reader::task::Placement> placement, const reader::ModelSource& models,
                       const reader::LoadingReporter& reporter = {}) {
    // The flag is never set, so the task always runs to its own end. It goes straight through
    // reader::run, with no Application around it, and the caller gets the outcome as the return
    // value.
    std::atomic<bool> cancel{false};
    return reader::run(reader::task::Model{session, model, placement}, cancel, models, reporter);
  }
};

std::string code_of(const reader::Outcome& outcome) {
  return outcome ? std::string("ok") : std::string(outcome.error().code());
}

}  // namespace

TEST(ReaderModel, OpeningAtADrawingPlacesItAndLooksAtIt) {
  Published book;
  auto models = room_source(std::make_shared<ModelExtras>());
  // Both choices name the same drawing; the second one also asks for the model to be cut there,
  // which the overlay's cut flag shows.
  for (const std::uint8_t choice : {0, 1}) {
    SCOPED_TRACE(int(choice));
    auto opened = book.open(reader::task::Placement{book.sheet, book.drawing, choice, kBc7}, models);
    ASSERT_TRUE(opened) << opened.error().text();
    const auto& model = std::get<reader::loaded::Model>(*opened);
    const auto& scene = *model.scene;
    ASSERT_TRUE(scene.overlay);
    // The overlay holds an index into the scene's choices. Using at() makes a wrong index throw
    // instead of reading past the end.
    const auto& chosen = scene.choices.at(scene.overlay->choice);
    EXPECT_EQ(chosen.entry, book.sheet);
    EXPECT_EQ(chosen.drawing, book.drawing);
    EXPECT_EQ(scene.overlay->cut, choice == 1);
    ASSERT_TRUE(scene.overlay->image);
    const auto& image = *scene.overlay->image;
    EXPECT_EQ(image.format, kBc7.format);
    ASSERT_FALSE(image.levels.empty());
    // Whole 4 x 4 blocks of 16 bytes, halving down to a single block.
    EXPECT_EQ(image.levels[0].size(), std::size_t{(image.width + 3) / 4} * ((image.height + 3) / 4) * 16);
    EXPECT_EQ(image.levels.back().size(), 16u);
    // Level 0 shows the sheet's own pixels, as closely as the compression allows.
    auto rgba = image::decode_blocks(image::BlockFormat::Bc7, image.levels[0], image.width, image.height);
    ASSERT_TRUE(rgba);
    // The tile is taken from the level with the image's own size, so pixels can be compared one to
    // one with no scaling.
    auto tile = book.source_tile(image.width, image.height);
    ASSERT_TRUE(tile);
    double error = 0;
    std::size_t count = 0;
    // The loops run over the tile, which may be smaller than the image, so each buffer is indexed
    // with its own width. The decoded image has 4 bytes for each pixel and the tile 3; alpha is
    // left out. With an image 100 pixels wide, the pixel at x = 2, y = 1 starts at byte 408 of the
    // decoded data.
    for (std::uint32_t y = 0; y < tile->height; ++y) {
      for (std::uint32_t x = 0; x < tile->width; ++x, ++count) {
        for (int k = 0; k < 3; ++k) {
          error += std::abs(int((*rgba)[(std::size_t{y} * image.width + x) * 4 + k]) -
                            int(tile->pixels[(std::size_t{y} * tile->width + x) * 3 + k]));
        }
      }
    }
    // An empty or tiny tile would make the average meaningless, or divide by zero.
    ASSERT_GT(count, 1000u);
    // This is the mean difference of a colour channel, on a scale of 0 to 255.
    EXPECT_LT(error / double(count * 3), 4.0);
    // The camera is the drawing's, not the model's own.
    ASSERT_TRUE(model.camera);
    EXPECT_EQ(*model.camera, view::show::scene_camera(scene, scene.overlay->choice));
    // Without this the check above would also pass if the drawing's camera were simply the model's
    // own.
    EXPECT_FALSE(*model.camera == scene.camera);
    EXPECT_FALSE(model.follow_up);
  }
  // A plain model read carries no drawing and no camera of its own.
  auto plain = book.open(std::nullopt, models);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(std::get<reader::loaded::Model>(*plain).scene->overlay);
  EXPECT_FALSE(std::get<reader::loaded::Model>(*plain).camera);
}

TEST(ReaderModel, AnOpeningAtADrawingThatCannotBePlacedFailsWithItsCode) {
  Published book;
  auto models = room_source(std::make_shared<ModelExtras>());
  struct Case {
    const char* what;
    reader::task::Placement placement;
    const char* code;
    const char* cause;
  };
  // In the second case the model's entry is given as the sheet. An empty cause is found in any
  // text, so the first two cases check the code alone.
  const Case cases[] = {
      {"drawing not on the sheet", {book.sheet, book.drawing + 100, 0, kBc7}, "show_in_3d.unavailable", ""},
      {"another sheet", {book.model, book.drawing, 0, kBc7}, "show_in_3d.unavailable", ""},
      {"no GPU format", {book.sheet, book.drawing, 0, {}}, "viewer.failed", "compression"},
      {"format unknown", {book.sheet, book.drawing, 0, {0, 8192, 9}}, "viewer.failed", "format"},
      {"texture side too small", {book.sheet, book.drawing, 0, {0, 2, 2}}, "viewer.failed", "texture limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto opened = book.open(c.placement, models);
    EXPECT_EQ(code_of(opened), c.code);
    if (!opened) {
      EXPECT_NE(opened.error().text().find(c.cause), std::string::npos) << opened.error().text();
    }
  }
  // A source that changes once the model is read gives its own failure, not a placement.
  auto changing = [models, faults = book.faults](content::ContentSession& s, std::uint64_t e,
                                                  const std::atomic<bool>& c, const reader::ModelProgress& p) {
    // The model is read in full before the source is marked as changed, so the failure can only
    // come from the placing that follows. Nothing resets the flag, so this has to stay the last
    // use of this book.
    auto resident = models(s, e, c, p);
    faults->changed = true;
    return resident;
  };
  EXPECT_EQ(code_of(book.open(reader::task::Placement{book.sheet, book.drawing, 0, kBc7}, changing)),
            "source.changed");
}

TEST(ReaderModel, ProgressGoesFromTheModelToItsTexturesToTheSceneAndNeverBack) {
  Published book;
  reader::LoadingDiagnostics diagnostics;
  diagnostics.begin_opening(status::opening::Row{"Building", true}, status::Progress::counted(1, 0, 0));
  const auto reporter = diagnostics.reporter();
  auto inner = room_source(std::make_shared<ModelExtras>());
  std::vector<status::Progress> seen;
  auto models = [&](content::ContentSession& s, std::uint64_t e, const std::atomic<bool>& c,
                    const reader::ModelProgress& progress) {
    // Stages 0 and 1 of the model reader appear as stages 1 and 2 of the opening. The fourth
    // report goes back a stage, and the fifth counts less than before and has no total; both must
    // leave 3 of 4 standing.
    for (const auto& [stage, done, total] : {std::tuple{0, 1, 2}, {0, 2, 2}, {1, 3, 4}, {0, 2, 2}, {1, 1, 0}}) {
      progress(static_cast<std::uint8_t>(stage), done, total);
      // The diagnostics show only the latest progress, so it is copied after every report to get
      // the whole course.
      seen.push_back(diagnostics.opening()->second);
    }
    return inner(s, e, c, progress);
  };
  ASSERT_TRUE(book.open(std::nullopt, models, reporter));
  const std::vector<status::Progress> expected{
      status::Progress::counted(1, 1, 2), status::Progress::counted(1, 2, 2), status::Progress::counted(2, 3, 4),
      status::Progress::counted(2, 3, 4), status::Progress::counted(2, 3, 4)};
  EXPECT_EQ(seen, expected);
  // Once the model is read the task moves on to stage 3 by itself; no report of this test's source
  // asks for that.
  EXPECT_EQ(diagnostics.opening()->second, status::Progress::counted(3, 0, 0));
  EXPECT_EQ(diagnostics.opening()->second.kind, 0u);  // preparing the scene is not counted
  // A late report of an earlier stage is ignored.
  reporter.progress(status::Progress::counted(1, 5, 5));
  EXPECT_EQ(diagnostics.opening()->second.stage, 3);
  // So is anything a replaced opening's thread still reports.
  diagnostics.begin_opening(status::opening::Row{"Plan", false}, status::Progress::counted(6, 0, 3));
  // This reporter was made for the first opening. Its report would be a step forward in the new
  // opening's own stage, from 0 to 3 of 3, so it can be refused only because its opening was
  // replaced.
  reporter.progress(status::Progress::counted(6, 3, 3));
  EXPECT_EQ(diagnostics.opening()->second, status::Progress::counted(6, 0, 3));
  EXPECT_EQ(diagnostics.opening()->first, status::Opening(status::opening::Row{"Plan", false}));
  diagnostics.begin_opening(std::nullopt);
  EXPECT_FALSE(diagnostics.opening());
}

// The reader's loading state while a model is read: the model's row with its
// progress, nothing once the model is shown, and nothing from a cancelled read.
TEST(ReaderModel, TheLoadingStateFollowsAModelReadAndForgetsACancelledOne) {
  // The gate holds the read after its first report, and the second flag tells the test that the
  // later report has been made. Both are shared with the reader thread, which may still run after
  // a cancellation.
  auto gate = std::make_shared<std::atomic<bool>>(false);
  auto late = std::make_shared<std::atomic<bool>>(false);
  auto inner = room_source(std::make_shared<ModelExtras>());
  Application app(application::State{reader::Reader(
      [gate, late, inner](content::ContentSession& s, std::uint64_t e, const std::atomic<bool>& c,
                          const reader::ModelProgress& progress) {
        // This read reports once and then waits without looking at the cancel flag, like a read
        // that is slow to notice it. That is what lets it report again after it was cancelled.
        progress(0, 1, 4);
        while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        progress(1, 2, 2);
        late->store(true);
        return inner(s, e, c, progress);
      })});
  app.dispatch(cmd::BeginOpen{opener(model_book()), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& reader = app.state().reader;
  EXPECT_FALSE(reader.loading());
  const auto model = row_of(app, reader::Row::Kind::Model);
  ASSERT_TRUE(model);
  // An ASSERT in here leaves only the lambda, not the test, so the lines after a call still run
  // when it fails.
  const auto open_model = [&] {
    app.dispatch(cmd::SelectEntry{*model});
    app.dispatch(cmd::ActivateEntry{});
    ASSERT_TRUE(reader.loading());
    // This is the state set by the command itself, before the thread has reported anything.
    EXPECT_EQ(reader.loading()->second, status::Progress::counted(1, 0, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls frame by frame until the first report arrives. If the deadline passes first, the
    // comparison with 1 of 4 below fails.
    while (reader.loading() && reader.loading()->second.done == 0 && std::chrono::steady_clock::now() < deadline) {
      app.prepare();
      if (reader.handover() != 2) app.settle_handover();  // the sheet given up for the model
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto loading = reader.loading();
    ASSERT_TRUE(loading);
    EXPECT_EQ(loading->second, status::Progress::counted(1, 1, 4));
    const auto* row = std::get_if<status::opening::Row>(&loading->first);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->model);
  };
  open_model();
  // Cancelled: the loading state is gone at once and the old thread's last
  // reports change nothing.
  app.dispatch(cmd::CancelOpening{});
  EXPECT_FALSE(reader.loading());
  // The gate opens only after the cancellation was checked, so the old read's second report is
  // certain to come late.
  gate->store(true);
  while (!late->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(reader.loading());
  EXPECT_FALSE(app.state().model_view);
  // Read to the end: shown, and nothing is loading any more.
  gate->store(false);
  // Both flags have to be reset before the model is opened again. With the gate still open the
  // read could run past 1 of 4 before the loop sees it.
  late->store(false);
  open_model();
  gate->store(true);
  ASSERT_TRUE(settle(app));
  EXPECT_TRUE(app.state().model_view);
  EXPECT_FALSE(reader.loading());
}

// Without a stand-in the reader reads models through the session: each SketchUp
// sample shows the scenes, tags and site the file holds.
TEST(ReaderModel, SketchUpSamplesShowTheirScenesTagsAndSiteThroughTheSession) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_directory(*dir / "skp")) GTEST_SKIP() << "no samples";
  Application app(application::State{reader::Reader()});
  std::size_t shown = 0, sited = 0;
  for (const auto& file : std::filesystem::directory_iterator(*dir / "skp")) {
    SCOPED_TRACE(file.path().filename().string());
    const auto bytes = read_file(file.path());
    // The same bytes are also read directly with the SketchUp library, and that result is what the
    // reader's scene is compared with.
    const vornet_skp::source::BytesSource source{vornet_skp::ByteBuf(bytes.begin(), bytes.end())};
    auto built = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
    app.dispatch(cmd::BeginOpen{opener(bytes), file.path().filename().string()});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    // A file the library cannot build must not be shown by the reader either. It is not a failure
    // of the test, and the loop goes on with the next file.
    if (!built) {
      EXPECT_FALSE(app.state().model_view);
      continue;
    }
    ASSERT_TRUE(app.state().model_view) << app.state().reader.status().text();
    ++shown;
    const auto& scene = *app.state().reader.shown_model();
    const auto& organization = built->organization;
    // The counts must agree before the loop below indexes both lists with the same number.
    ASSERT_EQ(app.saved_views().size(), organization.scenes.size());
    for (std::size_t i = 0; i < organization.scenes.size(); ++i) {
      EXPECT_EQ(app.saved_views()[i].name, organization.scenes[i].name);
    }
    ASSERT_TRUE(scene.tags);
    // A file whose tags are all "Layer0" gives the scene no names, while "Layer0" and "Walls" give
    // two. A file with no tags at all also counts as having only the default, since the test over
    // an empty list is true.
    const bool only_default = std::all_of(organization.tags.begin(), organization.tags.end(),
                                          [](const auto& tag) { return tag.name == "Layer0"; });
    EXPECT_EQ(scene.tags->names.size(), only_default ? 0 : organization.tags.size());
    EXPECT_EQ(scene.tags->groups, organization.visibility_groups);
    // Not every sample has to hold a site, so the number of those that do is recorded as a
    // property and not checked.
    if (!built->location.empty()) {
      ++sited;
      EXPECT_EQ(scene.location.coordinates, built->location.coordinates);
      EXPECT_EQ(scene.location.city, built->location.city);
    }
  }
  // Fails when the folder has no readable sample, since the loop would then have compared nothing.
  EXPECT_GT(shown, 0u);
  RecordProperty("sited", static_cast<int>(sited));
}

// A model opened through the session carries the sky visibility its workers
// shared out, the same to the bit as one worker alone finds over its scene.
TEST(ReaderModel, TheOpenedModelsSkyVisibilityIsWhatOneWorkerFinds) {
  const auto dir = kit::samples_dir();
  if (!dir) GTEST_SKIP() << "no samples";
  std::size_t compared = 0;
  for (const char* name : {"skp-extra/opentinyhome-nano.skp", "skp/Cube.skp"}) {
    SCOPED_TRACE(name);
    // A sample that is not there is passed over; the test is skipped at the end only if none of
    // them could be compared.
    if (!std::filesystem::is_regular_file(*dir / name)) continue;
    Application app(application::State{reader::Reader()});
    app.dispatch(cmd::BeginOpen{opener(read_file(*dir / name)), name});
    ASSERT_TRUE(settle(app, std::chrono::seconds(60)));
    ASSERT_TRUE(app.state().model_view) << app.state().reader.status().text();
    const auto& scene = *app.state().reader.shown_model();
    ASSERT_TRUE(scene.sky_visibility);
    // The last argument asks for a single worker. The result can fail, and can also hold no grid,
    // so both are checked before it is used.
    const auto alone = view::sky_visibility::compute(scene, {}, 1);
    ASSERT_TRUE(alone && *alone);
    EXPECT_EQ((*alone)->dims, scene.sky_visibility->dims);
    EXPECT_EQ((*alone)->origin, scene.sky_visibility->origin);
    EXPECT_EQ((*alone)->cell_size, scene.sky_visibility->cell_size);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the values of both grids.
    EXPECT_TRUE((*alone)->values == scene.sky_visibility->values);
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no SketchUp samples";
}

TEST(ReaderModel, ASketchUpSceneBecomesASavedView) {
  namespace sv = content::saved_views;
  sv::SavedView scene;
  scene.name = "North";
  scene.camera = model::HomeCamera{model::Projection::Perspective, 0.8, {1, 2, 3}, {0, 1, 0}};
  // The first three numbers become the section's normal and the fourth its distance, with the sign
  // unchanged.
  scene.section = sv::Plane{0, 0, 1, -1.5};
  scene.environment = sv::Image{3};
  // The order 4, 1 is kept in the saved view, which holds a list. The model's tags further down
  // become a sorted set instead.
  scene.hidden_tags = {4, 1};
  scene.shadow_time = model::LocalDateTime{2021, 6, 21, 12, 0, 0};
  auto view = reader::saved_view(scene);
  EXPECT_EQ(view.name, "North");
  EXPECT_EQ(view.home, *scene.camera);
  EXPECT_EQ(view.section, view::SavedView::Section::Plane);
  EXPECT_EQ(view.section_normal, (view::Vec3d{0, 0, 1}));
  EXPECT_EQ(view.section_d, -1.5);
  EXPECT_EQ(view.background, view::SavedView::Backdrop::Environment);
  EXPECT_EQ(view.environment, 3u);
  EXPECT_EQ(view.hidden_tags, (std::vector<std::uint32_t>{4, 1}));
  EXPECT_EQ(view.shadow_time, scene.shadow_time);

  // A scene without a camera is no error for the saved view: the message is dropped and the view
  // simply has no home.
  scene.camera = std::unexpected(std::string("SketchUp view has no saved camera"));
  // Switching the section off and leaving it alone are different wishes, so Off becomes Remove
  // here and Keep stays Keep below. The background makes the same distinction between None and
  // Keep.
  scene.section = sv::Off{};
  scene.environment = sv::Clear{};
  view = reader::saved_view(scene);
  EXPECT_FALSE(view.home);
  EXPECT_EQ(view.section, view::SavedView::Section::Remove);
  EXPECT_EQ(view.background, view::SavedView::Backdrop::None);

  scene.section = sv::Keep{};
  scene.environment = sv::Keep{};
  view = reader::saved_view(scene);
  EXPECT_EQ(view.section, view::SavedView::Section::Keep);
  EXPECT_EQ(view.background, view::SavedView::Backdrop::Keep);

  sv::ModelTags tags;
  tags.names = {"Layer0", "Walls", "Roof"};
  // This is an index into the names, so here "Layer0" is the tag that stands for untagged
  // geometry.
  tags.untagged = 0;
  tags.hidden_tags = {2};
  tags.groups = {{{1}, {}}, {{2}, {}}};
  const auto scene_tags = reader::scene_tags(tags);
  EXPECT_EQ(scene_tags.names, tags.names);
  EXPECT_EQ(scene_tags.published_hidden_tags, (std::set<std::uint32_t>{2}));
  EXPECT_EQ(scene_tags.groups, tags.groups);
  EXPECT_EQ(scene_tags.untagged, std::optional<std::uint32_t>(0));
  // An untagged index past the names names no tag.
  tags.untagged = 3;
  // With three names the valid indices are 0 to 2, so 3 is the first one that must be dropped.
  EXPECT_EQ(reader::scene_tags(tags).untagged, std::nullopt);
  tags.untagged.reset();
  EXPECT_EQ(reader::scene_tags(tags).untagged, std::nullopt);
}

// A drawing request that fails over the shown model is remembered with the
// drawing's name and cut until another request, a cancellation or a new model.
TEST(ReaderModel, AFailedDrawingRequestIsKeptForTheStatusLine) {
  auto extras = std::make_shared<ModelExtras>();
  Application app(application::State{reader::Reader(room_source(extras))});  // no GPU format: placing fails
  show_model(app, opener(model_book(true)));
  const auto& reader = app.state().reader;
  // Taken by value, so it can still be compared after the model and its choices are replaced.
  const auto name = reader.shown_model()->choices.at(0).name;
  EXPECT_FALSE(reader.failed_drawing());
  EXPECT_FALSE(reader.pending_drawing());
  app.dispatch(cmd::RequestDrawing{0, 1});
  EXPECT_FALSE(reader.failed_drawing());  // still running
  // The record holds the drawing's name, whether the model is cut there, and the number of the
  // choice. It is there as soon as the request is made, and the same record becomes the failed one
  // if the request fails.
  EXPECT_EQ(reader.pending_drawing(), (reader::Reader::FailedDrawing{name, true, 0}));
  ASSERT_TRUE(settle(app));
  EXPECT_EQ(reader.status().reason(), std::optional<std::string_view>("viewer.failed"));
  EXPECT_EQ(reader.failed_drawing(), (reader::Reader::FailedDrawing{name, true, 0}));
  EXPECT_FALSE(reader.pending_drawing());
  // A drawing that fails leaves the model on screen; only the status and the record tell of it.
  EXPECT_TRUE(app.state().model_view);
  // A clearing request replaces the record and, succeeding, leaves none; it
  // names no drawing and no choice.
  app.dispatch(cmd::RequestDrawing{0, reader::kClearDrawing});
  // The old failure is gone as soon as the new request starts, before its outcome is known.
  EXPECT_FALSE(reader.failed_drawing());
  EXPECT_EQ(reader.pending_drawing(), (reader::Reader::FailedDrawing{std::nullopt, false, std::nullopt}));
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(reader.failed_drawing());
  EXPECT_FALSE(reader.pending_drawing());
  // Cancelling forgets a record too, and the request running.
  app.dispatch(cmd::RequestDrawing{0, 0});
  ASSERT_TRUE(settle(app));
  // The request's second value was 0 this time, so the record says that the model is not cut.
  EXPECT_EQ(reader.failed_drawing(), (reader::Reader::FailedDrawing{name, false, 0}));
  app.dispatch(cmd::RequestDrawing{0, 0});
  app.dispatch(cmd::CancelOpening{});
  // Both are empty straight after the command. The settle that follows only lets the cancelled
  // request's thread come to its end before the next step.
  EXPECT_FALSE(reader.failed_drawing());
  EXPECT_FALSE(reader.pending_drawing());
  ASSERT_TRUE(settle(app));
  // A failure with no model shown records nothing.
  show_sheet(app);
  app.dispatch(cmd::RequestDrawing{0, 0});
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(reader.failed_drawing());
}

// A host whose GPU takes none of the overlay formats cannot show a drawing in
// 3D: the model is not shown, and the failure says why.
TEST(ReaderModel, ShowIn3dWithoutAGpuFormatKeepsTheSheet) {
  Application app{application::State{reader::Reader(box_models())}};
  app.dispatch(cmd::BeginOpen{opener(book::bxpk(book::linked_book())), "library.bimx"});
  ASSERT_TRUE(settle(app));
  const auto ground = row_of(app, 1), model = row_of(app, 1000);
  app.dispatch(cmd::ShowLinkIn3d{ground, 0, model});
  ASSERT_TRUE(settle(app));
  EXPECT_FALSE(app.state().model_view);
  EXPECT_FALSE(app.state().reader.shown_model());
  // The whole text is compared, because the status is where the reason for the refusal is told.
  EXPECT_EQ(app.state().reader.status().text(),
            "viewer.failed: Drawing overlays require GPU ASTC, BC7 or ETC2 compression");
  EXPECT_FALSE(app.state().reader.failed_drawing());  // no drawing request over a shown model
}

// Opening a project and reading a sheet report their own stages to the end.
TEST(ReaderModel, ProjectsAndSheetsReportTheirStagesToTheEnd) {
  Published book;
  struct Case {
    const char* what;
    // A function and not a finished task, so that each task is made only when its case runs. The
    // sheet cases refer to the book, which therefore has to outlive the table.
    std::function<reader::Task()> task;
    status::Progress last;
  };
  // The last case offers the model's entry before the sheet's. The task has to pass over the model
  // and end with the sheet, so it finishes at the same stage 6 as a plain sheet read.
  const Case cases[] = {
      {"project", [] { return reader::Task{reader::task::Open{opener(model_book(true)), "house.bimx", std::nullopt}}; },
       status::Progress::counted(0, 2, 2)},
      {"sheet", [&] { return reader::Task{reader::task::Sheet{book.session, book.sheet}}; },
       status::Progress::counted(6, 3, 3)},
      {"first readable sheet",
       [&] { return reader::Task{reader::task::Adjacent{book.session, {book.model, book.sheet}, false}}; },
       status::Progress::counted(6, 3, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reader::LoadingDiagnostics diagnostics;
    diagnostics.begin_opening(status::opening::PreviousSheet{});
    std::atomic<bool> cancel{false};
    // None of these tasks reads a model, so no model source is given.
    auto outcome = reader::run(c.task(), cancel, nullptr, diagnostics.reporter());
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(diagnostics.opening()->second, c.last);
  }
}

// The model a file opens on is read in the project's own pass: the frame that
// takes the project already holds the model for the renderer, and nothing
// reads it a second time, whether the read succeeds or fails.
TEST(ReaderModel, TheModelAFileOpensOnComesWithTheProject) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_regular_file(*dir / "skp" / "Cube.skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_file(*dir / "skp" / "Cube.skp"));
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing read" : "model read");
    auto reads = std::make_shared<std::atomic<int>>(0);
    reader::ModelSource inner = skp_models(bytes);
    // Wraps the real source to count its calls. The count goes up before the failure is returned,
    // so a failing read is counted too.
    reader::ModelSource counted = [inner, reads, fails](content::ContentSession& session, std::uint64_t entry,
                                                        const std::atomic<bool>& cancel,
                                                        const reader::ModelProgress& progress)
        -> std::expected<view::ResidentModel, Failure> {
      reads->fetch_add(1);
      if (fails) return std::unexpected(Failure(FailureCode::ContentDamaged));
      return inner(session, entry, cancel, progress);
    };
    Application app(application::State{reader::Reader(counted)});
    app.dispatch(cmd::BeginOpen{opener(*bytes), "Cube.skp"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool parked = false;
    // The loop ends with the very frame that takes the project, so "parked" holds what that
    // frame's prepare returned and no later frame can hide a late model.
    while (!app.state().reader.project() && std::chrono::steady_clock::now() < end) {
      parked = app.prepare();
      if (!app.state().reader.project()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto& reader = app.state().reader;
    ASSERT_TRUE(reader.project());
    // Exactly one read must have happened by the time the project is taken: none would mean that
    // the model comes later, two that it was read again.
    EXPECT_EQ(reads->load(), 1);
    if (fails) {
      EXPECT_FALSE(parked);
      // A model that cannot be read does not cost the project, which is open all the same. The
      // failure is kept, and an idle reader shows that no second attempt was started.
      ASSERT_TRUE(reader.last_failure());
      EXPECT_EQ(reader.last_failure()->code(), Failure(FailureCode::ContentDamaged).code());
      EXPECT_TRUE(reader.idle());
      EXPECT_FALSE(app.state().model_view);
      continue;
    }
    EXPECT_TRUE(parked);
    ASSERT_TRUE(reader.model_parked()) << "the model waits for a read after the project's";
    EXPECT_FALSE(reader.opening());
    // Stands in for the renderer, which reports the parked model as presented under the reader's
    // current generation. Only then does the model view begin.
    app.model_presented(reader.generation(), std::nullopt);
    EXPECT_TRUE(app.state().model_view);
    ASSERT_TRUE(settle(app));
    // Counted again after settling, because a second read could also start once the model is
    // shown.
    EXPECT_EQ(reads->load(), 1);
    EXPECT_TRUE(reader.shown_model());
  }
}

// The command line's model read ahead while the window comes up waits for the
// window's model reader, then brings the model with the project as the
// reader's own pass does: the frame that takes the project holds the model.
TEST(ReaderModel, AModelReadAheadWaitsForTheWindowsReaderAndComesWithTheProject) {
  const auto dir = kit::samples_dir();
  if (!dir || !std::filesystem::is_regular_file(*dir / "skp" / "Cube.skp")) GTEST_SKIP() << "no samples";
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(read_file(*dir / "skp" / "Cube.skp"));
  auto reads = std::make_shared<std::atomic<int>>(0);
  reader::ModelSource inner = skp_models(bytes);
  reader::ModelSource counted = [inner, reads](content::ContentSession& session, std::uint64_t entry,
                                               const std::atomic<bool>& cancel, const reader::ModelProgress& progress)
      -> std::expected<view::ResidentModel, Failure> {
    reads->fetch_add(1);
    return inner(session, entry, cancel, progress);
  };
  auto ahead = reader::ReadAhead::start(opener(*bytes), "Cube.skp", std::nullopt);
  // Gives the read time to get as far as it can without a model source. On a slow machine it may
  // still be opening the file, and then the check below holds as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(ahead->ended()) << "the model was read without the window's reader";
  Application app(application::State{reader::Reader(counted)});
  // The read ahead replaces the open's own opener, so running this one is a failure.
  reader::Opener again = [](const std::atomic<bool>&) -> std::expected<content::ContentSession, Failure> {
    ADD_FAILURE() << "the open read the file again";
    return std::unexpected(Failure(FailureCode::ContentDamaged));
  };
  app.dispatch(cmd::BeginOpen{std::move(again), "Cube.skp"});
  // From here the waiting read can use the application's model source. This must come after
  // BeginOpen, because a read ahead is taken only by an open that waits for it.
  ASSERT_TRUE(app.read_ahead(ahead));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ahead->ended() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(ahead->ended());
  // The read has ended, so one frame has to be enough to take both the project and its model; a
  // loop here would hide a second pass.
  EXPECT_TRUE(app.prepare());
  const auto& reader = app.state().reader;
  ASSERT_TRUE(reader.project());
  EXPECT_TRUE(reader.model_parked()) << "the frame that takes the project holds its model";
  // One read in all, made through the window's source and not repeated when the project was taken.
  EXPECT_EQ(reads->load(), 1);
}

}  // namespace reader_model_test
