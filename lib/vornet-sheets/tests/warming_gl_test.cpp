// Disk warming of the wren manual's first page through the whole presenter
// and the real PDF helper, every request the helper reads copied to a log:
// the walk draws many tiles a request, a view changed while it works is
// served before the walk goes on, and the source tiles drawn ahead for the
// view do not stay for the walk.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "sheet_window.hpp"
#include "vornet-pdf/protocol.hpp"
#include "vornet-content/session.hpp"

using namespace sheets_test;

namespace {

// The build tree's helper behind a shell that copies each request the helper
// reads to a log of its own in `logs` (one a helper of the pool).
std::optional<content::pdf::Launch> recording_launch(const fs::path& logs) {
  auto launch = build_tree_launch();
  if (!launch || !fs::exists("/bin/sh") || !fs::create_directories(logs)) return std::nullopt;
  const auto& helper = std::get<vornet_pdf::helper::HelperCommand>(launch->launch);
  std::vector<std::string> arguments{"-c", "tee \"$0/requests.$$\" | exec \"$@\"", logs.string(),
                                     helper.program.string()};
  arguments.insert(arguments.end(), helper.arguments.begin(), helper.arguments.end());
  launch->launch = vornet_pdf::helper::HelperCommand{"/bin/sh", std::move(arguments)};
  return launch;
}

// The drawing requests the helpers have read so far (a frame still being
// written ends a log's count).
int renders_logged(const fs::path& logs) {
  int renders = 0;
  for (const auto& entry : fs::directory_iterator(logs)) {
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    vornet_pdf::BufferedReader reader(std::make_unique<vornet_pdf::FdReader>(vornet_pdf::UniqueFd(fd)));
    for (;;) {
      auto request = vornet_pdf::protocol::read_request(reader);
      if (!request || !*request) break;
      if (std::holds_alternative<vornet_pdf::protocol::request::Render>(**request)) ++renders;
    }
  }
  return renders;
}

// One compressed display tile of 260 x 260 pixels: the room memory warming
// needs for a tile made ahead.
constexpr std::uint64_t kTileBytes = 67'600;

class SheetWarming : public ::testing::Test {
 protected:
  kit::TempDir dir{"kestrin-warming"};
  std::optional<fs::path> pdf = wren_manual();
  std::unique_ptr<Window> window;
  std::optional<OpenSheet> sheet;

  // The first page with a display cache of 24 MiB (room for about a hundred
  // tiles as plain pixels, three times as many compressed); false when this
  // machine cannot show it.
  bool open() {
    auto launch = recording_launch(dir / "requests");
    window = Window::create();
    if (!pdf || !launch || !window) return false;
    sheet = OpenSheet::open(*pdf, dir / "display", 1, launch, 24 << 20);
    return sheet.has_value();
  }

  // A quarter of the page at the third level.
  [[nodiscard]] SheetViewport first_view() const {
    return view_at(*sheet->target.plan, std::exp2(-2.35f) * 0.999f, {-200, -100});
  }

  // Settles `view` and then leaves no GPU room for tiles made ahead in
  // memory: what the helpers draw from then on is the disk warming's.
  void settle_without_memory_warming(const SheetViewport& view) {
    ASSERT_TRUE(window->settle(sheet->target, view, 120)) << window->last_text.value_or("");
    window->tiles.gpu_budget = window->tiles.gpu_in_use() + kTileBytes;
  }

  // Frames until `done`, 5 ms apart; false after 120 s.
  bool frames_until(const SheetViewport& view, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      window->frame(sheet->target, view, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

}  // namespace

// Each request of the warming walk draws a block of tiles at once, where a
// tile each cost a walk of the page's whole drawing in the helper.
TEST_F(SheetWarming, DiskWarmingDrawsManyTilesARequest) {
  if (!open()) GTEST_SKIP() << "needs EGL, the PDF helper, /bin/sh and the wren manual";
  const auto view = first_view();
  settle_without_memory_warming(view);
  const int renders_before = renders_logged(dir / "requests");
  const std::size_t saved_before = sheet->counts->saved_count();
  auto& background = window->tiles.background;
  ASSERT_TRUE(frames_until(view, [&] { return background.disk_done && !background.disk_job; }))
      << "disk warming ended within 120 s";
  const int warmed = sheet->counts->warmed_since(saved_before);
  const int renders = renders_logged(dir / "requests") - renders_before;
  std::printf("disk warming: %d tiles from %d helper requests\n", warmed, renders);
  ASSERT_GE(warmed, 40) << "the walk filled the display cache's room";
  EXPECT_LE(renders * 4, warmed) << "at least four tiles a request";

  // Each tile cut from a block is the tile drawn on its own: what the walk
  // kept of warmed tiles (plain pixels where the device shows tiles so, else
  // compressed blocks) against the same tiles made afresh.
  std::vector<content::DisplayTile> cut;
  {
    std::lock_guard lock(sheet->counts->mutex);
    for (std::size_t i = saved_before; i < sheet->counts->saved.size() && cut.size() < 24; ++i)
      if (sheet->counts->warmed[i]) cut.push_back(sheet->counts->saved[i]);
  }
  auto session = sheet->target.content->lock();
  ASSERT_TRUE(session);
  // Counted in compressed blocks or in pixels, whichever the walk kept.
  std::size_t units = 0, differing = 0;
  for (const auto& tile : cut) {
    auto* store = (*session)->display_store();
    ASSERT_NE(store, nullptr);
    const content::NativeKey key{sheet->target.plan->index, tile};
    if (auto plain = store->load_plain(key)) {
      EXPECT_EQ(window->tiles.pixels, true) << "plain pixels kept only where tiles are shown so";
      content::imaging::SessionPixels source(**session);
      auto fresh = content::imaging::reduce_tile(source, sheet->target.sheet, tile, {});
      ASSERT_TRUE(fresh) << fresh.error().detail;
      ASSERT_EQ(fresh->width, plain->width);
      ASSERT_EQ(fresh->pixels.size(), plain->pixels.size());
      for (std::size_t at = 0; at < plain->pixels.size(); at += 3, ++units)
        if (std::memcmp(plain->pixels.data() + at, fresh->pixels.data() + at, 3) != 0) ++differing;
      continue;
    }
    // The format the walk stored, tried in the order the devices prefer.
    std::optional<image::SheetImage> kept;
    for (auto format : {image::Format::Astc, image::Format::Bc7, image::Format::Etc2})
      if (!kept) kept = store->load_native(key, format);
    ASSERT_TRUE(kept) << "tile " << tile.level << "/" << tile.column << "/" << tile.row;
    EXPECT_EQ(window->tiles.pixels, false) << "compressed tiles kept only where tiles are shown so";
    auto fresh = content::imaging::encode_sheet(**session, sheet->target.sheet, tile, kept->format, {});
    ASSERT_TRUE(fresh) << fresh.error().detail;
    ASSERT_EQ(fresh->data.size(), kept->data.size());
    for (std::size_t at = 0; at < kept->data.size(); at += 16, ++units)
      if (std::memcmp(kept->data.data() + at, fresh->data.data() + at, 16) != 0) ++differing;
  }
  std::printf("%zu of %zu blocks or pixels of %zu warmed tiles differ from the tiles made afresh\n", differing, units,
              cut.size());
  EXPECT_LE(differing * 50, units) << "at most 2% of the blocks or pixels differ";
}

// A view changed while the walk works gets its tiles first: until the first
// of them is on screen, the walk adds at most the block it was at.
TEST_F(SheetWarming, AViewChangedDuringDiskWarmingIsServedBeforeTheWalkGoesOn) {
  if (!open()) GTEST_SKIP() << "needs EGL, the PDF helper, /bin/sh and the wren manual";
  const auto view = first_view();
  settle_without_memory_warming(view);
  const std::size_t saved_before = sheet->counts->saved_count();
  auto& tiles = window->tiles;
  ASSERT_TRUE(frames_until(view, [&] { return tiles.background.disk_job && sheet->counts->warmed_since(saved_before) > 0; }))
      << "disk warming started";
  // The other end of the page, one level finer, with room for its tiles.
  tiles.gpu_budget = 64ull << 20;
  const auto other = view_at(*sheet->target.plan, std::exp2(-1.35f) * 0.999f, {-2000, -3000});
  const std::size_t at_change = sheet->counts->saved_count();
  window->frame(sheet->target, other, false);
  ASSERT_FALSE(tiles.wanted.empty());
  // The view's own level: coarser tiles may stand in from the first view.
  std::uint32_t finest = tiles.wanted.front().level;
  for (const Key& k : tiles.wanted) finest = std::min(finest, k.level);
  ASSERT_TRUE(frames_until(other, [&] {
    return std::any_of(tiles.wanted.begin(), tiles.wanted.end(),
                       [&](const Key& k) { return k.level == finest && tiles.resident.contains(k); });
  })) << "a tile of the new view came";
  const int walked = sheet->counts->warmed_since(at_change);
  std::printf("disk warming added %d tiles before the new view's first\n", walked);
  EXPECT_LE(walked, 49) << "at most one block of 7 x 7 tiles";
  EXPECT_TRUE(window->settle(sheet->target, other, 120)) << window->last_text.value_or("");
}

// The source tiles the view's batches drew ahead serve none of the walk's
// tiles (it draws each block whole): once the walk has begun they are gone,
// and the view's next change draws ahead what it needs again.
TEST_F(SheetWarming, SourceTilesDrawnAheadForTheViewGoOnceTheWalkBegins) {
  if (!open()) GTEST_SKIP() << "needs EGL, the PDF helper, /bin/sh and the wren manual";
  const auto view = first_view();
  settle_without_memory_warming(view);
  auto staged = [&] {
    auto session = sheet->target.content->lock();
    if (!session) return std::size_t{0};
    return std::get<std::unique_ptr<content::pdf::Document>>((*session)->document())->staged();
  };
  ASSERT_GT(staged(), 0u) << "the view's batches drew source tiles ahead";
  const std::size_t saved_before = sheet->counts->saved_count();
  ASSERT_TRUE(frames_until(view, [&] {
    return window->tiles.background.disk_job && sheet->counts->warmed_since(saved_before) > 0;
  })) << "disk warming started";
  EXPECT_EQ(staged(), 0u);
}
