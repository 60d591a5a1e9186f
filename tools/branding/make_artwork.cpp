// Draws Kestrin's own artwork: the application icon, the header logo in a
// light and a dark variant, and the home-screen illustration. Every shape is
// plain geometry written here (a kestrel in flight over a building section);
// nothing is traced from or copied out of another product.
// Usage: kestrin-make-artwork OUTPUT_FOLDER
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "vornet-image/png.hpp"

namespace {

// Paints flat shapes into floating-point canvases and saves four of them as PNG files. The drawing
// functions give pixel positions, with y growing downwards, to the Canvas shape methods, which all
// end in fill; it measures how much of each pixel a shape covers and over blends that share in.
// Whatever is drawn later lies on top, so the order of calls is the order of layers. Colours stay
// floats until save asks for bytes and passes them to the encoder.
struct V {
  float x, y;
};
// Components run from 0 to 1 and nothing limits them before bytes does.
struct Rgba {
  float r, g, b, a;
};

// Takes 0xRRGGBB, with alpha apart: 0x16607A becomes 22/255, 96/255 and 122/255.
Rgba hex(unsigned v, float a = 1) {
  return {((v >> 16) & 255) / 255.0f, ((v >> 8) & 255) / 255.0f, (v & 255) / 255.0f, a};
}

// A straight-alpha canvas; shapes are blended "over" with supersampled coverage.
class Canvas {
 public:
  // Starts fully transparent, so whatever no shape touches stays see-through in the saved image.
  Canvas(int w, int h) : w_(w), h_(h), px_(std::size_t(w) * h, Rgba{0, 0, 0, 0}) {}

  // The box must enclose the whole shape, since pixels outside it are never tested. inside runs at
  // 16 points per pixel, paint at most once.
  template <class Inside, class Paint>
  void fill(float x0, float y0, float x1, float y1, Inside inside, Paint paint) {
    constexpr int kSub = 4;
    // Clipping to the canvas here is what keeps over inside px_, which has no bounds check of its
    // own. A box that lies wholly outside gives empty loops.
    const int ax = std::max(0, int(std::floor(x0))), ay = std::max(0, int(std::floor(y0)));
    const int bx = std::min(w_, int(std::ceil(x1)) + 1), by = std::min(h_, int(std::ceil(y1)) + 1);
    for (int y = ay; y < by; ++y)
      for (int x = ax; x < bx; ++x) {
        int hits = 0;
        // Sample points sit at 0.125, 0.375, 0.625 and 0.875 of the pixel in each direction.
        for (int sy = 0; sy < kSub; ++sy)
          for (int sx = 0; sx < kSub; ++sx)
            hits += inside(V{x + (sx + 0.5f) / kSub, y + (sy + 0.5f) / kSub}) ? 1 : 0;
        if (hits == 0) continue;
        // The pixel's centre may lie just outside the shape, so a paint function has to cope with
        // points slightly beyond its edge.
        Rgba c = paint(V{x + 0.5f, y + 0.5f});
        // Eight hits of 16, for example, blend the colour at half strength.
        over(x, y, c, float(hits) / (kSub * kSub));
      }
  }

  void polygon(const std::vector<V>& p, Rgba c) {
    polygon_paint(p, [c](V) { return c; });
  }
  template <class Paint>
  void polygon_paint(const std::vector<V>& p, Paint paint) {
    // With no points the box stays inverted and fill draws nothing.
    float x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (auto v : p) x0 = std::min(x0, v.x), y0 = std::min(y0, v.y), x1 = std::max(x1, v.x), y1 = std::max(y1, v.y);
    fill(x0, y0, x1, y1, [&](V q) { return inside(p, q); }, paint);
  }
  // Covers every point within half the width of the segment, which gives round ends; the box
  // therefore grows by r on all sides. Equal end points give a dot.
  void stroke(V a, V b, float width, Rgba c) {
    const float r = width / 2;
    fill(std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, std::max(a.x, b.x) + r, std::max(a.y, b.y) + r,
         [&](V q) { return segment_distance(q, a, b) <= r; }, [c](V) { return c; });
  }
  // The round ends of neighbouring segments overlap and fill the joints. The path is not closed:
  // repeat the first point for that. Fewer than two points draw nothing.
  void polyline(const std::vector<V>& p, float width, Rgba c) {
    for (std::size_t i = 0; i + 1 < p.size(); ++i) stroke(p[i], p[i + 1], width, c);
  }
  void rounded_rect(float x0, float y0, float x1, float y1, float radius, Rgba top, Rgba bottom) {
    fill(x0, y0, x1, y1,
         [&](V q) {
           // The nearest point of the rectangle shrunk by radius. In the icon at scale 1 that
           // rectangle spans 64 to 192, so the corner (8, 8) is about 79 away, more than 56, and
           // is cut off. The radius must not exceed half the shorter side, or clamp gets reversed
           // limits.
           const float cx = std::clamp(q.x, x0 + radius, x1 - radius), cy = std::clamp(q.y, y0 + radius, y1 - radius);
           return q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1 && std::hypot(q.x - cx, q.y - cy) <= radius;
         },
         [&](V q) {
           // Clamped because a centre on the rim can fall outside y0..y1; the height must not be
           // zero.
           const float t = std::clamp((q.y - y0) / (y1 - y0), 0.0f, 1.0f);
           return Rgba{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                       top.a + (bottom.a - top.a) * t};
         });
  }
  void circle(V c, float r, Rgba colour) {
    fill(c.x - r, c.y - r, c.x + r, c.y + r, [&](V q) { return std::hypot(q.x - c.x, q.y - c.y) <= r; },
         [colour](V) { return colour; });
  }

  // Gives rows from the top, four bytes per pixel in RGBA order. Clamping comes before the cast so
  // that no value wraps round.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out(px_.size() * 4);
    for (std::size_t i = 0; i < px_.size(); ++i) {
      const auto& p = px_[i];
      out[i * 4] = std::uint8_t(std::lround(std::clamp(p.r, 0.0f, 1.0f) * 255));
      out[i * 4 + 1] = std::uint8_t(std::lround(std::clamp(p.g, 0.0f, 1.0f) * 255));
      out[i * 4 + 2] = std::uint8_t(std::lround(std::clamp(p.b, 0.0f, 1.0f) * 255));
      out[i * 4 + 3] = std::uint8_t(std::lround(std::clamp(p.a, 0.0f, 1.0f) * 255));
    }
    return out;
  }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  // Even-odd test: each edge crossed by a ray going right from q flips the answer.
  static bool inside(const std::vector<V>& p, V q) {
    bool in = false;
    // j starts at the last point, which closes the outline. Comparing both ends with the same
    // strict test counts a shared corner once and skips level edges, so the division never meets a
    // zero height.
    for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
      if ((p[i].y > q.y) != (p[j].y > q.y) && q.x < (p[j].x - p[i].x) * (q.y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
        in = !in;
    return in;
  }
  static float segment_distance(V q, V a, V b) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float len = dx * dx + dy * dy;
    // len is the squared length, so the projection needs no root. A segment of no length falls
    // back to the distance from a.
    const float t = len > 0 ? std::clamp(((q.x - a.x) * dx + (q.y - a.y) * dy) / len, 0.0f, 1.0f) : 0.0f;
    return std::hypot(q.x - (a.x + t * dx), q.y - (a.y + t * dy));
  }
  void over(int x, int y, Rgba c, float coverage) {
    Rgba& d = px_[std::size_t(y) * w_ + x];
    const float a = c.a * coverage;
    const float out = a + d.a * (1 - a);
    // Nothing here and nothing added: leaving now avoids dividing zero by zero.
    if (out <= 0) return;
    // Colours are weighted by alpha and then divided by the new alpha. An opaque shape covering
    // half of an empty pixel gets alpha 0.5 but keeps its full colour, so edges do not darken.
    d.r = (c.r * a + d.r * d.a * (1 - a)) / out;
    d.g = (c.g * a + d.g * d.a * (1 - a)) / out;
    d.b = (c.b * a + d.b * d.a * (1 - a)) / out;
    d.a = out;
  }

  int w_, h_;
  std::vector<Rgba> px_;
};

// The kestrel in flight, in a unit box (0..1): swept wings, a fanned tail.
std::vector<V> bird(V at, float size) {
  // Points follow the outline in order, since polygon joins neighbours; the right half mirrors the
  // left about x = 0.5.
  const std::vector<V> unit = {{0.50f, 0.30f}, {0.55f, 0.35f}, {0.98f, 0.24f}, {0.70f, 0.44f}, {0.56f, 0.50f},
                               {0.60f, 0.84f}, {0.50f, 0.80f}, {0.40f, 0.84f}, {0.44f, 0.50f}, {0.30f, 0.44f},
                               {0.02f, 0.24f}, {0.45f, 0.35f}};
  std::vector<V> out;
  for (auto v : unit) out.push_back({at.x + v.x * size, at.y + v.y * size});
  return out;
}
// The light band across each wing.
std::vector<V> wing_band(V at, float size, bool right) {
  const std::vector<V> unit = right ? std::vector<V>{{0.58f, 0.37f}, {0.90f, 0.28f}, {0.68f, 0.42f}, {0.58f, 0.45f}}
                                    : std::vector<V>{{0.42f, 0.37f}, {0.10f, 0.28f}, {0.32f, 0.42f}, {0.42f, 0.45f}};
  std::vector<V> out;
  for (auto v : unit) out.push_back({at.x + v.x * size, at.y + v.y * size});
  return out;
}

// The head circle and beak triangle overlap the body in the same colour and merge with it; the
// bands come last to lie on top.
void draw_bird(Canvas& c, V at, float size, Rgba body, Rgba band) {
  c.polygon(bird(at, size), body);
  c.circle({at.x + 0.50f * size, at.y + 0.29f * size}, 0.055f * size, body);
  c.polygon({{at.x + 0.47f * size, at.y + 0.27f * size}, {at.x + 0.50f * size, at.y + 0.20f * size},
             {at.x + 0.53f * size, at.y + 0.27f * size}}, body);
  c.polygon(wing_band(at, size, false), band);
  c.polygon(wing_band(at, size, true), band);
}

// Block letters on a 10 x 14 grid as strokes.
std::vector<std::vector<V>> letter(char ch) {
  // Each inner list is one pen stroke, with y = 0 at the top of the letter and 14 at its foot.
  // Only the letters wordmark needs are here; others give no strokes.
  switch (ch) {
    case 'K': return {{{0, 0}, {0, 14}}, {{9, 0}, {0.5f, 8}}, {{3, 5.6f}, {9, 14}}};
    case 'E': return {{{9, 0}, {0, 0}, {0, 14}, {9, 14}}, {{0, 7}, {7, 7}}};
    case 'S': return {{{9, 1.5f}, {7.5f, 0}, {1.5f, 0}, {0, 1.5f}, {0, 5.5f}, {1.5f, 7}, {7.5f, 7}, {9, 8.5f}, {9, 12.5f}, {7.5f, 14}, {1.5f, 14}, {0, 12.5f}}};
    case 'T': return {{{0, 0}, {10, 0}}, {{5, 0}, {5, 14}}};
    case 'R': return {{{0, 14}, {0, 0}, {7.5f, 0}, {9, 1.5f}, {9, 5.5f}, {7.5f, 7}, {0, 7}}, {{5, 7}, {9, 14}}};
    case 'I': return {{{2, 0}, {2, 14}}};
    case 'N': return {{{0, 14}, {0, 0}, {9, 14}, {9, 0}}};
    default: return {};
  }
}

// at is the grid's top left corner. weight is in pixels and not scaled, and half of it reaches
// beyond the grid.
void wordmark(Canvas& c, V at, float scale, float weight, Rgba ink) {
  float x = at.x;
  for (char ch : std::string("KESTRIN")) {
    for (const auto& line : letter(ch)) {
      std::vector<V> p;
      for (auto v : line) p.push_back({x + v.x * scale, at.y + v.y * scale});
      c.polyline(p, weight, ink);
    }
    x += (ch == 'I' ? 5.5f : ch == 'T' ? 12.5f : 12.0f) * scale;
  }
}

void icon(Canvas& c) {
  // Positions are laid out for 256 pixels and scaled by width alone, so the canvas should be
  // square.
  const float s = c.width() / 256.0f;
  c.rounded_rect(8 * s, 8 * s, 248 * s, 248 * s, 56 * s, hex(0x16607A), hex(0x1B2B4B));
  // A building section on the horizon: floor lines and a pitched roof.
  const Rgba line = hex(0xF3EBDD, 0.55f);
  c.polyline({{58 * s, 196 * s}, {58 * s, 150 * s}, {128 * s, 118 * s}, {198 * s, 150 * s}, {198 * s, 196 * s}}, 5 * s, line);
  c.stroke({58 * s, 173 * s}, {198 * s, 173 * s}, 4 * s, line);
  c.stroke({40 * s, 198 * s}, {216 * s, 198 * s}, 6 * s, hex(0xF3EBDD, 0.8f));
  draw_bird(c, {34 * s, 18 * s}, 188 * s, hex(0xE07B39), hex(0xF6D7A7));
}

// Positions are fixed for a 424 x 120 canvas. The background stays transparent, so dark picks
// light ink for a dark page.
void header(Canvas& c, bool dark) {
  const Rgba ink = dark ? hex(0xF2EEE6) : hex(0x1F2A33);
  c.circle({60, 60}, 50, dark ? hex(0x2A6F86) : hex(0x16607A));
  draw_bird(c, {16, 10}, 88, hex(0xE07B39), hex(0xF6D7A7));
  wordmark(c, {132, 37}, 3.3f, 7.5f, ink);
}

void home(Canvas& c) {
  const Rgba ink = hex(0x44515C, 0.85f);
  const Rgba light = hex(0x7C8A96, 0.55f);
  // Ground, section of a two-storey house with a pitched roof, a stair and windows.
  c.stroke({160, 1700}, {1632, 1700}, 10, ink);
  c.polyline({{360, 1700}, {360, 1060}, {896, 700}, {1432, 1060}, {1432, 1700}}, 12, ink);
  c.stroke({360, 1380}, {1432, 1380}, 9, ink);
  c.stroke({360, 1060}, {1432, 1060}, 7, light);
  // Eight treads, each 40 further right and 40 higher; the last, at y = 1420, is one step below
  // the floor at 1380.
  for (int i = 0; i < 8; ++i) c.stroke({1000.0f + i * 40, 1700.0f - i * 40}, {1040.0f + i * 40, 1700.0f - i * 40}, 6, light);
  for (float x : {470.0f, 690.0f}) {
    c.polyline({{x, 1560}, {x, 1460}, {x + 130, 1460}, {x + 130, 1560}, {x, 1560}}, 6, ink);
    c.polyline({{x, 1250}, {x, 1150}, {x + 130, 1150}, {x + 130, 1250}, {x, 1250}}, 6, ink);
  }
  c.polyline({{1180, 1250}, {1180, 1150}, {1310, 1150}, {1310, 1250}, {1180, 1250}}, 6, ink);
  // Dimension line above the roof.
  c.stroke({360, 620}, {1432, 620}, 4, light);
  c.stroke({360, 590}, {360, 650}, 4, light);
  c.stroke({1432, 590}, {1432, 650}, 4, light);
  // The kestrel hovering over the ridge.
  draw_bird(c, {596, 160}, 600, hex(0xE07B39), hex(0xF6D7A7));
}

bool save(const Canvas& c, const std::string& path) {
  // The 4 is the channel count and has to match the layout bytes produces.
  auto png = vornet::image::encode_png(c.bytes(), c.width(), c.height(), 4, {.compression = 9});
  if (!png) return false;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrin-make-artwork OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  // These sizes match the fixed positions in header and home.
  Canvas i(256, 256), light(424, 120), dark(424, 120), h(1792, 2000);
  icon(i);
  header(light, false);
  header(dark, true);
  home(h);
  // The first failed save stops the chain, so later files are not written.
  bool ok = save(i, out + "/icon.png") && save(light, out + "/header-light.png") && save(dark, out + "/header-dark.png") &&
            save(h, out + "/home.png");
  return ok ? 0 : 1;
}
