// Tile renders per second through the helper process (protocol, pipes, pool)
// against the same tiles rendered in this process by the same engine over the
// same engine library. The ratio of the two rates is the helper's overhead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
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
#include "kestrin_build_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kTile = 512;
constexpr double kScale = 2.0;  // 144 dpi

// Each pass draws at a slightly different scale, as a viewer zooming would, so
// no pass finds its glyphs already drawn by the one before.
double scale_of(std::size_t pass) { return kScale + 0.001 * static_cast<double>(pass % 1000); }

struct TileAt {
  std::uint32_t page, x, y;
};

// Every sample PDF, in name order: a text-heavy standards document and a
// drawing-heavy assembly manual.
const std::vector<fs::path>& sample_files() {
  static const std::vector<fs::path> files = [] {
    const char* env = std::getenv("KESTRIN_SAMPLES_DIR");
    fs::path dir = fs::path(env != nullptr ? env : KESTRIN_SAMPLES_DIR) / "pdf";
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".pdf") found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }();
  return files;
}

fs::path sample_file(std::size_t which) { return sample_files().at(which); }

std::shared_ptr<const std::vector<std::uint8_t>> document(std::size_t which) {
  static std::map<std::size_t, std::shared_ptr<const std::vector<std::uint8_t>>> loaded;
  auto& bytes = loaded[which];
  if (!bytes) {
    std::ifstream in(sample_file(which), std::ios::binary);
    bytes = std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                              std::istreambuf_iterator<char>());
  }
  return bytes;
}

// Every whole tile of the first two pages at `scale`, page by page, row by row.
std::vector<TileAt> tiles(const std::vector<vornet_pdf::protocol::PageInfo>& pages, double scale) {
  std::vector<TileAt> out;
  for (std::uint32_t p = 0; p < pages.size(); ++p) {
    auto w = static_cast<std::uint32_t>(std::round(pages[p].width * scale));
    auto h = static_cast<std::uint32_t>(std::round(pages[p].height * scale));
    for (std::uint32_t y = 0; y + kTile <= h; y += kTile) {
      for (std::uint32_t x = 0; x + kTile <= w; x += kTile) out.push_back({p, x, y});
    }
  }
  return out;
}

void through_helper(benchmark::State& state) {
  const auto which = static_cast<std::size_t>(state.range(0));
  const auto helpers = static_cast<std::uint32_t>(state.range(1));
  vornet_pdf::helper::HelperCommand command{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}};
  auto reader = vornet_pdf::reader::Reader::open(command, document(which), {helpers, 30s, 20s});
  if (!reader) {
    state.SkipWithError(reader.error().text().c_str());
    return;
  }
  std::vector<vornet_pdf::protocol::PageInfo> pages;
  for (std::uint32_t p = 0; p < 2; ++p) pages.push_back(*reader->page(p));
  std::size_t rendered = 0, pass = 0;
  for (auto _ : state) {
    const double scale = scale_of(pass++);
    const auto places = tiles(pages, scale);
    // With several helpers, as many callers share the tiles between them.
    std::vector<std::thread> callers;
    std::atomic<std::size_t> next{0}, failed{0};
    for (std::uint32_t c = 0; c < helpers; ++c) {
      callers.emplace_back([&] {
        for (std::size_t i; (i = next++) < places.size();) {
          const TileAt& t = places[i];
          auto tile = reader->render(t.page, t.x, t.y, kTile, kTile, {}, scale);
          if (!tile) ++failed;
          benchmark::DoNotOptimize(tile);
        }
      });
    }
    for (auto& c : callers) c.join();
    if (failed != 0) state.SkipWithError("a tile failed");
    rendered += places.size();
  }
  state.counters["tiles_per_second"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

void in_process(benchmark::State& state) {
  const auto which = static_cast<std::size_t>(state.range(0));
  auto library = kestrin_pdf::load_pdfium(PDFIUM_LIBRARY);
  if (!library) {
    state.SkipWithError(library.error().c_str());
    return;
  }
  (*library)->FPDF_InitLibrary();
  kestrin_pdf::PdfiumEngine engine(std::move(*library));
  if (!engine.open(*document(which))) {
    state.SkipWithError("the sample did not open");
    return;
  }
  std::vector<vornet_pdf::protocol::PageInfo> pages;
  for (std::uint32_t p = 0; p < 2; ++p) pages.push_back(*engine.page(p));
  std::size_t rendered = 0, pass = 0;
  for (auto _ : state) {
    const double scale = scale_of(pass++);
    const auto places = tiles(pages, scale);
    for (const TileAt& t : places) {
      // The same checks and placement the serve loop applies.
      auto pixels = vornet_pdf::serve::render(engine, t.page, 2, {t.page, t.x, t.y, kTile, kTile, scale});
      if (!pixels) state.SkipWithError("a tile failed");
      benchmark::DoNotOptimize(pixels);
    }
    rendered += places.size();
  }
  state.counters["tiles_per_second"] = benchmark::Counter(static_cast<double>(rendered), benchmark::Counter::kIsRate);
}

// Renders `places` at `scale` through `reader` from `callers` threads sharing
// the tiles; false when a tile failed.
bool render_shared(vornet_pdf::reader::Reader& reader, const std::vector<TileAt>& places, double scale,
                   std::uint32_t callers) {
  std::vector<std::thread> threads;
  std::atomic<std::size_t> next{0}, failed{0};
  for (std::uint32_t c = 0; c < callers; ++c) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < places.size();) {
        const TileAt& t = places[i];
        auto tile = reader.render(t.page, t.x, t.y, kTile, kTile, {}, scale);
        if (!tile) ++failed;
        benchmark::DoNotOptimize(tile);
      }
    });
  }
  for (auto& t : threads) t.join();
  return failed == 0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The three ways in turns over the same tiles (in process, one helper, two
// helpers with two callers), so that other work on the machine weighs on all
// alike; the counters are medians of the helper times over the in-process time.
void overhead_in_turns(benchmark::State& state) {
  const auto which = static_cast<std::size_t>(state.range(0));
  vornet_pdf::helper::HelperCommand command{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}};
  auto reader = vornet_pdf::reader::Reader::open(command, document(which), {2, 30s, 20s});
  auto library = kestrin_pdf::load_pdfium(PDFIUM_LIBRARY);
  if (!reader || !library) {
    state.SkipWithError("the helper or the engine library is unavailable");
    return;
  }
  (*library)->FPDF_InitLibrary();
  kestrin_pdf::PdfiumEngine engine(std::move(*library));
  if (!engine.open(*document(which))) {
    state.SkipWithError("the sample did not open");
    return;
  }
  std::vector<vornet_pdf::protocol::PageInfo> pages;
  for (std::uint32_t p = 0; p < 2; ++p) pages.push_back(*reader->page(p));
  // Both helpers started before any timing.
  if (!render_shared(*reader, tiles(pages, 0.5), 0.5, 2)) state.SkipWithError("a tile failed");
  std::vector<double> one, two, per_tile;
  std::size_t pass = 0;
  for (auto _ : state) {
    const double scale = scale_of(pass++);
    const auto places = tiles(pages, scale);
    // Each way in its own seconds; the order turns from pass to pass, so that
    // no way always follows the busiest one.
    double seconds[3] = {};
    bool ok = true;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t way = (pass + k) % 3;
      const auto start = std::chrono::steady_clock::now();
      if (way == 0) {
        for (const TileAt& t : places) {
          auto pixels = vornet_pdf::serve::render(engine, t.page, 2, {t.page, t.x, t.y, kTile, kTile, scale});
          benchmark::DoNotOptimize(pixels);
        }
      } else if (way == 1) {
        ok = render_shared(*reader, places, scale, 1) && ok;
      } else {
        // Another scale, so that the second helper finds no glyphs the first drew.
        ok = render_shared(*reader, places, scale + 0.0005, 2) && ok;
      }
      seconds[way] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!ok) state.SkipWithError("a tile failed");
    const double base = seconds[0];
    one.push_back(seconds[1] / base);
    two.push_back(seconds[2] / base);
    per_tile.push_back(base * 1000.0 / static_cast<double>(places.size()));
  }
  state.counters["helper_time_ratio"] = median(one);
  state.counters["two_helpers_time_ratio"] = median(two);
  state.counters["in_process_ms_per_tile"] = median(per_tile);
}

// A block of 2 x 2 tiles near the middle of the first page drawn through a
// helper three ways, in turns: as one request of 1024 x 1024 pixels; as its
// two rows of 1024 x 512, one after the other; and as its four 512 x 512
// tiles, one after another. Each way draws at a scale of its own, so none
// finds its glyphs drawn by another. The counters are median milliseconds a
// block, at 150 and at 300 dpi (the levels a sheet view mostly draws from).
void block_against_tiles(benchmark::State& state) {
  const auto which = static_cast<std::size_t>(state.range(0));
  const double base_scale = static_cast<double>(state.range(1)) / 72.0;
  vornet_pdf::helper::HelperCommand command{KESTRIN_PDF_HELPER, {PDFIUM_LIBRARY}};
  auto reader = vornet_pdf::reader::Reader::open(command, document(which), {1, 30s, 20s});
  if (!reader) {
    state.SkipWithError(reader.error().text().c_str());
    return;
  }
  const auto page = reader->page(0);
  if (!page) return state.SkipWithError("the first page has no size");
  std::vector<double> block, rows, tiles_in_turn;
  std::size_t pass = 0;
  for (auto _ : state) {
    const double scale = base_scale * (1.0 + 0.002 * static_cast<double>(pass % 500));
    const auto w = static_cast<std::uint32_t>(std::round(page->width * scale));
    const auto h = static_cast<std::uint32_t>(std::round(page->height * scale));
    // The block's corner on the tile grid, the block inside the page.
    const std::uint32_t x0 = w > 2048 ? (w / 2 - 512) / kTile * kTile : 0;
    const std::uint32_t y0 = h > 2048 ? (h / 2 - 512) / kTile * kTile : 0;
    double seconds[3] = {};
    bool ok = true;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t way = (pass + k) % 3;
      const double s = scale + 0.0003 * static_cast<double>(way);
      // Pieces as (x, y, width, height) within the block.
      std::vector<std::array<std::uint32_t, 4>> pieces;
      if (way == 0) pieces = {{0, 0, 2 * kTile, 2 * kTile}};
      if (way == 1) pieces = {{0, 0, 2 * kTile, kTile}, {0, kTile, 2 * kTile, kTile}};
      if (way == 2) pieces = {{0, 0, kTile, kTile}, {kTile, 0, kTile, kTile}, {0, kTile, kTile, kTile}, {kTile, kTile, kTile, kTile}};
      const auto start = std::chrono::steady_clock::now();
      for (const auto& p : pieces) {
        auto tile = reader->render(0, x0 + p[0], y0 + p[1], p[2], p[3], {}, s);
        ok = ok && tile.has_value();
        benchmark::DoNotOptimize(tile);
      }
      seconds[way] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!ok) return state.SkipWithError("a tile failed");
    block.push_back(seconds[0] * 1e3);
    rows.push_back(seconds[1] * 1e3);
    tiles_in_turn.push_back(seconds[2] * 1e3);
    ++pass;
  }
  state.counters["block_ms"] = median(block);
  state.counters["two_rows_ms"] = median(rows);
  state.counters["four_tiles_ms"] = median(tiles_in_turn);
}

// Medians of a few repetitions: the machine may be shared with other work.
BENCHMARK(in_process)
    ->Name("tiles_in_process")
    ->ArgName("doc")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
// A pass over the text document is a dozen tiles, a few milliseconds each way,
// so one busy moment on a shared machine can swing a pass; many passes keep
// the medians steady.
BENCHMARK(overhead_in_turns)
    ->Name("helper_overhead_in_turns")
    ->ArgName("doc")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(45);
BENCHMARK(block_against_tiles)
    ->Name("block_against_tiles")
    ->ArgNames({"doc", "dpi"})
    ->ArgsProduct({{0, 1}, {150, 300}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);
BENCHMARK(through_helper)
    ->Name("tiles_through_helper")
    ->ArgNames({"doc", "helpers"})
    ->ArgsProduct({{0, 1}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Keeps each run's figures so that the ratios can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto rate = run.counters.find("tiles_per_second");
      if (rate != run.counters.end() && run.aggregate_name == "median") rates[run.benchmark_name()] = rate->second.value;
      for (const char* counter : {"helper_time_ratio", "two_helpers_time_ratio", "in_process_ms_per_tile"}) {
        auto ratio = run.counters.find(counter);
        if (ratio != run.counters.end()) rates[run.benchmark_name() + "#" + counter] = ratio->second.value;
      }
    }
  }
  double find(const std::string& prefix, const std::string& counter = "") const {
    for (const auto& [name, value] : rates) {
      if (name.rfind(prefix, 0) == 0 && (counter.empty() || name.ends_with("#" + counter))) return value;
    }
    return 0;
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  // The same allocator settings as the helper program, so that both sides reuse
  // their tile buffers and the ratio measures the trip through the helper.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
  benchmark::Initialize(&argc, argv);
  if (sample_files().size() < 2) {
    std::fprintf(stderr, "the two sample PDFs are missing\n");
    return 1;
  }
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double load[3] = {};
  const bool loaded = getloadavg(load, 3) == 3;
  std::printf("\n%u x %u tiles at about %.0f dpi, medians", kTile, kTile, kScale * 72);
  if (loaded) std::printf(" (load average %.1f on %u processors)", load[0], std::thread::hardware_concurrency());
  std::printf(":\n");
  for (std::size_t which = 0; which < 2; ++which) {
    const std::string doc = "doc:" + std::to_string(which);
    const double in = reporter.find("tiles_in_process/" + doc + "/");
    const double one = reporter.find("tiles_through_helper/" + doc + "/helpers:1/");
    const double two = reporter.find("tiles_through_helper/" + doc + "/helpers:2/");
    const std::string turns = "helper_overhead_in_turns/" + doc + "/";
    const double one_turn = reporter.find(turns, "helper_time_ratio");
    const double two_turn = reporter.find(turns, "two_helpers_time_ratio");
    std::printf("%s: in process %.1f/s, one helper %.1f/s (overhead %.2fx, goal 1.6x), two helpers %.1f/s (%.2fx "
                "the in-process rate, goal 0.9x)\n",
                sample_file(which).filename().c_str(), in, one, one > 0 ? in / one : 0.0, two, in > 0 ? two / in : 0.0);
    std::printf("  in turns: in process %.3f ms a tile; one helper %.2fx its time (goal 1.6x), two helpers %.2fx the "
                "in-process rate (goal 0.9x)\n",
                reporter.find(turns, "in_process_ms_per_tile"), one_turn, two_turn > 0 ? 1.0 / two_turn : 0.0);
  }
  benchmark::Shutdown();
  return 0;
}
