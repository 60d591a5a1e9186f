// Decode time and peak heap memory of the SketchUp reader for each sample file,
// plus a generated VFF model large enough to show how decoding scales.
#include <benchmark/benchmark.h>

#include "heap_counter.hpp"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <sys/resource.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include <zlib.h>

#include "kit/legacy_stream.hpp"
#include "kit/record_builder.hpp"
#include "kit/zip_writer.hpp"
#include "vornet-skp/decode.hpp"
#include "vornet-skp/source.hpp"
#include "vornet-skp/thumbnail.hpp"
#include "kestrin_build_paths.hpp"

// Heap accounting: every allocation of the process passes through here.
namespace {

using namespace vornet_skp;

std::vector<std::uint8_t> read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A model of `n` square faces in one definition placed once, as a VFF file.
std::vector<std::uint8_t> generated_model(int n) {
  using kit::RecordBuilder;
  auto id = [](std::uint64_t v) {
    RecordBuilder inner;
    inner.uint(1502, v, 4);
    RecordBuilder out;
    out.node(1500, inner);
    return out;
  };
  RecordBuilder geometry;
  std::uint64_t next = 1;
  for (int f = 0; f < n; ++f) {
    const double x = f % 1000, y = f / 1000;
    std::uint64_t v[4], e[4];
    const double corners[4][2] = {{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y + 1}};
    for (int i = 0; i < 4; ++i) {
      v[i] = next++;
      geometry.node(2500, RecordBuilder().raw(id(v[i]).bytes()).reals(2501, {corners[i][0], corners[i][1], 0}));
    }
    RecordBuilder loop;
    for (int i = 0; i < 4; ++i) {
      e[i] = next++;
      geometry.node(3000, RecordBuilder().raw(id(e[i]).bytes()).uint(3001, v[i], 4).uint(3002, v[(i + 1) % 4], 4));
      RecordBuilder coedge;
      coedge.uint(4001, e[i], 4).uint(4002, 0, 1);
      loop.leaf(4000, coedge.bytes());
    }
    geometry.node(3500,
                  RecordBuilder().raw(id(next++).bytes()).reals(3501, {0, 0, 1}).node(3502, RecordBuilder().node(4500, loop)));
  }
  RecordBuilder definition;
  definition.raw(id(next++).bytes()).text(5502, "Grid").raw(geometry.bytes());
  RecordBuilder list;
  list.node(6001, RecordBuilder().node(5500, definition));
  RecordBuilder model;
  model.node(505, RecordBuilder().node(6000, list));
  model.node(502, RecordBuilder().node(6500, RecordBuilder().uint(6503, next - 1, 4)));
  kit::ZipWriter zip;
  zip.add_deflated("model.dat", model.bytes());
  return kit::vff_file("24.0.594", zip.finish());
}

// The same grid of squares as a legacy object stream of version `version`.
std::vector<std::uint8_t> generated_legacy_model(int n, std::int32_t version) {
  auto stream = kit::model_stream(version, [n](kit::LegacyStream& s) {
    std::uint32_t members = 0;
    for (int f = 0; f < n; ++f) {
      const double x = f % 1000, y = f / 1000;
      const std::uint32_t a = s.vertex(x, y, 0), b = s.vertex(x + 1, y, 0), c = s.vertex(x + 1, y + 1, 0),
                          d = s.vertex(x, y + 1, 0);
      const std::uint32_t e1 = s.edge(a, b), e2 = s.edge(b, c), e3 = s.edge(c, d), e4 = s.edge(d, a);
      s.face({e1, e2, e3, e4}, 51);
      members += 9;
    }
    return members;
  });
  return kit::legacy_file(std::to_string(version) + ".0.1", stream.bytes());
}

// The yardstick: copying the file once.
void copy_file(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> out(file.size());
  for (auto _ : state) {
    std::memcpy(out.data(), file.data(), file.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}

// The yardstick for decoding: inflating every deflated member of the file's ZIP
// container once, found by its local headers, which is the least any decode does.
std::uint32_t u32le(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::size_t inflate_members(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& out) {
  std::size_t total = 0;
  for (std::size_t at = 0; at + 30 <= file.size(); ++at) {
    if (file[at] != 'P' || file[at + 1] != 'K' || file[at + 2] != 3 || file[at + 3] != 4) continue;
    const std::uint16_t method = file[at + 8] | (file[at + 9] << 8);
    const std::uint32_t packed = u32le(file, at + 18), size = u32le(file, at + 22);
    const std::size_t data = at + 30 + (file[at + 26] | (file[at + 27] << 8)) + (file[at + 28] | (file[at + 29] << 8));
    if (method != 8 || data + packed > file.size()) continue;
    if (out.size() < size) out.resize(size);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) continue;
    z.next_in = const_cast<Bytef*>(file.data() + data);
    z.avail_in = packed;
    z.next_out = out.data();
    z.avail_out = size;
    inflate(&z, Z_FINISH);
    total += z.total_out;
    inflateEnd(&z);
    at = data + packed - 1;
  }
  return total;
}

void inflate_file(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> out;
  std::size_t inflated = 0;
  for (auto _ : state) {
    inflated = inflate_members(file, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
  state.counters["inflated_KiB"] = static_cast<double>(inflated) / 1024.0;
}

// This thread's processor time in seconds: on a shared machine, time spent
// waiting for a processor would otherwise count against whichever side waited.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median of `values`.
double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// The in-run yardstick: rounds of timed calls, inflate and decode in turns.
constexpr int kRounds = 15, kCalls = 4;

// Seconds per call of `run`, over a few calls.
template <class Run>
double seconds_per_call(Run run) {
  const double start = thread_seconds();
  for (int c = 0; c < kCalls; ++c) run();
  return (thread_seconds() - start) / kCalls;
}

// `yardstick`: also time the decode against inflating the same file, in turns.
void decode_file(benchmark::State& state, const std::vector<std::uint8_t>& file, bool yardstick = false) {
  source::BytesSource source{file};
  std::int64_t peak = 0;
  bool decoded = false;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    auto model = decode::decode_source(source, SkpLimits::resident(), {});
    decoded = model.has_value();
    benchmark::DoNotOptimize(model);
    peak = std::max(peak, bench_heap::peak_since(base));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
  state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024.0;
  state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
  state.counters["decoded"] = decoded ? 1 : 0;
  // The yardstick in the same run: zlib inflating the same file's members, in
  // rounds taken in turns with the decode so that a change in the machine's
  // load falls on both alike; the ratio is the median of the rounds' ratios.
  // Page faults are counted too: a decode that gets fresh pages from the
  // system (after the allocator gave its heap back) pays for each of them.
  if (!yardstick || !decoded) return;
  std::vector<std::uint8_t> out;
  std::vector<double> inflates, decodes, ratios;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (int round = 0; round < kRounds; ++round) {
    const double inflate = seconds_per_call([&] { benchmark::DoNotOptimize(inflate_members(file, out)); });
    const double decode = seconds_per_call([&] {
      auto model = decode::decode_source(source, SkpLimits::resident(), {});
      benchmark::DoNotOptimize(model);
    });
    inflates.push_back(inflate);
    decodes.push_back(decode);
    ratios.push_back(inflate / decode);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["decode_page_faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt) / (kRounds * kCalls);
  const double megabytes = static_cast<double>(file.size()) / 1e6;
  state.counters["decode_MBps"] = megabytes / median(decodes);
  state.counters["inflate_MBps"] = megabytes / median(inflates);
  state.counters["decode_vs_inflate"] = median(ratios);
}

void thumbnail_file(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  source::BytesSource source{file};
  for (auto _ : state) {
    auto thumb = thumbnail::thumbnail(source, SkpLimits::preview(), {});
    benchmark::DoNotOptimize(thumb);
  }
}

int register_all() {
  std::filesystem::path dir = KESTRIN_SAMPLES_DIR;
  if (const char* env = std::getenv("KESTRIN_SAMPLES_DIR")) dir = env;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "skp", ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(read(path));
    benchmark::RegisterBenchmark(("decode/" + path.filename().string()).c_str(),
                                 [bytes](benchmark::State& s) { decode_file(s, *bytes, true); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("inflate/" + path.filename().string()).c_str(),
                                 [bytes](benchmark::State& s) { inflate_file(s, *bytes); })
        ->Unit(benchmark::kMillisecond);
  }
  for (const auto& path : files) {
    if (path.filename().string().find("2021") == std::string::npos && path.filename() != "skp-vff-soft-block.skp") continue;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(read(path));
    benchmark::RegisterBenchmark(("thumbnail/" + path.filename().string()).c_str(),
                                 [bytes](benchmark::State& s) { thumbnail_file(s, *bytes); })
        ->Unit(benchmark::kMicrosecond);
  }
  // The generated models are built on first use, so a filtered run (or one under
  // a profiler) does not pay for the ones it skips.
  auto lazy = [](auto make) {
    return [make, bytes = std::make_shared<std::vector<std::uint8_t>>()]() -> const std::vector<std::uint8_t>& {
      if (bytes->empty()) *bytes = make();
      return *bytes;
    };
  };
  auto grid = lazy([] { return generated_model(50'000); });
  benchmark::RegisterBenchmark("decode/generated_50k_faces", [grid](benchmark::State& s) { decode_file(s, grid()); })
      ->Unit(benchmark::kMillisecond);
  for (const std::int32_t version : {15, 20}) {
    auto legacy = lazy([version] { return generated_legacy_model(50'000, version); });
    const std::string name = "generated_legacy_v" + std::to_string(version) + "_50k_faces";
    benchmark::RegisterBenchmark(("decode/" + name).c_str(), [legacy](benchmark::State& s) { decode_file(s, legacy()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memcpy/" + name).c_str(), [legacy](benchmark::State& s) { copy_file(s, legacy()); })
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
