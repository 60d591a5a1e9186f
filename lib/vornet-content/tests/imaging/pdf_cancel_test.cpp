// A sheet tile batch cancelled while a PDF page draws a block of source
// tiles: the helper cannot be stopped once asked, so the block is asked for a
// row at a time and the cancel is heard between rows. The engine here holds
// every drawing at a gate the test opens one drawing at a time, so each step
// is an event, not a wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "../memory_source.hpp"
#include "vornet-content/imaging/sheet.hpp"

namespace pdf_cancel_test {

using namespace vornet::content;
using namespace vornet::content::imaging;
using vornet_pdf::serve::Placement;

// What the test and the engine's serve thread share.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Placement> asked;  // every drawing begun, in order
  int passes = 0;                // drawings allowed to finish
  bool open = false;             // every drawing may finish
  std::optional<std::int32_t> hold_left;  // while set, a drawing at this left edge waits even when open

  // Blocks the drawing `placement` until the test lets one through.
  void enter(const Placement& placement) {
    std::unique_lock lock(mutex);
    asked.push_back(placement);
    changed.notify_all();
    changed.wait(lock, [&] { return (open && hold_left != placement.left) || passes > 0; });
    if (!(open && hold_left != placement.left)) --passes;
  }
  void release_held() {
    std::lock_guard lock(mutex);
    hold_left.reset();
    changed.notify_all();
  }
  void let_one_through() {
    std::lock_guard lock(mutex);
    ++passes;
    changed.notify_all();
  }
  void open_for_good() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  std::size_t begun() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
};

// One US letter page whose pixel at (x, y) of the page at any scale is blue
// x mod 256, green y mod 256, red 7.
class GatedEngine final : public vornet_pdf::serve::Engine {
 public:
  explicit GatedEngine(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  std::expected<std::uint32_t, vornet_pdf::serve::Failure> open(vornet_pdf::Bytes) override { return 1; }
  std::expected<vornet_pdf::serve::PageInfo, vornet_pdf::serve::Failure> page(std::uint32_t) override {
    return vornet_pdf::serve::PageInfo{612, 792, 0, 1};
  }
  std::expected<std::optional<std::string>, vornet_pdf::serve::Failure> label(std::uint32_t) override {
    return std::nullopt;
  }
  std::expected<std::vector<std::uint8_t>, vornet_pdf::serve::Failure> render(std::uint32_t,
                                                                              const Placement& p) override {
    gate_->enter(p);
    std::vector<std::uint8_t> out(std::size_t(p.tile_width) * p.tile_height * 4);
    for (std::int32_t y = 0; y < p.tile_height; ++y)
      for (std::int32_t x = 0; x < p.tile_width; ++x) {
        std::uint8_t* px = out.data() + (std::size_t(y) * p.tile_width + x) * 4;
        px[0] = std::uint8_t((x - p.left) % 256);
        px[1] = std::uint8_t((y - p.top) % 256);
        px[2] = 7;
        px[3] = 255;
      }
    return out;
  }
  std::expected<std::vector<vornet_pdf::serve::PageLink>, vornet_pdf::serve::Failure> links(std::uint32_t) override {
    return std::vector<vornet_pdf::serve::PageLink>{};
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// The source tile's pixels are the page's own: none lost or shifted by a row
// drawn, cancelled or drawn later.
::testing::AssertionResult page_pixels(const vornet::document::Raster& tile, std::uint32_t column, std::uint32_t row) {
  if (tile.width != 512 || tile.height != 512 || tile.pixels.size() != 512u * 512u * 3u)
    return ::testing::AssertionFailure() << "a tile of " << tile.width << " x " << tile.height;
  for (std::uint32_t y = 0; y < 512; y += 37)
    for (std::uint32_t x = 0; x < 512; x += 41) {
      const std::uint8_t* px = tile.pixels.data() + (std::size_t(y) * 512 + x) * 3;
      const std::uint32_t gx = column * 512 + x, gy = row * 512 + y;
      if (px[0] != 7 || px[1] != gy % 256 || px[2] != gx % 256)
        return ::testing::AssertionFailure() << "pixel " << gx << "," << gy << " of the page is wrong";
    }
  return ::testing::AssertionSuccess();
}

// A session over the gated engine's page, with no display cache.
class PdfCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string text = "%PDF-1.7 drawn by the test's engine";
    auto opened = ContentSession::open_with(
        std::make_unique<content_test::MemorySource>(std::vector<std::uint8_t>(text.begin(), text.end())), 1 << 24,
        &launch_);
    ASSERT_TRUE(opened) << opened.error().display();
    session_.emplace(std::move(*opened));
    session_->set_cache_limit(0);
    document = std::get<std::unique_ptr<pdf::Document>>(session_->document()).get();
    auto plan = session_->plan(0);
    ASSERT_TRUE(plan);
    level = static_cast<std::uint32_t>((*plan)->levels.front().id);
  }

  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

 private:
  const pdf::Launch launch_{
      std::make_shared<const std::function<std::unique_ptr<vornet_pdf::serve::Engine>()>>(
          [gate = gate]() -> std::unique_ptr<vornet_pdf::serve::Engine> { return std::make_unique<GatedEngine>(gate); }),
      8165};
  std::optional<ContentSession> session_;

 protected:
  ContentSession& session() { return *session_; }
  pdf::Document* document = nullptr;
  std::uint32_t level = 0;
};

TEST_F(PdfCancel, ACancelledBlockFreesTheSessionAfterOneRowAndItsRestIsDrawnWhenNextAsked) {
  ContentSession& session = this->session();

  // The display tiles over the page's top-left 2 x 2 source tiles of its
  // finest level, as a batch expects them: a block of four source tiles.
  std::vector<DisplayTile> tiles;
  for (std::uint32_t row = 0; row < 3; ++row)
    for (std::uint32_t column = 0; column < 3; ++column) tiles.push_back({level, column, row});
  expect_tiles(session, 0, tiles);

  // The batch's worker asks for the first tile and is cancelled while the
  // block's first request is being drawn.
  std::atomic<bool> cancel{false};
  std::optional<Result<SheetTile>> made;
  bool done = false;
  std::thread worker([&] {
    auto result = sheet_tile(session, 0, tiles.front(), vornet::image::Format::Bc7, [&] { return cancel.load(); });
    std::lock_guard lock(gate->mutex);
    made.emplace(std::move(result));
    done = true;
    gate->changed.notify_all();
  });
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return !gate->asked.empty(); });
    // One row of the block, not the whole block.
    EXPECT_EQ(gate->asked.front(), (Placement{1024, 512, 0, 0, 5100, 6600}));
  }
  cancel = true;
  gate->let_one_through();
  {
    // Either the worker ends or it asks for more: whichever comes first.
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return done || gate->asked.size() > 1; });
    EXPECT_TRUE(done) << "the cancelled worker asked for another drawing instead of ending";
    EXPECT_EQ(gate->asked.size(), 1u);
  }
  if (!done) gate->open_for_good();
  worker.join();
  ASSERT_TRUE(made.has_value());
  ASSERT_FALSE(*made) << "a cancelled tile was handed over";
  EXPECT_EQ(made->error().kind, ErrorKind::Cancelled);
  // The row drawn stays: the two tiles of the first row.
  EXPECT_EQ(document->staged(), 2u);

  // The session is free: the next batch's tile is made from the row drawn,
  // and the block's other row is drawn, alone, when one of its tiles is asked
  // for.
  gate->open_for_good();
  auto next = sheet_tile(session, 0, tiles.front(), vornet::image::Format::Bc7, [] { return false; });
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_EQ(gate->begun(), 1u);
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t column = 0; column < 2; ++column) {
      auto tile = document->tile(0, level, column, row);
      ASSERT_TRUE(tile);
      EXPECT_TRUE(page_pixels(*tile, column, row)) << column << "," << row;
    }
  EXPECT_EQ(gate->begun(), 2u) << "the block's tiles are cut from its two rows";
  EXPECT_EQ(gate->asked.back(), (Placement{1024, 512, 0, -512, 5100, 6600}));
}

// A region of two blocks: the tile asked for draws its own block while the
// pool's other helper draws the next one. A caller asking for a tile of the
// block still being drawn there, and cancelled meanwhile, stops waiting for
// it; the block is taken when one of its tiles is next asked for.
TEST_F(PdfCancel, ACancelledCallerDoesNotWaitForTheBlockDrawnAhead) {
  ContentSession& session = this->session();
  // Display tiles over the top-left 4 x 2 source tiles: two blocks side by side.
  std::vector<DisplayTile> tiles;
  for (std::uint32_t row = 0; row < 3; ++row)
    for (std::uint32_t column = 0; column < 6; ++column) tiles.push_back({level, column, row});
  expect_tiles(session, 0, tiles);

  // Everything draws at once except the second block (its left edge at 1024).
  {
    std::lock_guard lock(gate->mutex);
    gate->hold_left = -1024;
  }
  gate->open_for_good();
  auto first = document->tile(0, level, 0, 0);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_TRUE(page_pixels(*first, 0, 0));
  {
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] {
      return std::any_of(gate->asked.begin(), gate->asked.end(), [](const Placement& p) { return p.left == -1024; });
    });
  }

  std::atomic<bool> cancel{false};
  std::optional<Result<vornet::document::Raster>> made;
  bool done = false;
  std::thread worker([&] {
    auto result = document->tile(0, level, 2, 0, [&] { return cancel.load(); });
    std::lock_guard lock(gate->mutex);
    made.emplace(std::move(result));
    done = true;
    gate->changed.notify_all();
  });
  cancel = true;
  bool ended_while_held = false;
  {
    // Long enough for any machine; only a caller still waiting for the held
    // block runs into it.
    std::unique_lock lock(gate->mutex);
    ended_while_held = gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
  }
  EXPECT_TRUE(ended_while_held) << "the cancelled caller waited for the block drawn ahead";
  gate->release_held();
  worker.join();
  ASSERT_TRUE(made.has_value());
  ASSERT_FALSE(*made) << "a cancelled tile was handed over";
  EXPECT_EQ(made->error().kind, ErrorKind::Cancelled);

  // Asked again, the tiles of the block drawn ahead come from it: no drawing more.
  const std::size_t begun = gate->begun();
  for (std::uint32_t row = 0; row < 2; ++row)
    for (std::uint32_t column = 2; column < 4; ++column) {
      auto tile = document->tile(0, level, column, row);
      ASSERT_TRUE(tile) << tile.error().display();
      EXPECT_TRUE(page_pixels(*tile, column, row)) << column << "," << row;
    }
  EXPECT_EQ(gate->begun(), begun) << "the block drawn ahead was drawn again";
}

}  // namespace pdf_cancel_test
