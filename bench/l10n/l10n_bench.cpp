// Message formatting and catalog start-up, each next to a yardstick measured
// in the same run: snprintf of the same two numbers, and one memcpy of all
// catalog sources.
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "vornet-l10n/catalogs.hpp"
#include "vornet-l10n/resources.hpp"

namespace l10n = vornet::localization;

namespace {

std::shared_ptr<const l10n::Regional> regional() {
  // Built on the first call, which the benchmarks make before their loops, so its cost stays out
  // of their times.
  static const auto shared = std::make_shared<const l10n::Regional>(*l10n::Regional::create("en-US"));
  return shared;
}

void FormatTwoNumbers(benchmark::State& state) {
  const auto catalogs = *l10n::messages::Catalogs::create(regional());
  double w = 210;
  for (auto _ : state) {
    auto text = catalogs->text(l10n::msg::PaperSize{w, 297});
    benchmark::DoNotOptimize(text);
    // A new width for each pass: 210, 210.25, 210.5. The yardstick below starts and steps alike,
    // so both format the same series; change them together.
    w += 0.25;
  }
}
BENCHMARK(FormatTwoNumbers);

void YardstickSnprintfTwoNumbers(benchmark::State& state) {
  char buffer[64];
  double w = 210;
  for (auto _ : state) {
    std::snprintf(buffer, sizeof buffer, "%.2f × %.2f mm", w, 297.0);
    benchmark::DoNotOptimize(buffer);
    w += 0.25;
  }
}
BENCHMARK(YardstickSnprintfTwoNumbers);

void BuildCatalogs(benchmark::State& state) {
  const auto r = regional();
  for (auto _ : state) {
    auto catalogs = l10n::messages::Catalogs::create(r);
    // Timed together with the creation above, so the figure is the sum of building the catalogs
    // and changing to "de". The regional data comes from outside the loop and has its own
    // benchmark below.
    auto chosen = (*catalogs)->changed(r, "de");
    benchmark::DoNotOptimize(chosen);
  }
}
BENCHMARK(BuildCatalogs)->Unit(benchmark::kMillisecond);

void BuildRegional(benchmark::State& state) {
  for (auto _ : state) {
    auto r = l10n::Regional::create("en-US");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BuildRegional)->Unit(benchmark::kMillisecond);

void YardstickCopySources(benchmark::State& state) {
  std::size_t total = 0;
  // Sizes are summed first so that the buffer is allocated once, outside the timing. With sources
  // of 300 and 200 bytes the copies go to offsets 0 and 300, and `at` ends at 500, the buffer's
  // size.
  for (const auto& c : l10n::resources::catalogs()) total += c.source.size();
  std::vector<char> out(total);
  for (auto _ : state) {
    std::size_t at = 0;
    for (const auto& c : l10n::resources::catalogs()) {
      std::memcpy(out.data() + at, c.source.data(), c.source.size());
      at += c.source.size();
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
// In milliseconds like BuildCatalogs, so the two times can be read side by side.
BENCHMARK(YardstickCopySources)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
