// Tile renders per second through the helper process (protocol, pipes, pool)
// against the same tiles rendered in this process by the same engine over the
// same engine library. The ratio of the two rates is the helper's overhead.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdfium_engine.hpp"
#include "pdfium_library.hpp"
#include "vornet-pdf/reader.hpp"
#include "vornet-pdf/serve.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kTile = 512;
constexpr double kScale = 2.0;  // 144 dpi

struct TileSpec {
  std::uint32_t page, x, y;
};

fs::path sample_file() {
  const char* env = std::getenv("KESTRIN_SAMPLES_DIR");
  fs::path dir = env != nullptr ? fs::path(env) : fs::path(KESTRIN_SAMPLES_DIR);
  return dir / "pdf" / "wren-assembly-manual.pdf";
}

std::shared_ptr<const std::vector<std::uint8_t>> document() {
  static auto bytes = [] {
    std::ifstream in(sample_file(), std::ios::binary);
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
  }();
  return bytes;
}

// Every whole tile of the first two pages, page by page, row by row.
std::vector<TileSpec> tiles(const std::vector<vornet_pdf::protocol::PageInfo>& pages) {
  std::vector<TileSpec> out;
  for (std::uint32_t p = 0; p < pages.size(); ++p) {
    auto w = static_cast<std::uint32_t>(std::round(pages[p].width * kScale));
    auto h = static_cast<std::uint32_t>(std::round(pages[p].height * kScale));
    for (std::uint32_t y = 0; y + kTile <= h; y += kTile) {
      for (std::uint32_t x = 0; x + kTile <= w; x += kTile) out.push_back({p, x, y});
    }
  }
  return out;
}

void through_helper(benchmark::State& state) {
  const auto helpers = static_cast<std::uint32_t>(state.range(0));
  vornet_pdf::helper::HelperCommand command{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}};
  auto reader = vornet_pdf::reader::Reader::open(command, document(), {helpers, 30s, 20s});
  if (!reader) {
    state.SkipWithError(reader.error().text().c_str());
    return;
  }
  std::vector<vornet_pdf::protocol::PageInfo> pages;
  for (std::uint32_t p = 0; p < 2; ++p) pages.push_back(*reader->page(p));
  const auto specs = tiles(pages);
  std::size_t rendered = 0;
  for (auto _ : state) {
    // With several helpers, as many callers share the tiles between them.
    std::vector<std::thread> callers;
    std::atomic<std::size_t> next{0}, failed{0};
    for (std::uint32_t c = 0; c < helpers; ++c) {
      callers.emplace_back([&] {
        for (std::size_t i; (i = next++) < specs.size();) {
          const TileSpec& t = specs[i];
          auto tile = reader->render(t.page, t.x, t.y, kTile, kTile, {}, kScale);
          if (!tile) ++failed;
          benchmark::DoNotOptimize(tile);
        }
      });
    }
    for (auto& c : callers) c.join();
    if (failed != 0) state.SkipWithError("a tile failed");
    rendered += specs.size();
  }
  state.counters["tiles_per_second"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

void in_process(benchmark::State& state) {
  auto library = kestrin_pdf::load_pdfium(PDFIUM_LIBRARY);
  if (!library) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  (*library)->FPDF_InitLibrary();
  kestrin_pdf::PdfiumEngine engine(std::move(*library));
  if (!engine.open(*document())) {
    state.SkipWithError("the sample did not open");
    return;
  }
  std::vector<vornet_pdf::protocol::PageInfo> pages;
  for (std::uint32_t p = 0; p < 2; ++p) pages.push_back(*engine.page(p));
  const auto specs = tiles(pages);
  std::size_t rendered = 0;
  for (auto _ : state) {
    for (const TileSpec& t : specs) {
      // The same checks and placement the serve loop applies.
      auto pixels = vornet_pdf::serve::render(engine, t.page, 2, {t.page, t.x, t.y, kTile, kTile, kScale});
      if (!pixels) state.SkipWithError("a tile failed");
      benchmark::DoNotOptimize(pixels);
    }
    rendered += specs.size();
  }
  state.counters["tiles_per_second"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

// Medians of a few repetitions: the machine may be shared with other work.
BENCHMARK(in_process)
    ->Name("tiles_in_process")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(through_helper)
    ->Name("tiles_through_helper")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps each run's rate so the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("tiles_per_second");
      if (it != run.counters.end() && !run.error_occurred && run.aggregate_name == "median") {
        rates[run.benchmark_name()] = it->second.value;
      }
    }
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!fs::exists(sample_file())) {
    std::fprintf(stderr, "sample PDF missing: %s\n", sample_file().c_str());
    return 1;
  }
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto rate = [&](const std::string& prefix) -> double {
    for (const auto& [name, value] : reporter.rates) {
      if (name.rfind(prefix, 0) == 0) return value;
    }
    return 0;
  };
  const double in = rate("tiles_in_process"), one = rate("tiles_through_helper/1/"), two = rate("tiles_through_helper/2/");
  if (in > 0 && one > 0) {
    std::printf("\nmedians, %u x %u tiles at %.0f dpi: in process %.1f/s, through one helper %.1f/s; helper overhead %.3fx\n",
                kTile, kTile, kScale * 72, in, one, in / one);
  }
  if (two > 0) std::printf("two helpers, two callers: %.1f tiles/s\n", two);
  benchmark::Shutdown();
  return 0;
}
