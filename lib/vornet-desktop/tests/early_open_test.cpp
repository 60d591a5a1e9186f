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
#include "vornet-app/session_lock.hpp"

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

// `file` read ahead (for the first view `view` when given) and handed to
// `app`, whose first poll takes the read: the open project's session.
app::reader::Session open_ahead(Application& app, const fs::path& file,
                                std::optional<app::reader::FirstView> view = std::nullopt) {
  desktop::launch::Launch launch({file, std::nullopt, false, false});
  launch.open_early(nullptr, view);
  if (!read_ahead_ends(launch)) return nullptr;
  launch.start(app, nullptr);
  if (!app.prepare()) return nullptr;
  const auto& project = app.state().reader.project();
  return project ? project->session : nullptr;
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
  auto app = make_app();
  const auto opened = open_ahead(app, manual);
  ASSERT_TRUE(opened);
  auto held = opened->lock();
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
    auto app = make_app();
    const auto opened = open_ahead(app, *samples / "pdf" / "wren-assembly-manual.pdf", sized ? view : std::nullopt);
    ASSERT_TRUE(opened);
    auto held = opened->lock();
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

// After handing the file over, the read ahead goes on to reduce the first
// view's tiles, so the view's first batch only hands them over: the tile
// request takes the pixels made ahead (the same as a reduction of its own)
// and no second request finds them again; the compressed road takes them too.
TEST(EarlyOpen, APdfReadAheadReducesItsFirstViewsTilesForTheirRequests) {
  kit::IsolatedHome home;
  const auto samples = kit::samples_dir();
  if (!samples || !fs::exists(*samples / "pdf" / "wren-assembly-manual.pdf")) GTEST_SKIP() << "no samples";
  const app::reader::FirstView view{920, 704, 1};
  auto app = make_app();
  const auto opened = open_ahead(app, *samples / "pdf" / "wren-assembly-manual.pdf", view);
  ASSERT_TRUE(opened);
  std::vector<content::DisplayTile> tiles;
  {
    auto held = opened->lock();
    ASSERT_TRUE(held);
    auto plan = (*held)->plan(0);
    ASSERT_TRUE(plan);
    tiles = app::reader::first_view_tiles(**plan, view);
  }
  ASSERT_GE(tiles.size(), 2u);
  // The last tile is made last: once it is there, all of them are.
  std::optional<content::ContentSession::MadeAhead> last;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!last && std::chrono::steady_clock::now() < end) {
    {
      auto held = opened->lock();
      ASSERT_TRUE(held);
      last = (*held)->take_made_ahead(0, tiles.back());
    }
    if (!last) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(last) << "the first view's last tile was never made ahead";
  auto held = opened->lock();
  ASSERT_TRUE(held);
  content::ContentSession& session = **held;
  content::imaging::SessionPixels pixels(session);
  for (const content::DisplayTile& tile : {tiles.front(), tiles[tiles.size() / 2]}) {
    SCOPED_TRACE(testing::Message() << "tile " << tile.level << "/" << tile.column << "/" << tile.row);
    auto made = content::imaging::sheet_tile(session, 0, tile, vornet::image::Format::Bc7, {});
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->cached);
    auto own = content::imaging::reduce_tile(pixels, 0, tile, {});
    ASSERT_TRUE(own);
    EXPECT_EQ(made->reduced.width, own->width);
    EXPECT_EQ(made->reduced.height, own->height);
    EXPECT_TRUE(made->reduced.pixels == own->pixels) << "the tile made ahead has other pixels";
    EXPECT_FALSE(session.take_made_ahead(0, tile)) << "a tile made ahead is handed over once";
  }
  // Where tiles go to the screen compressed, the compressed image of a tile
  // made ahead is the one of a tile made from the source.
  const content::DisplayTile compressed = tiles[tiles.size() - 2];
  auto image = content::imaging::sheet_image(session, 0, compressed, vornet::image::Format::Bc7, {});
  ASSERT_TRUE(image);
  EXPECT_FALSE(session.take_made_ahead(0, compressed)) << "the compressed road left the tile made ahead";
  auto own = content::imaging::encode_sheet(session, 0, compressed, vornet::image::Format::Bc7, {});
  ASSERT_TRUE(own);
  EXPECT_TRUE(*image == *own) << "the tile made ahead compresses to another image";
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
  launch.supply_models(app::reader::session_models(app::reader::ModelOptions{}));
  ASSERT_TRUE(read_ahead_ends(launch));
  auto app = make_app();
  launch.start(app, nullptr);
  ASSERT_TRUE(app.prepare());
  ASSERT_TRUE(app.state().reader.model_parked());
  EXPECT_TRUE(app.state().reader.project().has_value());
}

}  // namespace
}  // namespace early_open_test
