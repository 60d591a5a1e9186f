// Model texture preparation throughput in MB/s of source level-0 RGBA bytes
// (what the GPU would otherwise be handed): a PNG decoded and built into a BC7
// chain and into a plain RGBA chain, a BC1 parent copied natively, a UASTC
// parent transcoded to BC7, next to a memcpy of the same RGBA bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit/png_writer.hpp"
#include "kit/texture_atlas.hpp"
#include "vornet-content/texture/model_textures.hpp"

namespace {

namespace vt = vornet::texture;
namespace tx = vornet::content::textures;
// A power of two, so halving gives whole sides all the way down to 1.
constexpr std::uint32_t kSide = 1024;
// 1024 x 1024 x 4 = 4,194,304 bytes. Each benchmark here is rated on this figure, whatever the
// size of its own input, so the rates compare directly.
constexpr double kLevel0Bytes = static_cast<double>(kSide) * kSide * 4;

// Built on first call and kept for the whole process, so the returned reference stays valid.
const std::vector<std::uint8_t>& pixels() {
  static const auto px = kit::picture(kSide, kSide, 7);
  return px;
}

// Counts level 0 plus one level per halving: 1024 takes ten shifts to reach 1, so the result is
// 11.
std::uint32_t full_chain() {
  std::uint32_t n = 1;
  for (std::uint32_t s = kSide; s > 1; s >>= 1) ++n;
  return n;
}

// Called after the timed loop, when the iteration count is final; kIsRate divides the megabytes by
// the measured time.
void rate(benchmark::State& state) {
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kLevel0Bytes / 1e6, benchmark::Counter::kIsRate);
}

void prepare(benchmark::State& state, const vt::SourceTexture& t, const tx::ModelTextureCapabilities& caps) {
  const std::vector<vt::SourceTexture> textures = {t};
  // The budget and the one-texture list are made outside the loop, so their setup is not timed;
  // the same budget serves every iteration. 4ULL << 30 is 4 GiB.
  auto budget = vornet::content::PreparationBudget::with_limits(4ULL << 30, 4ULL << 30, false);
  for (auto _ : state) {
    auto r = tx::ModelTextures::prepare_with_color_shifts(textures, {}, caps, budget, {});
    // An empty image list must stop here as well, because images[0] is read below. SkipWithError
    // does not leave the loop by itself, hence the break.
    if (!r || r->first.images.empty()) {
      state.SkipWithError(r ? "no image" : r.error().detail.c_str());
      break;
    }
    benchmark::DoNotOptimize(r->first.images[0].levels.data());
  }
  rate(state);
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> out(pixels().size());
  for (auto _ : state) {
    std::memcpy(out.data(), pixels().data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  rate(state);
}

void BM_PngChain(benchmark::State& state) {
  // Encoded once and shared by both argument runs, which keeps PNG writing out of the timing.
  static const auto file = [] {
    kit::PngImage image;
    image.width = kSide;
    image.height = kSide;
    image.color = kit::kRgba;
    image.samples = kit::png_samples(pixels());
    return kit::png_file(image);
  }();
  auto layout = vt::MipLayout::encoded({kSide, kSide}, vt::MipEncoding::Png, 0, file.size());
  auto t = vt::SourceTexture::encoded(kit::texture_id(1), *layout, file);
  // The benchmark argument picks the chain: 1 asks for BC7, 0 passes no format and gives the plain
  // RGBA chain.
  const bool bc7 = state.range(0) != 0;
  prepare(state, *t, {false, false, bc7 ? std::optional(vornet::image::Format::Bc7) : std::nullopt});
}

void BM_NativeBc1(benchmark::State& state) {
  static const auto parent = kit::stored_parent(pixels(), kSide, kSide, full_chain(), vt::MipEncoding::Bc1);
  // One default origin for each of the 11 levels, matching the parent's level count.
  std::vector<vt::Origin> at(full_chain(), vt::Origin{});
  prepare(state, kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {kSide, kSide}, at),
          {true, false, vornet::image::Format::Bc7});
}

void BM_UastcToBc7(benchmark::State& state) {
  // Solid-colour blocks (mode 8) shading across each level, every level stored.
  static const auto parent = [] {
    kit::StoredParent p;
    std::uint32_t side = kSide;
    for (std::uint32_t i = 0; i < full_chain(); ++i) {
      // Rounds up, so the levels of side 2 and 1 still get one block each.
      const std::uint32_t blocks = (side + 3) / 4;
      for (std::uint32_t by = 0; by < blocks; ++by) {
        for (std::uint32_t bx = 0; bx < blocks; ++bx) {
          // Red follows the column and green the row: with 256 blocks, bx = 128 gives 127 and the
          // last column gives 254.
          const std::uint64_t r = bx * 255 / blocks, g = by * 255 / blocks, b = 128, a = 255;
          // Alpha occupies bits 29 to 36, across the 32-bit boundary, so the fields must be 64-bit
          // before shifting.
          const std::uint64_t lo = 23 | r << 5 | g << 13 | b << 21 | a << 29;
          // Low byte first; the eight zero bytes after it fill the block to 16.
          for (int k = 0; k < 8; ++k) p.bytes.push_back(static_cast<std::uint8_t>(lo >> (8 * k)));
          p.bytes.insert(p.bytes.end(), 8, 0);
        }
      }
      side = std::max<std::uint32_t>(side / 2, 1);
    }
    p.layout = *vt::MipLayout::raw({kSide, kSide}, full_chain(), vt::MipEncoding::Uastc, 0, p.bytes.size());
    return p;
  }();
  std::vector<vt::Origin> at(full_chain(), vt::Origin{});
  prepare(state, kit::cut(parent, kit::texture_id(1), kit::texture_id(1), {kSide, kSide}, at),
          {false, false, vornet::image::Format::Bc7});
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngChain)->Arg(1)->ArgName("bc7")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngChain)->Arg(0)->ArgName("bc7")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NativeBc1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UastcToBc7)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
