/*
 * Times the application layer: single command dispatches, the opening of a sample SKP file until a
 * model view exists, and a frame that collects finished jobs. Plain yardsticks for copying memory,
 * preparing the scene in-process and joining threads are registered beside them. The reader
 * callback of the full open and the in-process run share one geometry function, so those two
 * figures differ by the reader, the commands and the polling between them. Both also report peak
 * heap, taken against a base set at the start of each iteration, with the largest value kept.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "heap_counter.hpp"
#include "vornet-app/application.hpp"
#include "vornet-app/opening.hpp"
#include "vornet-content/session.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "memory_source.hpp"
#include "kestrin_build_paths.hpp"

using namespace vornet;
using namespace vornet::app;
namespace cmd = application::command;

namespace {

// A file that cannot be opened yields an empty vector; no error is raised here.
std::vector<std::uint8_t> sample(const char* name) {
  std::ifstream in(std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{}};
}

// The bytes are copied into a new buffer on each call, so that copy counts in the time and heap of
// both callers. A geometry failure becomes ContentDamaged whatever its cause, while a budget
// refusal keeps its own error.
std::expected<view::ResidentModel, Failure> resident(const std::vector<std::uint8_t>& bytes,
                                                     const std::shared_ptr<content::PreparationBudget>& budget) {
  const vornet_skp::source::BytesSource source{vornet_skp::ByteBuf(bytes.begin(), bytes.end())};
  auto built = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), {});
  if (!built) return std::unexpected(Failure(FailureCode::ContentDamaged));
  // The amount is 1 whatever the size of the geometry. The reservation moves into the returned
  // model and so lives as long as the model keeps it.
  auto held = budget->reserve(1);
  if (!held) return std::unexpected(Failure::from(held.error()));
  return view::ResidentModel{std::move(built->geometry), std::move(*held), {}};
}

void BM_DispatchCommand(benchmark::State& state) {
  application::Application app(application::State{});
  bool flag = false;
  for (auto _ : state) {
    // The flag flips inside the braces, so the commands carry true, false, true and no two in a
    // row are equal.
    app.dispatch(cmd::SetBrowserVisible{flag = !flag});
    benchmark::DoNotOptimize(app.state().browser_visible);
  }
  state.SetLabel("ns per dispatched command");
}
BENCHMARK(BM_DispatchCommand);

// The browser divider while it is dragged: the width without storing it.
void BM_DispatchBrowserLayout(benchmark::State& state) {
  application::Application app(application::State{});
  std::uint16_t width = 240;
  for (auto _ : state) {
    // Sends 241, 242 and so on to 600, then 240 again, so consecutive commands differ in width.
    width = width >= 600 ? 240 : width + 1;
    app.dispatch(cmd::SetBrowserLayout{false, width, 0});
    benchmark::DoNotOptimize(app.state().settings.browser_width);
  }
  state.SetLabel("ns per dispatched command");
}
BENCHMARK(BM_DispatchBrowserLayout);

void BM_DispatchViewPanel(benchmark::State& state) {
  application::Application app(application::State{});
  std::uint8_t panel = 0;
  for (auto _ : state) {
    // Cycles through 1, 2, 3, 4, 0.
    app.dispatch(cmd::SetViewPanel{panel = static_cast<std::uint8_t>((panel + 1) % 5)});
    benchmark::DoNotOptimize(app.state().view_panel);
  }
  state.SetLabel("ns per dispatched command");
}
BENCHMARK(BM_DispatchViewPanel);

// Yardstick: copying one page of memory.
void BM_Memcpy4KiB(benchmark::State& state) {
  std::vector<std::uint8_t> from(4096, 1), to(4096);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_Memcpy4KiB);

void BM_OpenSkpToPresentedScene(benchmark::State& state) {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(sample("2021_lc.skp"));
  auto budget = content::PreparationBudget::create();
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    // The application is built and destroyed inside the timed iteration, so each open starts
    // without a model view. The callback ignores the session it is given and reads the geometry
    // from the bytes in memory. It captures by reference, which holds because bytes and budget
    // outlive the application.
    application::Application app(application::State{reader::Reader(
        [&](content::ContentSession&, std::uint64_t, const std::atomic<bool>&, const reader::ModelProgress&) {
          return resident(*bytes, budget);
        })});
    app.dispatch(cmd::BeginOpen{[bytes](const std::atomic<bool>&) {
                                  return opening::content_with(std::make_unique<bench::MemorySource>(bytes), nullptr);
                                },
                                "2021_lc.skp"});
    // Each pass stands for one frame: prepare, settle the handover unless its value is 2, then
    // present once prepare returned true and the reader holds a parked model.
    while (!app.state().model_view) {
      const bool parked = app.prepare();
      if (app.state().reader.handover() != 2) app.settle_handover();
      if (parked && app.state().reader.model_parked()) app.dispatch(cmd::PresentModel{});
      // Prepare returned false and the reader is idle, so no view is on its way; without this exit
      // the loop would spin on.
      if (!parked && app.state().reader.idle()) {
        state.SkipWithError("the sample did not open");
        break;
      }
      std::this_thread::yield();
    }
    peak = std::max(peak, bench_heap::peak_since(base));
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.SetLabel("ms to a presented scene");
}
BENCHMARK(BM_OpenSkpToPresentedScene)->Unit(benchmark::kMillisecond)->Iterations(5);

// Yardstick: the same geometry read and scene preparation in-process, without
// the reader thread and commands.
void BM_SkpSceneInProcess(benchmark::State& state) {
  const auto bytes = sample("2021_lc.skp");
  auto budget = content::PreparationBudget::create();
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    auto model = resident(bytes, budget);
    auto scene = view::prepare_resident(std::move(*model), {});
    benchmark::DoNotOptimize(scene);
    peak = std::max(peak, bench_heap::peak_since(base));
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
}
// Same unit and iteration count as the full open, so the two rows can be read side by side.
BENCHMARK(BM_SkpSceneInProcess)->Unit(benchmark::kMillisecond)->Iterations(5);

// A frame that collects 100 finished jobs, then runs the application's prepare.
void BM_PrepareWith100FinishedJobs(benchmark::State& state) {
  application::Application app(application::State{});
  for (auto _ : state) {
    // Spawning the jobs and waiting for them to end stay off the clock.
    state.PauseTiming();
    std::vector<Job<int>> jobs;
    for (int i = 0; i < 100; ++i) {
      std::error_code error;
      jobs.push_back(*Job<int>::spawn("bench-job", [i](const std::atomic<bool>&) { return i; }, nullptr, error));
    }
    // Every job must have finished before the clock resumes, or the joins below would measure
    // waiting instead of collecting.
    for (auto& job : jobs) {
      while (!job.finished()) std::this_thread::yield();
    }
    state.ResumeTiming();
    // With all jobs collected the sum is 0 + 1 + ... + 99 = 4950. The vector of jobs is destroyed
    // at the end of the iteration, with the clock running.
    int sum = 0;
    for (auto& job : jobs) {
      if (job.finished()) sum += job.join().value_or(0);
    }
    benchmark::DoNotOptimize(app.prepare());
    benchmark::DoNotOptimize(sum);
  }
  state.SetLabel("us per frame");
}
BENCHMARK(BM_PrepareWith100FinishedJobs)->Unit(benchmark::kMicrosecond);

// Yardstick: joining 100 ended plain threads.
void BM_Join100Threads(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::thread> threads;
    for (int i = 0; i < 100; ++i) threads.emplace_back([] {});
    // A plain thread cannot be asked whether it has ended, so this pause gives the empty bodies
    // time to return. A thread still running would add its remaining time to the join.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.ResumeTiming();
    for (auto& t : threads) t.join();
  }
}
BENCHMARK(BM_Join100Threads)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
