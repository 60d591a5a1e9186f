// Content browser previews: scheduling order, the allowance, eviction, a
// failed preview that a later request tries again, and the walk over a long
// book between frames with its previews held compact.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/app/app_fixture.hpp"
#include "kit/bimx_book.hpp"

namespace browser_test {

using namespace app_test;
using application::Application;
using application::State;
namespace cmd = application::command;

namespace {

browser::Browser with_items(std::uint64_t count) {
  browser::Browser b;
  for (std::uint64_t i = 0; i < count; ++i) b.insert(i, {});
  return b;
}

browser::PreviewResult preview(std::uint64_t bytes) {
  static auto budget = content::PreparationBudget::create();
  auto held = budget->reserve(0);
  return std::make_shared<const browser::Preview>(browser::Preview{{}, bytes, std::move(*held), {}});
}

bool loaded(const browser::Browser& b, std::uint64_t i) {
  return std::holds_alternative<browser::Loaded>(b.item(i)->state);
}

}  // namespace

TEST(Browser, NextWalksOutwardFromTheVisibleRows) {
  auto b = with_items(40);
  b.show({10, 11, 12});
  for (std::uint64_t i : {10, 11, 12}) {
    ASSERT_EQ(b.next(), i);
    b.store(i, preview(10));
  }
  std::vector<std::uint64_t> order;
  for (int k = 0; k < 16; ++k) {
    const auto next = b.next();
    ASSERT_TRUE(next);
    order.push_back(*next);
    b.store(*next, preview(10));
  }
  const std::vector<std::uint64_t> expected = {13, 9, 14, 8, 15, 7, 16, 6, 17, 5, 18, 4, 19, 3, 20, 2};
  EXPECT_EQ(order, expected);
  // Past eight steps the rest follows in index order.
  EXPECT_EQ(b.next(), 0u);
}

TEST(Browser, WhileAheadIsHeldOnlyTheRowsShownAreMade) {
  // Cases: the rows listed (none: the panel's first pass), and what `next`
  // gives in turn while held (a missing value: nothing more), then the first
  // row once the hold is let go.
  const struct {
    const char* name;
    std::vector<std::uint64_t> listed;
    std::vector<std::optional<std::uint64_t>> held;
    std::optional<std::uint64_t> let_go;
  } cases[] = {
      {"rows listed", {10, 12}, {10, 12, std::nullopt}, 13},
      {"one row listed", {0}, {0, std::nullopt}, 1},
      {"no row listed yet", {}, {0}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = with_items(40);
    b.hold_ahead(true);
    b.show(c.listed);
    for (const auto& wanted : c.held) {
      const auto next = b.next();
      ASSERT_EQ(next, wanted);
      if (next) b.store(*next, preview(10));
    }
    b.hold_ahead(false);
    EXPECT_EQ(b.next(), c.let_go);
  }
}

TEST(Browser, AllowanceEvictsTheOldestHiddenPreviewAndNeverAVisibleOne) {
  auto b = with_items(10);
  b.set_allowance(100);
  b.show({0});
  b.store(0, preview(40));
  b.show({1});
  b.store(1, preview(40));
  b.show({2, 1});
  // 0 is hidden and oldest: it goes back to not loaded to make room for 2.
  b.store(2, preview(40));
  EXPECT_TRUE(std::holds_alternative<browser::NotLoaded>(b.item(0)->state));
  EXPECT_TRUE(loaded(b, 1));
  EXPECT_TRUE(loaded(b, 2));
  EXPECT_EQ(b.bytes_in_use(), 80u);

  // Nothing hidden is left to evict: the preview fails and the browser stops
  // preparing until the visible list changes.
  b.show({1, 2, 3});
  b.store(3, preview(40));
  ASSERT_TRUE(std::holds_alternative<browser::Failed>(b.item(3)->state));
  const auto& failure = std::get<browser::Failed>(b.item(3)->state).failure;
  EXPECT_EQ(failure.code(), "limit.resource");
  EXPECT_EQ(failure.cause(), std::optional<std::string>("document preview allowance exhausted"));
  EXPECT_TRUE(b.exhausted());
  EXPECT_TRUE(loaded(b, 1));
  EXPECT_EQ(b.next(), std::nullopt);
  b.show({4});
  EXPECT_FALSE(b.exhausted());

  // A preview larger than the whole allowance fails the same way.
  auto small = with_items(2);
  small.set_allowance(10);
  small.show({0});
  small.store(0, preview(11));
  EXPECT_TRUE(small.exhausted());
}

TEST(Browser, AFailedPreviewIsTriedAgainByALaterRequest) {
  auto b = with_items(3);
  b.show({0, 1});
  b.store(0, std::unexpected(Failure(FailureCode::LimitResource).with_cause("budget full")));
  b.store(1, std::unexpected(Failure(FailureCode::ContentDamaged).with_cause("bad PNG")));
  // The same request does not spin on its failures.
  b.show({0, 1});
  EXPECT_EQ(b.next(), 2u);
  // A new request lists them again: the memory failure is retried, the damaged
  // image (the same bytes would fail the same way) is not.
  b.show({1, 0});
  EXPECT_EQ(b.next(), 0u);
  ASSERT_NE(b.item(0), nullptr);
  EXPECT_TRUE(std::holds_alternative<browser::Failed>(b.item(0)->state));  // still shown until replaced
  b.store(0, preview(5));
  EXPECT_TRUE(loaded(b, 0));
  EXPECT_EQ(b.next(), 2u);

  // A cancelled preview returns to not loaded; a project of folders has no items.
  b.store(2, std::unexpected(Failure(FailureCode::Cancelled)));
  EXPECT_TRUE(std::holds_alternative<browser::NotLoaded>(b.item(2)->state));
  browser::Browser empty;
  empty.show({0, 1});
  EXPECT_EQ(empty.next(), std::nullopt);
}

TEST(Browser, ThumbnailsThroughTheApplication) {
  kit::book::Book book;
  book.folder = "Sheets";
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"},
                 {.seed = 2, .number = "A-2", .name = "Section", .preview = false},
                 {.seed = 3, .number = "A-3", .name = "Elevation"}};
  Application app(State{});
  // Nothing open: nothing to do.
  EXPECT_FALSE(app.browser_thumbnails({0, 1}, false));
  EXPECT_FALSE(app.browser_thumbnails_pending());
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& state = app.state();
  const auto sheets = app_test::sheet_rows(app);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(app.browser_metadata(0), nullptr);  // the folder has no item
  ASSERT_NE(app.browser_metadata(sheets[0]), nullptr);
  EXPECT_TRUE(app.browser_thumbnails_pending());

  // Held while the displayed sheet settles: no job starts.
  EXPECT_FALSE(app.browser_thumbnails(sheets, true));
  EXPECT_FALSE(state.reader.project()->browser->running());

  app.dispatch(cmd::SelectEntry{sheets[1]});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app.browser_thumbnails_pending() && std::chrono::steady_clock::now() < end) {
    app.browser_thumbnails(sheets, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(app.browser_thumbnails_pending());
  ASSERT_TRUE(app.browser_preview(sheets[0]));
  EXPECT_GT(app.browser_preview(sheets[0])->image.width, 0u);
  EXPECT_TRUE(app.browser_preview(sheets[2]));
  // The sheet without a preview image fails, and being selected its failure is
  // the browser's.
  ASSERT_NE(app.browser_error(sheets[1]), nullptr);
  EXPECT_EQ(app.browser_error(sheets[1])->code(), "content.damaged");
  ASSERT_TRUE(state.browser_failure);
  EXPECT_EQ(state.browser_failure->code(), "content.damaged");
  EXPECT_FALSE(state.browser_panel.preview);

  // Selecting a ready row shows its preview and clears the failure.
  app.dispatch(cmd::SelectEntry{sheets[0]});
  app.browser_thumbnails(sheets, false);
  EXPECT_EQ(state.browser_panel.preview, app.browser_preview(sheets[0]));
  EXPECT_FALSE(state.browser_failure);
}

TEST(Browser, APreviewRefusedForMemoryLoadsOnALaterRequest) {
  kit::book::Book book;
  book.sheets = {{.seed = 1, .number = "A-1", .name = "Plan"}, {.seed = 2, .number = "A-2", .name = "Section"}};
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "house.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& project = *app.state().reader.project();
  const std::vector<std::uint64_t> rows = {0, 1};
  auto run_out = [&](const std::vector<std::uint64_t>& wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      app.browser_thumbnails(wanted, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (project.browser->running() && std::chrono::steady_clock::now() < end);
  };
  // Almost the whole budget is held elsewhere (beside what the opened sheet's
  // read keeps cached): the preview's working memory is refused.
  std::optional<content::Reservation> held;
  {
    auto usage = project.session->budget->usage();
    ASSERT_TRUE(usage);
    ASSERT_GT(usage->host_limit, usage->host_used + 1'000'000);
    auto r = project.session->budget->reserve(usage->host_limit - usage->host_used - 1'000'000);
    ASSERT_TRUE(r);
    held = std::move(*r);
  }
  run_out(rows);
  ASSERT_NE(app.browser_error(0), nullptr);
  EXPECT_EQ(app.browser_error(0)->code(), "limit.resource");
  // Polling the same request does not try again while memory is short...
  run_out(rows);
  EXPECT_NE(app.browser_error(0), nullptr);
  // ...but once memory is back, a new request loads the previews (the
  // selected row, the sheet opened on, leads every request: the first new one
  // asks for it alone, the next for both).
  held.reset();
  run_out({});
  run_out({1, 0});
  EXPECT_EQ(app.browser_error(0), nullptr);
  EXPECT_TRUE(app.browser_preview(0));
  EXPECT_TRUE(app.browser_preview(1));
}

TEST(Browser, PreviewsOffScreenComeBetweenFramesAndAreHeldCompact) {
  kit::book::Book book;
  for (std::uint32_t i = 0; i < 40; ++i)
    book.sheets.push_back({.seed = 10 + i, .number = "A-" + std::to_string(i), .name = "Sheet " + std::to_string(i)});
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "long.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& browser = *app.state().reader.project()->browser;
  const auto sheets = app_test::sheet_rows(app);
  ASSERT_EQ(sheets.size(), 40u);
  // The host's road: a frame lists the rows on screen (the first two); a
  // preview finishing between frames is taken without one unless its row is
  // on screen, and then the next frame takes it.
  const std::vector<std::uint64_t> shown = {sheets[0], sheets[1]};
  int frames = 1, quiet = 0;
  app.dispatch(cmd::SelectEntry{sheets[0]});
  app.browser_thumbnails(shown, false);
  // The rows far from the screen wait between them: a walk that keeps to a
  // share of a core.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (app.browser_thumbnails_pending() && std::chrono::steady_clock::now() < end) {
    if (!browser.finished()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const auto row = *browser.finished();
    const bool on_screen = std::ranges::find(shown, row) != shown.end();
    if (app.browser_thumbnails_between_frames()) {
      EXPECT_FALSE(on_screen) << "row " << row << " was taken without a frame";
      ++quiet;
    } else {
      app.browser_thumbnails(shown, false);
      ++frames;
    }
  }
  ASSERT_FALSE(app.browser_thumbnails_pending());
  // Frames for the two rows on screen and the walk's end, none for the others.
  EXPECT_LE(frames, 4);
  EXPECT_GE(quiet, 37);
  for (std::uint32_t i = 0; i < sheets.size(); ++i) {
    const auto* item = browser.item(sheets[i]);
    ASSERT_TRUE(item && std::holds_alternative<browser::Loaded>(item->state)) << "sheet " << i;
    const auto& kept = *std::get<browser::Loaded>(item->state).preview;
    // Only the compact form is held; the pixels are made when the preview is
    // asked for (drawn), and only the selected row's panel asked so far.
    EXPECT_TRUE(kept.image.pixels.empty());
    EXPECT_FALSE(kept.packed.bytes.empty());
    EXPECT_EQ(app.browser_preview_shown(sheets[i]), i == 0) << "sheet " << i;
    auto picture = app.browser_preview(sheets[i]);
    ASSERT_TRUE(picture) << "sheet " << i;
    ASSERT_EQ(picture->image.pixels.size(), std::size_t{picture->image.width} * picture->image.height * 3);
    ASSERT_FALSE(picture->image.pixels.empty());
    // The kit's preview of a sheet is filled with (seed, 1, 2).
    EXPECT_EQ(picture->image.pixels[0], 10 + i) << "sheet " << i;
    EXPECT_EQ(picture->image.pixels[1], 1) << "sheet " << i;
  }
  EXPECT_EQ(browser.expanded_bytes(), 40u * 24 * 16 * 3);
  // The next frames draw another row: the pixels of the rows no longer drawn go.
  for (int frame = 0; frame < 2; ++frame) {
    app.browser_thumbnails({sheets[5]}, false);
    EXPECT_TRUE(app.browser_preview(sheets[5]));
  }
  EXPECT_TRUE(app.browser_preview_shown(sheets[5]));
  EXPECT_TRUE(app.browser_preview_shown(sheets[0]));  // the selected row leads every list
  EXPECT_FALSE(app.browser_preview_shown(sheets[1]));
  EXPECT_FALSE(app.browser_preview_shown(sheets[30]));
  EXPECT_EQ(browser.expanded_bytes(), 2u * 24 * 16 * 3);
}

}  // namespace browser_test

namespace browser_test {

// A long book at rest: the rows far from the screen come a few at a time with
// pauses between them long enough for a helper to give back what it opened
// (it rests after 5 s quiet), and rows scrolled into view during such a pause
// are made at once, before any far row.
TEST(Browser, TheWalkFarFromTheScreenRestsAndGivesWayToRowsScrolledIntoView) {
  kit::book::Book book;
  for (std::uint32_t i = 0; i < 200; ++i)
    book.sheets.push_back({.seed = i + 1, .number = "A-" + std::to_string(i), .name = "Sheet " + std::to_string(i)});
  Application app(State{});
  app.dispatch(cmd::BeginOpen{opener(kit::book::bxpk(book)), "long.bimx"});
  ASSERT_TRUE(settle(app));
  const auto& browser = *app.state().reader.project()->browser;
  const auto sheets = app_test::sheet_rows(app);
  ASSERT_EQ(sheets.size(), 200u);
  std::vector<std::uint64_t> shown = {sheets[0], sheets[1]};
  // A share so small that the first far previews already owe a pause: at the
  // resting share a fast machine makes these small previews within it for
  // the whole book, a slow one rests after a few, so where the walk rests
  // would depend on the machine.
  app.set_thumbnail_share(1e-6);
  app.dispatch(cmd::SelectEntry{sheets[0]});
  app.browser_thumbnails(shown, false);
  std::vector<std::uint64_t> made;  // rows in the order their previews came
  auto take = [&] {
    std::vector<std::uint64_t> before;
    for (const auto& [row, item] : browser.items())
      if (std::holds_alternative<browser::Loaded>(item.state)) before.push_back(row);
    if (!app.browser_thumbnails_between_frames()) app.browser_thumbnails(shown, false);
    for (const auto& [row, item] : browser.items())
      if (std::holds_alternative<browser::Loaded>(item.state) && !std::ranges::binary_search(before, row))
        made.push_back(row);
  };
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(90);
  auto last = Clock::now();
  bool rested = false;
  while (!rested && app.browser_thumbnails_pending() && Clock::now() < end) {
    if (browser.finished()) {
      take();
      last = Clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      rested = browser.running() && Clock::now() - last >= std::chrono::seconds(5);
    }
  }
  ASSERT_TRUE(rested) << "the walk made " << made.size() << " previews without a 5 s rest";
  ASSERT_LT(made.size(), 200u) << "the walk ended before it rested";
  EXPECT_TRUE(std::ranges::find(made, sheets[0]) != made.end());
  EXPECT_TRUE(std::ranges::find(made, sheets[1]) != made.end());

  // Scrolled during the rest to two rows the walk has not reached (where it
  // rests depends on how fast the machine makes previews): they come next.
  std::size_t pick = sheets.size() - 1;
  while (pick >= 1 && (std::ranges::find(made, sheets[pick]) != made.end() ||
                       std::ranges::find(made, sheets[pick - 1]) != made.end()))
    --pick;
  ASSERT_GE(pick, 10u) << "no two neighbouring rows far from the screen were left for the scroll";
  const std::vector<std::uint64_t> scrolled = {sheets[pick - 1], sheets[pick]};
  shown = {sheets[0], scrolled[0], scrolled[1]};
  const std::size_t from = made.size();
  const auto scrolled_at = Clock::now();
  app.browser_thumbnails(shown, false);
  while (app.browser_thumbnails_pending() && made.size() < from + 2 && Clock::now() < end) {
    if (browser.finished()) take();
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(made.size(), from + 2);
  // The pause owed at this share is the longest (30 s): rows that waited it
  // out came well after this.
  EXPECT_LT(Clock::now() - scrolled_at, std::chrono::seconds(15)) << "the scrolled rows waited for the pause to end";
  EXPECT_EQ(std::vector(made.begin() + from, made.begin() + from + 2), scrolled);
  EXPECT_TRUE(app.browser_preview(scrolled[0]));
  EXPECT_TRUE(app.browser_preview(scrolled[1]));
}

}  // namespace browser_test
