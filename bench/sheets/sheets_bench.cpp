// Settling a full 1280 x 800 view of the wren manual's first page through the
// presenter, from a cold display cache and from a warm one, next to pdftoppm
// rendering the same region at the same resolution in the same run; then the
// frame time and the resident tiles per frame while panning a settled view;
// and the frames from a pan or zoom request to the settled view, warm and
// cold, beside the helper's own time for the same tiles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "kit/process.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "sheet_window.hpp"

using namespace sheets_test;

namespace {

constexpr int kLevel = 2;

// Settles draw frames as the viewer does, on a worker's wake or a requested
// repaint; KESTRIN_SHEETS_BENCH_EAGER=1 draws them back to back instead (a
// frame every 2 ms, the harness's earlier loop).
const bool paced_frames = std::getenv("KESTRIN_SHEETS_BENCH_EAGER") == nullptr;

// Paced frames start at least 1 / limit seconds apart, like the viewer at its
// default frame limit of 30; KESTRIN_SHEETS_BENCH_FRAME_LIMIT=N sets another
// (0: none).
double frame_limit() {
  const char* text = std::getenv("KESTRIN_SHEETS_BENCH_FRAME_LIMIT");
  if (text == nullptr || *text == '\0') return 30;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != nullptr && *end == '\0' && value >= 0 && std::isfinite(value) ? value : 30;
}

SheetViewport bench_view(const document::Plan& plan) {
  return view_at(plan, std::exp2(-0.35f - float(kLevel)) * 0.999f, {-300, -200});
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Where one settle's time went, summed over the iterations: the main
// thread's stages, its processor time and that of the whole process (the
// main thread, the tile worker and the rasterizer's threads; the PDF helper
// is a process of its own).
struct Stages {
  double frames = 0, wanted = 0, upload = 0, update = 0, paint = 0, read = 0, main_cpu = 0, process_cpu = 0;
  double after_cpu = 0;  // the process after the settled frame, until its workers are done
  int runs = 0;

  void report(benchmark::State& state) const {
    const double n = std::max(runs, 1);
    state.counters["frames"] = frames / n;
    state.counters["wanted"] = wanted / n;
    state.counters["upload_ms"] = upload * 1e3 / n;
    state.counters["update_ms"] = update * 1e3 / n;
    state.counters["paint_ms"] = paint * 1e3 / n;
    state.counters["read_ms"] = read * 1e3 / n;
    state.counters["main_cpu_ms"] = main_cpu * 1e3 / n;
    state.counters["process_cpu_ms"] = process_cpu * 1e3 / n;
    state.counters["after_cpu_ms"] = after_cpu * 1e3 / n;
  }
};

// A fresh window and session over the display cache at `root`; the time to
// settle the view.
double settle_once(const fs::path& root, std::uint64_t id, Stages* stages = nullptr) {
  auto window = Window::create(true);
  auto sheet = OpenSheet::open(*wren_manual(), root, id);
  if (!window || !sheet) return -1;
  window->paced = paced_frames;
  window->frame_limit = frame_limit();
  const auto view = bench_view(*sheet->target.plan);
  const double main0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID), process0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto start = std::chrono::steady_clock::now();
  if (!window->settle(sheet->target, view, 300)) return -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double main_cpu = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main0;
  const double process_cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  if (stages != nullptr) {
    stages->frames += window->frames;
    stages->wanted += double(window->tiles.wanted.size());
    stages->upload += window->upload_seconds;
    stages->update += window->update_seconds;
    stages->paint += window->paint_seconds;
    stages->read += window->read_seconds;
    stages->main_cpu += main_cpu;
    stages->process_cpu += process_cpu;
  }
  // Untimed: the closed presenter's workers finish their display-cache
  // writes, so that they neither run into the next settle nor leave it a
  // cache the first viewing had not finished.
  window.reset();
  if (!sheet->workers_done(60)) return -1;
  if (stages != nullptr) {
    stages->after_cpu += cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - process_cpu;
    ++stages->runs;
  }
  return seconds;
}

bool ready(benchmark::State& state) {
  if (wren_manual() && build_tree_launch() && Window::create()) return true;
  state.SkipWithError("needs EGL, the PDF helper and the wren manual");
  return false;
}

void BM_SettleCold(benchmark::State& state) {
  if (!ready(state)) return;
  std::uint64_t id = 1;
  Stages stages;
  for (auto _ : state) {
    kit::TempDir dir("kestrin-sheets-bench");
    const double seconds = settle_once(dir / "display", id++, &stages);
    if (seconds < 0) return state.SkipWithError("the view did not settle");
    state.SetIterationTime(seconds);
  }
  stages.report(state);
}

void BM_SettleWarm(benchmark::State& state) {
  if (!ready(state)) return;
  kit::TempDir dir("kestrin-sheets-bench");
  if (settle_once(dir / "display", 1) < 0) return state.SkipWithError("the view did not settle");
  std::uint64_t id = 2;
  Stages stages;
  for (auto _ : state) {
    const double seconds = settle_once(dir / "display", id++, &stages);
    if (seconds < 0) return state.SkipWithError("the view did not settle");
    state.SetIterationTime(seconds);
  }
  stages.report(state);
}

// The yardstick: pdftoppm rendering the window's region of the page.
void BM_PdftoppmSameRegion(benchmark::State& state) {
  if (!ready(state)) return;
  kit::TempDir dir("kestrin-sheets-bench");
  auto sheet = OpenSheet::open(*wren_manual(), dir / "display", 1);
  if (!sheet) return state.SkipWithError("the page did not open");
  const auto& plan = *sheet->target.plan;
  const auto view = bench_view(plan);
  const double dpi = plan.levels.front().scale * double(view.scale);
  for (auto _ : state) {
    auto r = kit::run_process({find_program("pdftoppm").value_or("pdftoppm").string(), "-f", "1", "-l", "1", "-singlefile", "-r", std::to_string(dpi), "-x",
                               std::to_string(int(-view.sheet.min_x)), "-y", std::to_string(int(-view.sheet.min_y)),
                               "-W", std::to_string(kWidth), "-H", std::to_string(kHeight), wren_manual()->string(),
                               (dir / "region").string()});
    if (r.exit_code != 0) return state.SkipWithError("pdftoppm failed");
  }
}

// Panning a settled view 8 pixels a frame: the frame time of update, draw and
// paint, with the resident tiles per frame as a counter.
void BM_PanSettled(benchmark::State& state) {
  if (!ready(state)) return;
  kit::TempDir dir("kestrin-sheets-bench");
  auto window = Window::create(true);
  auto sheet = OpenSheet::open(*wren_manual(), dir / "display", 1);
  if (!window || !sheet) return state.SkipWithError("the page did not open");
  auto view = bench_view(*sheet->target.plan);
  if (!window->settle(sheet->target, view, 300)) return state.SkipWithError("the view did not settle");
  double resident = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    view.sheet.min_x -= 8;
    view.sheet.max_x -= 8;
    window->frame(sheet->target, view, false);
    resident += double(window->tiles.resident.size());
    ++frames;
  }
  state.counters["resident_tiles"] = resident / double(std::max<std::int64_t>(frames, 1));
}

// A request on a settled view: a pan by half the window or a zoom in by two
// about the window's middle.
enum class Move { Pan, Zoom };

SheetViewport moved(const SheetViewport& view, Move move) {
  SheetViewport out = view;
  if (move == Move::Pan) {
    out.sheet.min_x -= float(kWidth) / 2;
    out.sheet.max_x -= float(kWidth) / 2;
    return out;
  }
  const float cx = float(kWidth) / 2, cy = float(kHeight) / 2;
  out.sheet = {cx + (view.sheet.min_x - cx) * 2, cy + (view.sheet.min_y - cy) * 2, cx + (view.sheet.max_x - cx) * 2,
               cy + (view.sheet.max_y - cy) * 2};
  out.scale = view.scale * 2;
  return out;
}

// Frames and seconds from the request to the settled view, in a fresh
// window and session over the display cache at `root`, each frame with the
// window's memory step; the tiles the moved view wanted go to `wanted`.
struct Settled {
  int frames = 0;
  double seconds = 0;
  std::vector<view::sheet::Key> wanted;
};
std::optional<Settled> request_once(const fs::path& root, std::uint64_t id, Move move) {
  auto window = Window::create(true);
  auto sheet = OpenSheet::open(*wren_manual(), root, id);
  if (!window || !sheet) return std::nullopt;
  window->paced = true;
  window->frame_limit = frame_limit();
  window->use_memory();
  const auto view = bench_view(*sheet->target.plan);
  if (!window->settle(sheet->target, view, 300)) return std::nullopt;
  const int before = window->frames;
  const auto start = std::chrono::steady_clock::now();
  const auto to = moved(view, move);
  if (!window->settle(sheet->target, to, 300)) return std::nullopt;
  Settled out{window->frames - before,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), window->tiles.wanted};
  window.reset();
  if (!sheet->workers_done(60)) return std::nullopt;
  return out;
}

// The helper's own time for the same pixels: each wanted tile made in turn
// by the session (the helper draws its region, the session reduces it) with
// no display cache to read from.
double made_directly(const fs::path& root, std::uint64_t id, const std::vector<view::sheet::Key>& wanted) {
  auto sheet = OpenSheet::open(*wren_manual(), root, id);
  if (!sheet) return -1;
  auto guard = sheet->target.content->lock();
  if (!guard) return -1;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& key : wanted) {
    auto made = content::imaging::sheet_tile(**guard, 0, content::DisplayTile{key.level, key.x, key.y},
                                             image::Format::Bc7, [] { return false; });
    if (!made) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Frames from a pan or zoom request to the settled view: cold (the helper
// draws every new tile) and warm (the tiles are in the display cache), in
// paced frames at the frame limit, next to the helper's own time for the
// same tiles.
void request_frames(benchmark::State& state, Move move) {
  if (!ready(state)) return;
  const double frame = 1.0 / (frame_limit() > 0 ? frame_limit() : 60);
  double cold_frames = 0, warm_frames = 0, cold_s = 0, warm_s = 0, helper_s = 0;
  int runs = 0;
  std::uint64_t id = 1;
  for (auto _ : state) {
    kit::TempDir dir("kestrin-sheets-bench");
    auto cold = request_once(dir / "display", id++, move);
    auto warm = request_once(dir / "display", id++, move);
    kit::TempDir empty("kestrin-sheets-bench");
    const double helper = cold ? made_directly(empty / "display", id++, cold->wanted) : -1;
    if (!cold || !warm || helper < 0) return state.SkipWithError("the view did not settle");
    cold_frames += cold->frames;
    warm_frames += warm->frames;
    cold_s += cold->seconds;
    warm_s += warm->seconds;
    helper_s += helper;
    ++runs;
    state.SetIterationTime(cold->seconds);
  }
  const double n = std::max(runs, 1);
  state.counters["cold_frames"] = cold_frames / n;
  state.counters["warm_frames"] = warm_frames / n;
  state.counters["cold_ms"] = cold_s * 1e3 / n;
  state.counters["warm_ms"] = warm_s * 1e3 / n;
  state.counters["helper_ms"] = helper_s * 1e3 / n;
  // The goals in paced frames: warm within 3, cold within the helper's time plus 3.
  state.counters["cold_over_helper_frames"] = (cold_s - helper_s) / n / frame;
  state.counters["warm_paced_frames"] = warm_s / n / frame;
}

void BM_PanRequestFrames(benchmark::State& state) { request_frames(state, Move::Pan); }
void BM_ZoomRequestFrames(benchmark::State& state) { request_frames(state, Move::Zoom); }

}  // namespace

BENCHMARK(BM_PanRequestFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_ZoomRequestFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PdftoppmSameRegion)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SettleCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SettleWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PanSettled)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_MAIN();
