// ETC2 RGBA8 encoder: an EAC alpha block followed by an ETC2 RGB block. The
// colour half tries the ETC1 individual and differential modes in both
// orientations and the planar mode (least-squares plane) and keeps the block with
// the smallest squared error as decoded.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "block_encoders.hpp"
#include "etc_tables.hpp"
#include "vornet-image/blocks.hpp"

namespace vornet::image {

namespace {

// The highest byte goes out first, so bit 63 of the word becomes the top bit of out[0]. The bit
// numbers passed to bits() below rely on this order.
void store_be(std::uint64_t v, std::uint8_t* out) {
  for (int i = 7; i >= 0; --i, v >>= 8) out[i] = static_cast<std::uint8_t>(v);
}

// The mask drops whatever does not fit between high and low, so callers can pass a whole value to
// store just its low part: bits(13, 57, 56) keeps 13 & 3 = 1. A field must be narrower than 64
// bits, or the mask's shift would be undefined.
std::uint64_t bits(std::uint64_t value, int high, int low) {
  return (value & ((1ULL << (high - low + 1)) - 1)) << low;
}

// Both blocks are 16 pixels of four bytes; the fourth byte, alpha, is left out of the sum.
long long rgb_error(const std::uint8_t* a, const std::uint8_t* b) {
  long long e = 0;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) {
      const long long d = static_cast<long long>(a[i * 4 + c]) - b[i * 4 + c];
      e += d * d;
    }
  }
  return e;
}

// Measures a finished word by decoding it. The planar and solid attempts use this, while the ETC1,
// T and H attempts add up their error as they choose selectors.
long long block_error(std::uint64_t word, const std::uint8_t* rgba) {
  std::uint8_t block[8];
  std::uint8_t decoded[64];
  store_be(word, block);
  decode_etc2_rgb(block, decoded);
  return rgb_error(decoded, rgba);
}

// Best table and selectors of one subblock around an expanded base colour.
struct SubFit {
  int table = 0;
  std::uint32_t msb = 0, lsb = 0;  // selector bits already at their pixel positions
  // The largest value stands for "nothing fitted yet", so the first real fit wins the comparison.
  long long error = LLONG_MAX;
};

// Tries the eight modifier tables on the eight pixels of one half and returns the best. `bound` is
// the error to beat: once a fit reaches it the pixel loop stops, so a result with error >= bound
// may hold only some of its selectors. Callers must accept a result only when its error is below
// the bound they passed.
SubFit fit_subblock(const std::uint8_t* rgba, const int base[3], bool flip, int half, long long bound) {
  // Per pixel, the shift that best moves the base onto it, summed over channels.
  int pixel[8];
  int delta3[8];  // three times the mean channel difference
  int n = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      // With flip the halves are the top and bottom two rows, otherwise the left and right two
      // columns. subblock_mean must split the block the same way.
      const int s = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
      if (s != half) continue;
      const std::uint8_t* p = rgba + (y * 4 + x) * 4;
      pixel[n] = y * 4 + x;
      delta3[n] = (p[0] - base[0]) + (p[1] - base[1]) + (p[2] - base[2]);
      ++n;
    }
  }
  SubFit best;
  for (int t = 0; t < 8; ++t) {
    const int small = etc::kModifiers[t][0];
    const int large = etc::kModifiers[t][1];
    // The midpoint between the two modifiers, tripled to compare with delta3 without dividing.
    // Modifiers 2 and 8 give 15, which is a mean difference of 5.
    const int edge3 = 3 * (small + large) / 2;
    SubFit fit;
    fit.table = t;
    fit.error = 0;
    for (int k = 0; k < n && fit.error < bound && fit.error < best.error; ++k) {
      // The modifier nearest the pixel's mean difference (exact without clamping).
      const int d3 = delta3[k];
      // Indices 0 and 1 add the small and large modifier, 2 and 3 subtract them. With an edge of
      // 15, a delta3 of 9 picks 0, 20 picks 1 and -20 picks 3.
      const int index = d3 < -edge3 ? 3 : d3 < 0 ? 2 : d3 < edge3 ? 0 : 1;
      const int d = etc::modifier(t, index);
      const std::uint8_t* p = rgba + pixel[k] * 4;
      long long e = 0;
      for (int c = 0; c < 3; ++c) {
        // The error uses the clamped colour, as a decoder would produce it, even though the index
        // was picked without clamping.
        const long long diff = etc::clamp255(base[c] + d) - p[c];
        e += diff * diff;
      }
      fit.error += e;
      const int x = pixel[k] % 4;
      const int y = pixel[k] / 4;
      // Selector bits run down the columns while pixels run along the rows: pixel 6 is x = 2, y =
      // 1 and takes bit 9. The two halves fill different bits, so their masks can later be joined
      // with OR.
      const int i = x * 4 + y;
      fit.msb |= static_cast<std::uint32_t>(index >> 1) << i;
      fit.lsb |= static_cast<std::uint32_t>(index & 1) << i;
    }
    if (fit.error < best.error) best = fit;
  }
  return best;
}

void subblock_mean(const std::uint8_t* rgba, bool flip, int half, float mean[3]) {
  mean[0] = mean[1] = mean[2] = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int s = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
      if (s != half) continue;
      for (int c = 0; c < 3; ++c) mean[c] += rgba[(y * 4 + x) * 4 + c] / 8.0F;
    }
  }
}

// The best block so far, passed through the attempts in turn. Its error also lets later attempts
// drop a choice before building its word.
struct Candidate {
  std::uint64_t word = 0;
  long long error = LLONG_MAX;
};

void keep(Candidate& best, std::uint64_t word, long long error) {
  // The comparison is strict, so of two equal errors the earlier attempt stands.
  if (error < best.error) best = {word, error};
}

// ETC1 modes for one orientation. `spread` tries base colours this many steps
// along the grey axis around the mean.
void try_etc1(const std::uint8_t* rgba, bool flip, int spread, Candidate& best) {
  float mean[2][3];
  subblock_mean(rgba, flip, 0, mean[0]);
  subblock_mean(rgba, flip, 1, mean[1]);
  const std::uint64_t common = bits(flip ? 1 : 0, 32, 32);

  // Individual mode: 4-bit bases.
  {
    SubFit fit[2];
    // Filled by the first shift tried, whose error is certain to be below the initial LLONG_MAX.
    int q[2][3];
    for (int h = 0; h < 2; ++h) {
      for (int shift = -spread; shift <= spread; ++shift) {
        int cand[3];
        int base[3];
        for (int c = 0; c < 3; ++c) {
          // A 4-bit level q expands to 17 * q, hence the division: a mean of 100 gives 5.88, so
          // level 6, which decodes to 102. Near 0 or 15 the clamp can repeat a level, which then
          // cannot win the strict comparison below.
          cand[c] = std::clamp(static_cast<int>(std::lround(mean[h][c] / 17.0F)) + shift, 0, 15);
          base[c] = etc::expand4(cand[c]);
        }
        // The half's best error so far is the bound, so a worse shift stops early and is turned
        // down by the test that follows.
        SubFit f = fit_subblock(rgba, base, flip, h, fit[h].error);
        if (f.error < fit[h].error) {
          fit[h] = f;
          std::memcpy(q[h], cand, sizeof cand);
        }
      }
    }
    // Bit 33 stays zero, which marks the individual mode; with it clear, the bases need no
    // relation to each other. The high selector bits go to 31..16 and the low ones to 15..0.
    const std::uint64_t word = bits(static_cast<std::uint64_t>(q[0][0]), 63, 60) |
                               bits(static_cast<std::uint64_t>(q[1][0]), 59, 56) |
                               bits(static_cast<std::uint64_t>(q[0][1]), 55, 52) |
                               bits(static_cast<std::uint64_t>(q[1][1]), 51, 48) |
                               bits(static_cast<std::uint64_t>(q[0][2]), 47, 44) |
                               bits(static_cast<std::uint64_t>(q[1][2]), 43, 40) |
                               bits(static_cast<std::uint64_t>(fit[0].table), 39, 37) |
                               bits(static_cast<std::uint64_t>(fit[1].table), 36, 34) | common |
                               (static_cast<std::uint64_t>(fit[0].msb | fit[1].msb) << 16) | (fit[0].lsb | fit[1].lsb);
    keep(best, word, fit[0].error + fit[1].error);
  }

  // Differential mode: 5-bit bases whose difference fits in -4..3.
  {
    int q0[3], q1[3];
    for (int c = 0; c < 3; ++c) {
      q0[c] = std::clamp(static_cast<int>(std::lround(mean[0][c] * 31.0F / 255.0F)), 0, 31);
      q1[c] = std::clamp(static_cast<int>(std::lround(mean[1][c] * 31.0F / 255.0F)), 0, 31);
    }
    bool fits = true;
    for (int c = 0; c < 3; ++c) {
      const int d = q1[c] - q0[c];
      if (d < -4 || d > 3) {
        // Pull both ends toward each other until the difference fits.
        const int mid = (q0[c] + q1[c]) / 2;
        // The pair ends up 3 or -4 apart around the middle. Levels 10 and 20 have the middle 15
        // and become 14 and 17; levels 20 and 10 become 17 and 13.
        q0[c] = std::clamp(mid - (d > 0 ? 1 : -2), 0, 31);
        q1[c] = std::clamp(q0[c] + std::clamp(d, -4, 3), 0, 31);
        fits = fits && q1[c] - q0[c] >= -4 && q1[c] - q0[c] <= 3;
      }
    }
    if (!fits) return;
    SubFit fit[2];
    int best_q[2][3];
    std::memcpy(best_q[0], q0, sizeof q0);
    std::memcpy(best_q[1], q1, sizeof q1);
    // Search the shift of each half; keep pairs whose difference stays legal.
    int chosen[2] = {0, 0};
    // Each half picks its shift on its own, one shift for all three channels. Shift 0 is in range
    // because q0 and q1 lie in 0..31, so each half gets a fit.
    for (int h = 0; h < 2; ++h) {
      const int* q = h == 0 ? q0 : q1;
      for (int shift = -spread; shift <= spread; ++shift) {
        int base[3];
        bool in_range = true;
        for (int c = 0; c < 3; ++c) {
          const int v = q[c] + shift;
          // A level outside 0..31 is skipped, not clamped, because the word is built from q plus
          // the shift and must match the base that was measured. A second base outside that range
          // would also make the decoder read a T, H or planar block.
          in_range = in_range && v >= 0 && v <= 31;
          base[c] = etc::expand5(std::clamp(v, 0, 31));
        }
        if (!in_range) continue;
        SubFit f = fit_subblock(rgba, base, flip, h, fit[h].error);
        if (f.error < fit[h].error) {
          fit[h] = f;
          chosen[h] = shift;
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      best_q[0][c] = q0[c] + chosen[0];
      best_q[1][c] = q1[c] + chosen[1];
    }
    for (int c = 0; c < 3; ++c) {
      // The halves were shifted separately, so their distance can grow: a difference of 3 with
      // shifts of -1 and 1 becomes 5, which three signed bits cannot hold.
      const int d = best_q[1][c] - best_q[0][c];
      if (d < -4 || d > 3) return;  // shifts broke the difference; the individual mode stands
    }
    // Keeps the low three bits of the two's complement value: -1 is stored as 7 and -4 as 4.
    auto delta = [](int d) { return static_cast<std::uint64_t>(d & 7); };
    const std::uint64_t word =
        bits(static_cast<std::uint64_t>(best_q[0][0]), 63, 59) | bits(delta(best_q[1][0] - best_q[0][0]), 58, 56) |
        bits(static_cast<std::uint64_t>(best_q[0][1]), 55, 51) | bits(delta(best_q[1][1] - best_q[0][1]), 50, 48) |
        bits(static_cast<std::uint64_t>(best_q[0][2]), 47, 43) | bits(delta(best_q[1][2] - best_q[0][2]), 42, 40) |
        bits(static_cast<std::uint64_t>(fit[0].table), 39, 37) | bits(static_cast<std::uint64_t>(fit[1].table), 36, 34) |
        bits(1, 33, 33) | common | (static_cast<std::uint64_t>(fit[0].msb | fit[1].msb) << 16) |
        (fit[0].lsb | fit[1].lsb);
    keep(best, word, fit[0].error + fit[1].error);
  }
}

// Sets the listed free bits of a T, H or planar block so that the decoder reads
// the intended mode: 0 T, 1 H, 2 planar. Returns false when no setting works.
bool settle_mode(std::uint64_t& word, const int* free_bits, int count, int mode) {
  // Tries the settings of the free bits in counting order and takes the first that works. The word
  // is changed only on success. Callers must already have set bit 33, since the mode is read from
  // these sums only when it is set.
  for (int combo = 0; combo < (1 << count); ++combo) {
    std::uint64_t w = word;
    for (int i = 0; i < count; ++i) {
      w &= ~(1ULL << free_bits[i]);
      if (((combo >> i) & 1) != 0) w |= 1ULL << free_bits[i];
    }
    const auto signed3 = [](std::uint64_t v) { return v >= 4 ? static_cast<int>(v) - 8 : static_cast<int>(v); };
    // The red sum reads the word as a differential block would: a 5-bit base plus a signed 3-bit
    // step. For a T block whose lone red level is 15, setting bits 63, 62 and 61 gives 31 + 3 =
    // 34, which is out of range and so selects T.
    const int r = static_cast<int>((w >> 59) & 31) + signed3((w >> 56) & 7);
    const int g = static_cast<int>((w >> 51) & 31) + signed3((w >> 48) & 7);
    const int b = static_cast<int>((w >> 43) & 31) + signed3((w >> 40) & 7);
    const bool ro = r < 0 || r > 31, go = g < 0 || g > 31, bo = b < 0 || b > 31;
    // The channels are tested in the order red, green, blue, and the first sum out of range
    // decides the mode. H therefore needs red in range, and planar needs both red and green in
    // range.
    const bool ok = mode == 0 ? ro : mode == 1 ? (!ro && go) : (!ro && !go && bo);
    if (ok) {
      word = w;
      return true;
    }
  }
  return false;
}

// Fits a plane to each channel, rounds its three corner colours to their stored widths and then
// measures the packed block through the decoder, so rounding is part of the error.
void try_planar(const std::uint8_t* rgba, Candidate& best) {
  // Least squares for c(x, y) = O + x (H - O) / 4 + y (V - O) / 4, per channel.
  std::uint64_t q[3][3];  // channel, (O, H, V)
  for (int c = 0; c < 3; ++c) {
    float sum = 0, sx = 0, sy = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const float v = rgba[(y * 4 + x) * 4 + c];
        sum += v;
        sx += v * (static_cast<float>(x) - 1.5F);
        sy += v * (static_cast<float>(y) - 1.5F);
      }
    }
    const float mean = sum / 16.0F;
    const float gx = sx / 20.0F;  // sum of (x - 1.5)^2 over the block is 20
    const float gy = sy / 20.0F;
    // The mean belongs to the block's centre at (1.5, 1.5), so O is found by stepping back from
    // there. Columns of 0, 10, 20 and 30 have mean 15 and gx 10, which gives O = 0 and H = 40.
    const float o = mean - 1.5F * gx - 1.5F * gy;
    const float h = o + 4.0F * gx;
    const float v = o + 4.0F * gy;
    // Green is stored in seven bits, red and blue in six. H and V lie one step beyond the last
    // column and row, so they can leave 0..255 and the clamp below brings them back.
    const int levels = c == 1 ? 127 : 63;
    const float vals[3] = {o, h, v};
    for (int k = 0; k < 3; ++k) {
      q[c][k] = static_cast<std::uint64_t>(std::clamp(static_cast<int>(std::lround(vals[k] * levels / 255.0F)), 0, levels));
    }
  }
  // Several values are split around reserved bits: green O skips bit 55, blue O skips 47..45 and
  // 42, and red H skips bit 33. Those other than bit 33 are the free bits settled next.
  std::uint64_t word = bits(q[0][0], 62, 57) | bits(q[1][0] >> 6, 56, 56) | bits(q[1][0], 54, 49) |
                       bits(q[2][0] >> 5, 48, 48) | bits(q[2][0] >> 3, 44, 43) | bits(q[2][0], 41, 39) |
                       bits(q[0][1] >> 1, 38, 34) | bits(1, 33, 33) | bits(q[0][1], 32, 32) | bits(q[1][1], 31, 25) |
                       bits(q[2][1], 24, 19) | bits(q[0][2], 18, 13) | bits(q[1][2], 12, 6) | bits(q[2][2], 5, 0);
  static constexpr int kFree[] = {63, 55, 47, 46, 45, 42};
  if (!settle_mode(word, kFree, 6, 2)) return;
  // Measured after the free bits are settled, on the very word that would be written.
  keep(best, word, block_error(word, rgba));
}

// A uniform colour: every mode's representable colours near it, all pixels on
// one selector, so the block decodes to one colour as close as ETC2 allows.
void try_solid(const std::uint8_t* rgba, Candidate& best) {
  const int v[3] = {rgba[0], rgba[1], rgba[2]};
  for (int t = 0; t < 8; ++t) {
    for (int k = 0; k < 4; ++k) {
      const int m = etc::modifier(t, k);
      // All 16 pixels share selector k, so its high bit fills 31..16 and its low bit fills 15..0.
      const std::uint64_t selectors = (static_cast<std::uint64_t>((k >> 1) != 0 ? 0xffff : 0) << 16) |
                                      static_cast<std::uint64_t>((k & 1) != 0 ? 0xffff : 0);
      std::uint64_t individual = bits(static_cast<std::uint64_t>(t), 39, 37) | bits(static_cast<std::uint64_t>(t), 36, 34) | selectors;
      // Copied before any colour bits are added, because the loop below writes different base
      // fields into the two words.
      std::uint64_t differential = individual | bits(1, 33, 33);
      for (int c = 0; c < 3; ++c) {
        // Aims for the colour less the modifier, since the decoder adds the modifier back. For a
        // value of 100 and a modifier of 8 the target is 92: level 5 gives 85 + 8 = 93.
        const int q4 = std::clamp(static_cast<int>(std::lround((v[c] - m) / 17.0)), 0, 15);
        int q5 = std::clamp(static_cast<int>(std::lround((v[c] - m) * 31.0 / 255.0)), 0, 31);
        // The nearest 5-bit level after expansion, checked on both sides.
        if (q5 < 31 && std::abs(etc::expand5(q5 + 1) + m - v[c]) < std::abs(etc::expand5(q5) + m - v[c])) ++q5;
        if (q5 > 0 && std::abs(etc::expand5(q5 - 1) + m - v[c]) < std::abs(etc::expand5(q5) + m - v[c])) --q5;
        individual |= bits(static_cast<std::uint64_t>(q4), 63 - 8 * c, 60 - 8 * c) |
                      bits(static_cast<std::uint64_t>(q4), 59 - 8 * c, 56 - 8 * c);
        // The three difference bits after each base stay zero, so both halves share one colour and
        // no sum can leave the range that keeps the block differential.
        differential |= bits(static_cast<std::uint64_t>(q5), 63 - 8 * c, 59 - 8 * c);
      }
      keep(best, individual, block_error(individual, rgba));
      keep(best, differential, block_error(differential, rgba));
    }
  }
}

// Two colour groups of a block: principal-axis split refined by two k-means rounds.
void two_groups(const std::uint8_t* rgba, float centre[2][3]) {
  float mean[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) mean[c] += rgba[i * 4 + c] / 16.0F;
  }
  // The widest channel direction is a good enough axis for a split.
  float spread[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 3; ++c) spread[c] += std::fabs(rgba[i * 4 + c] - mean[c]);
  }
  // The summed absolute deviations serve as weights, so channels that vary more count for more in
  // the split.
  float axis[3] = {spread[0], spread[1], spread[2]};
  bool group[16];
  for (int i = 0; i < 16; ++i) {
    float t = 0;
    for (int c = 0; c < 3; ++c) t += (rgba[i * 4 + c] - mean[c]) * axis[c];
    // A pixel level with the mean falls in group 0, as does a tie between the two centres further
    // down.
    group[i] = t > 0;
  }
  // The first round averages the initial split; the next two average the groups formed by the
  // nearest-centre test.
  for (int round = 0; round < 3; ++round) {
    float sum[2][3] = {};
    int count[2] = {0, 0};
    for (int i = 0; i < 16; ++i) {
      const int g = group[i] ? 1 : 0;
      ++count[g];
      for (int c = 0; c < 3; ++c) sum[g][c] += rgba[i * 4 + c];
    }
    for (int g = 0; g < 2; ++g) {
      // An empty group takes the block's mean, which avoids a division by zero and still gives the
      // caller a usable colour.
      for (int c = 0; c < 3; ++c) centre[g][c] = count[g] > 0 ? sum[g][c] / static_cast<float>(count[g]) : mean[c];
    }
    for (int i = 0; i < 16; ++i) {
      float d[2] = {0, 0};
      for (int g = 0; g < 2; ++g) {
        for (int c = 0; c < 3; ++c) {
          const float e = rgba[i * 4 + c] - centre[g][c];
          d[g] += e * e;
        }
      }
      group[i] = d[1] < d[0];
    }
  }
}

// Selectors choosing the nearest of four paint colours; returns the error.
long long paint_fit(const std::uint8_t* rgba, const int paint[4][3], std::uint64_t& selectors) {
  long long total = 0;
  selectors = 0;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* p = rgba + (y * 4 + x) * 4;
      long long best = LLONG_MAX;
      int best_k = 0;
      for (int k = 0; k < 4; ++k) {
        long long e = 0;
        for (int c = 0; c < 3; ++c) {
          // Base plus or minus distance can leave 0..255, so paints are clamped here as the
          // decoder clamps them. This is why the T and H attempts can use the returned total
          // without decoding the block.
          const long long d = etc::clamp255(paint[k][c]) - p[c];
          e += d * d;
        }
        // Of equally near paints the lowest index is kept.
        if (e < best) {
          best = e;
          best_k = k;
        }
      }
      total += best;
      const int i = x * 4 + y;
      selectors |= (static_cast<std::uint64_t>(best_k >> 1) << (16 + i)) | (static_cast<std::uint64_t>(best_k & 1) << i);
    }
  }
  return total;
}

int quant4(float v) { return std::clamp(static_cast<int>(std::lround(v / 17.0F)), 0, 15); }

// Rounds the two group colours to 4-bit levels once, then tries the eight distances on them in
// both layouts. Only the distance, the role or order of the two colours and the selectors vary.
void try_t_and_h(const std::uint8_t* rgba, Candidate& best) {
  float centre[2][3];
  two_groups(rgba, centre);
  int q[2][3];
  for (int g = 0; g < 2; ++g) {
    for (int c = 0; c < 3; ++c) q[g][c] = quant4(centre[g][c]);
  }
  // T: one group alone, the other with its two distance shades.
  static constexpr int kFreeT[] = {63, 62, 61, 58};
  // Each group takes a turn as the lone colour, because the layout treats the two bases
  // differently.
  for (int lone = 0; lone < 2; ++lone) {
    const int* a = q[lone];
    const int* b = q[1 - lone];
    for (int di = 0; di < 8; ++di) {
      const int d = etc::kDistances[di];
      // The row number is the selector value, so this order must stay as the decoder has it: lone
      // colour, then the other base lighter, plain and darker.
      const int paint[4][3] = {{a[0] * 17, a[1] * 17, a[2] * 17},
                               {b[0] * 17 + d, b[1] * 17 + d, b[2] * 17 + d},
                               {b[0] * 17, b[1] * 17, b[2] * 17},
                               {b[0] * 17 - d, b[1] * 17 - d, b[2] * 17 - d}};
      std::uint64_t selectors = 0;
      const long long error = paint_fit(rgba, paint, selectors);
      if (error >= best.error) continue;
      // The lone red level is split around free bit 58, and the distance index around bit 33:
      // index 5 puts 2 in bits 35..34 and 1 in bit 32.
      std::uint64_t word = bits(static_cast<std::uint64_t>(a[0] >> 2), 60, 59) | bits(static_cast<std::uint64_t>(a[0]), 57, 56) |
                           bits(static_cast<std::uint64_t>(a[1]), 55, 52) | bits(static_cast<std::uint64_t>(a[2]), 51, 48) |
                           bits(static_cast<std::uint64_t>(b[0]), 47, 44) | bits(static_cast<std::uint64_t>(b[1]), 43, 40) |
                           bits(static_cast<std::uint64_t>(b[2]), 39, 36) | bits(static_cast<std::uint64_t>(di >> 1), 35, 34) |
                           bits(1, 33, 33) | bits(static_cast<std::uint64_t>(di), 32, 32) | selectors;
      if (settle_mode(word, kFreeT, 4, 0)) keep(best, word, error);
    }
  }
  // H: both groups with two shades each; the order of the bases gives the
  // lowest bit of the distance index.
  static constexpr int kFreeH[] = {63, 55, 54, 53, 50};
  for (int di = 0; di < 8; ++di) {
    const int* a = q[0];
    const int* b = q[1];
    const int va = (a[0] << 8) | (a[1] << 4) | a[2];
    const int vb = (b[0] << 8) | (b[1] << 4) | b[2];
    if ((di & 1) == 0 && va == vb) continue;  // equal bases always read as an odd index
    // An odd index needs the first base, read as a 12-bit number, to be at least the second; an
    // even one needs it smaller. Swapping before the paints and the word are built keeps both in
    // the same order. The pointers start afresh from q for each distance.
    if (((di & 1) != 0) != (va >= vb)) std::swap(a, b);
    const int d = etc::kDistances[di];
    const int paint[4][3] = {{a[0] * 17 + d, a[1] * 17 + d, a[2] * 17 + d},
                             {a[0] * 17 - d, a[1] * 17 - d, a[2] * 17 - d},
                             {b[0] * 17 + d, b[1] * 17 + d, b[2] * 17 + d},
                             {b[0] * 17 - d, b[1] * 17 - d, b[2] * 17 - d}};
    std::uint64_t selectors = 0;
    const long long error = paint_fit(rgba, paint, selectors);
    if (error >= best.error) continue;
    // Only the upper two bits of the distance index are stored, in bits 34 and 32; the third is
    // carried by the order of the bases. Green and blue of the first base are split around the
    // free bits.
    std::uint64_t word = bits(static_cast<std::uint64_t>(a[0]), 62, 59) | bits(static_cast<std::uint64_t>(a[1] >> 1), 58, 56) |
                         bits(static_cast<std::uint64_t>(a[1]), 52, 52) | bits(static_cast<std::uint64_t>(a[2] >> 3), 51, 51) |
                         bits(static_cast<std::uint64_t>(a[2]), 49, 47) | bits(static_cast<std::uint64_t>(b[0]), 46, 43) |
                         bits(static_cast<std::uint64_t>(b[1]), 42, 39) | bits(static_cast<std::uint64_t>(b[2]), 38, 35) |
                         bits(static_cast<std::uint64_t>(di >> 2), 34, 34) | bits(1, 33, 33) |
                         bits(static_cast<std::uint64_t>(di >> 1), 32, 32) | selectors;
    if (settle_mode(word, kFreeH, 5, 1)) keep(best, word, error);
  }
}

// Runs the attempts on one shared candidate and returns its word. For mixed colours ETC1 goes
// first: its individual mode yields a valid block whatever the colours, and its error becomes the
// limit for the later attempts.
std::uint64_t encode_rgb(const std::uint8_t* rgba, int effort) {
  Candidate best;
  bool uniform = true;
  // Compares three bytes per pixel, so a block of one colour with varying alpha still counts as
  // uniform.
  for (int i = 1; i < 16 && uniform; ++i) uniform = std::memcmp(rgba, rgba + i * 4, 3) == 0;
  if (uniform) {
    try_solid(rgba, best);
    // Planar is tried as well because its six and seven bits per channel can come closer to some
    // colours than the 4-bit and 5-bit bases.
    try_planar(rgba, best);
    return best.word;
  }
  // The spread gives 1, 3 or 5 base colours per half in each ETC1 mode.
  const int spread = effort <= 0 ? 0 : effort <= 2 ? 1 : 2;
  try_etc1(rgba, false, spread, best);
  try_etc1(rgba, true, spread, best);
  // An exact block cannot be bettered, so the remaining attempts are skipped.
  if (best.error > 0) try_planar(rgba, best);
  if (best.error > 0) try_t_and_h(rgba, best);
  return best.word;
}

void encode_alpha(const std::uint8_t* rgba, std::uint8_t* out, bool opaque) {
  int lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    // Forcing 255 makes lo and hi equal, so an opaque block leaves through the shortcut below and
    // the search further down can read the stored alpha directly.
    const int a = opaque ? 255 : rgba[i * 4 + 3];
    lo = std::min(lo, a);
    hi = std::max(hi, a);
  }
  if (lo == hi) {  // table 13 has a zero modifier at index 4: exact
    std::uint64_t word = bits(static_cast<std::uint64_t>(lo), 63, 56) | bits(1, 55, 52) | bits(13, 51, 48);
    for (int i = 0; i < 16; ++i) word |= bits(4, 47 - 3 * i, 45 - 3 * i);
    store_be(word, out);
    return;
  }
  long long best_error = LLONG_MAX;
  std::uint64_t best_word = 0;
  for (int t = 0; t < 16; ++t) {
    const int* m = etc::kAlpha[t];
    // Entries 3 and 7 are taken as the table's lowest and highest modifiers, so this is the reach
    // of the table at multiplier 1.
    const int span = m[7] - m[3];
    // Rounds the multiplier that stretches the table over the alpha range. For alphas 40 to 200
    // and modifiers -15 to 14, (160 + 14) / 29 gives 6, and the loop tries 5, 6 and 7.
    const int guess = std::clamp((hi - lo + span / 2) / span, 1, 15);
    for (int mult = std::max(1, guess - 1); mult <= std::min(15, guess + 1); ++mult) {
      // Places the middle of the scaled modifiers on the middle of the alpha range. In the same
      // example with multiplier 6 it is 120 + 3 = 123, and the block reaches from 33 to 207.
      const int centre = (lo + hi + 1) / 2 - ((m[7] + m[3]) * mult) / 2;
      for (int base = centre - 2; base <= centre + 2; ++base) {
        if (base < 0 || base > 255) continue;
        long long err = 0;
        std::uint64_t word = bits(static_cast<std::uint64_t>(base), 63, 56) |
                             bits(static_cast<std::uint64_t>(mult), 55, 52) | bits(static_cast<std::uint64_t>(t), 51, 48);
        for (int i = 0; i < 16; ++i) {
          const int x = i / 4, y = i % 4;  // indices run down the columns
          const int a = rgba[(y * 4 + x) * 4 + 3];
          long long be = LLONG_MAX;
          int bk = 0;
          for (int k = 0; k < 8; ++k) {
            // The error is taken after clamping, so a modifier that overshoots 0 or 255 can still
            // match those ends exactly.
            const long long d = etc::clamp255(base + m[k] * mult) - a;
            if (d * d < be) {
              be = d * d;
              bk = k;
            }
          }
          err += be;
          // The first pixel takes the highest three bits, 47..45, and the last takes 2..0.
          word |= bits(static_cast<std::uint64_t>(bk), 47 - 3 * i, 45 - 3 * i);
        }
        if (err < best_error) {
          best_error = err;
          best_word = word;
        }
      }
    }
  }
  store_be(best_word, out);
}

}  // namespace

// Reads 16 RGBA pixels and writes 16 bytes, alpha in the first eight and colour in the last eight.
// The halves are independent: `opaque` affects only the alpha half and `effort` only the colour
// half, whose error does not weigh pixels by their alpha.
void encode_etc2_rgba_block(const std::uint8_t* rgba, std::uint8_t* out, int effort, bool opaque) {
  encode_alpha(rgba, out, opaque);
  store_be(encode_rgb(rgba, effort), out + 8);
}

}  // namespace vornet::image
