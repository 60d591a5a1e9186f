// Whole-process time of `kestrin --list FILE` for every sample project: start,
// recognition, catalogue and exit, as a script calling the viewer sees it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bimx_book.hpp"
#include "kit/mem_source.hpp"
#include "kit/pdf_builder.hpp"
#include "kit/process.hpp"
#include "kit/temp_env.hpp"
#include "vornet-bimx/document.hpp"
#include "vornet-desktop/project_content.hpp"
#include "vornet-content/session.hpp"
#include "kestrin_build_paths.hpp"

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

// An earlier build's viewer to run in the same turns (OPEN_BENCH_BEFORE names
// its bin/kestrin), so that a change is measured against what it replaces on
// the machine as it is at that moment.
const char* before_exe() {
  const char* before = std::getenv("OPEN_BENCH_BEFORE");
  return before != nullptr && *before != '\0' ? before : nullptr;
}

double seconds_of(const std::vector<std::string>& command, bool* ok) {
  const auto start = std::chrono::steady_clock::now();
  auto r = kit::run_process(command);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.exit_code != 0) *ok = false;
  return seconds;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Both in turns, so that other work on the machine weighs on both alike; the
// counter is the median ratio of the two times (and the earlier build's, when
// one is named).
void list_vs_mutool_in_turns(benchmark::State& state, const std::string& path) {
  std::vector<double> ratios, before_ratios;
  const char* before = before_exe();
  for (auto _ : state) {
    bool ok = true;
    const double listed = seconds_of({KESTRIN_EXE, "--list", path}, &ok);
    const double info = seconds_of({"/usr/bin/mutool", "info", path}, &ok);
    if (before != nullptr) before_ratios.push_back(seconds_of({before, "--list", path}, &ok) / info);
    if (!ok) state.SkipWithError("a run did not finish normally");
    ratios.push_back(listed / info);
  }
  state.counters["list_to_mutool"] = median(ratios);
  if (before != nullptr) state.counters["before_list_to_mutool"] = median(before_ratios);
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

// The viewer's own opening of a project file in this process: the same reads,
// checks and catalogue as `--list`, without the process start and the output.
double seconds_to_open(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  auto session = vornet::desktop::file_source::open_content(path);
  const auto end = std::chrono::steady_clock::now();
  return session ? std::chrono::duration<double>(end - start).count() : -1.0;
}

void open_file_in_process(benchmark::State& state, const std::string& path) {
  for (auto _ : state)
    if (seconds_to_open(path) < 0) state.SkipWithError("the book did not open");
}

// The viewer's own start and exit, next to the smallest program's, in turns:
// the share of every listing that no reader can remove.
void start_vs_true_in_turns(benchmark::State& state) {
  std::vector<double> viewer, smallest, mutool, ratios, before_ratios;
  std::error_code ec;
  const bool has_mutool = fs::exists("/usr/bin/mutool", ec);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto version = kit::run_process({KESTRIN_EXE, "--version"});
    viewer.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
    start = std::chrono::steady_clock::now();
    auto nothing = kit::run_process({"/bin/true"});
    smallest.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
    if (version.exit_code != 0 || nothing.exit_code != 0) state.SkipWithError("a run did not finish normally");
    if (has_mutool) {
      // The yardstick: another program's version line, whole process, in turn.
      start = std::chrono::steady_clock::now();
      kit::run_process({"/usr/bin/mutool", "-v"});
      mutool.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1e3);
      ratios.push_back(viewer.back() / mutool.back());
      if (const char* before = before_exe()) {
        bool ok = true;
        before_ratios.push_back(seconds_of({before, "--version"}, &ok) * 1e3 / mutool.back());
      }
    }
  }
  if (!before_ratios.empty()) state.counters["before_version_to_mutool_v"] = median(before_ratios);
  state.counters["version_ms"] = median(viewer);
  state.counters["true_ms"] = median(smallest);
  if (has_mutool) {
    state.counters["mutool_v_ms"] = median(mutool);
    state.counters["version_to_mutool_v"] = median(ratios);
  }
}

// A first open in a fresh process: this program started again just to open the
// file once, with a cold allocator and nothing of the catalogue warmed.
double first_open_seconds(const std::string& path) {
  auto r = kit::run_process({"/proc/self/exe", "--first-open", path});
  return r.exit_code == 0 ? std::stod(r.out) : -1.0;
}

void first_open_in_fresh_process(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    const double seconds = first_open_seconds(path);
    if (seconds < 0) state.SkipWithError("the book did not open");
    state.SetIterationTime(std::max(seconds, 0.0));
  }
}

// The listing, the warm in-process open and a first open in a fresh process in
// turns, so that other work on the machine weighs on all three alike; the
// counters are medians (milliseconds) and the median ratios to each yardstick.
void list_vs_open_in_turns(benchmark::State& state, const std::string& path) {
  std::vector<double> listed, warm, first, to_warm, to_first, before_to_warm;
  const char* before = before_exe();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto r = kit::run_process({KESTRIN_EXE, "--list", path});
    const double list_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double warm_seconds = seconds_to_open(path);
    const double first_seconds = first_open_seconds(path);
    if (r.exit_code != 0 || warm_seconds <= 0 || first_seconds <= 0) {
      state.SkipWithError("a run did not finish normally");
      break;
    }
    if (before != nullptr) {
      bool ok = true;
      before_to_warm.push_back(seconds_of({before, "--list", path}, &ok) / warm_seconds);
    }
    listed.push_back(list_seconds * 1e3);
    warm.push_back(warm_seconds * 1e3);
    first.push_back(first_seconds * 1e3);
    to_warm.push_back(list_seconds / warm_seconds);
    to_first.push_back(list_seconds / first_seconds);
  }
  state.counters["list_ms"] = median(listed);
  state.counters["warm_open_ms"] = median(warm);
  state.counters["first_open_ms"] = median(first);
  state.counters["list_to_warm_open"] = median(to_warm);
  state.counters["list_to_first_open"] = median(to_first);
  if (before != nullptr) state.counters["before_list_to_warm_open"] = median(before_to_warm);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--first-open") {
    const double seconds = seconds_to_open(argv[2]);
    std::printf("%.9f\n", seconds);
    return seconds < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  fs::path samples = KESTRIN_SAMPLES_DIR;
  std::vector<fs::path> files;
  for (const char* sub : {"skp", "pdf"}) {
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(samples / sub, ec)) files.push_back(f.path());
  }
  // Files kept out of the samples (other people's drawings, say) join the
  // same listings and comparisons: KESTRIN_BENCH_FILES names files or folders,
  // separated by colons.
  if (const char* more = std::getenv("KESTRIN_BENCH_FILES")) {
    std::string_view rest = more;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const fs::path named(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
      std::error_code ec;
      if (fs::is_directory(named, ec)) {
        for (const auto& f : fs::directory_iterator(named, ec))
          if (f.is_regular_file(ec)) files.push_back(f.path());
      } else if (fs::is_regular_file(named, ec)) {
        files.push_back(named);
      }
    }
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
  // Drawing sets of scanned sheets, whose bytes are mostly images: listing
  // them sends the whole file to the helper, where mutool reads only the
  // page tree.
  for (const auto& [pages, name] : {std::pair{3, "scanned-10mb.pdf"}, std::pair{8, "scanned-29mb.pdf"}}) {
    kit::write_file(tmp / name, kit::pdf::noise_pages(pages, 1100));
    files.push_back(tmp / name);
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
  const std::string big_path = (tmp / "book-1000-sheets.bimx").string();
  benchmark::RegisterBenchmark("open-file-in-process/book-1000-sheets.bimx", open_file_in_process, big_path)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(0.2);
  benchmark::RegisterBenchmark("first-open-in-fresh-process/book-1000-sheets.bimx", first_open_in_fresh_process,
                               big_path)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(15);
  benchmark::RegisterBenchmark("list-vs-open-in-turns/book-1000-sheets.bimx", list_vs_open_in_turns, big_path)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(21);
  benchmark::RegisterBenchmark("start-vs-true-in-turns/kestrin-version", start_vs_true_in_turns)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(21);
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
