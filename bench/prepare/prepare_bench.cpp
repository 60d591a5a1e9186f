// Preparation time and peak heap of resident models, each next to yardsticks
// measured in the same run: the reader's plain decode of the same model (no
// budget, no texture preparation) and a memcpy of as many bytes as the result
// holds.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "heap_counter.hpp"
#include "kit/resident_books.hpp"
// The session first: BIMx metadata headers name the model vocabulary as
// `model::`, which the BIMx model namespace would otherwise shadow.
#include "vornet-content/session.hpp"
#include "vornet-content/source_reader.hpp"
#include "vornet-bimx/model/resident.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/source.hpp"
#include "memory_source.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet::content;

std::shared_ptr<const std::vector<std::uint8_t>> lc_bytes() {
  static auto bytes = [] {
    std::ifstream in(std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp", std::ios::binary);
    return std::make_shared<const std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>());
  }();
  return bytes;
}

std::shared_ptr<const std::vector<std::uint8_t>> sda_bytes() {
  static auto bytes = std::make_shared<const std::vector<std::uint8_t>>(kit::resident::sda_grid_book(1'000'000));
  return bytes;
}

textures::ModelTextureCapabilities caps() {
  textures::ModelTextureCapabilities c;
  c.encoded = vornet::image::Format::Bc7;
  return c;
}

std::uint64_t triangles(const vornet::model::ModelGeometry& g) {
  std::uint64_t n = 0;
  for (const auto& m : g.meshes) n += m.triangles.size();
  return n;
}

std::uint64_t model_entry(const ContentSession& s) {
  for (std::size_t i = 0; i < s.catalog().size(); ++i)
    if (std::holds_alternative<vornet::document::entry::Model>(s.catalog()[i].kind)) return i;
  return 0;
}

// The session's whole preparation: reservation, reading, textures, sizing.
void prepare(benchmark::State& state, std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  if (bytes->empty()) {
    state.SkipWithError("sample missing");
    return;
  }
  auto session = ContentSession::open_with(std::make_unique<bench::MemorySource>(bytes), 0, nullptr);
  if (!session) {
    state.SkipWithError(session.error().display().c_str());
    return;
  }
  const auto entry = model_entry(*session);
  std::int64_t peak = 0;
  std::uint64_t held = 0, tris = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    {
      auto r = session->resident_model_with_progress(entry, caps(), {}, {});
      if (!r) {
        state.SkipWithError(r.error().display().c_str());
        return;
      }
      held = r->model.reservation.host();
      tris = triangles(r->model.geometry);
      peak = bench_heap::peak_since(base);
    }
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["reserved_bytes"] = static_cast<double>(held);
  state.counters["triangles"] = static_cast<double>(tris);
}

// The SketchUp reader alone on the same bytes.
void skp_decode(benchmark::State& state) {
  auto bytes = lc_bytes();
  vornet_skp::source::BytesSource source(vornet_skp::ByteBuf(bytes->begin(), bytes->end()));
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    auto m = vornet_skp::geometry::model(source, vornet_skp::SkpLimits::resident(), [] { return false; });
    if (!m) {
      state.SkipWithError(m.error().message.c_str());
      return;
    }
    peak = bench_heap::peak_since(base);
    benchmark::DoNotOptimize(m->geometry.meshes.data());
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// The SDA reader alone: no budget, textures decoded to RGBA by the reader's
// own tool preparer.
void sda_decode(benchmark::State& state) {
  auto opened = vornet::bimx::BimxDocument::open(std::make_unique<vornet::content::source::Reader>(
      std::make_unique<bench::MemorySource>(sda_bytes())));
  if (!opened) {
    state.SkipWithError("book does not open");
    return;
  }
  std::size_t entry = 0;
  for (std::size_t i = 0; i < opened->catalog().entries.size(); ++i)
    if (std::holds_alternative<vornet::bimx::catalog::Model>(opened->catalog().entries[i].kind)) entry = i;
  namespace bm = vornet::bimx::model;
  bm::SdaHooks hooks;
  hooks.prepare = [](const std::vector<vornet::texture::SourceTexture>& t) { return bm::prepare_rgba(t, {}); };
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    auto r = bm::resident_sda_geometry(*opened, entry, hooks, {}, {}, {});
    if (!r || !*r) {
      state.SkipWithError("decode failed");
      return;
    }
    peak = bench_heap::peak_since(base);
    benchmark::DoNotOptimize((*r)->geometry.meshes.data());
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// memcpy of `bytes` bytes, the cost of merely touching what a result holds.
void copy(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> from(n, 1), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

}  // namespace

BENCHMARK_CAPTURE(prepare, lc_skp, lc_bytes())->Unit(benchmark::kMillisecond);
BENCHMARK(skp_decode)->Name("yardstick/skp_decode/lc_skp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepare, sda_1m_triangles, sda_bytes())->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(sda_decode)->Name("yardstick/sda_decode/sda_1m_triangles")->Unit(benchmark::kMillisecond)->Iterations(10);
// About what the two results hold (reservation sizes printed above).
BENCHMARK(copy)->Name("yardstick/memcpy")->Arg(4 << 20)->Arg(128 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
