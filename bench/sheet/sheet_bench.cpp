// Display tiles per second through the whole sheet pipeline (helper render of
// the source tiles, reduction, BC7 compression) as the sheet image worker runs
// it (the session's raster cache emptied before each tile), on one worker and
// on every core, next to the render alone (helper and reduction, no
// compression) measured the same way in the same run. Each worker has its own
// session and helpers, as separate viewers would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "vornet-content/imaging/sheet.hpp"
#include "vornet-content/source.hpp"
#include "memory_source.hpp"
#include "kestrin_build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vornet::content;
using Clock = std::chrono::steady_clock;

std::shared_ptr<const std::vector<std::uint8_t>> drawing() {
  static const auto bytes = [] {
    const char* env = std::getenv("KESTRIN_SAMPLES_DIR");
    const fs::path file = fs::path(env != nullptr ? env : KESTRIN_SAMPLES_DIR) / "pdf" / "wren-assembly-manual.pdf";
    std::ifstream in(file, std::ios::binary);
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                              std::istreambuf_iterator<char>());
  }();
  return bytes;
}

std::optional<ContentSession> open_session() {
  const fs::path dir = fs::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  const pdf::Launch launch{vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}},
                           8165};
  auto s = ContentSession::open_with(std::make_unique<bench::MemorySource>(drawing()), 1 << 26, &launch);
  if (!s) return std::nullopt;
  return std::move(*s);
}

// Display level 1 (300 dpi) of the drawing pages, interior tiles only.
constexpr std::uint32_t kLevel = 1;
constexpr std::uint64_t kPage = 3;

struct Totals {
  std::atomic<std::uint64_t> tiles{0};
  std::atomic<std::uint64_t> render_ns{0};
  std::atomic<std::uint64_t> compress_ns{0};
  std::atomic<bool> failed{false};
};

// Opens its session, waits at `ready` until every worker has, then works.
void worker(std::size_t index, std::size_t workers, std::size_t per_worker, bool compress, Totals& totals,
            std::barrier<>& ready) {
  auto session = open_session();
  auto plan = session ? session->plan(kPage) : std::unexpected(Error(ErrorKind::Missing, "no session"));
  ready.arrive_and_wait();
  if (!session || !plan) {
    totals.failed = true;
    return;
  }
  const auto size = (*plan)->display_size(kLevel);
  const std::uint32_t columns = (size.width + 255) / 256, rows = (size.height + 255) / 256;
  imaging::SessionPixels pixels(*session);
  for (std::size_t i = 0; i < per_worker; ++i) {
    // Workers take different tiles, spread over the page.
    const std::size_t k = (i * workers + index) * 7919 % (std::size_t{columns} * rows);
    const DisplayTile tile{kLevel, static_cast<std::uint32_t>(k % columns), static_cast<std::uint32_t>(k / columns)};
    session->set_cache_limit(0);
    const auto t0 = Clock::now();
    auto raster = imaging::reduce_tile(pixels, kPage, tile, {});
    const auto t1 = Clock::now();
    if (!raster) {
      totals.failed = true;
      return;
    }
    totals.render_ns += static_cast<std::uint64_t>(std::chrono::nanoseconds(t1 - t0).count());
    if (compress) {
      vornet::image::Raster rgb{std::move(raster->pixels), raster->width, raster->height};
      auto image = vornet::image::SheetImage::prepare(rgb, vornet::image::Format::Bc7);
      const auto t2 = Clock::now();
      if (!image) {
        totals.failed = true;
        return;
      }
      totals.compress_ns += static_cast<std::uint64_t>(std::chrono::nanoseconds(t2 - t1).count());
    }
    ++totals.tiles;
  }
}

void run(benchmark::State& state, bool compress) {
  const auto workers = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kPerWorker = 24;
  std::uint64_t tiles = 0, render_ns = 0, compress_ns = 0;
  double wall = 0;
  for (auto _ : state) {
    Totals totals;
    std::barrier<> ready(static_cast<std::ptrdiff_t>(workers + 1));
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back(worker, w, workers, kPerWorker, compress, std::ref(totals), std::ref(ready));
    }
    ready.arrive_and_wait();  // helpers started; only tile work is timed
    const auto start = Clock::now();
    for (auto& t : threads) t.join();
    wall += std::chrono::duration<double>(Clock::now() - start).count();
    if (totals.failed) {
      state.SkipWithError("the PDF helper or the sample is missing");
      return;
    }
    tiles += totals.tiles;
    render_ns += totals.render_ns;
    compress_ns += totals.compress_ns;
  }
  const double n = static_cast<double>(std::max<std::uint64_t>(tiles, 1));
  state.counters["tiles_per_s"] = static_cast<double>(tiles) / wall;
  state.counters["render_ms"] = static_cast<double>(render_ns) / n / 1e6;
  state.counters["compress_ms"] = static_cast<double>(compress_ns) / n / 1e6;
  if (compress) state.counters["compress_per_render"] = static_cast<double>(compress_ns) / std::max<double>(render_ns, 1);
}

void BM_RenderAlone(benchmark::State& state) { run(state, false); }

// The encoder's worst case: a padded tile whose every block holds a colour
// ramp in two directions (no block is one colour or on one colour line),
// next to a memcpy of the same pixels.
void BM_Bc7BusyTile(benchmark::State& state) {
  vornet::image::Raster tile{{}, 258, 258};
  for (std::uint32_t y = 0; y < 258; ++y) {
    for (std::uint32_t x = 0; x < 258; ++x) {
      tile.pixels.insert(tile.pixels.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                             static_cast<std::uint8_t>(x ^ y)});
    }
  }
  std::vector<std::uint8_t> copy(tile.pixels.size());
  double copy_ns = 0;
  for (auto _ : state) {
    auto image = vornet::image::SheetImage::prepare(tile, vornet::image::Format::Bc7);
    benchmark::DoNotOptimize(image);
    const auto t0 = Clock::now();
    std::memcpy(copy.data(), tile.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
    copy_ns += static_cast<double>(std::chrono::nanoseconds(Clock::now() - t0).count());
  }
  state.counters["memcpy_us"] = copy_ns / static_cast<double>(state.iterations()) / 1e3;
}
BENCHMARK(BM_Bc7BusyTile)->Unit(benchmark::kMillisecond);
void BM_WholePipeline(benchmark::State& state) { run(state, true); }

const long kCores = std::max(1L, static_cast<long>(std::thread::hardware_concurrency()));

BENCHMARK(BM_RenderAlone)->Arg(1)->Arg(kCores)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePipeline)->Arg(1)->Arg(kCores)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
