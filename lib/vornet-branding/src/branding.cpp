/*
 * Turns embedded PNG data into RGBA images and resamples them to requested sizes. decode() expands
 * each pixel to four channels, Artwork::from() premultiplies the result, and filtered() scales it
 * in two passes, vertical then horizontal, using weights computed per output position. Decoded
 * artwork is shared through static slots guarded by one mutex, while each artwork guards its own
 * cache of sizes with another. Premultiplying must come before filtering, or the colour of
 * transparent pixels would bleed into the edges.
 */
#include "vornet-branding/branding.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "vornet-image/png.hpp"

namespace vornet::branding {

namespace {

constexpr std::uint64_t kDecodeMemory = 64ull << 20;
constexpr std::size_t kCacheEntries = 4;

// The limit at 0 is 1; without this case the division would be 0 / 0.
double sinc(double t) {
  if (t == 0) return 1;
  const double x = 3.14159265358979323846 * t;
  return std::sin(x) / x;
}
double lanczos(double t) { return std::fabs(t) < 3 ? sinc(t) * sinc(t / 3) : 0; }

// One pass along one axis: `length` samples of `channels` floats each, `count`
// lines apart by `line`, `step` apart within a line.
struct Axis {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
};

// The weights of every output position of one pass.
std::vector<std::pair<std::uint32_t, std::vector<double>>> weights(Axis axis) {
  std::vector<std::pair<std::uint32_t, std::vector<double>>> out(axis.target);
  const double ratio = static_cast<double>(axis.source) / axis.target;
  // When shrinking, the kernel widens with the ratio so that every source sample contributes; when
  // enlarging it keeps its normal width.
  const double s = std::max(ratio, 1.0);
  for (std::uint32_t x = 0; x < axis.target; ++x) {
    // Pixel centres lie at half positions. Shrinking 4 samples to 2 gives ratio 2 and centres 1
    // and 3.
    const double centre = (x + 0.5) * ratio;
    const auto first = static_cast<std::int64_t>(std::clamp(std::floor(centre - 3 * s), 0.0, axis.source - 1.0));
    // The end is at least one past the first sample, so no output position is left without input
    // after clipping to the image.
    const auto end = static_cast<std::int64_t>(
        std::clamp(std::ceil(centre + 3 * s), static_cast<double>(first + 1), static_cast<double>(axis.source)));
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t i = first; i < end; ++i) {
      // Subtracting 0.5 turns the centre into a sample index. For centre 1 and s = 2, samples 0 to
      // 3 are weighed at -0.25, 0.25, 0.75 and 1.25.
      w.push_back(lanczos((static_cast<double>(i) - (centre - 0.5)) / s));
      sum += w.back();
    }
    // Scaling the weights to a sum of 1 keeps brightness steady, also at the borders where part of
    // the kernel is cut off.
    if (sum != 0)
      for (auto& v : w) v /= sum;
    out[x] = {static_cast<std::uint32_t>(first), std::move(w)};
  }
  return out;
}

// The slots are not locked here; embedded() calls this while holding its mutex.
std::optional<std::expected<std::shared_ptr<Artwork>, std::string>>& slot_of(Artwork::Slot slot) {
  static std::optional<std::expected<std::shared_ptr<Artwork>, std::string>> slots[3];
  return slots[static_cast<int>(slot)];
}

}  // namespace

std::uint8_t premultiply(std::uint8_t channel, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  if (alpha == 255) return channel;
  // For channel 200 and alpha 128, t is 25728 and the result is 100, the rounded value of 200 *
  // 128 / 255, without a division.
  const unsigned t = unsigned{channel} * alpha + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> png) {
  auto fail = [](const std::string& why) { return std::unexpected("Cannot read embedded Kestrin image: " + why); };
  auto reader = image::PngReader::open(png, kDecodeMemory, image::PngOutput::Expanded8);
  if (!reader) return fail(reader.error().text);
  const auto& h = (*reader)->header();
  std::vector<std::uint8_t> rows(h.row_bytes * h.height);
  if (auto read = (*reader)->read(rows); !read) return fail(read.error().text);
  // Alpha starts at 255, so images with one or three channels come out opaque without further
  // work.
  Image out{h.width, h.height, std::vector<std::uint8_t>(std::size_t{h.width} * h.height * 4, 255)};
  const int channels = h.out_channels;
  for (std::size_t p = 0; p < std::size_t{h.width} * h.height; ++p) {
    // Pixels are indexed without row padding, so this relies on row_bytes being width times
    // channels.
    const std::uint8_t* in = &rows[p * channels];
    std::uint8_t* o = &out.rgba[p * 4];
    if (channels >= 3) {
      o[0] = in[0], o[1] = in[1], o[2] = in[2];
      if (channels == 4) o[3] = in[3];
    } else {
      o[0] = o[1] = o[2] = in[0];
      if (channels == 2) o[3] = in[1];
    }
  }
  return out;
}

std::expected<Image, std::string> icon() { return decode(icon_png()); }

std::shared_ptr<Artwork> Artwork::from(const Image& straight) {
  auto art = std::make_shared<Artwork>();
  art->pixels_ = straight;
  auto& px = art->pixels_.rgba;
  for (std::size_t i = 0; i + 3 < px.size(); i += 4)
    for (int c = 0; c < 3; ++c) px[i + c] = premultiply(px[i + c], px[i + 3]);
  return art;
}

std::expected<std::shared_ptr<Artwork>, std::string> Artwork::embedded(Slot slot) {
  static std::mutex mutex;
  // The lock is held during decoding, so simultaneous first calls wait and share one result.
  // Failures are stored too and are not retried.
  std::lock_guard lock(mutex);
  auto& held = slot_of(slot);
  if (!held) {
    auto bytes = slot == Slot::Home ? home_png() : slot == Slot::HeaderLight ? header_light_png() : header_dark_png();
    auto decoded = decode(bytes);
    if (decoded) held = from(*decoded);
    else held = std::unexpected(decoded.error());
  }
  return *held;
}

std::size_t Artwork::cached() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

Image Artwork::filtered(std::uint32_t w, std::uint32_t h) {
  w = std::min<std::uint32_t>(w, 65535);
  h = std::min<std::uint32_t>(h, 65535);
  // Both sizes are capped at 65535 and fit 16 bits each: 200 x 100 gives 200 + 100 * 65536 =
  // 6553800, so different sizes cannot share a key.
  const std::uint32_t key = w | (h << 16);
  std::lock_guard lock(mutex_);
  // A hit returns a copy and leaves the order as it is, so eviction goes by insertion and not by
  // last use.
  for (const auto& [k, image] : cache_)
    if (k == key) return image;
  Image out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)};
  const std::uint32_t sw = pixels_.width, sh = pixels_.height;
  if (sw == 0 || sh == 0 || w == 0 || h == 0) {
    // transparent
  } else if (sw == w && sh == h) {
    out.rgba = pixels_.rgba;
  } else {
    // Vertically into floats, then horizontally.
    std::vector<float> column(std::size_t{sw} * h * 4);
    const auto vy = weights({sh, h});
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < sw; ++x)
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (std::size_t k = 0; k < vy[y].second.size(); ++k)
            sum += vy[y].second[k] * pixels_.rgba[((std::size_t{vy[y].first} + k) * sw + x) * 4 + c];
          // Intermediate values stay unrounded and may fall below 0 or above 255; clamping them
          // here would distort the second pass.
          column[(std::size_t{y} * sw + x) * 4 + c] = static_cast<float>(sum);
        }
    const auto hx = weights({sw, w});
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::array<std::uint8_t, 4> px{};
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (std::size_t k = 0; k < hx[x].second.size(); ++k)
            sum += hx[x].second[k] * column[(std::size_t{y} * sw + hx[x].first + k) * 4 + c];
          px[c] = static_cast<std::uint8_t>(std::lround(std::clamp(sum, 0.0, 255.0)));
        }
        // The filter's negative lobes must not make a colour brighter than its coverage.
        for (int c = 0; c < 3; ++c) px[c] = std::min(px[c], px[3]);
        std::copy(px.begin(), px.end(), &out.rgba[(std::size_t{y} * w + x) * 4]);
      }
  }
  // Blank and unscaled results are cached as well, and the caller gets its own copy.
  cache_.insert(cache_.begin(), {key, out});
  if (cache_.size() > kCacheEntries) cache_.pop_back();
  return out;
}

}  // namespace vornet::branding
