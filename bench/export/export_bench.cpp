#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vornet-content/export/sheet_pdf.hpp"
#include "vornet-content/export/sheet_raster.hpp"
#include "vornet-content/session.hpp"
#include "memory_source.hpp"
#include "kestrin_build_paths.hpp"

using namespace vornet::content;
namespace fs = std::filesystem;
namespace document = vornet::document;

namespace {
// A0 (841 x 1189 mm) at 300 dpi.
constexpr std::uint32_t kA0W = 9933, kA0H = 14043;

class Counting final : public exporting::Output {
 public:
  std::uint64_t bytes = 0;
  std::expected<void, exporting::IoError> write(std::span<const std::uint8_t> b) override {
    bytes += b.size();
    return {};
  }
};

std::uint64_t heap_in_use() {
  const auto m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

sheet_raster::TileSource pattern(const sheet_raster::SheetRaster& r) {
  return [&r](std::uint64_t, std::uint32_t c, std::uint32_t row)
             -> std::expected<document::SharedRaster, sheet_raster::TileError> {
    const auto [w, h] = r.tile_size(c, row);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i / 3 + c * 7 + row * 13) & 0xF0U);
    return std::make_shared<const document::Raster>(*document::Raster::make(w, h, std::move(px)));
  };
}

void PngA0At300Dpi(benchmark::State& state) {
  document::Plan plan;
  plan.levels.push_back(document::Level{0, 300, {kA0W, kA0H}});
  const auto raster = *sheet_raster::SheetRaster::make(plan);
  marks::Marks m;
  (void)m.stroke({{100, 100}, {700, 1000}}, false, marks::rgba(12, 65, 194, 255), 1);
  const sheet_raster::MarksOnSheet on{&m, {841, 1189}};
  std::uint64_t peak = 0, bytes = 0;
  for (auto _ : state) {
    const std::uint64_t base = heap_in_use();
    Counting out;
    sheet_raster::Control control;
    control.progress = [&](std::uint64_t, std::uint64_t) { peak = std::max(peak, heap_in_use() - base); };
    if (!raster.write_png(out, on, pattern(raster), control)) state.SkipWithError("export failed");
    bytes = out.bytes;
  }
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["bound_MiB"] = static_cast<double>(raster.png_working_bytes()) / (1 << 20) + 8;
  state.counters["png_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(PngA0At300Dpi)->Unit(benchmark::kMillisecond)->Iterations(1);

// Yardstick: copying the sheet's pixel bytes once, strip by strip.
void MemcpyA0Pixels(benchmark::State& state) {
  std::vector<std::uint8_t> a(std::size_t{kA0W} * 512 * 3, 1), b(a.size());
  for (auto _ : state) {
    for (std::uint32_t s = 0; s * 512 < kA0H; ++s) {
      std::memcpy(b.data(), a.data(), a.size());
      benchmark::DoNotOptimize(b.data());
    }
  }
}
BENCHMARK(MemcpyA0Pixels)->Unit(benchmark::kMillisecond);

fs::path sample() { return fs::path(KESTRIN_SAMPLES_DIR) / "pdf" / "wren-assembly-manual.pdf"; }

// The 9-page sample at 150 dpi (ladder level 2), rendered by the helper and
// written as a drawing set with an outline.
void PdfSampleSet(benchmark::State& state) {
  const fs::path dir = fs::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  if (!fs::exists(sample()) || !fs::exists(dir / "kestrin-pdf")) {
    state.SkipWithError("sample or helper missing");
    return;
  }
  std::ifstream in(sample(), std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const pdf::Launch launch{vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}},
                           8165};
  auto session = ContentSession::open_with(std::make_unique<bench::MemorySource>(bytes), 1 << 24, &launch);
  if (!session) {
    state.SkipWithError("cannot open the sample");
    return;
  }
  std::uint64_t size = 0;
  for (auto _ : state) {
    std::vector<sheet_pdf::SetPage> pages;
    for (std::uint64_t e = 0; e < session->catalog().size(); ++e) {
      auto plan = session->plan(e);
      if (!plan) break;
      document::Plan p = **plan;
      p.levels.erase(p.levels.begin(), p.levels.begin() + 2);
      auto* s = &*session;
      pages.push_back({"Page " + std::to_string(e + 1), std::move(p),
                       [s, e](std::uint64_t level, std::uint32_t c, std::uint32_t r)
                           -> std::expected<document::SharedRaster, sheet_raster::TileError> {
                         auto t = s->tile(e, level, c, r);
                         if (!t) return std::unexpected(sheet_raster::TileError{true, t.error().display()});
                         return *t;
                       },
                       nullptr});
    }
    Counting out;
    if (!sheet_pdf::write_set(out, pages, {})) state.SkipWithError("export failed");
    size = out.bytes;
  }
  state.counters["pdf_MiB"] = static_cast<double>(size) / (1 << 20);
}
BENCHMARK(PdfSampleSet)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reference: mutool converting the same file (vector to vector, no rasters).
void MutoolConvertSample(benchmark::State& state) {
  const auto out = fs::temp_directory_path() / "kestrin-bench-mutool.pdf";
  const std::string cmd = "mutool convert -o '" + out.string() + "' '" + sample().string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mutool failed");
  }
  state.counters["pdf_MiB"] = fs::exists(out) ? static_cast<double>(fs::file_size(out)) / (1 << 20) : 0;
  fs::remove(out);
}
BENCHMARK(MutoolConvertSample)->Unit(benchmark::kMillisecond)->Iterations(1);
}  // namespace

BENCHMARK_MAIN();
