// BC7 encoder. Uniform blocks use mode 5, whose 7-bit colour endpoints reach
// every 8-bit value at the first interpolation step and whose alpha endpoints are
// 8-bit, so they decode exactly. Other blocks use mode 6 (one subset, 7-bit
// endpoints with a p-bit each, 4-bit indices): endpoints from the principal axis,
// then refined by least squares for every p-bit pair. Opaque blocks whose colours
// do not lie near one line (mode 6 leaves a large error) also try mode 1: two
// subsets of the partition whose subsets lie closest to their own lines (the
// two closest from the basic preset up), 6-bit
// endpoints with a shared p-bit per subset, 3-bit indices.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "bc7_tables.hpp"
#include "block_encoders.hpp"

namespace vornet::image {

namespace {

__extension__ typedef unsigned __int128 BlockBits;

// A block's 128 bits, filled from the lowest: bit i lands in bit i % 8 of
// byte i / 8 when the block is written out.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;
  ~BitWriter() {
    for (int k = 0; k < 16; ++k) out_[k] = static_cast<std::uint8_t>(bits_ >> (8 * k));
  }
  void put(unsigned value, int count) {
    const BlockBits field = value & ((1ULL << count) - 1);
    bits_ |= field << pos_;
    pos_ += count;
  }

 private:
  std::uint8_t* out_;
  BlockBits bits_ = 0;
  int pos_ = 0;
};

int expand7(int v) { return (v << 1) | (v >> 6); }

// For each 8-bit value, 7-bit endpoints (lo, hi) whose mix at weight 21 is exact.
struct SolidTable {
  std::array<std::array<std::uint8_t, 2>, 256> pair{};
  SolidTable() {
    std::array<bool, 256> found{};
    for (int a = 0; a < 128; ++a) {
      for (int b = 0; b < 128; ++b) {
        const int v = bc7::interpolate(expand7(a), expand7(b), bc7::kWeights2[1]);
        if (!found[v]) {
          found[v] = true;
          pair[v] = {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)};
        }
      }
    }
  }
};

void encode_solid(const std::uint8_t* px, std::uint8_t* out) {
  static const SolidTable table;
  BitWriter w(out);
  w.put(1U << 5, 6);  // mode 5
  w.put(0, 2);        // no rotation
  for (int c = 0; c < 3; ++c) {
    w.put(table.pair[px[c]][0], 7);
    w.put(table.pair[px[c]][1], 7);
  }
  w.put(px[3], 8);
  w.put(px[3], 8);
  w.put(1, 1);  // colour indices: all 1 (the anchor has one bit)
  for (int i = 1; i < 16; ++i) w.put(1, 2);
  // alpha indices all 0
}

struct Mode6 {
  int q[2][4];  // 7-bit endpoint values
  int p[2];     // p-bits
  std::uint8_t index[16];
  long long error;
};

// A palette of `Entries` colours laid out by channel, each colour the mix of
// two 8-bit endpoints at one of `weights`. Colours and their differences fit
// 16 bits, their squares and sums 32: the mixes are worked out side by side.
template <int Channels, int Entries>
struct Palette {
  std::int16_t by_channel[Channels][Entries];
  Palette(const std::uint8_t (&e0)[4], const std::uint8_t (&e1)[4], const std::uint8_t* weights) {
    for (int c = 0; c < Channels; ++c) {
      for (int k = 0; k < Entries; ++k) {
        const int w = weights[k];
        by_channel[c][k] = static_cast<std::int16_t>(((64 - w) * e0[c] + w * e1[c] + 32) >> 6);
      }
    }
  }
};

// The nearest of a palette's colours to each of the `count` pixels named by
// `members` (the first of equally near ones), into `index`, and the summed
// squared error. Each entry's error is kept with its index in the low four
// bits, so one running minimum finds the nearest and the first of a tie.
template <int Channels, int Entries>
long long nearest(const float px[16][4], const Palette<Channels, Entries>& palette, const int* members, int count,
                  std::uint8_t* index) {
  static_assert(Entries <= 16 && Channels <= 4);
  const auto& by_channel = palette.by_channel;
  long long total = 0;
  for (int m = 0; m < count; ++m) {
    const int i = members[m];
    std::int16_t value[Channels];
    for (int c = 0; c < Channels; ++c) value[c] = static_cast<std::int16_t>(px[i][c]);
    std::int32_t best = std::numeric_limits<std::int32_t>::max();
    for (int k = 0; k < Entries; ++k) {
      std::int32_t err = 0;
      for (int c = 0; c < Channels; ++c) {
        const auto d = static_cast<std::int16_t>(by_channel[c][k] - value[c]);
        err += std::int32_t{d} * d;
      }
      best = std::min(best, err * 16 + k);
    }
    index[i] = static_cast<std::uint8_t>(best & 15);
    total += best >> 4;
  }
  return total;
}

constexpr int kAllPixels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

long long assign(const float px[16][4], Mode6& m, int channels) {
  std::uint8_t ep[2][4];
  for (int e = 0; e < 2; ++e) {
    for (int c = 0; c < 4; ++c) ep[e][c] = static_cast<std::uint8_t>((m.q[e][c] << 1) | m.p[e]);
  }
  m.error = channels == 3 ? nearest(px, Palette<3, 16>(ep[0], ep[1], bc7::kWeights4), kAllPixels, 16, m.index)
                          : nearest(px, Palette<4, 16>(ep[0], ep[1], bc7::kWeights4), kAllPixels, 16, m.index);
  return m.error;
}

// std::lround for the small values endpoints take, without its library call:
// the fraction left by truncation is exact, halves go away from zero. A value
// out of range (never one of 8-bit colours) gives 0, as the call's did here.
int round_half_away(float v) {
  if (!(std::fabs(v) < 1e9F)) return 0;
  int whole = static_cast<int>(v);
  const float fraction = v - static_cast<float>(whole);
  if (fraction >= 0.5F) ++whole;
  else if (fraction <= -0.5F) --whole;
  return whole;
}

void quantise(const float e[2][4], Mode6& m, bool opaque) {
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 4; ++c) {
      const float v = (opaque && c == 3) ? 255.0F : e[k][c];
      const int q = round_half_away((v - static_cast<float>(m.p[k])) / 2.0F);
      m.q[k][c] = std::clamp(q, 0, 127);
    }
  }
  if (opaque) {
    // Alpha must stay 255: 127 with a p-bit of 1 gives 255.
    m.p[0] = m.p[1] = 1;
    m.q[0][3] = m.q[1][3] = 127;
  }
}

// Least-squares endpoints for fixed indices; false when the indices are degenerate.
bool refit(const float px[16][4], const Mode6& m, float e[2][4]) {
  float aa = 0, ab = 0, bb = 0;
  float ax[4] = {}, bx[4] = {};
  for (int i = 0; i < 16; ++i) {
    const float w = bc7::kWeights4[m.index[i]] / 64.0F;
    const float a = 1.0F - w;
    aa += a * a;
    ab += a * w;
    bb += w * w;
    for (int c = 0; c < 4; ++c) {
      ax[c] += a * px[i][c];
      bx[c] += w * px[i][c];
    }
  }
  const float det = aa * bb - ab * ab;
  if (std::fabs(det) < 1e-6F) return false;
  for (int c = 0; c < 4; ++c) {
    e[0][c] = std::clamp((bb * ax[c] - ab * bx[c]) / det, 0.0F, 255.0F);
    e[1][c] = std::clamp((aa * bx[c] - ab * ax[c]) / det, 0.0F, 255.0F);
  }
  return true;
}

template <int channels>
void principal_endpoints_of(const float px[16][4], float e[2][4]) {
  float mean[4] = {};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) mean[c] += px[i][c] / 16.0F;
  }
  float cov[4][4] = {};
  for (int i = 0; i < 16; ++i) {
    for (int a = 0; a < channels; ++a) {
      for (int b = 0; b < channels; ++b) cov[a][b] += (px[i][a] - mean[a]) * (px[i][b] - mean[b]);
    }
  }
  float axis[4] = {1, 1, 1, channels == 4 ? 1.0F : 0.0F};
  // Start from the channel with the largest spread, then iterate.
  int widest = 0;
  for (int c = 1; c < channels; ++c) {
    if (cov[c][c] > cov[widest][widest]) widest = c;
  }
  for (int c = 0; c < 4; ++c) axis[c] = c == widest ? 1.0F : 0.5F * (c < channels ? 1.0F : 0.0F);
  for (int it = 0; it < 8; ++it) {
    float next[4] = {};
    for (int a = 0; a < channels; ++a) {
      for (int b = 0; b < channels; ++b) next[a] += cov[a][b] * axis[b];
    }
    float norm = 0;
    for (int c = 0; c < channels; ++c) norm = std::max(norm, std::fabs(next[c]));
    if (norm < 1e-9F) break;
    for (int c = 0; c < 4; ++c) axis[c] = next[c] / norm;
  }
  float tmin = 0, tmax = 0;
  float len2 = 0;
  for (int c = 0; c < channels; ++c) len2 += axis[c] * axis[c];
  if (len2 < 1e-12F) len2 = 1;
  for (int i = 0; i < 16; ++i) {
    float t = 0;
    for (int c = 0; c < channels; ++c) t += (px[i][c] - mean[c]) * axis[c];
    t /= len2;
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  for (int c = 0; c < 4; ++c) {
    e[0][c] = std::clamp(mean[c] + tmin * axis[c], 0.0F, 255.0F);
    e[1][c] = std::clamp(mean[c] + tmax * axis[c], 0.0F, 255.0F);
  }
}

void principal_endpoints(const float px[16][4], float e[2][4], int channels) {
  if (channels == 3) principal_endpoints_of<3>(px, e);
  else principal_endpoints_of<4>(px, e);
}

void write_mode6(const Mode6& input, std::uint8_t* out) {
  Mode6 m = input;
  if (m.index[0] >= 8) {  // the anchor's top index bit is implied zero: swap the ends
    for (int c = 0; c < 4; ++c) std::swap(m.q[0][c], m.q[1][c]);
    std::swap(m.p[0], m.p[1]);
    for (auto& i : m.index) i = static_cast<std::uint8_t>(15 - i);
  }
  BitWriter w(out);
  w.put(1U << 6, 7);
  for (int c = 0; c < 4; ++c) {
    w.put(static_cast<unsigned>(m.q[0][c]), 7);
    w.put(static_cast<unsigned>(m.q[1][c]), 7);
  }
  w.put(static_cast<unsigned>(m.p[0]), 1);
  w.put(static_cast<unsigned>(m.p[1]), 1);
  w.put(m.index[0], 3);
  for (int i = 1; i < 16; ++i) w.put(m.index[i], 4);
}


// --- mode 1: two subsets for opaque blocks ---

// How far the pixels of a subset lie from their best line: the variance left
// after the principal axis of the 3 x 3 covariance. Worked out for all 64
// partitions side by side: `s` holds each moment of every partition's subset,
// `n` their pixel counts.
void line_residuals(const float s[9][64], const float n[64], float out[64]) {
  for (int p = 0; p < 64; ++p) {
    const float k = 1.0F / n[p];
    const float mx = s[0][p] * k, my = s[1][p] * k, mz = s[2][p] * k;
    const float c00 = s[3][p] * k - mx * mx, c01 = s[4][p] * k - mx * my, c02 = s[5][p] * k - mx * mz;
    const float c11 = s[6][p] * k - my * my, c12 = s[7][p] * k - my * mz, c22 = s[8][p] * k - mz * mz;
    const float trace = c00 + c11 + c22;
    // Two steps of the power method and the Rayleigh quotient: close enough to
    // rank partitions, with no square root.
    const float v0 = c00 + 1e-3F, v1 = c11, v2 = c22;
    const float w0 = c00 * v0 + c01 * v1 + c02 * v2;
    const float w1 = c01 * v0 + c11 * v1 + c12 * v2;
    const float w2 = c02 * v0 + c12 * v1 + c22 * v2;
    const float u0 = c00 * w0 + c01 * w1 + c02 * w2;
    const float u1 = c01 * w0 + c11 * w1 + c12 * w2;
    const float u2 = c02 * w0 + c12 * w1 + c22 * w2;
    const float ww = w0 * w0 + w1 * w1 + w2 * w2;
    // A subset of one pixel, or one whose covariance is nil, lies on a line:
    // its quotient is taken over one more, so that nothing divides by zero.
    const bool flat = ww < 1e-12F;
    const float lambda = (w0 * u0 + w1 * u1 + w2 * u2) / (ww + static_cast<float>(flat));
    const float left = std::max(0.0F, trace - lambda) * n[p];
    out[p] = (static_cast<int>(n[p] < 2) | static_cast<int>(flat)) != 0 ? 0.0F : left;
  }
}

struct Subset {
  int q[2][3];  // 6-bit endpoints
  int p = 0;    // shared p-bit
  long long error = 0;
};

int expand_mode1(int q, int p) {
  const int v = (q << 1) | p;  // 7 bits
  return (v << 1) | (v >> 6);
}

// Indices (3-bit) of the subset's pixels for the given endpoints, and the error.
long long assign_mode1(const float px[16][4], const int* members, int count, const Subset& sub,
                       std::uint8_t* index) {
  std::uint8_t e0[4] = {}, e1[4] = {};
  for (int c = 0; c < 3; ++c) {
    e0[c] = static_cast<std::uint8_t>(expand_mode1(sub.q[0][c], sub.p));
    e1[c] = static_cast<std::uint8_t>(expand_mode1(sub.q[1][c], sub.p));
  }
  return nearest(px, Palette<3, 8>(e0, e1, bc7::kWeights3), members, count, index);
}

void quantise_mode1(const float e[2][3], Subset& sub) {
  for (int k = 0; k < 2; ++k) {
    for (int c = 0; c < 3; ++c) {
      const float seven = e[k][c] * 127.0F / 255.0F;
      sub.q[k][c] = std::clamp(round_half_away((seven - static_cast<float>(sub.p)) / 2.0F), 0, 63);
    }
  }
}

Subset fit_mode1(const float px[16][4], const int* members, int count, std::uint8_t* index) {
  float sub_px[16][4] = {};
  for (int m = 0; m < count; ++m) std::memcpy(sub_px[m], px[members[m]], sizeof sub_px[m]);
  // principal_endpoints expects 16 pixels: repeat the members to fill the block.
  for (int m = count; m < 16; ++m) std::memcpy(sub_px[m], sub_px[m % count], sizeof sub_px[m]);
  float start[2][4];
  principal_endpoints(sub_px, start, 3);
  Subset best{};
  best.error = -1;
  std::uint8_t best_index[16] = {};
  for (int p = 0; p < 2; ++p) {
    Subset sub{};
    sub.p = p;
    float e[2][3];
    for (int k = 0; k < 2; ++k) {
      for (int c = 0; c < 3; ++c) e[k][c] = start[k][c];
    }
    quantise_mode1(e, sub);
    std::uint8_t idx[16] = {};
    sub.error = assign_mode1(px, members, count, sub, idx);
    // One least-squares refinement for the chosen indices.
    float aa = 0, ab = 0, bb = 0, ax[3] = {}, bx[3] = {};
    for (int m = 0; m < count; ++m) {
      const float w = bc7::kWeights3[idx[members[m]]] / 64.0F;
      const float a = 1.0F - w;
      aa += a * a;
      ab += a * w;
      bb += w * w;
      for (int c = 0; c < 3; ++c) {
        ax[c] += a * px[members[m]][c];
        bx[c] += w * px[members[m]][c];
      }
    }
    const float det = aa * bb - ab * ab;
    if (std::fabs(det) > 1e-6F) {
      for (int c = 0; c < 3; ++c) {
        e[0][c] = std::clamp((bb * ax[c] - ab * bx[c]) / det, 0.0F, 255.0F);
        e[1][c] = std::clamp((aa * bx[c] - ab * ax[c]) / det, 0.0F, 255.0F);
      }
      Subset next = sub;
      quantise_mode1(e, next);
      std::uint8_t idx2[16] = {};
      next.error = assign_mode1(px, members, count, next, idx2);
      if (next.error < sub.error) {
        sub = next;
        std::memcpy(idx, idx2, sizeof idx);
      }
    }
    if (best.error < 0 || sub.error < best.error) {
      best = sub;
      std::memcpy(best_index, idx, sizeof best_index);
    }
  }
  for (int m = 0; m < count; ++m) index[members[m]] = best_index[members[m]];
  return best;
}

// Each partition's count of pixels in subset 1.
struct SubsetCounts {
  float one[64];
  float zero[64];
  constexpr SubsetCounts() : one(), zero() {
    for (int p = 0; p < 64; ++p) {
      one[p] = static_cast<float>(std::popcount(static_cast<unsigned>(bc7::kPartition2[p])));
      zero[p] = 16.0F - one[p];
    }
  }
};
constexpr SubsetCounts kSubsetCounts;

// The two partitions whose subsets lie closest to lines. Subset 1's moments are
// summed over its pixels in their order; subset 0's are the block's minus those.
std::array<int, 2> likely_partitions(const float px[16][4]) {
  float moments[16][9];
  float total[9] = {};
  for (int i = 0; i < 16; ++i) {
    const float x = px[i][0], y = px[i][1], z = px[i][2];
    const float m[9] = {x, y, z, x * x, x * y, x * z, y * y, y * z, z * z};
    std::memcpy(moments[i], m, sizeof m);
    for (int k = 0; k < 9; ++k) total[k] += m[k];
  }
  // A pixel outside a partition's subset adds zero, which leaves its sums as
  // they were: all partitions are summed side by side.
  float one[9][64] = {};
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 9; ++k) {
      const float v = moments[i][k];
      for (int p = 0; p < 64; ++p) one[k][p] += ((bc7::kPartition2[p] >> i) & 1) != 0 ? v : 0.0F;
    }
  }
  float zero[9][64];
  for (int k = 0; k < 9; ++k) {
    for (int p = 0; p < 64; ++p) zero[k][p] = total[k] - one[k][p];
  }
  float of_zero[64], of_one[64];
  line_residuals(zero, kSubsetCounts.zero, of_zero);
  line_residuals(one, kSubsetCounts.one, of_one);
  std::array<int, 2> best{0, 1};
  float score[2] = {-1, -1};
  for (int p = 0; p < 64; ++p) {
    const float residual = of_zero[p] + of_one[p];
    if (score[0] < 0 || residual < score[0]) {
      score[1] = score[0];
      best[1] = best[0];
      score[0] = residual;
      best[0] = p;
    } else if (score[1] < 0 || residual < score[1]) {
      score[1] = residual;
      best[1] = p;
    }
  }
  return best;
}

struct Mode1 {
  int partition = 0;
  Subset subset[2];
  std::uint8_t index[16] = {};
  long long error = -1;
};

Mode1 encode_mode1(const float px[16][4], int partition) {
  Mode1 m;
  m.partition = partition;
  int members[2][16];
  int count[2] = {};
  for (int i = 0; i < 16; ++i) {
    const int s = bc7::subset_of(2, partition, i);
    members[s][count[s]++] = i;
  }
  m.error = 0;
  for (int s = 0; s < 2; ++s) {
    m.subset[s] = fit_mode1(px, members[s], count[s], m.index);
    m.error += m.subset[s].error;
  }
  // An anchor's top index bit is implied zero: flip the subset's ends when needed.
  for (int s = 0; s < 2; ++s) {
    const int anchor = s == 0 ? 0 : bc7::kAnchor2[partition];
    if (m.index[anchor] < 4) continue;
    for (int c = 0; c < 3; ++c) std::swap(m.subset[s].q[0][c], m.subset[s].q[1][c]);
    for (int i = 0; i < 16; ++i) {
      if (bc7::subset_of(2, partition, i) == s) m.index[i] = static_cast<std::uint8_t>(7 - m.index[i]);
    }
  }
  return m;
}

void write_mode1(const Mode1& m, std::uint8_t* out) {
  BitWriter w(out);
  w.put(1U << 1, 2);
  w.put(static_cast<unsigned>(m.partition), 6);
  for (int c = 0; c < 3; ++c) {
    for (int s = 0; s < 2; ++s) {
      w.put(static_cast<unsigned>(m.subset[s].q[0][c]), 6);
      w.put(static_cast<unsigned>(m.subset[s].q[1][c]), 6);
    }
  }
  w.put(static_cast<unsigned>(m.subset[0].p), 1);
  w.put(static_cast<unsigned>(m.subset[1].p), 1);
  for (int i = 0; i < 16; ++i) w.put(m.index[i], bc7::is_anchor(2, m.partition, i) ? 2 : 3);
}

// Mode 6 error (summed over 16 pixels) above which an opaque block tries mode 1.
constexpr long long kTrySubsets = 16 * 3 * 12;

}  // namespace

void encode_bc7_block(const std::uint8_t* rgba, std::uint8_t* out, int effort, bool opaque) {
  std::uint8_t block[64];
  std::memcpy(block, rgba, 64);
  if (opaque) {
    for (int i = 0; i < 16; ++i) block[i * 4 + 3] = 255;
  }
  std::uint32_t first = 0;
  std::memcpy(&first, block, 4);
  bool uniform = true;
  for (int i = 1; i < 16; ++i) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, block + i * 4, 4);
    uniform = uniform && pixel == first;
  }
  if (uniform) {
    encode_solid(block, out);
    return;
  }
  const int channels = opaque ? 3 : 4;
  float px[16][4];
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) px[i][c] = block[i * 4 + c];
  }
  float start[2][4];
  principal_endpoints(px, start, channels);

  const int rounds = effort <= 0 ? 1 : effort <= 2 ? 2 : 3;
  Mode6 best{};
  best.error = -1;
  for (int pbits = 0; pbits < 4; ++pbits) {
    if (opaque && pbits != 3) continue;  // opaque alpha needs both p-bits set
    Mode6 m{};
    m.p[0] = pbits & 1;
    m.p[1] = pbits >> 1;
    float e[2][4];
    std::memcpy(e, start, sizeof e);
    quantise(e, m, opaque);
    assign(px, m, channels);
    for (int r = 0; r < rounds; ++r) {
      Mode6 next = m;
      if (!refit(px, m, e)) break;
      quantise(e, next, opaque);
      if (assign(px, next, channels) >= m.error) break;
      m = next;
    }
    if (best.error < 0 || m.error < best.error) best = m;
  }
  if (opaque && best.error > kTrySubsets) {
    Mode1 two;
    const auto partitions = likely_partitions(px);
    for (int k = 0; k < (effort >= 3 ? 2 : 1); ++k) {
      Mode1 candidate = encode_mode1(px, partitions[static_cast<std::size_t>(k)]);
      if (two.error < 0 || candidate.error < two.error) two = candidate;
    }
    if (two.error >= 0 && two.error < best.error) {
      write_mode1(two, out);
      return;
    }
  }
  write_mode6(best, out);
}

}  // namespace vornet::image
