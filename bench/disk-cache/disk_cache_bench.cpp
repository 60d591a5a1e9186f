// The second open of a PDF sheet: its display tiles read back from the display
// disk cache by a fresh session over a fresh cache (as a restarted viewer would),
// next to the same tiles rendered through the PDF helper and compressed to BC7
// in the same run (the first open, the raster cache emptied before each tile).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "vornet-content/imaging/sheet.hpp"
#include "vornet-content/source.hpp"
#include "vornet-desktop/disk_store.hpp"
#include "memory_source.hpp"
#include "kestrin_build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vornet::content;
using vornet::desktop::disk_cache::DiskCache;
using vornet::desktop::disk_cache::Store;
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

std::optional<ContentSession> open_session(std::shared_ptr<DiskCache> cache) {
  const fs::path dir = fs::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  const pdf::Launch launch{vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}},
                           8165};
  auto s = ContentSession::open_with(std::make_unique<bench::MemorySource>(drawing()), 1 << 26, &launch);
  if (!s) return std::nullopt;
  return std::move(*s).with_display_store(std::make_unique<Store>("bench-pdf1-pdfium8165", std::move(cache)));
}

constexpr std::uint32_t kLevel = 1;
constexpr std::uint64_t kPage = 3;
constexpr std::uint32_t kTiles = 24;

// Seconds to produce kTiles display tiles of the page through the session.
std::optional<double> tiles_through(ContentSession& session) {
  auto plan = session.plan(kPage);
  if (!plan) return std::nullopt;
  const auto size = (*plan)->display_size(kLevel);
  const std::uint32_t columns = (size.width + 255) / 256, rows = (size.height + 255) / 256;
  double seconds = 0;
  for (std::uint32_t i = 0; i < kTiles; ++i) {
    const std::uint32_t k = i * 7919 % (columns * rows);
    session.set_cache_limit(0);
    const auto t0 = Clock::now();
    auto image = imaging::sheet_image(session, kPage, DisplayTile{kLevel, k % columns, k / columns},
                                      vornet::image::Format::Bc7, [] { return false; });
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    if (!image) return std::nullopt;
    benchmark::DoNotOptimize(image->data.data());
  }
  return seconds;
}

void BM_SecondOpenFromDisk(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("kestrin-disk-cache-bench-" + std::to_string(::getpid()));
  double rendered = 0, from_disk = 0;
  for (auto _ : state) {
    fs::remove_all(root);
    {
      auto first = open_session(std::make_shared<DiskCache>(root, 1ull << 30));
      auto seconds = first ? tiles_through(*first) : std::nullopt;
      if (!seconds) {
        state.SkipWithError("the PDF helper or the sample is missing");
        break;
      }
      rendered += *seconds;
    }
    auto cache = std::make_shared<DiskCache>(root, 1ull << 30);
    auto second = open_session(cache);
    auto seconds = second ? tiles_through(*second) : std::nullopt;
    if (!seconds || cache->hits() != kTiles) {
      state.SkipWithError("the second open did not read every tile from disk");
      break;
    }
    from_disk += *seconds;
  }
  fs::remove_all(root);
  const double n = static_cast<double>(state.iterations()) * kTiles;
  state.counters["disk_ms_per_tile"] = from_disk / n * 1e3;
  state.counters["helper_ms_per_tile"] = rendered / n * 1e3;
  state.counters["speedup"] = rendered / std::max(from_disk, 1e-9);
}
BENCHMARK(BM_SecondOpenFromDisk)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
