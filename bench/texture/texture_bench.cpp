// UASTC throughput in megapixels per second: unpacking a 1024 x 1024 level to
// RGBA8 and transcoding it to BC7, next to a BC7 block decode of the same pixel
// count and a memcpy of the RGBA bytes in the same run.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "vornet-image/blocks.hpp"
#include "vornet-texture/source.hpp"
#include "vornet-texture/uastc.hpp"

namespace {

namespace vt = vornet::texture;
constexpr std::uint32_t kSide = 1024;
constexpr std::uint64_t kBlocks = (kSide / 4) * (kSide / 4);

// Random blocks of every mode (blocks whose mode or pattern does not exist are redrawn).
const std::vector<std::uint8_t>& blocks() {
  static const std::vector<std::uint8_t> b = [] {
    std::mt19937 rng(9);
    std::vector<std::uint8_t> out(kBlocks * 16);
    std::array<std::uint8_t, 64> px{};
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
      std::uint8_t* block = out.data() + i * 16;
      do {
        for (int k = 0; k < 16; ++k) block[k] = static_cast<std::uint8_t>(rng());
      } while (!vt::uastc::unpack(block, px.data()));
    }
    return out;
  }();
  return b;
}

vt::SourceTexture texture() {
  vt::SourceTexture t;
  t.layout.encoding = vt::MipEncoding::Uastc;
  t.layout.mips = {{0, kBlocks * 16, kSide, kSide}};
  t.bytes = blocks();
  t.size = {kSide, kSide};
  t.origins = {{0, 0}};
  return t;
}

void pixels(benchmark::State& state) {
  state.counters["MPixel/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSide * kSide / 1e6, benchmark::Counter::kIsRate);
}

void BM_UastcUnpack(benchmark::State& state) {
  const auto t = texture();
  for (auto _ : state) {
    auto level = t.decode_mip(0, {});
    if (!level) state.SkipWithError(level.error().message.c_str());
    benchmark::DoNotOptimize(level->pixels.data());
  }
  pixels(state);
}

void BM_UastcTranscodeBc7(benchmark::State& state) {
  const auto t = texture();
  for (auto _ : state) {
    auto bc7 = t.transcode(0, vt::TranscodeTarget::Bc7Rgba, {});
    if (!bc7) state.SkipWithError(bc7.error().message.c_str());
    benchmark::DoNotOptimize(bc7->data());
  }
  pixels(state);
}

void BM_Bc7Decode(benchmark::State& state) {
  std::vector<std::uint8_t> bc7(kBlocks * 16);
  std::mt19937 rng(4);
  for (auto& b : bc7) b = static_cast<std::uint8_t>(rng());
  for (auto _ : state) {
    auto rgba = vornet::image::decode_blocks(vornet::image::BlockFormat::Bc7, bc7, kSide, kSide);
    benchmark::DoNotOptimize(rgba->data());
  }
  pixels(state);
}

void BM_MemcpyRgba(benchmark::State& state) {
  std::vector<std::uint8_t> from(kSide * kSide * 4, 1), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  pixels(state);
}

BENCHMARK(BM_UastcUnpack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UastcTranscodeBc7)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Bc7Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRgba)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
