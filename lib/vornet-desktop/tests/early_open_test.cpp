// Opening the command line's file ahead of its read: the file opens and is
// read before anyone asks for it, the launch hands that read to the open, and
// a failure reaches the read as it would have without the early start.
#include <algorithm>
#include <fstream>

#include "fixture.hpp"
#include "kit/bimx_book.hpp"
#include "kit/temp_env.hpp"
#include "vornet-desktop/launch.hpp"
#include "vornet-desktop/opening.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-content/pdf.hpp"

namespace early_open_test {
namespace {

using namespace runtime_test;

fs::path early_open_book(const fs::path& folder) {
  const auto bytes = kit::book::bxpk(kit::book::small_sheets(2));
  const fs::path path = folder / "projects" / "two sheets.bimx";
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Waits up to 30 s for the read begun ahead to end; whether it did.
bool read_ahead_ends(const desktop::launch::Launch& launch) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!launch.read_ahead_ended() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
  return launch.read_ahead_ended();
}

// A file that cannot be opened fails the launch's read as a plain open fails.
TEST(EarlyOpen, FailuresPassThrough) {
  kit::IsolatedHome home;
  const fs::path missing = home.root() / "missing.bimx";
  desktop::launch::Launch launch({missing, std::nullopt, false, false});
  launch.open_early(nullptr);
  ASSERT_TRUE(read_ahead_ends(launch));
  auto app = make_app();
  launch.start(app, nullptr);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!app.state().reader.idle() && std::chrono::steady_clock::now() < end) {
    app.prepare();
    std::this_thread::sleep_for(2ms);
  }
  const auto& failure = app.state().reader.last_failure();
  ASSERT_TRUE(failure.has_value());
  const std::atomic<bool> cancel{false};
  auto plain = desktop::opening::source(missing, nullptr).opener(cancel);
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(failure->text(), plain.error().text());
}

// A PDF opened ahead of its read has its first page's picture drawn too (the
// coarsest tile it is made from), the same pixels a plain open draws later.
TEST(EarlyOpen, APdfOpenedAheadHasItsFirstPictureDrawn) {
  kit::IsolatedHome home;
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "pdf" / "wren-assembly-manual.pdf")) GTEST_SKIP() << "no samples";
  const fs::path manual = *samples / "pdf" / "wren-assembly-manual.pdf";
  desktop::launch::Launch launch({manual, std::nullopt, false, false});
  launch.open_early(nullptr);
  ASSERT_TRUE(read_ahead_ends(launch));
  auto app = make_app();
  launch.start(app, nullptr);
  ASSERT_TRUE(app.prepare());
  const auto& project = app.state().reader.project();
  ASSERT_TRUE(project && project->session);
  auto held = project->session->lock();
  ASSERT_TRUE(held);
  content::ContentSession& session = **held;
  auto* pdf = std::get_if<std::unique_ptr<content::pdf::Document>>(&session.document());
  ASSERT_NE(pdf, nullptr);
  EXPECT_TRUE((*pdf)->overview_kept(0));

  const std::atomic<bool> cancel{false};
  auto plain = desktop::opening::source(manual, nullptr).opener(cancel);
  ASSERT_TRUE(plain) << plain.error().text();
  auto* other = std::get_if<std::unique_ptr<content::pdf::Document>>(&plain->document());
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE((*other)->overview_kept(0));
  auto plan = plain->plan(0);
  ASSERT_TRUE(plan);
  const auto coarsest = (*plan)->levels.back().id;
  auto kept = session.tile(0, coarsest, 0, 0);
  auto drawn = plain->tile(0, coarsest, 0, 0);
  ASSERT_TRUE(kept && drawn);
  ASSERT_TRUE(*kept && *drawn);
  EXPECT_EQ((*kept)->width, (*drawn)->width);
  EXPECT_EQ((*kept)->height, (*drawn)->height);
  EXPECT_TRUE((*kept)->pixels == (*drawn)->pixels);
}

// A PDF read ahead for a window of a known size starts drawing the tiles its
// first view asks for before the launch hands the file over: the window's
// first tile batch, expecting those tiles, finds them drawn even when it gives
// up before any request of its own. Without the window's size the batch has
// them all still to draw.
TEST(EarlyOpen, APdfReadAheadForAKnownWindowDrawsItsFirstViewsTiles) {
  kit::IsolatedHome home;
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "pdf" / "wren-assembly-manual.pdf")) GTEST_SKIP() << "no samples";
  // The canvas of a 1280 by 800 window beside the browser at its default width.
  const std::optional<app::reader::FirstView> view = app::reader::FirstView{920, 704, 1};
  const vornet::CancelCheck given_up = [] { return true; };
  for (const bool sized : {true, false}) {
    SCOPED_TRACE(sized ? "window size known" : "no window size");
    desktop::launch::Launch launch({*samples / "pdf" / "wren-assembly-manual.pdf", std::nullopt, false, false});
    launch.open_early(nullptr, sized ? view : std::nullopt);
    ASSERT_TRUE(read_ahead_ends(launch));
    auto app = make_app();
    launch.start(app, nullptr);
    ASSERT_TRUE(app.prepare());
    const auto& project = app.state().reader.project();
    ASSERT_TRUE(project && project->session);
    auto held = project->session->lock();
    ASSERT_TRUE(held);
    content::ContentSession& session = **held;
    auto plan = session.plan(0);
    ASSERT_TRUE(plan);
    const auto tiles = app::reader::first_view_tiles(**plan, *view);
    ASSERT_FALSE(tiles.empty());
    // The first batch's expectation; then a source tile under the view's
    // finest tiles, from the level they are reduced from.
    content::imaging::expect_tiles(session, 0, tiles);
    const auto finest = std::min_element(tiles.begin(), tiles.end(), [](const auto& a, const auto& b) {
      return a.level < b.level;
    })->level;
    const auto size = (*plan)->display_size(finest);
    const auto& levels = (*plan)->levels;
    const auto source = std::find_if(levels.rbegin(), levels.rend(), [&](const vornet::document::Level& l) {
      return l.size.width >= size.width && l.size.height >= size.height;
    });
    ASSERT_NE(source, levels.rend());
    auto* pdf = std::get_if<std::unique_ptr<content::pdf::Document>>(&session.document());
    ASSERT_NE(pdf, nullptr);
    auto drawn = (*pdf)->tile(0, source->id, 0, 0, given_up);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (sized && !drawn && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
      drawn = (*pdf)->tile(0, source->id, 0, 0, given_up);
    }
    EXPECT_EQ(drawn.has_value(), sized);
  }
}

TEST(EarlyOpen, TheLaunchReadsTheEarlyOpenedFile) {
  kit::IsolatedHome home;
  const auto book = early_open_book(home.root());
  auto app = make_app();
  desktop::Desktop desktop(desktop::Persistence::standard(), desktop::pickers(), quiet_tools());
  desktop.start(app, nullptr);
  desktop::launch::Launch launch({book, std::nullopt, false, true});
  launch.open_early(nullptr);
  launch.start(app, nullptr);
  std::vector<nlohmann::json> events;
  ASSERT_TRUE(run_until(desktop, app, [&] {
    if (auto event = launch.event(app)) events.push_back(*event);
    return !launch.pending() && settled(desktop, app);
  }));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "read");
  EXPECT_EQ(events[0]["kind"], "sheet");
  ASSERT_EQ(app.state().recents.entries().size(), 1u);
}

// The file read ahead while the window comes up is shown by the first frame
// that polls the reader: the launch gives the open its read, which has ended,
// and the sheet is parked and presented in that one poll.
TEST(EarlyOpen, TheFirstPollShowsTheFileReadAhead) {
  kit::IsolatedHome home;
  const auto book = early_open_book(home.root());
  auto app = make_app();
  desktop::launch::Launch launch({book, std::nullopt, false, false});
  launch.open_early(nullptr);
  ASSERT_TRUE(read_ahead_ends(launch));
  launch.start(app, nullptr);
  ASSERT_TRUE(app.prepare());
  ASSERT_TRUE(app.state().reader.sheet_parked());
  app.dispatch(app::application::command::SheetPresented{});
  ASSERT_TRUE(app.state().reader.shown_sheet());
  EXPECT_TRUE(app.state().reader.idle());
  EXPECT_FALSE(app.state().reader.loading().has_value());
}

// A model file read ahead goes on to its model as soon as the window's GPU is
// known, with no frame and no application yet: the first poll parks the model
// itself, so its upload starts in the first frame.
TEST(EarlyOpen, AModelReadAheadReachesItsModelOnceTheGpuIsKnown) {
  kit::IsolatedHome home;
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "skp" / "Cube.skp")) GTEST_SKIP() << "no samples";
  desktop::launch::Launch launch({*samples / "skp" / "Cube.skp", std::nullopt, false, false});
  launch.open_early(nullptr);
  launch.supply_models(app::reader::session_models({}));
  ASSERT_TRUE(read_ahead_ends(launch));
  auto app = make_app();
  launch.start(app, nullptr);
  ASSERT_TRUE(app.prepare());
  ASSERT_TRUE(app.state().reader.model_parked());
  EXPECT_TRUE(app.state().reader.project().has_value());
}

}  // namespace
}  // namespace early_open_test
