// Image throughput: sheet-tile encoding per format (one 258 x 258 padded tile,
// one thread, the fast preset the display cache uses), block decoding, and
// bounded PNG decoding.
#include <benchmark/benchmark.h>

#include "kit/natural_image.hpp"
#include "vornet-image/blocks.hpp"
#include "vornet-image/bounded.hpp"
#include "vornet-image/png.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vi = vornet::image;

namespace {

const vi::Raster& tile() {
  // Made once, on the first call, and shared, so the formats are compared on the same pixels.
  static const vi::Raster raster{kit::natural_rgb(258, 258, 7), 258, 258};
  return raster;
}

void encode_tile(benchmark::State& state, vi::Format format) {
  const vi::Raster& raster = tile();
  (void)vi::encode(raster, format);  // warm the encoder's per-thread state
  for (auto _ : state) {
    auto blocks = vi::encode(raster, format);
    benchmark::DoNotOptimize(blocks);
  }
  // One item is one tile, so the rate reads as tiles per second, while the time column gives the
  // label's milliseconds.
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("ms per 258x258 tile");
}

void decode_tile(benchmark::State& state, vi::Format format, vi::BlockFormat blocks_format) {
  // Encoded once before the loop, so the time measured is the decoding alone.
  const auto blocks = *vi::encode(tile(), format);
  for (auto _ : state) {
    // Blocks cover 4 x 4 pixels, so 258 pixels need 65 blocks (64.5 rounded up), and 65 x 4 = 260
    // on each side.
    auto px = vi::decode_blocks(blocks_format, blocks, 260, 260);
    benchmark::DoNotOptimize(px);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 260 * 260 * 4);
}

void png_decode(benchmark::State& state) {
  const std::uint32_t side = 1024;
  const auto png = *vi::encode_png(kit::natural_rgb(side, side, 3), side, side, 3);
  // The picture's 1024 x 1024 x 3 = 3,145,728 bytes lie below each of the shifted figures (the
  // smallest is 16,777,216), and its side below 4096. A larger `side` has to be held against these
  // again.
  vi::Limits limits{64U << 20, 64U << 20, 16U << 20, 4096, 16U << 20};
  for (auto _ : state) {
    auto raster = vi::bounded(png, limits);
    benchmark::DoNotOptimize(raster);
  }
  // MB/s of decoded RGB pixels (the encoded file is about a third of that).
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 3);
  state.SetLabel("1024x1024 RGB, " + std::to_string(png.size()) + " encoded bytes");
}

}  // namespace

BENCHMARK_CAPTURE(encode_tile, astc, vi::Format::Astc)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_tile, etc2, vi::Format::Etc2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encode_tile, bc7, vi::Format::Bc7)->Unit(benchmark::kMillisecond);
// The two formats must name the same encoding: the first makes the blocks, the second says how to
// read them, and decode_tile passes both on without comparing them. The word before them only ends
// the benchmark's name, as in decode_tile/astc.
BENCHMARK_CAPTURE(decode_tile, astc, vi::Format::Astc, vi::BlockFormat::Astc4x4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tile, etc2, vi::Format::Etc2, vi::BlockFormat::Etc2Rgba)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_tile, bc7, vi::Format::Bc7, vi::BlockFormat::Bc7)->Unit(benchmark::kMillisecond);
BENCHMARK(png_decode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
