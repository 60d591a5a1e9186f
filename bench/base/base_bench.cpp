// BLAKE3 throughput next to Debian's b3sum on the same 256 MiB, and the strict
// JSON reader on a 1 MiB document.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/process.hpp"
#include "vornet-base/blake3.hpp"
#include "vornet-base/json.hpp"

namespace {

// 268,435,456 bytes. The fill loop below needs a multiple of 8.
constexpr std::size_t kHashBytes = std::size_t{256} << 20;

// 256 MiB of pseudo-random bytes, also written to a file for b3sum.
struct HashInput {
  std::vector<std::uint8_t> bytes;
  std::filesystem::path file;
  HashInput() : bytes(kHashBytes) {
    // The fixed seed gives the same bytes in every run, so figures from different runs hash the
    // same input.
    std::mt19937_64 rng(42);
    // Writes whole 8-byte words. The last one ends exactly at the end of the buffer; with a size
    // that is not a multiple of 8 it would run past it.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
      const std::uint64_t v = rng();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    // The process id keeps two runs at the same time from sharing a file.
    file = std::filesystem::temp_directory_path() / ("kestrin-bench-b3-" + std::to_string(getpid()));
    // The stream closes when the constructor ends, so the data has left its buffer before b3sum
    // opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~HashInput() {
    // With an error code the removal does not throw, which matters in a destructor; a failure is
    // ignored.
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
};

// Built on first use and shared by both hash benchmarks, so a filtered run without them skips the
// 256 MiB. Both call it ahead of their loop, which keeps the construction untimed. The file is
// removed when the static is destroyed at exit.
HashInput& hash_input() {
  static HashInput input;
  return input;
}

// Runs b3sum with the given extra arguments on the file; its digest, or nullopt.
std::optional<std::string> run_b3sum(const std::vector<std::string>& extra, const std::filesystem::path& file) {
  // Without names the output is the bare hex digest, which can be compared directly with to_hex
  // once the trailing newlines are gone.
  std::vector<std::string> argv = {"/usr/bin/b3sum", "--no-names"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file.string());
  auto result = kit::run_process(argv);
  if (result.exit_code != 0) return std::nullopt;
  while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
  return result.out;
}

// The library divides the total by the measured time. One pass is about 0.268 GB, so 10 passes in
// 2 seconds show as 1.34 GB per second.
void set_rate(benchmark::State& state, double bytes_per_iteration) {
  state.counters["GB"] =
      benchmark::Counter(bytes_per_iteration / 1e9 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_Blake3_256MiB(benchmark::State& state) {
  auto& input = hash_input();
  vornet::Blake3Digest digest{};
  for (auto _ : state) {
    digest = vornet::blake3(input.bytes);
    benchmark::DoNotOptimize(digest);
  }
  set_rate(state, static_cast<double>(kHashBytes));
  // Same digest as the oracle, so the figures compare the same work.
  const auto expected = run_b3sum({}, input.file);
  // Also reached when b3sum cannot run, so this benchmark needs the tool installed although its
  // timed loop does not.
  if (!expected || *expected != vornet::to_hex(digest)) state.SkipWithError("digest differs from b3sum");
}
BENCHMARK(BM_Blake3_256MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The b3sum child process on the same bytes (from the page cache), start to
// exit: all its threads, then a single thread.
void BM_B3sum_256MiB(benchmark::State& state) {
  auto& input = hash_input();
  std::vector<std::string> extra;
  // Argument 0 adds no option and leaves the thread count to b3sum; argument 1 passes
  // "--num-threads 1".
  if (state.range(0) > 0) extra = {"--num-threads", std::to_string(state.range(0))};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto digest = run_b3sum(extra, input.file);
    const auto stop = std::chrono::steady_clock::now();
    if (!digest) {
      state.SkipWithError("b3sum could not be run");
      return;
    }
    // The work happens in a child process, which this process's CPU time would not show, so the
    // wall time around the call is reported by hand.
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  set_rate(state, static_cast<double>(kHashBytes));
}
BENCHMARK(BM_B3sum_256MiB)->ArgName("threads")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// About 1 MiB of records like the ones state files and replies hold.
std::string json_document() {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  // The fixed seed makes every call return the same text, so both parser benchmarks read identical
  // input.
  std::mt19937 rng(5);
  // The size is checked before each batch of 64 records, on the same indented form that is
  // returned. The text therefore ends at or just above 1 MiB, unless the cap on rounds stops it
  // first.
  for (int i = 0; doc.dump(1).size() < (std::size_t{1} << 20) && i < 100000; ++i) {
    for (int k = 0; k < 64; ++k) {
      // Numbers run on across batches: round 2, record 5 gives 133.
      const auto n = static_cast<std::uint64_t>(i) * 64 + static_cast<std::uint64_t>(k);
      // The quotes and the newline in the detail text make the parser handle escapes; the other
      // fields bring in fractions, zero or negative integers, null, nesting and an exponent.
      doc.push_back({{"operation", n},
                     {"status", k % 3 == 0 ? "settled" : "presented"},
                     {"detail", "element \"" + std::to_string(rng()) + "\" moved\n"},
                     {"elapsed_ms", static_cast<double>(rng()) / 1000.0},
                     {"offset", -static_cast<std::int64_t>(rng() % 1000)},
                     {"flags", {true, false, nullptr}},
                     {"origin", {{"x", 1.5}, {"y", -2.25}, {"z", 1e-7}}}});
    }
  }
  return doc.dump(1);
}

void BM_JsonStrict_1MiB(benchmark::State& state) {
  const std::string text = json_document();
  for (auto _ : state) {
    // Only success is kept, so the parsed value is also destroyed within the timed iteration.
    auto value = state.range(0) == 0 ? vornet::json::parse(text).has_value()
                                     : vornet::json::parse_sorted(text).has_value();
    if (!value) state.SkipWithError("document refused");
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_JsonStrict_1MiB)->ArgName("sorted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// nlohmann's own parser on the same text, for scale.
void BM_JsonNlohmann_1MiB(benchmark::State& state) {
  const std::string text = json_document();
  for (auto _ : state) {
    // This parser throws on malformed text, so there is no result to check.
    auto value = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_JsonNlohmann_1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // A write to a pipe whose reader has gone now fails with an error instead of ending the process.
  // It is set before any benchmark can start a child.
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
