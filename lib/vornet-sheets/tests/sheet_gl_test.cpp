// The wren manual's first page on screen through the whole presenter: settled
// pixels against pdftoppm of the same region and scale at three levels,
// coarser tiles standing in while finer ones arrive, a GPU budget that is
// never exceeded, a second opening served by the disk cache, and a source
// changed on disk.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <sstream>

#include "kit/process.hpp"
#include "sheet_window.hpp"
#include "vornet-sheets/magnifier.hpp"
#include "vornet-image/png.hpp"
#include "vornet-content/session.hpp"

using namespace sheets_test;

namespace {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::string rgb;
};

// pdftoppm's rendering of page 1 at `dpi`, cropped to (x, y, w, h).
std::optional<Picture> pdftoppm(const fs::path& pdf, const fs::path& dir, double dpi, int x, int y, int w, int h) {
  const fs::path root = dir / "reference";
  auto program = find_program("pdftoppm");
  if (!program) return std::nullopt;
  auto r = kit::run_process({program->string(), "-f", "1", "-l", "1", "-singlefile", "-r", std::to_string(dpi), "-x",
                             std::to_string(x), "-y", std::to_string(y), "-W", std::to_string(w), "-H",
                             std::to_string(h), pdf.string(), root.string()});
  if (r.exit_code != 0) return std::nullopt;
  std::ifstream in(root.string() + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return std::nullopt;
  p.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (p.rgb.size() != std::size_t(p.width) * p.height * 3) return std::nullopt;
  return p;
}

void save_png(const Window& w, const std::string& name) {
  const char* dir = std::getenv("KESTRIN_SHEETS_PNG_DIR");
  if (dir == nullptr) return;
  auto png = image::encode_png(w.pixels, kWidth, kHeight, 4);
  if (!png) return;
  std::ofstream(fs::path(dir) / name, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                              std::streamsize(png->size()));
}

struct Ready {
  std::unique_ptr<Window> window;
  std::optional<OpenSheet> sheet;
};

class SheetGl : public ::testing::Test {
 protected:
  kit::TempDir dir{"kestrin-sheets"};
  std::optional<fs::path> pdf = wren_manual();

  Ready open(bool bc7_only = false, std::uint64_t session_id = 1) {
    Ready r;
    if (!pdf) return r;
    r.window = Window::create(bc7_only);
    if (!r.window) return r;
    r.sheet = OpenSheet::open(*pdf, dir / "display", session_id);
    return r;
  }
};

// Pixels inside the sheet's visible part that are the clear colour: places
// where neither a tile nor a fallback was drawn.
std::uint64_t blank_pixels(const Window& w, const SheetViewport& view) {
  const auto x0 = std::uint32_t(std::max(0.0f, std::ceil(view.sheet.min_x)));
  const auto y0 = std::uint32_t(std::max(0.0f, std::ceil(view.sheet.min_y)));
  const auto x1 = std::uint32_t(std::min(float(kWidth), std::floor(view.sheet.max_x)));
  const auto y1 = std::uint32_t(std::min(float(kHeight), std::floor(view.sheet.max_y)));
  std::uint64_t blank = 0;
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) {
      const auto* p = w.at(x, y);
      if (p[0] > 250 && p[1] < 5 && p[2] > 250) ++blank;
    }
  return blank;
}

}  // namespace

// At levels 1, 2 and 3 (the zoom just past a level's start, so the next
// coarser level loads first and the fade is below one step of 255) the
// settled window matches pdftoppm of the same region at the same resolution.
TEST_F(SheetGl, SettledPixelsMatchPdftoppm) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  const auto& plan = *r.sheet->target.plan;
  const double dpi0 = plan.levels.front().scale;
  for (int level : {3, 2, 1}) {
    const float scale = std::exp2(-0.35f - float(level)) * 0.999f;
    const gui::Vec2 origin = level == 3 ? gui::Vec2{40, 30} : gui::Vec2{-300, -200};
    const auto view = view_at(plan, scale, origin);
    ASSERT_TRUE(r.window->settle(r.sheet->target, view, 120)) << "level " << level << ": " << r.window->last_text.value_or("");
    save_png(*r.window, "wren-level" + std::to_string(level) + ".png");
    EXPECT_FALSE(r.window->tiles.reduced);
    for (const auto& k : r.window->tiles.wanted) EXPECT_TRUE(k.level == std::uint32_t(level) || k.level == std::uint32_t(level + 1));

    const int x0 = int(std::max(0.0f, origin.x)), y0 = int(std::max(0.0f, origin.y));
    const int x1 = int(std::min(float(kWidth), std::floor(view.sheet.max_x)));
    const int y1 = int(std::min(float(kHeight), std::floor(view.sheet.max_y)));
    auto ref = pdftoppm(*pdf, dir.path(), dpi0 * scale, x0 - int(origin.x), y0 - int(origin.y), x1 - x0, y1 - y0);
    ASSERT_TRUE(ref) << "pdftoppm failed";
    std::uint64_t sum = 0, count = 0;
    for (std::uint32_t y = 0; y < std::min<std::uint32_t>(ref->height, std::uint32_t(y1 - y0)); ++y)
      for (std::uint32_t x = 0; x < std::min<std::uint32_t>(ref->width, std::uint32_t(x1 - x0)); ++x) {
        const auto* p = r.window->at(std::uint32_t(x0) + x, std::uint32_t(y0) + y);
        for (int c = 0; c < 3; ++c) {
          sum += std::uint64_t(std::abs(int(p[c]) - int(std::uint8_t(ref->rgb[(std::size_t(y) * ref->width + x) * 3 + std::size_t(c)]))));
          ++count;
        }
      }
    const double mean = double(sum) / double(count);
    RecordProperty("mean_abs_level" + std::to_string(level), std::to_string(mean));
    std::printf("level %d: mean absolute difference %.3f over %llu samples\n", level, mean,
                static_cast<unsigned long long>(count));
    EXPECT_LT(mean, 4.0) << "level " << level;
  }
}

// Zooming from the whole page into level 1: every frame shows something in
// every pixel of the sheet, the coarse tiles until the fine ones are there.
TEST_F(SheetGl, CoarserTilesCoverWhileFinerArrive) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  const auto& plan = *r.sheet->target.plan;
  const auto whole = view_at(plan, std::exp2(-3.35f) * 0.999f, {40, 30});
  ASSERT_TRUE(r.window->settle(r.sheet->target, whole, 120));
  // The title's spot of paper brought to the window centre, three levels finer.
  const float scale = std::exp2(-0.35f) * 0.999f;
  const float k = 8;
  const gui::Vec2 origin{640 - (200 - 40) * k, 400 - (150 - 30) * k};
  const auto close = view_at(plan, scale, origin);
  std::uint64_t worst = 0;
  int frames = 0;
  ASSERT_TRUE(r.window->settle(r.sheet->target, close, 120, [&] {
    ++frames;
    worst = std::max(worst, blank_pixels(*r.window, close));
  }));
  save_png(*r.window, "wren-zoomed.png");
  EXPECT_GT(frames, 1) << "the finer tiles took some frames to arrive";
  EXPECT_EQ(worst, 0u) << "a blank rectangle showed while finer tiles arrived";
}

// The tiles the view wants that are not resident, and how many of them the
// batch at work holds.
std::pair<std::size_t, std::size_t> missing_in_batch(const tiles::Tiles& tiles) {
  std::set<Key> batch;
  if (tiles.job) {
    batch.insert(tiles.job->key);
    batch.insert(tiles.job->remaining.begin(), tiles.job->remaining.end());
  }
  std::size_t missing = 0, in_batch = 0;
  for (const auto& key : tiles.wanted) {
    if (tiles.resident.contains(key)) continue;
    ++missing;
    in_batch += batch.contains(key) ? 1 : 0;
  }
  return {missing, in_batch};
}

// The compressed bytes of the batch at work, its current tile included.
std::uint64_t batch_bytes(const tiles::Tiles& tiles, const document::Plan& plan) {
  if (!tiles.job) return 0;
  std::vector<Key> keys(tiles.job->remaining.begin(), tiles.job->remaining.end());
  keys.push_back(tiles.job->key);
  std::uint64_t bytes = 0;
  for (const auto& k : keys)
    if (auto p = content::imaging::padded_rect({k.level, k.x, k.y}, plan.display_size(k.level)))
      bytes += image::format::bytes(p->width, p->height);
  return bytes;
}

// A first view, then that view zoomed in by two about its middle once
// settled, with tiles being made ahead of it and without, under the
// window's memory step (the host memory the drawing pool grants), and with
// the GPU allowance held by tiles the zoomed view does not need (made ahead
// or of the first view), to the last byte or but for room for a few: in the
// first frame of each view, every tile it misses (more than a batch of 32)
// is at work in one batch for it, not waiting for the batch made ahead to
// end, for a later batch, for the GPU to release what it displaced or for a
// batch a tile; and every frame until it settles covers the sheet.
TEST_F(SheetGl, AZoomedViewsMissingTilesAreAllAtWorkFromItsFirstFrame) {
  struct Case {
    const char* name;
    bool warming, memory;
    int room = -1;  // with the allowance held: the tiles it has room for
  };
  std::uint64_t session = 1;
  for (const Case& c : {Case{"made ahead", true, false}, Case{"warming off", false, false},
                        Case{"memory step", true, true}, Case{"allowance held but for 8 tiles", true, false, 8},
                        Case{"allowance full", true, false, 0}}) {
    const bool held = c.room >= 0;
    SCOPED_TRACE(c.name);
    auto r = open(false, session++);
    if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
    auto& tiles = r.window->tiles;
    const auto& target = r.sheet->target;
    tiles.warming = c.warming;
    if (c.memory) r.window->use_memory();
    const auto view = view_at(*target.plan, std::exp2(-2.35f) * 0.999f, {-300, -200});
    // Tiles of the zoomed view's level far from it: the page's top left corner.
    if (held) {
      ASSERT_TRUE(r.window->settle(target, view_at(*target.plan, view.scale * 2, {100, 100}), 120));
    }
    r.window->frame(target, view, false);
    if (!held) {
      const auto [first_missing, first_in_batch] = missing_in_batch(tiles);
      EXPECT_EQ(first_missing, tiles.wanted.size()) << "nothing of the first view was resident";
      EXPECT_EQ(first_in_batch, first_missing) << "the first view's tiles went in one batch";
    }
    ASSERT_TRUE(r.window->settle(target, view, 120));
    if (held) tiles.gpu_allowance = tiles.gpu_in_use() + std::uint64_t(c.room) * kFullTileBytes;
    const bool ahead = tiles.job && !tiles.job->cancelled();
    SheetViewport to = view;
    const float cx = float(kWidth) / 2, cy = float(kHeight) / 2;
    to.sheet = {cx + (view.sheet.min_x - cx) * 2, cy + (view.sheet.min_y - cy) * 2, cx + (view.sheet.max_x - cx) * 2,
                cy + (view.sheet.max_y - cy) * 2};
    to.scale = view.scale * 2;
    r.window->frame(target, to, true);
    const auto [missing, in_batch] = missing_in_batch(tiles);
    EXPECT_GT(missing, 32u) << "the zoom misses more than one batch of 32";
    ASSERT_TRUE(tiles.job) << "a batch " << (ahead ? "made ahead " : "") << "held up the new view's";
    EXPECT_FALSE(tiles.job->cancelled());
    EXPECT_EQ(in_batch, missing);
    if (held) {
      EXPECT_LE(tiles.resident_bytes + batch_bytes(tiles, *target.plan), tiles.gpu_allowance)
          << "the batch fits the allowance once the tiles it displaced are released";
      const KeySet wanted(tiles.wanted.begin(), tiles.wanted.end());
      EXPECT_TRUE(std::any_of(tiles.resident.begin(), tiles.resident.end(), [&](const auto& entry) {
        return !wanted.contains(entry.first) && !tiles.fallback.contains(entry.first);
      })) << "only as many tiles the view does not need went as its batch needed room for";
    }
    std::uint64_t worst = blank_pixels(*r.window, to);
    ASSERT_TRUE(r.window->settle(target, to, 120, [&] { worst = std::max(worst, blank_pixels(*r.window, to)); }));
    EXPECT_EQ(worst, 0u) << "a blank rectangle showed while the zoomed tiles arrived";
  }
}

// The tiles a batch handed over between two frames are taken at the next
// frame's start: the status line, laid out ahead of the sheet, says the
// detail is complete in the very frame that first draws all of it.
TEST_F(SheetGl, TilesReadyBeforeAFrameAreDoneInItsStatusToo) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  auto& tiles = r.window->tiles;
  const auto& target = r.sheet->target;
  tiles.warming = false;
  const auto view = view_at(*target.plan, std::exp2(-3.35f) * 0.999f, {40, 30});
  r.window->frame(target, view, false);
  ASSERT_TRUE(tiles.job) << "the first frame starts the view's batch";
  ASSERT_TRUE(tiles.detail_status()) << "nothing of the view is resident yet";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!tiles.job->finished() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(tiles.job->finished()) << "the batch's worker handed over its tiles";
  r.window->frame(target, view, true);
  EXPECT_FALSE(r.window->status_at_start) << "the status read before the sheet's update said the detail was loading";
  EXPECT_FALSE(tiles.detail_status());
  EXPECT_EQ(blank_pixels(*r.window, view), 0u) << "the frame drew every tile it took";
}

// The view's tiles made ahead by the session (as the read of a file's first
// page makes them while the window comes up) are on screen in the frame that
// first shows the sheet, pixel for pixel as the view's own batch brings them
// frames later; the batch that frame starts is the one of the tiles around.
// Taken from the session when the sheet is followed, they show also when a
// worker (the browser's thumbnails) holds the session during that frame.
TEST_F(SheetGl, TilesMadeAheadShowInTheFirstFrame) {
  struct Shown {
    std::vector<std::uint8_t> pixels;
    bool plain = false;  // tiles go to the screen as plain pixels
  };
  const auto shown = [&](std::uint64_t session, bool ahead, bool busy = false) -> std::optional<Shown> {
    if (!pdf) return std::nullopt;
    // Each in a display cache of its own: the second draws, never reads back.
    Ready r{Window::create(), OpenSheet::open(*pdf, dir / ("display-" + std::to_string(session)), session)};
    if (!r.window || !r.sheet) return std::nullopt;
    const auto& target = r.sheet->target;
    const auto view = view_at(*target.plan, std::exp2(-2.35f) * 0.999f, {40, 30});
    r.window->adopt = true;
    if (!ahead) {
      EXPECT_TRUE(r.window->settle(target, view, 120)) << r.window->last_text.value_or("");
      EXPECT_GT(r.window->frames, 1) << "nothing was made ahead: the view's batch takes a frame";
      return Shown{r.window->pixels, Images::wants_pixels(r.window->ctx)};
    }
    std::vector<content::DisplayTile> tiles;
    for (const auto& k : view::sheet::requests(target, view)) tiles.push_back({k.level, k.x, k.y});
    {
      auto held = target.content->lock();
      if (!held) return std::nullopt;
      content::imaging::expect_tiles(**held, target.sheet, tiles);
      (*held)->draw_expected_source();
      for (const auto& t : tiles)
        EXPECT_TRUE(content::imaging::reduce_ahead(**held, target.sheet, t, [] { return false; }));
    }
    std::promise<void> holding, done;
    std::thread worker;
    if (busy) {
      EXPECT_TRUE(r.window->tiles.take_made_ahead(target, tiles)) << "the session was free when the sheet was followed";
      worker = std::thread([&, over = done.get_future()] {
        auto held = target.content->lock();
        holding.set_value();
        over.wait();
      });
      holding.get_future().wait();
    }
    r.window->frame(target, view, true);
    if (busy) {
      done.set_value();
      worker.join();
    }
    EXPECT_FALSE(r.window->tiles.detail_status()) << "the first frame still waits for detail";
    EXPECT_EQ(blank_pixels(*r.window, view), 0u) << "the first frame drew every tile of the view";
    EXPECT_FALSE(r.window->tiles.adopt_made_ahead(r.window->ctx, target, view)) << "taken once, with its sheet resident";
    return Shown{r.window->pixels, true};
  };
  const auto batched = shown(1, false);
  if (!batched) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  if (!batched->plain) GTEST_SKIP() << "tiles go to the screen as compressed blocks here";
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "taken when followed, the session busy in the frame" : "adopted in the frame");
    const auto ahead = shown(busy ? 3 : 2, true, busy);
    ASSERT_TRUE(ahead);
    ASSERT_EQ(batched->pixels.size(), ahead->pixels.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < batched->pixels.size(); ++i) differing += batched->pixels[i] != ahead->pixels[i];
    EXPECT_EQ(differing, 0u) << "the tiles made ahead show other pixels than the batch's";
  }
}

// Work ahead held, as the window holds it until a frame has shown the sheet:
// every view of a walk still settles (a batch waiting with its tiles ahead
// steps aside for the next view at once, however many views follow, also
// when the tile it waits at became one the view wants), the display cache
// receives nothing, and once the hold is let go the tiles made ahead of the
// last view are cached and the copies of the views' own tiles follow.
TEST_F(SheetGl, HeldWorkAheadCachesNothingAndHoldsUpNoViewUntilLetGo) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  const auto& target = r.sheet->target;
  r.window->tiles.hold_ahead();
  r.window->tiles.prefetch_rings = 1;
  const struct {
    float scale;
    gui::Vec2 origin;
  } walk[] = {{std::exp2(-2.35f) * 0.999f, {40, 30}},
              {std::exp2(-2.35f) * 0.999f, {-700, -500}},
              {std::exp2(-1.35f) * 0.999f, {-1200, -900}},
              {std::exp2(-3.35f) * 0.999f, {10, 10}}};
  std::vector<Key> first;
  SheetViewport last;
  for (const auto& step : walk) {
    last = view_at(*target.plan, step.scale, step.origin);
    ASSERT_TRUE(r.window->settle(target, last, 60)) << "a view waited for work held ahead of it at scale "
                                                    << step.scale;
    if (first.empty()) first = r.window->tiles.wanted;
    // (Where the view's tiles go up as compressed blocks they are cached as
    // they are made.)
    if (!Images::wants_pixels(r.window->ctx)) GTEST_SKIP() << "tiles go to the screen as compressed blocks here";
  }
  const auto ahead = r.window->tiles.prefetch;
  ASSERT_FALSE(ahead.empty()) << "the last view makes tiles ahead";
  EXPECT_EQ(r.sheet->counts->saved_count(), 0u) << "tiles were cached while work ahead was held";

  r.window->tiles.release_ahead();
  // The display cache's copies of the views' tiles are written first come,
  // first served, in the pauses between the batches made ahead: the first
  // view's begin to go.
  auto cached = [&](const Key& k) { return r.sheet->counts->was_saved({k.level, k.x, k.y}); };
  auto missing = [&](const std::vector<Key>& keys) {
    return std::size_t(std::count_if(keys.begin(), keys.end(), [&](const Key& k) { return !cached(k); }));
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((missing(first) == first.size() || missing(ahead) != 0) && std::chrono::steady_clock::now() < end) {
    r.window->frame(target, last, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(missing(ahead), 0u) << "of " << ahead.size() << " tiles made ahead of the last view, not cached once let go";
  EXPECT_LT(missing(first), first.size()) << "none of the first view's tiles was cached once let go";
}

// A 32 MiB GPU budget at the finest zoom of a large page: the counters stay
// within the budget every frame, coarser coverage is kept and reported, and
// closing the sheet returns every byte.
TEST_F(SheetGl, GpuBudgetHoldsEveryFrameAndAllReturnsOnClose) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  auto& tiles = r.window->tiles;
  const auto& plan = *r.sheet->target.plan;
  content::CacheBudget cache;
  const std::uint64_t budget = 32ull << 20;
  content::memory::Decision decision{{192ull << 20, budget}, false, content::memory::BudgetState::Conservative};
  std::mt19937 rng(40);
  std::uniform_real_distribution<float> zoom(-6.0f, 1.5f), pan(-4000.0f, 600.0f);
  std::uint64_t peak = 0;
  auto step = [&](const SheetViewport& v) {
    tiles.apply_memory(0, 0, {}, decision, cache);
    r.window->frame(r.sheet->target, v, false);
    // The GPU memory the textures hold (four bytes a pixel where tiles go
    // up as plain pixels, as on this rasterizer).
    peak = std::max(peak, tiles.gpu_bytes_of(tiles.gpu_in_use()));
    ASSERT_LE(tiles.gpu_bytes_of(tiles.resident_bytes), budget);
    ASSERT_LE(tiles.gpu_bytes_of(tiles.gpu_in_use()), budget);
  };
  // A seeded walk of zooms and pans, then a rest at the finest zoom.
  for (int i = 0; i < 400; ++i) step(view_at(plan, std::exp2(zoom(rng)), {pan(rng), pan(rng)}));
  const auto finest = view_at(plan, 2.0f, {-2000, -1500});
  for (int i = 0; i < 600 && !tiles.detail_settled(); ++i) {
    step(finest);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("peak GPU in use %llu of %llu bytes\n", static_cast<unsigned long long>(peak),
              static_cast<unsigned long long>(budget));
  // A budget the prefetch rings can fill: warming stops at it and the
  // counters never pass it while it does. Lowering the budget evicts down to
  // it at once, but an evicted texture counts until the GPU has finished with
  // it (two frames on this clock): until then nothing is added, and after
  // that the counters stay within the new budget. How much the rest above
  // left resident (and so how much the cut evicts) depends on how fast the
  // tiles came, so the frames of the cut are held to what it left.
  // 2 MiB of compressed tiles: more than the finest view's own.
  decision.limits.gpu = tiles.gpu_bytes_of(2ull << 20);
  tiles.apply_memory(0, 0, {}, decision, cache);
  ASSERT_LE(tiles.gpu_bytes_of(tiles.resident_bytes), decision.limits.gpu);
  const std::uint64_t at_cut = std::max(tiles.gpu_bytes_of(tiles.gpu_in_use()), decision.limits.gpu);
  peak = 0;
  const auto wide = view_at(plan, 0.5f, {-1500, -1000});
  // At least 400 frames, and on until the tiles made ahead have filled the
  // budget (a loaded machine makes them slowly).
  const std::uint64_t filled = decision.limits.gpu - tiles.gpu_bytes_of(3 * kFullTileBytes);
  for (int i = 0; i < 4000 && (i < 400 || peak <= filled); ++i) {
    tiles.apply_memory(0, 0, {}, decision, cache);
    r.window->frame(r.sheet->target, wide, false);
    peak = std::max(peak, tiles.gpu_bytes_of(tiles.gpu_in_use()));
    ASSERT_LE(tiles.gpu_bytes_of(tiles.resident_bytes), decision.limits.gpu) << "frame " << i;
    ASSERT_LE(tiles.gpu_bytes_of(tiles.gpu_in_use()), i < 2 ? at_cut : decision.limits.gpu) << "frame " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::printf("with prefetch: peak GPU in use %llu of %llu bytes, %zu resident\n", static_cast<unsigned long long>(peak),
              static_cast<unsigned long long>(decision.limits.gpu), tiles.resident.size());
  EXPECT_GT(peak, filled) << "prefetch filled the budget";
  tiles.close();
  r.window->frame(r.sheet->target, finest, false);
  tiles.close();
  for (int i = 0; i < 5; ++i) {
    const std::uint64_t m = r.window->clock.submit();
    r.window->clock.complete(m);
    tiles.release_finished();
  }
  EXPECT_TRUE(tiles.resident.empty());
  EXPECT_EQ(tiles.gpu_in_use(), 0u);
  EXPECT_EQ(tiles.host_in_use(), 0u);
}

// With the GPU budget too small for the visible tiles the view settles on a
// coarser set and says so.
TEST_F(SheetGl, ATinyBudgetReducesDetailWithItsStatus) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  auto& tiles = r.window->tiles;
  content::CacheBudget cache;
  content::memory::Decision decision{{192ull << 20, 1ull << 20}, false, content::memory::BudgetState::Conservative};
  tiles.apply_memory(0, 0, {}, decision, cache);
  const auto view = view_at(*r.sheet->target.plan, 1.0f, {-1000, -1000});
  for (int i = 0; i < 300 && !tiles.detail_settled(); ++i) {
    tiles.apply_memory(0, 0, {}, decision, cache);
    r.window->frame(r.sheet->target, view, false);
    ASSERT_LE(tiles.gpu_in_use(), 1ull << 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(tiles.reduced);
  EXPECT_EQ(tiles.status(), "Reduced detail / memory budget limited; coarser coverage retained");
  ASSERT_FALSE(tiles.wanted.empty());
  EXPECT_GT(tiles.wanted.front().level, 0u);
}

// After one viewing has warmed the display cache, a second opening of the same
// sheet settles from disk without rendering a page.
TEST_F(SheetGl, ASecondOpeningSettlesFromTheDiskCache) {
  auto first = open(false, 1);
  if (!first.window || !first.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  const auto view = view_at(*first.sheet->target.plan, std::exp2(-2.35f) * 0.999f, {-200, -100});
  const auto cold_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(first.window->settle(first.sheet->target, view, 120));
  const double cold = std::chrono::duration<double>(std::chrono::steady_clock::now() - cold_start).count();
  const auto wanted = first.window->tiles.wanted;
  const auto first_counts = first.sheet->counts;
  first.window->tiles.close();
  first.window.reset();
  ASSERT_TRUE(first.sheet->workers_done(60)) << "the first viewing's workers finish their cache writes";
  first.sheet.reset();

  auto second = open(false, 2);
  ASSERT_TRUE(second.window && second.sheet);
  const auto warm_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(second.window->settle(second.sheet->target, view, 120));
  const double warm = std::chrono::duration<double>(std::chrono::steady_clock::now() - warm_start).count();
  std::printf("settle cold %.3f s, from the disk cache %.3f s\n", cold, warm);
  ASSERT_EQ(second.window->tiles.wanted.size(), wanted.size());
  EXPECT_GT(first_counts->saves.load(), 0) << "the first viewing stored its tiles";
  EXPECT_GE(second.sheet->counts->hits.load(), int(wanted.size()));
  for (const auto& k : second.window->tiles.wanted)
    EXPECT_FALSE(second.sheet->counts->was_saved({k.level, k.x, k.y})) << "a wanted tile was prepared again";
}

// A source that changes on disk stops the sheet with the session's text and
// drops its tiles.
TEST_F(SheetGl, AChangedSourceStopsTheSheet) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  const auto view = view_at(*r.sheet->target.plan, std::exp2(-3.35f) * 0.999f, {40, 30});
  ASSERT_TRUE(r.window->settle(r.sheet->target, view, 120));
  r.sheet->changed->store(true);
  std::optional<std::string> text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!text && std::chrono::steady_clock::now() < end) {
    r.window->frame(r.sheet->target, view, false);
    text = r.window->last_text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "SourceChanged: Project file changed while open; reopen the project");
  EXPECT_TRUE(r.window->tiles.resident.empty());
  r.window->frame(r.sheet->target, view, false);
  EXPECT_EQ(r.window->last_text, text) << "the failure stays until the sheet is closed";
}

// Magnifier patches read the first source level of the page: absent beyond
// its edges, across a source-tile border from two cached tiles, and the
// radius limited to 7.
TEST_F(SheetGl, MagnifierPatchesComeFromTheFirstSourceLevel) {
  if (!pdf || !build_tree_launch()) GTEST_SKIP() << "needs the PDF helper and the wren manual";
  auto sheet = OpenSheet::open(*pdf, dir / "display", 1);
  ASSERT_TRUE(sheet);
  PatchCache cache;
  auto corner = patch(sheet->target, {0, 0}, 7, cache);
  ASSERT_TRUE(corner) << corner.error();
  ASSERT_EQ(corner->pixels.size(), 225u);
  EXPECT_FALSE(corner->pixels[0]);
  EXPECT_FALSE(corner->pixels[6 * 15 + 14]) << "rows above the page are absent";
  EXPECT_FALSE(corner->pixels[14 * 15 + 6]) << "columns left of the page are absent";
  EXPECT_TRUE(corner->pixels[7 * 15 + 7]);
  EXPECT_EQ(cache.size(), 1u);

  auto border = patch(sheet->target, {511, 100}, 20, cache);
  ASSERT_TRUE(border);
  EXPECT_EQ(border->radius, 7u);
  EXPECT_EQ(cache.size(), 2u) << "the patch spans source tiles (0, 0) and (1, 0)";

  const auto size = sheet->target.plan->levels.front().size;
  auto beyond = patch(sheet->target, {size.width + 20, 5}, 3, cache);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(std::none_of(beyond->pixels.begin(), beyond->pixels.end(), [](const auto& p) { return p.has_value(); }));

  Target empty = sheet->target;
  empty.plan = std::make_shared<document::Plan>();
  EXPECT_EQ(patch(empty, {0, 0}, 7, cache).error(), "Drawing has no source level");

  // Through the magnifier: the texture shows only patches of the asked radius.
  Magnifier magnifier;
  gui::Context ctx(gui::shared_fonts());
  auto registry = std::make_shared<gui::TextureRegistry>();
  std::optional<std::pair<gui::TextureId, RasterPoint>> shown;
  for (int i = 0; i < 500 && !shown; ++i) {
    shown = magnifier.show(ctx, registry, sheet->target, {300, 300}, 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->second, (RasterPoint{300, 300}));
  EXPECT_EQ(registry->filter(shown->first), gui::TextureFilter::Nearest);
  // Asking for the other mode never shows this mode's patch. The worker may
  // already have answered the new request within the same call (its patch is
  // made from cached tiles), in which case the patch shown is of that mode.
  if (magnifier.show(ctx, registry, sheet->target, {300, 300}, 5))
    EXPECT_EQ(magnifier.current()->radius, 5u) << "only a patch of the asked mode is shown";
  else
    EXPECT_EQ(magnifier.current()->radius, 7u) << "the other mode's patch is hidden, not dropped";
  magnifier.close();
  EXPECT_EQ(registry->size(), 0u);
}

// A seeded walk of 10,000 zoom and pan steps on the windowless store (no GPU
// images; the byte counts are the same): every counter stays within its
// budget at every step, and bad views (zero or NaN zoom, an empty window)
// give no failure text.
TEST_F(SheetGl, TenThousandRandomStepsStayWithinTheBudgets) {
  if (!pdf || !build_tree_launch()) GTEST_SKIP() << "needs the PDF helper and the wren manual";
  auto sheet = OpenSheet::open(*pdf, dir / "display", 1);
  ASSERT_TRUE(sheet);
  const auto& plan = *sheet->target.plan;
  render::GpuCompletion clock;
  Images images(clock);
  gui::TextureRegistry registry;
  gui::Context ctx(gui::shared_fonts());
  tiles::Tiles tiles;
  tiles.completion = clock;
  content::CacheBudget cache;
  const std::uint64_t gpu_budget = 4ull << 20, host_budget = 24ull << 20;
  content::memory::Decision decision{{host_budget, gpu_budget}, false, content::memory::BudgetState::Conservative};
  std::mt19937 rng(10'000);
  std::uniform_real_distribution<float> zoom(-7.0f, 2.0f), pan(-6000.0f, 1200.0f), unit(0, 1);
  double time = 0;
  for (int i = 0; i < 10'000; ++i) {
    float scale = std::exp2(zoom(rng));
    const float odd = unit(rng);
    if (odd < 0.01f) scale = 0;
    else if (odd < 0.02f) scale = std::numeric_limits<float>::quiet_NaN();
    auto view = view_at(plan, scale, {pan(rng), pan(rng)});
    if (unit(rng) < 0.01f) view.clip = {0, 0, 0, 0};
    tiles.apply_memory(0, 0, {}, decision, cache);
    gui::RawInput input;
    input.time = time;
    std::optional<std::string> text;
    (void)ctx.run(input, [&](gui::Context& c) {
      (void)images.prepare(c, windowless_features(), nullptr, registry);
      text = tiles.update(c, sheet->target, view);
    });
    images.acknowledge_windowless();
    const std::uint64_t marker = clock.submit();
    clock.complete(marker);
    tiles.release_finished();
    time += 1.0 / 60;
    ASSERT_FALSE(text) << "step " << i << ": " << *text;
    ASSERT_LE(tiles.resident_bytes, gpu_budget) << "step " << i;
    ASSERT_LE(tiles.gpu_in_use(), gpu_budget) << "step " << i;
    ASSERT_LE(tiles.host_in_use(), host_budget) << "step " << i;
  }
  tiles.close();
}

// A tile of the zoomed view whose preparation fails for good is never drawn
// blank: the coarser level stays in its place, the other tiles arrive, and the
// view carries the failure's warning.
TEST_F(SheetGl, AFailedTileIsShownFromTheCoarserLevel) {
  auto r = open();
  if (!r.window || !r.sheet) GTEST_SKIP() << "needs EGL, the PDF helper and the wren manual";
  auto& tiles = r.window->tiles;
  const auto& plan = *r.sheet->target.plan;
  const auto whole = view_at(plan, std::exp2(-3.35f) * 0.999f, {40, 30});
  ASSERT_TRUE(r.window->settle(r.sheet->target, whole, 120));
  const float k = 8;
  const auto close = view_at(plan, std::exp2(-0.35f) * 0.999f, {640 - (200 - 40) * k, 400 - (150 - 30) * k});
  r.window->frame(r.sheet->target, close);
  ASSERT_FALSE(tiles.wanted.empty());
  // The first wanted tile of the finest level: its worker answer is a damaged image.
  std::optional<Key> failed;
  for (const auto& key : tiles.wanted)
    if (!failed || key.level < failed->level) failed = key;
  content::retry::Failure damaged;
  damaged.message = "Tile image is damaged";
  damaged.kind = content::ErrorKind::Malformed;
  auto fail = [&] {
    if (tiles.resident.contains(*failed)) tiles.evict(*failed);
    if (!tiles.failures.contains(*failed)) tiles.record_failure(r.window->ctx, *failed, damaged);
  };
  fail();
  auto others_ready = [&] {
    for (const auto& key : tiles.wanted) {
      if (key == *failed) continue;
      auto it = tiles.resident.find(key);
      if (it == tiles.resident.end() || !it->second.second.acknowledged()) return false;
    }
    return true;
  };
  std::uint64_t worst = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!others_ready() && std::chrono::steady_clock::now() < end) {
    r.window->frame(r.sheet->target, close);
    fail();
    worst = std::max(worst, blank_pixels(*r.window, close));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(others_ready()) << r.window->last_text.value_or("");
  for (int i = 0; i < 3; ++i) r.window->frame(r.sheet->target, close);
  save_png(*r.window, "wren-failed-tile.png");
  EXPECT_EQ(worst, 0u) << "a blank rectangle showed";
  EXPECT_EQ(blank_pixels(*r.window, close), 0u) << "the failed tile's place is blank";
  EXPECT_FALSE(tiles.resident.contains(*failed));
  EXPECT_TRUE(tiles.has_warning());
  const auto status = tiles.detail_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, tiles::DetailKind::Failed);
  // A resident coarser tile (kept as fallback or wanted for the fade) covers the failed one.
  const auto place = tiles::presentation::screen_rect(*failed, r.sheet->target, close);
  ASSERT_TRUE(place);
  bool coarser = false;
  for (const auto& [key, entry] : tiles.resident) {
    if (key.level <= failed->level || !entry.second.acknowledged()) continue;
    const auto rect = tiles::presentation::screen_rect(key, r.sheet->target, close);
    coarser = coarser || (rect && rect->contains(place->min) && rect->contains(place->max - gui::Vec2{1, 1}));
  }
  EXPECT_TRUE(coarser) << "a coarser tile stands in for the failed one";
}
