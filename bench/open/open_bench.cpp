// Whole-process time of `kestrin --list FILE` for every sample project: start,
// recognition, catalogue and exit, as a script calling the viewer sees it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/bimx_book.hpp"
#include "kit/mem_source.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "vornet-bimx/document.hpp"

namespace fs = std::filesystem;

namespace {

void list_file(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto r = kit::run_process({KESTRIN_EXE, "--list", path});
    if (r.exit_code != 0 && r.exit_code != 1) state.SkipWithError("kestrin did not finish normally");
  }
}

// The yardstick for PDF files: MuPDF's own tool reading the same document's
// page tree, run as a whole process the same way.
void mutool_info(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    auto r = kit::run_process({"/usr/bin/mutool", "info", path});
    if (r.exit_code != 0) state.SkipWithError("mutool info failed");
  }
}

// Both in turns, so that other work on the machine weighs on both alike; the
// counter is the median ratio of the two times.
void list_vs_mutool_in_turns(benchmark::State& state, const std::string& path) {
  std::vector<double> ratios;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto listed = kit::run_process({KESTRIN_EXE, "--list", path});
    const auto middle = std::chrono::steady_clock::now();
    auto info = kit::run_process({"/usr/bin/mutool", "info", path});
    const auto end = std::chrono::steady_clock::now();
    if (listed.exit_code != 0 || info.exit_code != 0) state.SkipWithError("a run did not finish normally");
    ratios.push_back(std::chrono::duration<double>(middle - start).count() /
                     std::chrono::duration<double>(end - middle).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["list_to_mutool"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

// The yardstick for BIMx books: the same catalogue built in this process from
// the bytes in memory, with no process start and no file reads.
void open_in_process(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  for (auto _ : state) {
    auto doc = vornet::bimx::BimxDocument::open(std::make_unique<kit::MemSource>(bytes));
    if (!doc) state.SkipWithError("the book did not open");
    benchmark::DoNotOptimize(doc);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  fs::path samples = KESTRIN_SAMPLES_DIR;
  std::vector<fs::path> files;
  for (const char* sub : {"skp", "pdf"}) {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(samples / sub, ec)) files.push_back(f.path());
  }
  kit::TempDir tmp("kestrin-bench-open");
  kit::book::Book book;
  for (std::uint32_t i = 0; i < 50; ++i) {
    kit::book::Sheet sheet;
    sheet.seed = i + 1;
    book.sheets.push_back(sheet);
  }
  book.models.push_back({});
  kit::write_file(tmp / "book-50-sheets.bimx", kit::book::bxpk(book));
  kit::write_file(tmp / "paged-50-sheets.bimx", kit::book::bxcn(book));
  // A larger drawing set: the biggest sample PDF eight times over, joined by qpdf.
  fs::path largest;
  for (const auto& f : files) {
    std::error_code ec;
    if (f.extension() == ".pdf" && (largest.empty() || fs::file_size(f, ec) > fs::file_size(largest, ec))) largest = f;
  }
  if (!largest.empty() && fs::exists("/usr/bin/qpdf")) {
    std::vector<std::string> join = {"/usr/bin/qpdf", "--empty", "--pages"};
    for (int i = 0; i < 8; ++i) join.push_back(largest.string());
    join.push_back("--");
    join.push_back((tmp / "joined-8x.pdf").string());
    if (kit::run_process(join).exit_code == 0) files.push_back(tmp / "joined-8x.pdf");
  }
  files.push_back(tmp / "book-50-sheets.bimx");
  files.push_back(tmp / "paged-50-sheets.bimx");
  const auto big_book =
      std::make_shared<std::vector<std::uint8_t>>(kit::book::bxpk(kit::book::small_sheets(1'000)));
  kit::write_file(tmp / "book-1000-sheets.bimx", *big_book);
  files.push_back(tmp / "book-1000-sheets.bimx");
  benchmark::RegisterBenchmark("open-in-process/book-1000-sheets.bimx",
                               [big_book](benchmark::State& s) { open_in_process(s, *big_book); })
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.2);
  for (const auto& file : files) {
    benchmark::RegisterBenchmark(("list/" + file.filename().string()).c_str(), list_file, file.string())
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
  }
  for (const auto& file : files) {
    std::error_code ec;
    if (file.extension() != ".pdf" || !fs::exists("/usr/bin/mutool", ec)) continue;
    benchmark::RegisterBenchmark(("mutool-info/" + file.filename().string()).c_str(), mutool_info, file.string())
        ->Unit(benchmark::kMillisecond)
        ->MinTime(0.2);
    benchmark::RegisterBenchmark(("list-vs-mutool-in-turns/" + file.filename().string()).c_str(),
                                 list_vs_mutool_in_turns, file.string())
        ->Unit(benchmark::kMillisecond)
        ->Iterations(15);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
