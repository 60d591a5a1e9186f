// The still tracer on 2021_lc.skp at 1280 x 800: rays per second of the path
// tracer next to a bare Embree closest-hit loop over the same scene's primary
// rays (the yardstick, same thread, same run; the tracer sends its camera rays
// in packets of eight, the yardstick one by one), and samples per pixel per
// second of a whole trace on the worker pool.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "still_kit.hpp"
#include "still/trace_job.hpp"
#include "vornet-render/skp_scene.hpp"
#include "vornet-render/still/hdr.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet::render;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 1280, kHeight = 800;

struct Model {
  std::shared_ptr<const ModelScene> scene;
  std::shared_ptr<const still::TraceScene> traced;
  still::View view;
};

const Model* model() {
  static const std::optional<Model> loaded = []() -> std::optional<Model> {
    fs::path dir = KESTRIN_SAMPLES_DIR;
    if (const char* env = std::getenv("KESTRIN_SAMPLES_DIR")) dir = env;
    auto scene = load_skp_scene(dir / "skp" / "2021_lc.skp");
    if (!scene) return std::nullopt;
    auto bridge = still_kit::bridge_for(*scene, ModelCamera::looking_at((*scene)->bounds), kWidth, kHeight);
    still::Options o;
    o.width = kWidth;
    o.height = kHeight;
    o.max_bounces = 6;
    auto traced = still_kit::build(*scene);
    if (!traced) return std::nullopt;
    return Model{*scene, traced, still::view_from_model(bridge, o, (*scene)->scale)};
  }();
  return loaded ? &*loaded : nullptr;
}

// One sample per pixel of the tracer, and the bare closest-hit loop, on this
// thread; both report rays per second.
void BM_StillTracerRays(benchmark::State& state) {
  const Model* m = model();
  if (m == nullptr) return state.SkipWithError("2021_lc.skp unavailable");
  std::uint64_t rays = 0;
  still::Accumulation acc(kWidth, kHeight, false);
  for (auto _ : state) rays += still::trace_tile(*m->traced, m->view, acc, {0, 0, kWidth, kHeight}, 1, nullptr);
  state.counters["rays_per_pixel"] = static_cast<double>(rays) / (static_cast<double>(state.iterations()) * kWidth * kHeight);
  state.counters["rays_per_s"] = benchmark::Counter(static_cast<double>(rays), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StillTracerRays)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareEmbreePrimaryRays(benchmark::State& state) {
  const Model* m = model();
  if (m == nullptr) return state.SkipWithError("2021_lc.skp unavailable");
  std::uint64_t hits = 0;
  for (auto _ : state) hits += still::primary_hits(*m->traced, m->view, kWidth, kHeight);
  benchmark::DoNotOptimize(hits);
  state.counters["hit_fraction"] = static_cast<double>(hits) / (static_cast<double>(state.iterations()) * kWidth * kHeight);
  state.counters["rays_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * kWidth * kHeight,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareEmbreePrimaryRays)->Unit(benchmark::kMillisecond)->Iterations(10);

// A whole trace of 16 samples per pixel on the pool, scene build excluded.
void BM_StillSamplesPerSecond(benchmark::State& state) {
  const Model* m = model();
  if (m == nullptr) return state.SkipWithError("2021_lc.skp unavailable");
  constexpr std::uint32_t kSamples = 16;
  double seconds = 0;
  for (auto _ : state) {
    still::TraceJob::Setup setup;
    setup.scene = {m->scene, {}, true, still::appearance_materials(m->scene)};
    setup.view = m->view;
    setup.width = kWidth;
    setup.height = kHeight;
    setup.samples = kSamples;
    auto job = still::TraceJob::start(std::move(setup));
    while (!job->scene_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    while (job->completed() < kSamples) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (job->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["samples_per_s"] = static_cast<double>(state.iterations()) * kSamples / seconds;
  state.counters["paths_per_s"] = static_cast<double>(state.iterations()) * kSamples * kWidth * kHeight / seconds;
}
BENCHMARK(BM_StillSamplesPerSecond)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The interface's frame stays on the main thread while a still traces on the
// pool, which leaves it one hardware thread. The frame here is a fixed piece
// of single-threaded work, timed idle and then during a long trace.
double frame_ms() {
  const auto start = std::chrono::steady_clock::now();
  std::vector<float> values(200'000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>((i * 2654435761u) % 100'003);
  std::sort(values.begin(), values.end());
  benchmark::DoNotOptimize(values.data());
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median_frame_ms() {
  std::vector<double> times;
  for (int i = 0; i < 41; ++i) times.push_back(frame_ms());
  std::nth_element(times.begin(), times.begin() + 20, times.end());
  return times[20];
}

void BM_FrameWhileTracing(benchmark::State& state) {
  const Model* m = model();
  if (m == nullptr) return state.SkipWithError("2021_lc.skp unavailable");
  double idle = 0, tracing = 0;
  for (auto _ : state) {
    idle = median_frame_ms();
    still::TraceJob::Setup setup;
    setup.scene = {m->scene, {}, true, still::appearance_materials(m->scene)};
    setup.view = m->view;
    setup.width = kWidth;
    setup.height = kHeight;
    setup.samples = 2048;
    auto job = still::TraceJob::start(std::move(setup));
    while (!job->scene_ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    tracing = median_frame_ms();
    job->cancel();
    while (job->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["idle_frame_ms"] = idle;
  state.counters["tracing_frame_ms"] = tracing;
  state.counters["ratio"] = tracing / idle;
}
BENCHMARK(BM_FrameWhileTracing)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
