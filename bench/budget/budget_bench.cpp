// Reserve/release pairs on one shared preparation budget. Every preparation
// step of the viewer takes such a pair, from whatever thread it runs on, so the
// budget's one lock must stay cheap under contention.
//
// Each benchmark starts its threads together and reports `ns_per_pair`: the
// wall time of the whole run divided by the pairs of all threads together.
#include <benchmark/benchmark.h>

#include <barrier>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "vornet-content/preparation_budget.hpp"

namespace {

using vornet::content::PreparationBudget;
using vornet::content::ResourceClass;

constexpr std::int64_t kPairsPerThread = 400'000;

void reserve_release(benchmark::State& state, ResourceClass cls) {
  const auto threads = static_cast<int>(state.range(0));
  const auto budget = PreparationBudget::desktop();
  double total_ns = 0;
  std::int64_t total_pairs = 0;
  for (auto _ : state) {
    std::barrier start(threads + 1);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        start.arrive_and_wait();
        for (std::int64_t i = 0; i < kPairsPerThread; ++i) {
          auto reservation = budget->reserve_parts(cls, 4096, 1024);
          benchmark::DoNotOptimize(reservation);
        }
      });
    }
    const auto begin = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    for (auto& worker : workers) worker.join();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    const double ns = std::chrono::duration<double, std::nano>(elapsed).count();
    state.SetIterationTime(ns * 1e-9);
    total_ns += ns;
    total_pairs += kPairsPerThread * threads;
  }
  state.counters["ns_per_pair"] = total_ns / static_cast<double>(total_pairs);
  state.counters["pairs"] = static_cast<double>(total_pairs);
}

void BM_ReserveRelease(benchmark::State& state) { reserve_release(state, ResourceClass::Content); }
// Drawings also read the clock to judge how old the last observation is.
void BM_ReserveReleaseDrawings(benchmark::State& state) { reserve_release(state, ResourceClass::Drawings); }

}  // namespace

BENCHMARK(BM_ReserveRelease)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReserveReleaseDrawings)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
