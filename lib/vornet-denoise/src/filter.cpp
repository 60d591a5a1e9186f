#include "vornet-denoise/filter.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

namespace vornet::denoise {

namespace {

// Candidates up to kSearch pixels away each way are weighed by comparing the
// (2 kPatch + 1)-pixel square neighbourhoods around both.
constexpr int kSearch = 7;
constexpr int kPatch = 1;
constexpr int kMargin = kSearch + kPatch;
constexpr int kTileWidth = 64, kTileHeight = 32;
// The lighting is the colour divided by (albedo + kAlbedoFloor): black
// surfaces keep their reflections.
constexpr float kAlbedoFloor = 0.02f;
constexpr float kLargest = 1e8f;
// How far neighbourhoods may differ, in units of their noise, before a
// candidate loses its weight; and the variance below which any difference counts.
constexpr float kStrength = 0.45f * 0.45f;
constexpr float kQuietVariance = 1e-5f;
// The spreads of the normal and albedo differences a candidate may have.
constexpr float kNormalSpread = 0.22f;
constexpr float kAlbedoSpread = 0.1f;
// A pixel brighter than its 5 x 5 neighbourhood's mean by this many standard
// deviations is an outlier.
constexpr float kOutlier = 3.0f;

// Eight pixels at once, as the compiler's vector extension; loads and stores
// go through memcpy and need no alignment. The helpers are always inlined:
// their vectors then never cross a call, whose convention differs between the
// AVX2 build of the filter and the other.
constexpr int kLanes = 8;
using Lanes = float __attribute__((vector_size(kLanes * sizeof(float))));
using WholeLanes = int __attribute__((vector_size(kLanes * sizeof(int))));

[[gnu::always_inline]] inline Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Lanes splat(float v) { return Lanes{} + v; }

// e^-x for x >= 0, to about 1e-6 relative: 2^y as a power of two from the
// integer part times a polynomial of the fraction. A NaN counts as large.
[[gnu::always_inline]] inline Lanes exp_neg(Lanes x) {
  const Lanes bound = splat(80.0f);
  const Lanes bounded = x < bound ? x : bound;
  const Lanes t = splat(127.0f) - bounded * 1.44269504f;  // (11.5, 127]
  const WholeLanes whole = __builtin_convertvector(t, WholeLanes);  // t > 0: truncation is the floor
  const Lanes f = t - __builtin_convertvector(whole, Lanes);
  const Lanes p =
      1.0f + f * (0.69314718f + f * (0.24022651f + f * (0.05550411f + f * (0.00961813f + f * 0.00133336f))));
  return p * reinterpret_cast<Lanes>(whole << 23);
}

// The lighting as the neighbourhoods are compared: compressed, so that the
// brightest highlights do not swamp the differences of the rest.
float compressed(float v) { return v / (1.0f + v); }

float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

unsigned processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Runs work(thread, first, last) over [0, count) in chunks of `chunk`, dealt
// out to `threads` threads (the caller's own among them).
template <typename Work>
void parallel(unsigned threads, int count, int chunk, const Work& work) {
  std::atomic<int> next{0};
  auto run = [&](unsigned thread) {
    for (int first = next.fetch_add(chunk); first < count; first = next.fetch_add(chunk))
      work(thread, first, std::min(count, first + chunk));
  };
  std::vector<std::jthread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run, t);
  run(0);
}

// Channels of the picture, each with a border of kMargin pixels on every
// side and rows rounded up to whole lanes, so that a tile's lanes and its
// candidates never leave the plane.
struct Planes {
  int width, height, stride, count;
  std::vector<float> data;
  Planes(int w, int h, int channels)
      : width(w), height(h), stride((w + kLanes - 1) / kLanes * kLanes + 2 * kMargin), count(channels),
        data(std::size_t(channels) * size()) {}
  [[nodiscard]] std::size_t size() const { return std::size_t(stride) * std::size_t(height + 2 * kMargin); }
  float* plane(int c) { return data.data() + std::size_t(c) * size(); }
  [[nodiscard]] const float* plane(int c) const { return data.data() + std::size_t(c) * size(); }
  // Where picture pixel (x, y) is; the border lies at negative and excess coordinates.
  [[nodiscard]] std::size_t at(int x, int y) const {
    return std::size_t(y + kMargin) * std::size_t(stride) + std::size_t(x + kMargin);
  }
  // Fills the border from the nearest picture pixel, or with `value`.
  void extend(std::optional<float> value = std::nullopt) {
    for (int c = 0; c < count; ++c) {
      float* v = plane(c);
      for (int y = 0; y < height; ++y) {
        float* row = v + at(0, y);
        std::fill(row - kMargin, row, value.value_or(row[0]));
        std::fill(row + width, row + (stride - kMargin), value.value_or(row[width - 1]));
      }
      for (int y = -kMargin; y < 0; ++y) std::copy_n(v + at(-kMargin, 0), stride, v + at(-kMargin, y));
      for (int y = height; y < height + kMargin; ++y)
        std::copy_n(v + at(-kMargin, height - 1), stride, v + at(-kMargin, y));
      if (value)
        for (int y : {-kMargin, height}) std::fill_n(v + at(-kMargin, y), std::size_t(stride) * kMargin, *value);
    }
  }
};

struct Inputs {
  const Planes& lighting;    // the demodulated colour
  const Planes& compressed;  // the same compressed
  const Planes& features;    // normal and albedo over their spreads; far away in the border
  const Planes& variance;    // the noise of `compressed`
};

struct Scratch {
  static constexpr int kDiffWidth = kTileWidth + 2 * kPatch, kDiffHeight = kTileHeight + 2 * kPatch;
  std::vector<float> difference = std::vector<float>(std::size_t(kDiffWidth) * kDiffHeight);
  std::vector<float> across = std::vector<float>(std::size_t(kTileWidth) * kDiffHeight);
  std::vector<float> patch = std::vector<float>(kTileWidth);
  std::vector<float> sum = std::vector<float>(std::size_t(kTileWidth) * kTileHeight * 4);  // r, g, b, weight
};

// The non-local mean of the lighting over one tile, written to `out` (RGB
// triples of the picture's size). Built twice: for processors with AVX2,
// which take the eight lanes at once, and for any other.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void filter_tile(const Inputs& in, int x0, int y0, int x1, int y1, Scratch& s, float* out) {
  const int tw = x1 - x0, th = y1 - y0;
  const int lanes_w = (tw + kLanes - 1) / kLanes * kLanes;  // computed; only tw are kept
  const int dw = lanes_w + 2 * kPatch, dh = th + 2 * kPatch;
  const std::ptrdiff_t stride = in.lighting.stride;
  const std::size_t tile_size = std::size_t(kTileWidth) * kTileHeight;
  constexpr float kPatchMean = 1.0f / (3.0f * (2 * kPatch + 1) * (2 * kPatch + 1));
  // The planes' addresses, held where the stores below cannot reach them.
  const float* const t[3] = {in.compressed.plane(0), in.compressed.plane(1), in.compressed.plane(2)};
  const float* const light[3] = {in.lighting.plane(0), in.lighting.plane(1), in.lighting.plane(2)};
  const float* const feature[6] = {in.features.plane(0), in.features.plane(1), in.features.plane(2),
                                   in.features.plane(3), in.features.plane(4), in.features.plane(5)};
  const float* const variance = in.variance.plane(0);
  std::fill(s.sum.begin(), s.sum.end(), 0.0f);
  for (int dy = -kSearch; dy <= kSearch; ++dy)
    for (int dx = -kSearch; dx <= kSearch; ++dx) {
      const std::ptrdiff_t shift = dy * stride + dx;
      // Squared differences over the tile and the patch border...
      for (int y = 0; y < dh; ++y) {
        const std::size_t p0 = in.compressed.at(x0 - kPatch, y0 - kPatch + y);
        float* d = s.difference.data() + std::size_t(y) * dw;
        for (int x = 0; x < dw; ++x) {
          float sum = 0;
          for (const float* plane : t) {
            const float e = plane[p0 + x] - plane[std::ptrdiff_t(p0 + x) + shift];
            sum += e * e;
          }
          d[x] = sum;
        }
      }
      // ...summed along rows, then down columns as a running sum.
      for (int y = 0; y < dh; ++y) {
        const float* d = s.difference.data() + std::size_t(y) * dw;
        float* h = s.across.data() + std::size_t(y) * lanes_w;
        for (int x = 0; x < lanes_w; ++x) {
          float v = 0;
          for (int k = 0; k <= 2 * kPatch; ++k) v += d[x + k];
          h[x] = v;
        }
      }
      std::fill(s.patch.begin(), s.patch.end(), 0.0f);
      for (int k = 0; k < 2 * kPatch; ++k)
        for (int x = 0; x < lanes_w; ++x) s.patch[x] += s.across[std::size_t(k) * lanes_w + x];
      for (int y = 0; y < th; ++y) {
        const float* enter = s.across.data() + std::size_t(y + 2 * kPatch) * lanes_w;
        const float* leave = s.across.data() + std::size_t(y) * lanes_w;
        const std::size_t p0 = in.lighting.at(x0, y0 + y);
        float* sum = s.sum.data() + std::size_t(y) * kTileWidth;
        for (int x = 0; x < lanes_w; x += kLanes) {
          const std::size_t p = p0 + std::size_t(x);
          const Lanes full = load(&s.patch[x]) + load(enter + x);
          const Lanes noise = load(variance + p) + load(variance + p + shift);
          const Lanes excess = full * kPatchMean - noise;
          Lanes exponent = (excess > Lanes{} ? excess : Lanes{}) / (kQuietVariance + kStrength * noise);
          for (const float* plane : feature) {
            const Lanes e = load(plane + p) - load(plane + p + shift);
            exponent += e * e;
          }
          const Lanes weight = exp_neg(exponent);
          for (int c = 0; c < 3; ++c) {
            float* acc = sum + tile_size * std::size_t(c) + x;
            store(acc, load(acc) + weight * load(light[c] + p + shift));
          }
          float* w = sum + tile_size * 3 + x;
          store(w, load(w) + weight);
          store(&s.patch[x], full - load(leave + x));
        }
      }
    }
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const std::size_t i = std::size_t(y) * kTileWidth + x;
      const float inverse = 1.0f / s.sum[tile_size * 3 + i];  // at least the pixel's own weight of 1
      float* o = out + (std::size_t(y0 + y) * in.lighting.width + std::size_t(x0 + x)) * 3;
      for (int c = 0; c < 3; ++c) o[c] = s.sum[tile_size * c + i] * inverse;
    }
}

// The noise variance of the compressed lighting at each pixel. The noise of
// a path-traced picture changes from surface to surface (a sunlit wall is
// clean, the reveal beside it noisy), so it is measured on the pixel's own
// surface: a Laplacian over the neighbours that share its features, whose
// median over the window around the pixel (again on its surface) edges and
// shadow borders barely move.
void measure_noise(const Planes& compressed, const Planes& features, Planes& variance, unsigned threads) {
  constexpr int kWindow = 3;  // 7 x 7
  const int w = compressed.width, h = compressed.height;
  auto same = [&](std::size_t p, std::size_t q) {
    float d = 0;
    for (int c = 0; c < features.count; ++c) {
      const float e = features.plane(c)[p] - features.plane(c)[q];
      d += e * e;
    }
    return d < 1.0f;
  };
  // The normalised Laplacian's size at each pixel, NaN where no neighbour shares its surface.
  std::vector<float> residual(std::size_t(w) * h);
  const std::ptrdiff_t stride = compressed.stride;
  parallel(threads, h, 16, [&](unsigned, int first, int last) {
    for (int y = first; y < last; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t p = compressed.at(x, y);
        float sum[3] = {}, own = 0;
        int k = 0;
        for (std::ptrdiff_t step : {std::ptrdiff_t(-1), std::ptrdiff_t(1), -stride, stride}) {
          const std::size_t q = std::size_t(std::ptrdiff_t(p) + step);
          if (!same(p, q)) continue;
          for (int c = 0; c < 3; ++c) sum[c] += compressed.plane(c)[q];
          ++k;
        }
        for (int c = 0; c < 3; ++c) own += std::abs(float(k) * compressed.plane(c)[p] - sum[c]);
        residual[std::size_t(y) * w + x] =
            k == 0 ? std::numeric_limits<float>::quiet_NaN() : own / (3.0f * std::sqrt(float(k * k + k)));
      }
  });
  float* v = variance.plane(0);
  parallel(threads, h, 16, [&](unsigned, int first, int last) {
    std::vector<float> values;
    for (int y = first; y < last; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t p = compressed.at(x, y);
        values.clear();
        for (int j = std::max(0, y - kWindow); j <= std::min(h - 1, y + kWindow); ++j)
          for (int i = std::max(0, x - kWindow); i <= std::min(w - 1, x + kWindow); ++i) {
            const float r = residual[std::size_t(j) * w + i];
            if (!std::isnan(r) && same(p, compressed.at(i, j))) values.push_back(r);
          }
        float sigma = 0;
        if (!values.empty()) {
          auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
          std::nth_element(values.begin(), middle, values.end());
          sigma = 1.4826f * *middle;
        }
        v[p] = sigma * sigma;
      }
  });
  variance.extend();
}

// Scales each pixel of the lighting down to the brightest its 5 x 5
// neighbourhood explains.
void clamp_outliers(Planes& lighting, unsigned threads) {
  const int w = lighting.width, h = lighting.height;
  std::vector<float> bright(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t p = lighting.at(x, y);
      bright[std::size_t(y) * w + x] = luminance(lighting.plane(0)[p], lighting.plane(1)[p], lighting.plane(2)[p]);
    }
  parallel(threads, h, 16, [&](unsigned, int first, int last) {
    for (int y = first; y < last; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0, squares = 0;
        int count = 0;
        for (int j = std::max(0, y - 2); j <= std::min(h - 1, y + 2); ++j)
          for (int k = std::max(0, x - 2); k <= std::min(w - 1, x + 2); ++k) {
            if (j == y && k == x) continue;
            const double v = bright[std::size_t(j) * w + k];
            sum += v;
            squares += v * v;
            ++count;
          }
        if (count == 0) continue;
        const double mean = sum / count, spread = std::sqrt(std::max(0.0, squares / count - mean * mean));
        const double limit = mean + kOutlier * spread, own = bright[std::size_t(y) * w + x];
        if (own <= limit) continue;
        for (int c = 0; c < 3; ++c) lighting.plane(c)[lighting.at(x, y)] *= float(limit / own);
      }
  });
}

}  // namespace

std::expected<std::vector<float>, std::string> filter(const Guided& input, unsigned threads) {
  const std::size_t pixels = std::size_t(input.width) * input.height;
  if (input.width == 0 || input.height == 0) return std::unexpected("the picture has no pixels");
  if (input.colour.size() != pixels * 3 || input.albedo.size() != pixels * 3 || input.normal.size() != pixels * 3)
    return std::unexpected("the colour, albedo and normal images differ in size");
  if (threads == 0) threads = processors();
  const int w = int(input.width), h = int(input.height);
  try {
    Planes lighting(w, h, 3), features(w, h, 6), squeezed(w, h, 3), variance(w, h, 1);
    std::vector<float> albedo(pixels * 3);
    // The lighting is the colour over the albedo; the features are what
    // candidates must share.
    parallel(threads, h, 16, [&](unsigned, int first, int last) {
      for (int y = first; y < last; ++y)
        for (int x = 0; x < w; ++x) {
          const std::size_t i = (std::size_t(y) * w + x) * 3, p = lighting.at(x, y);
          for (int c = 0; c < 3; ++c) {
            albedo[i + c] = std::clamp(input.albedo[i + c], 0.0f, 1.0f);
            lighting.plane(c)[p] = std::clamp(input.colour[i + c], 0.0f, kLargest) / (albedo[i + c] + kAlbedoFloor);
            features.plane(c)[p] = std::clamp(input.normal[i + c], -1.0f, 1.0f) / kNormalSpread;
            features.plane(3 + c)[p] = albedo[i + c] / kAlbedoSpread;
          }
        }
    });
    clamp_outliers(lighting, threads);
    lighting.extend();
    // Border pixels are never candidates: their features differ from any real one.
    features.extend(1e3f);
    for (int c = 0; c < 3; ++c)
      std::transform(lighting.plane(c), lighting.plane(c) + lighting.size(), squeezed.plane(c), compressed);
    measure_noise(squeezed, features, variance, threads);

    std::vector<float> smooth(pixels * 3);
    const Inputs in{lighting, squeezed, features, variance};
    const int tiles_across = (w + kTileWidth - 1) / kTileWidth;
    const int tiles = tiles_across * ((h + kTileHeight - 1) / kTileHeight);
    std::vector<Scratch> scratch(threads);
    parallel(threads, tiles, 1, [&](unsigned thread, int first, int last) {
      for (int tile = first; tile < last; ++tile) {
        const int x0 = (tile % tiles_across) * kTileWidth, y0 = (tile / tiles_across) * kTileHeight;
        filter_tile(in, x0, y0, std::min(w, x0 + kTileWidth), std::min(h, y0 + kTileHeight), scratch[thread],
                    smooth.data());
      }
    });
    // Back to colour: the smoothed lighting times the albedo it was divided by.
    for (std::size_t i = 0; i < pixels * 3; ++i) smooth[i] *= albedo[i] + kAlbedoFloor;
    return smooth;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the filter could not run: ") + e.what());
  }
}

}  // namespace vornet::denoise
