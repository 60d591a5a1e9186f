/*
 * Makes synthetic textures in the stored form a texture reader expects, together with the pixels
 * they came from. picture paints an RGBA image, stored_parent halves it level by level and encodes
 * each level, and cut wraps the result as a source texture with its own size and origins. The
 * encoders walk the image in 4 x 4 blocks: a colour half for BC1, and an alpha half before it for
 * BC3. Images are tightly packed, four bytes a pixel, rows from the top.
 */
#include "kit/texture_atlas.hpp"

#include <algorithm>
#include <cmath>

namespace kit {

namespace vt = vornet::texture;

// Red runs along x and green along y, while the seed shifts only the wave in blue. The channels
// stay within 40 to 220, 60 to 210 and 28 to 228, so the rounded values fit a byte.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed, AlphaPattern alpha) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  const double phase = seed * 0.37;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const double u = (x + 0.5) / width;
      const double v = (y + 0.5) / height;
      std::uint8_t* p = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(std::lround(40 + 180 * u));
      p[1] = static_cast<std::uint8_t>(std::lround(60 + 150 * v));
      p[2] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(6.0 * (u + v) + phase)));
      switch (alpha) {
        case AlphaPattern::Opaque: p[3] = 255; break;
        // A checkerboard of 8-pixel squares: pixel (0, 0) is opaque and (8, 0) fully transparent.
        case AlphaPattern::CutOut: p[3] = ((x / 8 + y / 8) % 2 == 0) ? 255 : 0; break;
        case AlphaPattern::Translucent:
          // Alpha climbs from 0 at the left edge to 255 at the right. A width of 1 would divide by
          // zero, so it gets a middle value.
          p[3] = static_cast<std::uint8_t>(width == 1 ? 128 : x * 255 / (width - 1));
          break;
      }
    }
  }
  return out;
}

// Averages 2 x 2 pixels per channel. An odd size above 1 loses its last row or column: width 5
// gives 2, made from columns 0 to 3.
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = std::max<std::uint32_t>(width / 2, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height / 2, 1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      for (int c = 0; c < 4; ++c) {
        unsigned sum = 0;
        for (std::uint32_t dy = 0; dy < 2; ++dy) {
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            // The clamp matters when a side is 1 pixel: the second sample then repeats the first
            // instead of reading past the row.
            const std::uint32_t sx = std::min(x * 2 + dx, width - 1);
            const std::uint32_t sy = std::min(y * 2 + dy, height - 1);
            sum += rgba[(static_cast<std::size_t>(sy) * width + sx) * 4 + c];
          }
        }
        // Adding 2 rounds to nearest: a sum of 6 gives 2, a sum of 5 gives 1.
        out[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
      }
    }
  }
  return out;
}

namespace {

void block_of(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height, std::uint32_t bx,
              std::uint32_t by, std::uint8_t* px) {
  for (std::uint32_t k = 0; k < 16; ++k) {
    // Blocks that stick out over the right or bottom edge repeat the last column or row, so the
    // padding adds no new colours to the endpoints.
    const std::uint32_t x = std::min(bx * 4 + k % 4, width - 1);
    const std::uint32_t y = std::min(by * 4 + k / 4, height - 1);
    std::copy_n(rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4, 4, px + k * 4);
  }
}

// Half the divisor is added to round: 128 in five bits is (3968 + 127) / 255 = 16. unpack565
// truncates instead, turning 16 back into 131.
std::uint16_t pack565(int r, int g, int b) {
  return static_cast<std::uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 | ((b * 31 + 127) / 255));
}

void unpack565(std::uint16_t c, int* rgb) {
  rgb[0] = ((c >> 11) & 31) * 255 / 31;
  rgb[1] = ((c >> 5) & 63) * 255 / 63;
  rgb[2] = (c & 31) * 255 / 31;
}

// Four-colour BC1 colour half: endpoints at the per-channel extremes of the
// block's luminance ends, each pixel given the nearest palette entry.
void colour_half(const std::uint8_t* px, std::uint8_t* out) {
  // lo and hi are pixel numbers, not brightness values. The weights 3, 6 and 1 serve only to order
  // the pixels.
  int lo = 0, hi = 0;
  auto luma = [&](int k) { return px[k * 4] * 3 + px[k * 4 + 1] * 6 + px[k * 4 + 2]; };
  for (int k = 1; k < 16; ++k) {
    if (luma(k) < luma(lo)) lo = k;
    if (luma(k) > luma(hi)) hi = k;
  }
  std::uint16_t c0 = pack565(px[hi * 4], px[hi * 4 + 1], px[hi * 4 + 2]);
  std::uint16_t c1 = pack565(px[lo * 4], px[lo * 4 + 1], px[lo * 4 + 2]);
  // BC1 reads four colours only when c0 is the larger number, and that comparison looks at red
  // first, not at brightness. Pure green (0x07E0) is brighter here than pure red (0xF800) yet
  // smaller, so the two swap. This has to happen before the palette is built, or the indices would
  // point at the wrong ends.
  if (c0 < c1) std::swap(c0, c1);
  std::uint32_t indices = 0;
  // Equal endpoints would select BC1's other mode, but index 0 still means c0 there, so the zero
  // indices give a flat block.
  if (c0 != c1) {
    int e[4][3];
    unpack565(c0, e[0]);
    unpack565(c1, e[1]);
    for (int c = 0; c < 3; ++c) {
      e[2][c] = (2 * e[0][c] + e[1][c]) / 3;
      e[3][c] = (e[0][c] + 2 * e[1][c]) / 3;
    }
    for (int k = 0; k < 16; ++k) {
      int best = 0, best_d = 1 << 30;
      for (int i = 0; i < 4; ++i) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (px[k * 4 + c] - e[i][c]) * (px[k * 4 + c] - e[i][c]);
        if (d < best_d) best_d = d, best = i;
      }
      // Two bits a pixel, with pixel 0 in the lowest; on a tie the lower palette index stays.
      indices |= static_cast<std::uint32_t>(best) << (2 * k);
    }
  }
  out[0] = static_cast<std::uint8_t>(c0);
  out[1] = static_cast<std::uint8_t>(c0 >> 8);
  out[2] = static_cast<std::uint8_t>(c1);
  out[3] = static_cast<std::uint8_t>(c1 >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(indices >> (8 * i));
}

// BC3 alpha half: eight-value mode between the block's extremes.
void alpha_half(const std::uint8_t* px, std::uint8_t* out) {
  int a0 = 0, a1 = 255;
  for (int k = 0; k < 16; ++k) a0 = std::max<int>(a0, px[k * 4 + 3]), a1 = std::min<int>(a1, px[k * 4 + 3]);
  out[0] = static_cast<std::uint8_t>(a0);
  out[1] = static_cast<std::uint8_t>(a1);
  std::uint64_t bits = 0;
  // a0 > a1 is what selects the eight-value mode. If all alphas are equal, the zero indices choose
  // a0 throughout.
  if (a0 > a1) {
    int pal[8] = {a0, a1};
    // Fills entries 2 to 7 from near a0 to near a1: for 255 and 0, entry 2 is 1530 / 7 = 218 and
    // entry 7 is 36.
    for (int i = 1; i < 7; ++i) pal[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    for (int k = 0; k < 16; ++k) {
      int best = 0;
      for (int i = 1; i < 8; ++i) {
        if (std::abs(px[k * 4 + 3] - pal[i]) < std::abs(px[k * 4 + 3] - pal[best])) best = i;
      }
      bits |= static_cast<std::uint64_t>(best) << (3 * k);
    }
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::vector<std::uint8_t> blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                                 bool with_alpha) {
  // Partial blocks count as whole ones, so a width of 5 takes 2 blocks.
  const std::uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
  const std::size_t size = with_alpha ? 16 : 8;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bw) * bh * size);
  std::uint8_t px[64];
  for (std::uint32_t by = 0; by < bh; ++by) {
    for (std::uint32_t bx = 0; bx < bw; ++bx) {
      block_of(rgba, width, height, bx, by, px);
      std::uint8_t* dst = out.data() + (static_cast<std::size_t>(by) * bw + bx) * size;
      if (with_alpha) {
        alpha_half(px, dst);
        colour_half(px, dst + 8);
      } else {
        colour_half(px, dst);
      }
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> bc1_blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return blocks(rgba, width, height, false);
}

std::vector<std::uint8_t> bc3_blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return blocks(rgba, width, height, true);
}

// Levels are stored end to end, largest first, each halved from the one before. An 8 x 8 BC1 image
// with four levels takes 32 + 8 + 8 + 8 = 56 bytes. parent.rgba keeps the pixels of each level
// before encoding.
StoredParent stored_parent(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                           std::uint32_t levels, vt::MipEncoding encoding) {
  StoredParent parent;
  std::vector<std::uint8_t> level = rgba;
  std::uint32_t w = width, h = height;
  for (std::uint32_t i = 0; i < levels; ++i) {
    std::vector<std::uint8_t> stored;
    switch (encoding) {
      // The swapped encodings get the same bytes as the plain ones; only the encoding passed to
      // the layout differs. Other encodings store raw RGBA.
      case vt::MipEncoding::Bc1:
      case vt::MipEncoding::Bc1Swapped: stored = bc1_blocks(level, w, h); break;
      case vt::MipEncoding::Bc3:
      case vt::MipEncoding::Bc3Swapped: stored = bc3_blocks(level, w, h); break;
      default: stored = level; break;
    }
    parent.bytes.insert(parent.bytes.end(), stored.begin(), stored.end());
    parent.rgba.push_back(level);
    if (i + 1 < levels) {
      level = halve(level, w, h);
      w = std::max<std::uint32_t>(w / 2, 1);
      h = std::max<std::uint32_t>(h / 2, 1);
    }
  }
  auto layout = vt::MipLayout::raw(vt::Size{width, height}, levels, encoding, 0, parent.bytes.size());
  // If the layout is refused, parent.layout keeps its default value and the bytes are still
  // returned.
  if (layout) parent.layout = std::move(*layout);
  return parent;
}

// Nothing is cropped: the texture carries all of the parent's bytes and its layout, while size and
// origins say which part it covers.
vt::SourceTexture cut(const StoredParent& parent, vt::TextureId id, vt::TextureId group, vt::Size size,
                      std::vector<vt::Origin> placements) {
  vt::SourceTexture t;
  t.origins = std::move(placements);
  t.layout = parent.layout;
  t.bytes = parent.bytes;
  t.id = id;
  t.second_id = group;
  t.size = size;
  return t;
}

// Repeats n in each byte, so different numbers give different ids.
vt::TextureId texture_id(std::uint8_t n) {
  vt::TextureId id;
  id.fill(n);
  return id;
}

}  // namespace kit
