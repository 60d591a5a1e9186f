#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/bimx_book.hpp"
#include "vornet-content/source.hpp"
#include "vornet-view/sheet/worker.hpp"
#include "vornet-content/session.hpp"

using namespace vornet::view::sheet;
using vornet::document::Plan;
namespace content = vornet::content;

namespace {

class Bytes final : public content::source::ReadAt {
 public:
  explicit Bytes(std::vector<std::uint8_t> b) : b_(std::move(b)) {}
  [[nodiscard]] std::uint64_t length() const override { return b_.size(); }
  content::Status validate() override { return {}; }
  content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > b_.size() || out.size() > b_.size() - offset) {
      return std::unexpected(content::Error(content::ErrorKind::Io, "past the end"));
    }
    std::copy_n(b_.data() + offset, out.size(), out.data());
    return {};
  }

 private:
  std::vector<std::uint8_t> b_;
};

// A shared session over a kit sheet of 6 x 4 inches at 100 and 50 dpi.
std::pair<SharedSession, std::uint64_t> kit_session() {
  kit::book::Book book;
  book.sheets.push_back({});
  auto s = content::ContentSession::open_with(std::make_unique<Bytes>(kit::book::bxpk(book)), 1 << 24, nullptr);
  if (!s) throw std::runtime_error(s.error().display());
  std::uint64_t entry = 0;
  for (std::size_t i = 0; i < s->catalog().size(); ++i) {
    if (std::holds_alternative<vornet::document::entry::Sheet>(s->catalog()[i].kind)) entry = i;
  }
  return {std::make_shared<SessionShare>(std::move(*s)), entry};
}

Target plan_target(std::vector<vornet::document::Size> sizes) {
  auto plan = std::make_shared<Plan>();
  double scale = 1;
  for (auto s : sizes) {
    plan->levels.push_back({plan->levels.size() + 1, scale, s});
    scale /= 2;
  }
  return Target{nullptr, plan, 5, 0};
}

}  // namespace

TEST(SheetWorker, BatchesKeepAdmittedKeysOnce) {
  const Key first{1, 1, 0, 0, 0};
  std::vector<Key> primary, secondary;
  for (std::uint32_t i = 0; i < 40; ++i) primary.push_back({1, 1, 0, i, 1});
  secondary.push_back(primary[3]);
  secondary.push_back({1, 1, 1, 0, 0});
  int asked = 0;
  auto b = batch(first, std::span(primary).first(5), secondary, [&](const Key& k) {
    ++asked;
    return !(k == first);
  });
  EXPECT_EQ(b.size(), 6u);
  EXPECT_EQ(b.front(), primary[0]);
  EXPECT_EQ(b.back(), secondary[1]);
  EXPECT_EQ(asked, 8);  // the predicate is asked before the duplicate test
  EXPECT_EQ(batch(first, primary, secondary, [](const Key&) { return true; }).size(), 32u);
  // A caller's larger limit: every key once, first, primary, then secondary.
  auto all = batch(first, primary, secondary, [](const Key&) { return true; }, 64);
  ASSERT_EQ(all.size(), 42u);
  EXPECT_EQ(all.front(), first);
  EXPECT_EQ(all[40], primary[39]);
  EXPECT_EQ(all.back(), secondary[1]);
  EXPECT_EQ(batch(first, primary, secondary, [](const Key&) { return true; }, 10).size(), 10u);
}

TEST(SheetWorker, ThreadPreparesAtMost32TilesAndStopsWhenTheReceiverLeaves) {
  auto [session, entry] = kit_session();
  Preparation prep{session};
  prep.sheet = entry;
  std::vector<Position> tiles(40, Position{4, 0, 0});  // level 4 is one small tile
  auto channel = vornet::bounded_channel<TileResult>(40);
  std::atomic<int> wakes = 0;
  auto worker = prep.spawn_images(tiles, vornet::image::Format::Bc7, std::move(channel.sender), [&] { ++wakes; });
  ASSERT_TRUE(worker);
  worker->join();
  int results = 0;
  while (auto r = channel.receiver.try_recv()) {
    ASSERT_TRUE(*r) << r->error().display();
    EXPECT_TRUE((*r)->valid());
    ++results;
  }
  EXPECT_EQ(results, 32);
  EXPECT_EQ(wakes.load(), 32);

  // The receiver goes away after the first result: the worker ends there.
  auto short_lived = vornet::bounded_channel<TileResult>(1);
  std::atomic<int> sent = 0;
  auto receiver = std::make_unique<vornet::Receiver<TileResult>>(std::move(short_lived.receiver));
  auto second = prep.spawn_images(tiles, vornet::image::Format::Bc7, std::move(short_lived.sender), [&] {
    if (++sent == 1) receiver.reset();
  });
  ASSERT_TRUE(second);
  second->join();
  EXPECT_EQ(sent.load(), 1);
}

TEST(SheetWorker, FailuresAreResultsAndCancellationStopsTheBatch) {
  auto [session, entry] = kit_session();
  Preparation prep{session};
  prep.sheet = entry;
  auto outside = prep.image({0, 99, 0}, vornet::image::Format::Bc7);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().detail, "Invalid native sheet address");
  EXPECT_FALSE(prep.exhausted->load());

  // A failing tile is that tile's result; the rest of the batch goes on.
  auto mixed = vornet::bounded_channel<TileResult>(4);
  auto go_on = prep.spawn_images({{0, 99, 0}, {4, 0, 0}}, vornet::image::Format::Bc7, std::move(mixed.sender), {});
  ASSERT_TRUE(go_on);
  go_on->join();
  auto bad = mixed.receiver.try_recv();
  auto good = mixed.receiver.try_recv();
  ASSERT_TRUE(bad && good);
  EXPECT_FALSE(*bad);
  EXPECT_TRUE(*good);

  prep.canceled->store(true);
  auto channel = vornet::bounded_channel<TileResult>(8);
  auto worker = prep.spawn_images(std::vector<Position>(5, Position{2, 0, 0}), vornet::image::Format::Bc7,
                                  std::move(channel.sender), {});
  ASSERT_TRUE(worker);
  worker->join();
  auto r = channel.receiver.try_recv();
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().kind, content::ErrorKind::Cancelled);
  EXPECT_FALSE(channel.receiver.try_recv());

  session->poison();
  auto poisoned = Preparation{session, {}, {}, entry}.image({2, 0, 0}, vornet::image::Format::Bc7);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().kind, content::ErrorKind::Malformed);
  EXPECT_EQ(poisoned.error().detail.rfind("Tile session unavailable: ", 0), 0u);
}

// The batch loop with a step of the caller's: each position once, in order,
// on the worker; a step answering false, or cancellation, ends the batch, and
// `finish` runs once after the last step in every case.
TEST(SheetWorker, BatchStepsRunOnTheWorkerUntilOneDeclinesThenFinishRuns) {
  auto [session, entry] = kit_session();
  struct Case {
    const char* name;
    std::size_t tiles;
    int decline_at;     // the step answering false (1-based), 0: none
    int cancel_at;      // the step raising `canceled`, 0: none
    int steps, wakes;   // expected
    std::size_t limit = kBatch;
  };
  const Case cases[] = {
      {"all of a short batch", 3, 0, 0, 3, 3},
      {"at most 32", 40, 0, 0, 32, 32},
      {"a caller's limit above 32", 40, 0, 0, 40, 40, 64},
      {"a caller's limit below the tiles", 40, 0, 0, 36, 36, 36},
      {"declined at the second", 5, 2, 0, 2, 1},
      {"cancelled at the second", 5, 0, 2, 2, 2},
      {"empty", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Preparation prep{session};
    prep.sheet = entry;
    std::vector<Position> tiles;
    for (std::uint32_t i = 0; i < c.tiles; ++i) tiles.push_back({4, i, 0});
    const auto caller = std::this_thread::get_id();
    std::vector<std::uint32_t> seen;
    std::atomic<int> wakes = 0, finished = 0, steps_at_finish = -1, foreign = 0;
    auto results = vornet::bounded_channel<bool>(40);
    auto worker = prep.spawn_batch(
        tiles,
        [&, sender = results.sender](const Preparation& p, const Position& tile) mutable {
          if (std::this_thread::get_id() == caller) ++foreign;
          seen.push_back(tile.column);
          // The step may shape what it hands on: here, whether the tile prepared.
          (void)sender.send(p.image(tile, vornet::image::Format::Bc7).has_value());
          const int n = static_cast<int>(seen.size());
          if (n == c.cancel_at) p.canceled->store(true);
          return n != c.decline_at;
        },
        [&] { ++wakes; }, [&] {
          steps_at_finish = static_cast<int>(seen.size());
          ++finished;
        },
        c.limit);
    ASSERT_TRUE(worker);
    worker->join();
    EXPECT_EQ(static_cast<int>(seen.size()), c.steps);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(wakes.load(), c.wakes);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(steps_at_finish.load(), c.steps);
    EXPECT_EQ(foreign.load(), 0);
    int prepared = 0;
    while (auto r = results.receiver.try_recv()) prepared += *r ? 1 : 0;
    // Column 0 is the level's only tile; the others lie outside it.
    EXPECT_EQ(prepared, c.steps > 0 ? 1 : 0);
  }
}

TEST(SheetScan, LevelOrderRingsAndExhaustion) {
  // Six levels: 4096, 2048, 1024, 512, 256, 128 (level 4 is the first in one tile).
  const Target t = plan_target({{4096, 4096}});
  Scan scan(t, std::vector<Key>{{5, 0, 3, 1, 1}, {5, 0, 4, 0, 0}});
  std::vector<std::uint32_t> order;
  for (const auto& l : scan.levels()) order.push_back(l.level);
  // Anchored on the first key of the smallest level (3): 3, 4, then 2, 1, 0.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 4, 2, 1, 0}));

  // A 3 x 1 grid centred on column 0: ring 1 gives (1, 0), ring 2 gives (2, 0).
  const Target row = plan_target({{3 * 256, 256}, {1, 1}});
  Scan walk(row, std::vector<Key>{{5, 0, 0, 0, 0}});
  auto first = walk.next(row, 3);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 3u);
  EXPECT_EQ((*first)[1].x, 1u);
  EXPECT_EQ((*first)[2].x, 2u);
  EXPECT_EQ((*first)[2].session, 5u);
  auto rest = walk.next(row, 100);
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->empty());  // the coarser one-tile level
  EXPECT_FALSE(walk.next(row, 100));

  Scan empty(t, {});
  EXPECT_FALSE(empty.next(t, 10));
}
