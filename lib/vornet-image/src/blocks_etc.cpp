// ETC1, ETC2 RGB (with the T, H and planar modes) and EAC alpha blocks. Blocks
// are big-endian 64-bit words; pixel indices run down the columns.
#include "etc_tables.hpp"
#include "vornet-image/blocks.hpp"

namespace vornet::image {

namespace {

std::uint64_t u64be(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

int field(std::uint64_t v, int high, int low) {
  return static_cast<int>((v >> low) & ((1ULL << (high - low + 1)) - 1));
}

// The 2-bit selector of pixel (x, y).
int selector(std::uint64_t v, int x, int y) {
  const int i = x * 4 + y;
  return static_cast<int>((((v >> (16 + i)) & 1) << 1) | ((v >> i) & 1));
}

void put(std::uint8_t* rgba, int x, int y, int r, int g, int b) {
  std::uint8_t* p = rgba + (y * 4 + x) * 4;
  p[0] = static_cast<std::uint8_t>(etc::clamp255(r));
  p[1] = static_cast<std::uint8_t>(etc::clamp255(g));
  p[2] = static_cast<std::uint8_t>(etc::clamp255(b));
  p[3] = 255;
}

void decode_subblocks(std::uint64_t v, const int base[2][3], std::uint8_t* rgba) {
  const bool flip = ((v >> 32) & 1) != 0;
  const int table[2] = {field(v, 39, 37), field(v, 36, 34)};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int s = flip ? (y >= 2 ? 1 : 0) : (x >= 2 ? 1 : 0);
      const int d = etc::modifier(table[s], selector(v, x, y));
      put(rgba, x, y, base[s][0] + d, base[s][1] + d, base[s][2] + d);
    }
  }
}

void decode_individual(std::uint64_t v, std::uint8_t* rgba) {
  const int base[2][3] = {
      {etc::expand4(field(v, 63, 60)), etc::expand4(field(v, 55, 52)), etc::expand4(field(v, 47, 44))},
      {etc::expand4(field(v, 59, 56)), etc::expand4(field(v, 51, 48)), etc::expand4(field(v, 43, 40))}};
  decode_subblocks(v, base, rgba);
}

int signed3(int v) { return v >= 4 ? v - 8 : v; }

void decode_paint(std::uint64_t v, const int paint[4][3], std::uint8_t* rgba) {
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int* c = paint[selector(v, x, y)];
      put(rgba, x, y, c[0], c[1], c[2]);
    }
  }
}

void decode_t(std::uint64_t v, std::uint8_t* rgba) {
  const int r1 = (field(v, 60, 59) << 2) | field(v, 57, 56);
  const int c1[3] = {etc::expand4(r1), etc::expand4(field(v, 55, 52)), etc::expand4(field(v, 51, 48))};
  const int c2[3] = {etc::expand4(field(v, 47, 44)), etc::expand4(field(v, 43, 40)), etc::expand4(field(v, 39, 36))};
  const int d = etc::kDistances[(field(v, 35, 34) << 1) | field(v, 32, 32)];
  const int paint[4][3] = {{c1[0], c1[1], c1[2]},
                           {c2[0] + d, c2[1] + d, c2[2] + d},
                           {c2[0], c2[1], c2[2]},
                           {c2[0] - d, c2[1] - d, c2[2] - d}};
  decode_paint(v, paint, rgba);
}

void decode_h(std::uint64_t v, std::uint8_t* rgba) {
  const int r1 = field(v, 62, 59);
  const int g1 = (field(v, 58, 56) << 1) | field(v, 52, 52);
  const int b1 = (field(v, 51, 51) << 3) | field(v, 49, 47);
  const int r2 = field(v, 46, 43);
  const int g2 = field(v, 42, 39);
  const int b2 = field(v, 38, 35);
  const int order = ((r1 << 8) | (g1 << 4) | b1) >= ((r2 << 8) | (g2 << 4) | b2) ? 1 : 0;
  const int d = etc::kDistances[(field(v, 34, 34) << 2) | (field(v, 32, 32) << 1) | order];
  const int c1[3] = {etc::expand4(r1), etc::expand4(g1), etc::expand4(b1)};
  const int c2[3] = {etc::expand4(r2), etc::expand4(g2), etc::expand4(b2)};
  const int paint[4][3] = {{c1[0] + d, c1[1] + d, c1[2] + d},
                           {c1[0] - d, c1[1] - d, c1[2] - d},
                           {c2[0] + d, c2[1] + d, c2[2] + d},
                           {c2[0] - d, c2[1] - d, c2[2] - d}};
  decode_paint(v, paint, rgba);
}

void decode_planar(std::uint64_t v, std::uint8_t* rgba) {
  const int ro = etc::expand6(field(v, 62, 57));
  const int go = etc::expand7((field(v, 56, 56) << 6) | field(v, 54, 49));
  const int bo = etc::expand6((field(v, 48, 48) << 5) | (field(v, 44, 43) << 3) | field(v, 41, 39));
  const int rh = etc::expand6((field(v, 38, 34) << 1) | field(v, 32, 32));
  const int gh = etc::expand7(field(v, 31, 25));
  const int bh = etc::expand6(field(v, 24, 19));
  const int rv = etc::expand6(field(v, 18, 13));
  const int gv = etc::expand7(field(v, 12, 6));
  const int bv = etc::expand6(field(v, 5, 0));
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      put(rgba, x, y, (x * (rh - ro) + y * (rv - ro) + 4 * ro + 2) >> 2,
          (x * (gh - go) + y * (gv - go) + 4 * go + 2) >> 2, (x * (bh - bo) + y * (bv - bo) + 4 * bo + 2) >> 2);
    }
  }
}

// Differential mode; `etc2` selects T, H or planar when a base overflows.
void decode_rgb(const std::uint8_t* block, std::uint8_t* rgba, bool etc2) {
  const std::uint64_t v = u64be(block);
  if (((v >> 33) & 1) == 0) {
    decode_individual(v, rgba);
    return;
  }
  const int r = field(v, 63, 59);
  const int g = field(v, 55, 51);
  const int b = field(v, 47, 43);
  const int r2 = r + signed3(field(v, 58, 56));
  const int g2 = g + signed3(field(v, 50, 48));
  const int b2 = b + signed3(field(v, 42, 40));
  if (etc2) {
    if (r2 < 0 || r2 > 31) return decode_t(v, rgba);
    if (g2 < 0 || g2 > 31) return decode_h(v, rgba);
    if (b2 < 0 || b2 > 31) return decode_planar(v, rgba);
  }
  const int base[2][3] = {{etc::expand5(r), etc::expand5(g), etc::expand5(b)},
                          {etc::expand5(r2 & 31), etc::expand5(g2 & 31), etc::expand5(b2 & 31)}};
  decode_subblocks(v, base, rgba);
}

}  // namespace

void decode_etc1(const std::uint8_t* block, std::uint8_t* rgba) { decode_rgb(block, rgba, false); }

void decode_etc2_rgb(const std::uint8_t* block, std::uint8_t* rgba) { decode_rgb(block, rgba, true); }

void decode_eac_alpha(const std::uint8_t* block, std::uint8_t* alpha16) {
  const int base = block[0];
  const int multiplier = block[1] >> 4;
  const int* table = etc::kAlpha[block[1] & 15];
  const std::uint64_t v = u64be(block);
  for (int i = 0; i < 16; ++i) {
    const int index = static_cast<int>((v >> (45 - 3 * i)) & 7);
    const int x = i / 4;
    const int y = i % 4;
    alpha16[y * 4 + x] = static_cast<std::uint8_t>(etc::clamp255(base + table[index] * multiplier));
  }
}

void decode_etc2_rgba(const std::uint8_t* block, std::uint8_t* rgba) {
  decode_etc2_rgb(block + 8, rgba);
  std::uint8_t alpha[16];
  decode_eac_alpha(block, alpha);
  for (int i = 0; i < 16; ++i) rgba[i * 4 + 3] = alpha[i];
}

}  // namespace vornet::image
