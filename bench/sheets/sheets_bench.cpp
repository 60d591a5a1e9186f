// Settling a full 1280 x 800 view of the wren manual's first page through the
// presenter, from a cold display cache and from a warm one, next to pdftoppm
// rendering the same region at the same resolution in the same run; then the
// frame time and the resident tiles per frame while panning a settled view;
// and, on every sample PDF, the frames from a pan or zoom request to the
// settled view, warm and cold, beside the helper's own time for the same
// tiles, the least and the median over rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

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

// A request on a settled view: a pan by the window's width (past the tiles
// made ahead around it) or less where the sheet ends sooner, so that it still
// fills a quarter of the window; or a zoom in by two about the window's middle.
enum class Move { Pan, Zoom };

SheetViewport moved(const SheetViewport& view, Move move) {
  SheetViewport out = view;
  if (move == Move::Pan) {
    const float shift = std::min(float(kWidth), view.sheet.max_x - 0.25f * float(kWidth));
    out.sheet.min_x -= shift;
    out.sheet.max_x -= shift;
    return out;
  }
  const float cx = float(kWidth) / 2, cy = float(kHeight) / 2;
  out.sheet = {cx + (view.sheet.min_x - cx) * 2, cy + (view.sheet.min_y - cy) * 2, cx + (view.sheet.max_x - cx) * 2,
               cy + (view.sheet.max_y - cy) * 2};
  out.scale = view.scale * 2;
  return out;
}

// The view a request starts from: the wren manual's as above; another page
// half again as wide as the window, its top-left quarter off screen.
SheetViewport start_view(const fs::path& pdf, const document::Plan& plan) {
  if (pdf == wren_manual()) return bench_view(plan);
  const auto size = plan.display_size(0);
  const float scale = 1.5f * float(kWidth) / float(std::max<std::uint32_t>(size.width, 1));
  return view_at(plan, scale, {-0.25f * float(kWidth), -0.25f * float(kHeight)});
}

// Frames and seconds from the request to the settled view, in a fresh
// window and session over the display cache at `root`, each frame with the
// window's memory step; the tiles the moved view wanted go to `wanted`.
struct Settled {
  int frames = 0;
  double seconds = 0;
  std::vector<view::sheet::Key> wanted;
};
std::optional<Settled> request_once(const fs::path& pdf, const fs::path& root, std::uint64_t id, Move move) {
  auto window = Window::create(true);
  auto sheet = OpenSheet::open(pdf, root, id);
  if (!window || !sheet) return std::nullopt;
  window->paced = true;
  window->frame_limit = frame_limit();
  window->use_memory();
  const auto view = start_view(pdf, *sheet->target.plan);
  if (!window->settle(sheet->target, view, 60)) return std::nullopt;
  const int before = window->frames;
  const auto start = std::chrono::steady_clock::now();
  const auto to = moved(view, move);
  if (!window->settle(sheet->target, to, 60)) return std::nullopt;
  Settled out{window->frames - before,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), window->tiles.wanted};
  window.reset();
  if (!sheet->workers_done(60)) return std::nullopt;
  return out;
}

// The helper's own time for the same pixels: each wanted tile made in turn
// by the session (the helper draws its region, the session reduces it) with
// no display cache to read from.
double made_directly(const fs::path& pdf, const fs::path& root, std::uint64_t id,
                     const std::vector<view::sheet::Key>& wanted) {
  auto sheet = OpenSheet::open(pdf, root, id);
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

// Rounds of each request; KESTRIN_SHEETS_BENCH_ROUNDS=N sets another count.
int rounds() {
  const char* text = std::getenv("KESTRIN_SHEETS_BENCH_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 5;
}

// The least and the median of one figure over the rounds.
void min_median(benchmark::State& state, const std::string& name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  state.counters[name + "_min"] = values.front();
  state.counters[name + "_med"] = values[values.size() / 2];
}

// Frames from a pan or zoom request to the settled view: cold (the helper
// draws every new tile) and warm (the tiles are in the display cache), in
// paced frames at the frame limit, next to the helper's own time for the
// same tiles, each round in a fresh display cache; least and median over the
// rounds, for the machine's load comes and goes between them.
void request_frames(benchmark::State& state, const fs::path& pdf, Move move) {
  if (!ready(state)) return;
  const double frame = 1.0 / (frame_limit() > 0 ? frame_limit() : 60);
  std::vector<double> cold_frames, warm_frames, cold_ms, warm_ms, helper_ms, cold_over, warm_paced;
  std::uint64_t id = 1;
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      kit::TempDir dir("kestrin-sheets-bench");
      auto cold = request_once(pdf, dir / "display", id++, move);
      auto warm = request_once(pdf, dir / "display", id++, move);
      kit::TempDir empty("kestrin-sheets-bench");
      const double helper = cold ? made_directly(pdf, empty / "display", id++, cold->wanted) : -1;
      if (!cold || !warm || helper < 0) return state.SkipWithError("the view did not settle");
      cold_frames.push_back(cold->frames);
      warm_frames.push_back(warm->frames);
      cold_ms.push_back(cold->seconds * 1e3);
      warm_ms.push_back(warm->seconds * 1e3);
      helper_ms.push_back(helper * 1e3);
      // The goals in paced frames: warm within 3, cold within the helper's time plus 3.
      cold_over.push_back((cold->seconds - helper) / frame);
      warm_paced.push_back(warm->seconds / frame);
    }
    state.SetIterationTime(cold_ms[cold_ms.size() / 2] / 1e3);
  }
  min_median(state, "cold_frames", cold_frames);
  min_median(state, "cold_ms", cold_ms);
  min_median(state, "helper_ms", helper_ms);
  min_median(state, "cold_over_helper_frames", cold_over);
  min_median(state, "warm_frames", warm_frames);
  min_median(state, "warm_ms", warm_ms);
  min_median(state, "warm_paced_frames", warm_paced);
}

// Every PDF among the samples.
std::vector<fs::path> sample_pdfs() {
  std::vector<fs::path> out;
  auto samples = kit::samples_dir();
  if (!samples || !fs::is_directory(*samples / "pdf")) return out;
  for (const auto& entry : fs::directory_iterator(*samples / "pdf"))
    if (entry.path().extension() == ".pdf") out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

BENCHMARK(BM_PdftoppmSameRegion)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SettleCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_SettleWarm)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_PanSettled)->Unit(benchmark::kMillisecond)->Iterations(200);

int main(int argc, char** argv) {
  for (const auto& pdf : sample_pdfs()) {
    for (const auto& [name, move] : {std::pair{"Pan", Move::Pan}, std::pair{"Zoom", Move::Zoom}}) {
      const std::string label = std::string("BM_") + name + "RequestFrames/" + pdf.stem().string();
      benchmark::RegisterBenchmark(label.c_str(), [pdf, move = move](benchmark::State& state) {
        request_frames(state, pdf, move);
      })->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
