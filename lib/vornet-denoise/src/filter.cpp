#include "vornet-denoise/filter.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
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
// candidate loses its weight, in the first pass and in the second; and the
// variance below which any difference counts.
constexpr float kStrength = 0.8f;
constexpr float kSecondStrength = 0.6f;
constexpr float kQuietVariance = 1e-5f;
// Below this variance a pixel has no noise to speak of.
constexpr float kSilentVariance = 1e-9f;
// What the first pass leaves of the noise, as a multiple of the noise over
// the number of pixels it averaged: more than that number says, since
// neighbours picked for looking alike are not independent.
constexpr float kLeftNoise = 4.0f;
// The spreads of the normal and albedo differences a candidate may have.
constexpr float kNormalSpread = 0.4f;
constexpr float kAlbedoSpread = 0.15f;
// A pixel brighter than its 5 x 5 neighbourhood's mean by this many standard
// deviations is an outlier.
constexpr float kOutlier = 3.0f;

// Eight pixels at once, as the compiler's vector extension; loads and stores
// go through memcpy and need no alignment. The helpers are always inlined:
// their vectors then never cross a call, whose convention differs between the
// AVX2 build of the filter and the other.
constexpr int kLanes = 8;
// Normals and albedos, over their spreads.
constexpr int kFeatures = 6;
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
  return p * reinterpret_cast<Lanes>(whole << 23);  // the exponent bits of 2^(whole - 127)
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

// The filter's threads, started once and given one phase of work after
// another: run(count, chunk, work) calls work(thread, first, last) over
// [0, count) in chunks of `chunk`, dealt out to every thread (the caller's
// own among them), and returns when all are done.
class Pool {
 public:
  explicit Pool(unsigned threads) : start_(std::ptrdiff_t(threads)), done_(std::ptrdiff_t(threads)) {
    unsigned started = 1;
    try {
      for (; started < threads; ++started) workers_.emplace_back([this, started] { serve(started); });
    } catch (...) {
      // The threads that could start do the work.
      for (; started < threads; ++started) {
        start_.arrive_and_drop();
        done_.arrive_and_drop();
      }
    }
    threads_ = unsigned(workers_.size()) + 1;
  }
  ~Pool() {
    stop_ = true;
    start_.arrive_and_wait();
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  [[nodiscard]] unsigned threads() const { return threads_; }

  void run(int count, int chunk, std::function<void(unsigned, int, int)> work) {
    work_ = std::move(work);
    count_ = count;
    chunk_ = chunk;
    next_ = 0;
    start_.arrive_and_wait();
    deal(0);
    done_.arrive_and_wait();
    if (failed_) throw std::bad_alloc();
  }

 private:
  void serve(unsigned thread) {
    for (;;) {
      start_.arrive_and_wait();
      if (stop_) return;
      deal(thread);
      done_.arrive_and_wait();
    }
  }
  // The work only fails to find memory; then the phase ends for every thread.
  void deal(unsigned thread) {
    try {
      for (int first = next_.fetch_add(chunk_); first < count_; first = next_.fetch_add(chunk_))
        work_(thread, first, std::min(count_, first + chunk_));
    } catch (...) {
      failed_ = true;
      next_ = count_;
    }
  }

  std::barrier<> start_, done_;
  std::function<void(unsigned, int, int)> work_;
  int count_ = 0, chunk_ = 1;
  std::atomic<int> next_{0};
  std::atomic<bool> stop_{false}, failed_{false};
  unsigned threads_ = 1;
  std::vector<std::jthread> workers_;  // last: they end before the rest goes
};

// Channels of the picture, each with a border of kMargin pixels on every
// side and rows rounded up to whole lanes, so that a tile's lanes and its
// candidates never leave the plane. The memory is not cleared: every plane
// is filled, picture and border, before it is read.
struct Planes {
  int width, height, stride, count;
  std::unique_ptr<float[]> data;
  Planes(int w, int h, int channels)
      : width(w), height(h), stride((w + kLanes - 1) / kLanes * kLanes + 2 * kMargin), count(channels),
        data(std::make_unique_for_overwrite<float[]>(std::size_t(channels) * size())) {}
  [[nodiscard]] std::size_t size() const { return std::size_t(stride) * std::size_t(height + 2 * kMargin); }
  float* plane(int c) { return data.get() + std::size_t(c) * size(); }
  [[nodiscard]] const float* plane(int c) const { return data.get() + std::size_t(c) * size(); }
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
  float strength;            // how far neighbourhoods may differ, in units of that noise
};

struct Scratch {
  static constexpr int kDiffWidth = kTileWidth + 2 * kPatch, kDiffHeight = kTileHeight + 2 * kPatch;
  std::vector<float> difference = std::vector<float>(std::size_t(kDiffWidth) * kDiffHeight);
  std::vector<float> across = std::vector<float>(std::size_t(kTileWidth) * kDiffHeight);
  std::vector<float> patch = std::vector<float>(kTileWidth);
  // Per pixel: red, green and blue sums, the sum of weights and of their squares.
  std::vector<float> sum = std::vector<float>(std::size_t(kTileWidth) * kTileHeight * 5);
  std::vector<std::uint8_t> noisy = std::vector<std::uint8_t>(std::size_t(kTileWidth / kLanes) * kTileHeight);
};

// The non-local mean of the lighting over one tile, written to `out` (RGB
// triples of the picture's size), and when `samples` is given, how many
// pixels' worth each pixel's mean took in ((sum of weights)^2 / sum of squared
// weights). Built twice: for processors with AVX2, which take the eight lanes
// at once, and for any other.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void filter_tile(const Inputs& in, int x0, int y0, int x1,
                                                                             int y1, Scratch& s, float* out,
                                                                             float* samples) {
  const int tw = x1 - x0, th = y1 - y0;
  const int lanes_w = (tw + kLanes - 1) / kLanes * kLanes;  // computed; only tw are kept
  const int dw = lanes_w + 2 * kPatch, dh = th + 2 * kPatch;
  const std::ptrdiff_t stride = in.lighting.stride;
  const std::size_t tile_size = std::size_t(kTileWidth) * kTileHeight;
  constexpr float kPatchMean = 1.0f / (3.0f * (2 * kPatch + 1) * (2 * kPatch + 1));
  // The planes' addresses, held where the stores below cannot reach them.
  const float* const t[3] = {in.compressed.plane(0), in.compressed.plane(1), in.compressed.plane(2)};
  const float* const light[3] = {in.lighting.plane(0), in.lighting.plane(1), in.lighting.plane(2)};
  const float* feature[kFeatures];
  for (int c = 0; c < kFeatures; ++c) feature[c] = in.features.plane(c);
  const float* const variance = in.variance.plane(0);
  std::fill(s.sum.begin(), s.sum.end(), 0.0f);
  // Eight pixels without noise (the backdrop, a clean sunlit wall) keep
  // their lighting, and a tile of them is done at once.
  bool any_noisy = false;
  for (int y = 0; y < th; ++y)
    for (int g = 0; g < lanes_w / kLanes; ++g) {
      const float* v = variance + in.variance.at(x0 + g * kLanes, y0 + y);
      bool noisy = false;
      for (int k = 0; k < kLanes; ++k) noisy = noisy || v[k] > kSilentVariance;
      s.noisy[std::size_t(y) * (kTileWidth / kLanes) + g] = noisy;
      any_noisy = any_noisy || noisy;
    }
  for (int dy = -kSearch; any_noisy && dy <= kSearch; ++dy)
    for (int dx = -kSearch; dx <= kSearch; ++dx) {
      const std::ptrdiff_t shift = dy * stride + dx;
      // Squared differences over the tile and the patch border...
      for (int y = 0; y < dh; ++y) {
        const std::size_t p0 = in.compressed.at(x0 - kPatch, y0 - kPatch + y);
        float* d = s.difference.data() + std::size_t(y) * dw;
        int x = 0;
        for (; x + kLanes <= dw; x += kLanes) {
          Lanes sum{};
          for (const float* plane : t) {
            const Lanes e = load(plane + p0 + x) - load(plane + p0 + x + shift);
            sum += e * e;
          }
          store(d + x, sum);
        }
        for (; x < dw; ++x) {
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
        const std::uint8_t* noisy = s.noisy.data() + std::size_t(y) * (kTileWidth / kLanes);
        for (int x = 0; x < lanes_w; x += kLanes) {
          const std::size_t p = p0 + std::size_t(x);
          const Lanes full = load(&s.patch[x]) + load(enter + x);
          store(&s.patch[x], full - load(leave + x));
          if (!noisy[x / kLanes]) continue;
          const Lanes noise = load(variance + p) + load(variance + p + shift);
          const Lanes excess = full * kPatchMean - noise;
          Lanes exponent = (excess > Lanes{} ? excess : Lanes{}) / (kQuietVariance + in.strength * noise);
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
          float* w2 = sum + tile_size * 4 + x;
          store(w2, load(w2) + weight * weight);
        }
      }
    }
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      const std::size_t i = std::size_t(y) * kTileWidth + x;
      const std::size_t at = std::size_t(y0 + y) * in.lighting.width + std::size_t(x0 + x);
      float* o = out + at * 3;
      const float weights = s.sum[tile_size * 3 + i];  // at least the pixel's own weight of 1, if weighed at all
      if (weights == 0) {
        for (int c = 0; c < 3; ++c) o[c] = light[c][in.lighting.at(x0 + x, y0 + y)];
        if (samples != nullptr) samples[at] = 1;
        continue;
      }
      for (int c = 0; c < 3; ++c) o[c] = s.sum[tile_size * c + i] / weights;
      if (samples != nullptr) samples[at] = weights * weights / s.sum[tile_size * 4 + i];
    }
}

// Whether two pixels' normals and albedos lie within their spreads.
bool same_surface(const Planes& features, std::size_t p, std::size_t q) {
  float d = 0;
  for (int c = 0; c < kFeatures; ++c) {
    const float e = features.plane(c)[p] - features.plane(c)[q];
    d += e * e;
  }
  return d < 1.0f;
}

// For each pixel of row y and each offset, whether the pixel there shares
// its surface: one byte per offset and pixel, offset by offset.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void row_surfaces(
    const Planes& features, int y, std::span<const std::ptrdiff_t> offsets, std::uint8_t* same) {
  const int w = features.width;
  const std::size_t p0 = features.at(0, y);
  const float* f[kFeatures];
  for (int c = 0; c < kFeatures; ++c) f[c] = features.plane(c) + p0;
  for (std::size_t k = 0; k < offsets.size(); ++k) {
    const std::ptrdiff_t off = offsets[k];
    std::uint8_t* out = same + k * std::size_t(w);
    for (int x = 0; x < w; ++x) {
      float d = 0;
      for (int c = 0; c < kFeatures; ++c) {
        const float e = f[c][x] - f[c][x + off];
        d += e * e;
      }
      out[x] = d < 1.0f ? 1 : 0;
    }
  }
}

// The noise variance of the compressed lighting at each pixel. The noise of
// a path-traced picture changes from surface to surface (a sunlit wall is
// clean, the reveal beside it noisy), so it is measured on the pixel's own
// surface: a Laplacian over the neighbours that share its features, whose
// median over the window around the pixel (again on its surface) edges and
// shadow borders barely move.
void measure_noise(const Planes& compressed, const Planes& features, Planes& variance, Pool& pool) {
  constexpr int kWindow = 3;  // 7 x 7
  constexpr std::size_t kFewest = 6;
  const int w = compressed.width, h = compressed.height;
  const std::ptrdiff_t stride = compressed.stride;
  // The normalised Laplacian's size at each pixel, NaN where no neighbour
  // (and outside the picture) shares its surface.
  Planes residual(w, h, 1);
  pool.run(h, 16, [&](unsigned, int first, int last) {
    for (int y = first; y < last; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t p = compressed.at(x, y);
        float sum[3] = {}, own = 0;
        int k = 0;
        for (std::ptrdiff_t step : {std::ptrdiff_t(-1), std::ptrdiff_t(1), -stride, stride}) {
          const std::size_t q = std::size_t(std::ptrdiff_t(p) + step);
          if (!same_surface(features, p, q)) continue;
          for (int c = 0; c < 3; ++c) sum[c] += compressed.plane(c)[q];
          ++k;
        }
        for (int c = 0; c < 3; ++c) own += std::abs(float(k) * compressed.plane(c)[p] - sum[c]);
        residual.plane(0)[p] =
            k == 0 ? std::numeric_limits<float>::quiet_NaN() : own / (3.0f * std::sqrt(float(k * k + k)));
      }
  });
  residual.extend(std::numeric_limits<float>::quiet_NaN());
  std::vector<std::ptrdiff_t> offsets;
  for (int j = -kWindow; j <= kWindow; ++j)
    for (int i = -kWindow; i <= kWindow; ++i) offsets.push_back(j * stride + i);
  float* v = variance.plane(0);
  const float* r = residual.plane(0);
  // Rows go out in pairs: a pixel in an odd column or row takes the
  // measurement of the pixel before it, or above it, when they share a
  // surface (the noise hardly changes from one pixel to the next), which
  // saves three medians in four.
  pool.run(h, 2, [&](unsigned, int first, int last) {
    std::vector<std::uint8_t> same(offsets.size() * std::size_t(w));
    std::vector<float> values;
    for (int y = first; y < last; ++y) {
      bool surfaces = false;  // `same` holds this row's
      for (int x = 0; x < w; ++x) {
        const std::size_t p = compressed.at(x, y);
        if ((x & 1) != 0 && same_surface(features, p, p - 1)) {
          v[p] = v[p - 1];
          continue;
        }
        if ((y & 1) != 0 && same_surface(features, p, p - std::size_t(stride))) {
          v[p] = v[p - std::size_t(stride)];
          continue;
        }
        if (!surfaces) {
          row_surfaces(features, y, offsets, same.data());
          surfaces = true;
        }
        values.clear();
        float largest = 0;
        for (std::size_t k = 0; k < offsets.size(); ++k) {
          const float value = r[std::ptrdiff_t(p) + offsets[k]];
          if (same[k * std::size_t(w) + std::size_t(x)] && !std::isnan(value)) {
            values.push_back(value);
            largest = std::max(largest, value);
          }
        }
        // A pixel that shares its surface with few pixels of its window (its
        // guides noisy themselves, as behind glass, or a thin feature) has too
        // few measurements for a median, often none, which would leave it all
        // its noise: the whole window's measurements speak for it.
        if (values.size() < kFewest) {
          values.clear();
          largest = 0;
          for (std::ptrdiff_t offset : offsets)
            if (const float value = r[std::ptrdiff_t(p) + offset]; !std::isnan(value)) {
              values.push_back(value);
              largest = std::max(largest, value);
            }
        }
        float sigma = 0;
        if (largest > 0) {  // else none, or all of them 0: no noise here
          auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
          std::nth_element(values.begin(), middle, values.end());
          sigma = 1.4826f * *middle;
        }
        v[p] = sigma * sigma;
      }
    }
  });
  variance.extend();
}

// Scales each pixel of the lighting down to the brightest its 5 x 5
// neighbourhood explains.
void clamp_outliers(Planes& lighting, Pool& pool) {
  const int w = lighting.width, h = lighting.height;
  std::vector<float> bright(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t p = lighting.at(x, y);
      bright[std::size_t(y) * w + x] = luminance(lighting.plane(0)[p], lighting.plane(1)[p], lighting.plane(2)[p]);
    }
  pool.run(h, 16, [&](unsigned, int first, int last) {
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
  const int w = int(input.width), h = int(input.height);
  try {
    Pool pool(threads == 0 ? processors() : threads);
    Planes lighting(w, h, 3), features(w, h, kFeatures), squeezed(w, h, 3), variance(w, h, 1);
    std::vector<float> albedo(pixels * 3);
    // The lighting is the colour over the albedo; the features are what
    // candidates must share.
    pool.run(h, 16, [&](unsigned, int first, int last) {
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
    clamp_outliers(lighting, pool);
    lighting.extend();
    // Border pixels are never candidates: their features differ from any real one.
    features.extend(1e3f);
    for (int c = 0; c < 3; ++c)
      std::transform(lighting.plane(c), lighting.plane(c) + lighting.size(), squeezed.plane(c), compressed);
    measure_noise(squeezed, features, variance, pool);

    std::vector<float> smooth(pixels * 3), samples(pixels);
    const int tiles_across = (w + kTileWidth - 1) / kTileWidth;
    const int tiles = tiles_across * ((h + kTileHeight - 1) / kTileHeight);
    std::vector<Scratch> scratch(pool.threads());
    auto pass = [&](const Inputs& in, float* counts) {
      pool.run(tiles, 1, [&](unsigned thread, int first, int last) {
        for (int tile = first; tile < last; ++tile) {
          const int x0 = (tile % tiles_across) * kTileWidth, y0 = (tile / tiles_across) * kTileHeight;
          filter_tile(in, x0, y0, std::min(w, x0 + kTileWidth), std::min(h, y0 + kTileHeight), scratch[thread],
                      smooth.data(), counts);
        }
      });
    };
    pass({lighting, squeezed, features, variance, kStrength}, samples.data());
    // The first estimate, much less noisy, tells the second pass which
    // neighbourhoods look alike; the second averages the lighting again.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(y) * w + x, p = squeezed.at(x, y);
        for (int c = 0; c < 3; ++c) squeezed.plane(c)[p] = compressed(smooth[i * 3 + c]);
        variance.plane(0)[p] = variance.plane(0)[p] / samples[i] * kLeftNoise;
      }
    squeezed.extend();
    variance.extend();
    pass({lighting, squeezed, features, variance, kSecondStrength}, nullptr);
    // Back to colour: the smoothed lighting times the albedo it was divided by.
    for (std::size_t i = 0; i < pixels * 3; ++i) smooth[i] *= albedo[i] + kAlbedoFloor;
    return smooth;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the filter could not run: ") + e.what());
  }
}

}  // namespace vornet::denoise
