// Opening a synthetic book of 1,000 sheets (catalog time and peak heap) in both
// container kinds, and reading a plan and a tile from an opened book.
#include <benchmark/benchmark.h>

#include "heap_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include "kit/bimx_book.hpp"
#include "kit/mem_source.hpp"
#include "vornet-bimx/document.hpp"

// Heap accounting: every allocation of the process passes through here.
namespace {

using namespace vornet::bimx;
namespace book = kit::book;

constexpr std::uint32_t kSheets = 1'000;

// Small sheets keep the book quick to build; the catalog reads the index, every
// layout and every tileset, never the tiles.
book::Book thousand_sheets() { return book::small_sheets(kSheets); }

const std::vector<std::uint8_t>& bxpk_book() {
  static const auto bytes = book::bxpk(thousand_sheets());
  return bytes;
}
const std::vector<std::uint8_t>& bxcn_book() {
  static const auto bytes = book::bxcn(thousand_sheets());
  return bytes;
}

void open_book(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  std::int64_t peak = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto source = std::make_unique<kit::MemSource>(bytes);
    const auto base = bench_heap::begin();
    state.ResumeTiming();
    auto doc = BimxDocument::open(std::move(source));
    if (!doc) {
      state.SkipWithError(to_string(doc.error()).c_str());
      return;
    }
    entries = doc->catalog().entries.size();
    // The source copy is part of the base; count what the catalog adds to it.
    peak = std::max(peak, bench_heap::peak_since(base));
    benchmark::DoNotOptimize(doc);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["book_MiB"] = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}

void BM_OpenBxpk1000Sheets(benchmark::State& state) { open_book(state, bxpk_book()); }
void BM_OpenBxcn1000Sheets(benchmark::State& state) { open_book(state, bxcn_book()); }

void BM_PlanAndTile(benchmark::State& state) {
  auto doc = BimxDocument::open(std::make_unique<kit::MemSource>(bxpk_book()));
  if (!doc) {
    state.SkipWithError(to_string(doc.error()).c_str());
    return;
  }
  std::size_t entry = 0;
  for (auto _ : state) {
    // A fresh page each round so the descriptor is read, not served from the cache.
    auto page = doc->export_page(entry);
    auto tile = page ? doc->export_tile(*page, 0, 0, 0) : std::unexpected(page.error());
    if (!tile) {
      state.SkipWithError(to_string(tile.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(tile);
    entry = (entry + 1) % kSheets;
  }
}

BENCHMARK(BM_OpenBxpk1000Sheets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenBxcn1000Sheets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanAndTile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
