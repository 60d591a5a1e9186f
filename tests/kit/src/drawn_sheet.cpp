#include "kit/drawn_sheet.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <numbers>
#include <string>

#include "kit/complete_book.hpp"

namespace kit::drawn {

namespace {

// A 5 x 7 capital font: each glyph seven rows of five columns, '#' inked.
struct Glyph {
  char c;
  std::array<const char*, 7> rows;
};
constexpr Glyph kFont[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'B', {"#### ", "#   #", "#   #", "#### ", "#   #", "#   #", "#### "}},
    {'C', {" ### ", "#   #", "#    ", "#    ", "#    ", "#   #", " ### "}},
    {'D', {"#### ", "#   #", "#   #", "#   #", "#   #", "#   #", "#### "}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'G', {" ### ", "#   #", "#    ", "# ###", "#   #", "#   #", " ####"}},
    {'H', {"#   #", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'I', {" ### ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'J', {"  ###", "   # ", "   # ", "   # ", "   # ", "#  # ", " ##  "}},
    {'K', {"#   #", "#  # ", "# #  ", "##   ", "# #  ", "#  # ", "#   #"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'O', {" ### ", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'Q', {" ### ", "#   #", "#   #", "#   #", "# # #", "#  # ", " ## #"}},
    {'R', {"#### ", "#   #", "#   #", "#### ", "# #  ", "#  # ", "#   #"}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'T', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'U', {"#   #", "#   #", "#   #", "#   #", "#   #", "#   #", " ### "}},
    {'V', {"#   #", "#   #", "#   #", "#   #", "#   #", " # # ", "  #  "}},
    {'W', {"#   #", "#   #", "#   #", "# # #", "# # #", "## ##", "#   #"}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
    {'Y', {"#   #", "#   #", " # # ", "  #  ", "  #  ", "  #  ", "  #  "}},
    {'Z', {"#####", "    #", "   # ", "  #  ", " #   ", "#    ", "#####"}},
    {'0', {" ### ", "#   #", "#  ##", "# # #", "##  #", "#   #", " ### "}},
    {'1', {"  #  ", " ##  ", "  #  ", "  #  ", "  #  ", "  #  ", " ### "}},
    {'2', {" ### ", "#   #", "    #", "   # ", "  #  ", " #   ", "#####"}},
    {'3', {"#####", "   # ", "  #  ", "   # ", "    #", "#   #", " ### "}},
    {'4', {"   # ", "  ## ", " # # ", "#  # ", "#####", "   # ", "   # "}},
    {'5', {"#####", "#    ", "#### ", "    #", "    #", "#   #", " ### "}},
    {'6', {"  ## ", " #   ", "#    ", "#### ", "#   #", "#   #", " ### "}},
    {'7', {"#####", "    #", "   # ", "  #  ", " #   ", " #   ", " #   "}},
    {'8', {" ### ", "#   #", "#   #", " ### ", "#   #", "#   #", " ### "}},
    {'9', {" ### ", "#   #", "#   #", " ####", "    #", "   # ", " ##  "}},
    {'.', {"     ", "     ", "     ", "     ", "     ", " ##  ", " ##  "}},
    {',', {"     ", "     ", "     ", "     ", " ##  ", "  #  ", " #   "}},
    {'-', {"     ", "     ", "     ", "#####", "     ", "     ", "     "}},
    {'+', {"     ", "  #  ", "  #  ", "#####", "  #  ", "  #  ", "     "}},
    {':', {"     ", " ##  ", " ##  ", "     ", " ##  ", " ##  ", "     "}},
    {'/', {"    #", "    #", "   # ", "  #  ", " #   ", "#    ", "#    "}},
    {'(', {"   # ", "  #  ", " #   ", " #   ", " #   ", "  #  ", "   # "}},
    {')', {" #   ", "  #  ", "   # ", "   # ", "   # ", "  #  ", " #   "}},
};

const Glyph* glyph(char c) {
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kFont)
    if (g.c == upper) return &g;
  return nullptr;  // a space, or a character the font lacks: left blank
}

constexpr Rgb kPaper{255, 255, 255};
constexpr Rgb kInk{24, 24, 28};
constexpr Rgb kCutFill{70, 70, 76};
constexpr Rgb kThin{90, 96, 110};
constexpr Rgb kGlass{60, 130, 190};
constexpr Rgb kRoomFill{236, 242, 248};
constexpr Rgb kAccent{180, 40, 40};

// Paper, in metres, to pixels of a raster of the kit's 6 x 4 inch sheet;
// paper y runs up from the sheet's bottom edge.
struct Paper {
  double sx, sy, h;
  double x(double m) const { return m * sx; }
  double y(double m) const { return h - m * sy; }
  double len(double m) const { return m * sx; }
};
Paper paper_of(const Raster& r) {
  return {r.width() / (6 * 0.0254), r.height() / (4 * 0.0254), static_cast<double>(r.height())};
}

// The sheet's border and title block, along its right edge.
void title_block(Raster& r, const Paper& p, std::string_view number, std::string_view name, std::string_view scale) {
  const double m = 0.004;
  const double line = std::max(1.0, p.len(0.0004));
  const double x0 = p.x(0.1524 - m), y0 = p.y(0.1016 - m), x1 = p.x(m), y1 = p.y(m);
  r.line(x1, y0, x0, y0, line, kInk);
  r.line(x1, y1, x0, y1, line, kInk);
  r.line(x1, y0, x1, y1, line, kInk);
  r.line(x0, y0, x0, y1, line, kInk);
  const double left = p.x(0.118);
  r.line(left, y0, left, y1, line, kInk);
  const double cx = (left + x0) / 2, text = p.len(0.0022);
  r.text(cx, p.y(0.09), "KESTRIN", text * 1.2, kInk, true);
  r.text(cx, p.y(0.084), "SAMPLE PROJECT", text * 0.8, kThin, true);
  r.line(left, p.y(0.03), x0, p.y(0.03), line, kInk);
  r.text(cx, p.y(0.026), name, text, kInk, true);
  r.text(cx, p.y(0.019), number, text * 1.6, kInk, true);
  r.text(cx, p.y(0.01), scale, text * 0.8, kThin, true);
}

// A dimension line from a to b (paper metres) with its ticks and text.
void dimension(Raster& r, const Paper& p, double ax, double ay, double bx, double by, std::string_view text,
               bool vertical) {
  const double t = std::max(1.0, p.len(0.00015)), tick = p.len(0.0012), h = p.len(0.0018);
  r.line(p.x(ax), p.y(ay), p.x(bx), p.y(by), t, kThin);
  for (auto [x, y] : {std::pair{ax, ay}, std::pair{bx, by}}) {
    r.line(p.x(x) - tick / 2, p.y(y) + tick / 2, p.x(x) + tick / 2, p.y(y) - tick / 2, t * 2, kInk);
    if (vertical) r.line(p.x(x) - tick, p.y(y), p.x(x) + tick, p.y(y), t, kThin);
    else r.line(p.x(x), p.y(y) - tick, p.x(x), p.y(y) + tick, t, kThin);
  }
  const double mx = p.x((ax + bx) / 2), my = p.y((ay + by) / 2);
  if (vertical) r.text(mx - Raster::text_width(text, h) - tick, my - h / 2, text, h, kInk);
  else r.text(mx, my - h - tick / 2, text, h, kInk, true);
}

}  // namespace

Raster::Raster(std::uint32_t width, std::uint32_t height, Rgb paper)
    : width_(width), height_(height), rgb_(std::size_t{width} * height * 3) {
  for (std::size_t i = 0; i < rgb_.size(); i += 3) {
    rgb_[i] = paper.r;
    rgb_[i + 1] = paper.g;
    rgb_[i + 2] = paper.b;
  }
}

Rgb Raster::at(std::uint32_t x, std::uint32_t y) const {
  const std::size_t i = (std::size_t{y} * width_ + x) * 3;
  return {rgb_[i], rgb_[i + 1], rgb_[i + 2]};
}

void Raster::put(long x, long y, Rgb c) {
  if (x < 0 || y < 0 || x >= long(width_) || y >= long(height_)) return;
  const std::size_t i = (std::size_t(y) * width_ + std::size_t(x)) * 3;
  rgb_[i] = c.r;
  rgb_[i + 1] = c.g;
  rgb_[i + 2] = c.b;
}

void Raster::fill(double x0, double y0, double x1, double y1, Rgb c) {
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  for (long y = std::lround(y0); y < std::lround(y1); ++y)
    for (long x = std::lround(x0); x < std::lround(x1); ++x) put(x, y, c);
}

void Raster::line(double x0, double y0, double x1, double y1, double thickness, Rgb c) {
  const double half = std::max(thickness, 1.0) / 2;
  const double length = std::hypot(x1 - x0, y1 - y0);
  const int steps = std::max(1, static_cast<int>(std::ceil(length * 2)));
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps, x = x0 + (x1 - x0) * t, y = y0 + (y1 - y0) * t;
    fill(x - half, y - half, x + half, y + half, c);
  }
}

void Raster::arc(double cx, double cy, double radius, double from, double to, double thickness, Rgb c) {
  const int steps = std::max(8, static_cast<int>(radius * std::abs(to - from) / 20));
  double px = 0, py = 0;
  for (int i = 0; i <= steps; ++i) {
    const double a = (from + (to - from) * i / steps) * std::numbers::pi / 180;
    const double x = cx + radius * std::cos(a), y = cy - radius * std::sin(a);
    if (i > 0) line(px, py, x, y, thickness, c);
    px = x;
    py = y;
  }
}

double Raster::text_width(std::string_view text, double height) { return double(text.size()) * 6 * height / 7; }

void Raster::text(double x, double y, std::string_view s, double height, Rgb c, bool centred) {
  const double cell = height / 7;
  if (centred) x -= text_width(s, height) / 2;
  for (char ch : s) {
    if (const Glyph* g = glyph(ch))
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g->rows[std::size_t(row)][col] == '#')
            fill(x + col * cell, y + row * cell, x + (col + 1) * cell, y + (row + 1) * cell, c);
    x += 6 * cell;
  }
}

Raster Raster::scaled(std::uint32_t width, std::uint32_t height) const {
  Raster out(width, height, {});
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t sx0 = x * width_ / width, sx1 = std::max(sx0 + 1, (x + 1) * width_ / width);
      const std::uint32_t sy0 = y * height_ / height, sy1 = std::max(sy0 + 1, (y + 1) * height_ / height);
      std::array<std::uint64_t, 3> sum{};
      for (std::uint32_t v = sy0; v < sy1; ++v)
        for (std::uint32_t u = sx0; u < sx1; ++u) {
          const Rgb p = at(u, v);
          sum[0] += p.r;
          sum[1] += p.g;
          sum[2] += p.b;
        }
      const std::uint64_t n = std::uint64_t{sx1 - sx0} * (sy1 - sy0);
      out.put(x, y, {std::uint8_t(sum[0] / n), std::uint8_t(sum[1] / n), std::uint8_t(sum[2] / n)});
    }
  return out;
}

Raster ground_floor_plan(std::uint32_t width, std::uint32_t height) {
  using namespace kit::book::complete;
  Raster r(width, height, kPaper);
  const Paper p = paper_of(r);
  // The plan's frame on the paper: 1:100 from (0.01, 0.01), the building's
  // x and y in model metres.
  const auto X = [&](double m) { return p.x(0.01 + m / 100); };
  const auto Y = [&](double m) { return p.y(0.01 + m / 100); };
  const double w = kWall, t = std::max(1.0, p.len(0.0002));
  // The room inside the walls, then the walls cut at the plan's height.
  r.fill(X(w), Y(kDepth - w), X(kWidth - w), Y(w), kRoomFill);
  const double x0 = kWindowX[0], x1 = kWindowX[1];
  const double door0 = 7.2, door1 = 8.1;  // a door in the north wall
  const double walls[][4] = {{0, kDepth - w, door0, kDepth},  {door1, kDepth - w, kWidth, kDepth},
                             {0, w, w, kDepth - w},           {kWidth - w, w, kWidth, kDepth - w},
                             {0, 0, x0, w},                   {x1, 0, kWidth, w}};
  for (const auto& b : walls) {
    r.fill(X(b[0]), Y(b[3]), X(b[2]), Y(b[1]), kCutFill);
    r.line(X(b[0]), Y(b[1]), X(b[2]), Y(b[1]), t, kInk);
    r.line(X(b[0]), Y(b[3]), X(b[2]), Y(b[3]), t, kInk);
    r.line(X(b[0]), Y(b[1]), X(b[0]), Y(b[3]), t, kInk);
    r.line(X(b[2]), Y(b[1]), X(b[2]), Y(b[3]), t, kInk);
  }
  // The window: its frame lines and the pane in the wall's middle.
  r.line(X(x0), Y(0), X(x1), Y(0), t, kInk);
  r.line(X(x0), Y(w), X(x1), Y(w), t, kInk);
  r.line(X(x0), Y(w / 2), X(x1), Y(w / 2), std::max(1.0, p.len(0.0003)), kGlass);
  // The door leaf, open into the room, and its swing.
  const double leaf = door1 - door0;
  r.line(X(door0), Y(kDepth - w), X(door0), Y(kDepth - w - leaf), std::max(1.0, p.len(0.0003)), kInk);
  r.arc(X(door0), Y(kDepth - w), p.len(leaf / 100), -90, 0, t, kThin);
  // The room's name, number and area.
  const double big = p.len(0.0035), small = p.len(0.0022);
  r.text(X(kWidth / 2), Y(kDepth / 2) - big, "LOBBY", big, kInk, true);
  r.text(X(kWidth / 2), Y(kDepth / 2) + big * 0.5, "001", small, kThin, true);
  r.text(X(kWidth / 2), Y(kDepth / 2) + big * 0.5 + small * 1.6, "40 M2", small, kThin, true);
  // Dimensions: the whole width and depth, and the window.
  dimension(r, p, 0.01, 0.006, 0.01 + kWidth / 100, 0.006, "10.00", false);
  dimension(r, p, 0.01 + x0 / 100, 0.013 + 0.0005, 0.01 + x1 / 100, 0.013 + 0.0005, "3.00", false);
  dimension(r, p, 0.1135, 0.01, 0.1135, 0.01 + kDepth / 100, "8.00", true);
  // North, up the sheet.
  const double nx = p.x(0.129), ny = p.y(0.055), arm = p.len(0.004);
  r.line(nx, ny + arm, nx, ny - arm, t * 2, kInk);
  r.line(nx, ny - arm, nx - arm / 2, ny, t * 2, kInk);
  r.line(nx, ny - arm, nx + arm / 2, ny, t * 2, kInk);
  r.text(nx, ny - arm - small * 1.5, "N", small, kInk, true);
  r.text(X(0), Y(kDepth) - p.len(0.007), "GROUND FLOOR PLAN", p.len(0.0028), kAccent);
  title_block(r, p, "A-101", "GROUND FLOOR", "1:100");
  return r;
}

Raster building_section(std::uint32_t width, std::uint32_t height) {
  using namespace kit::book::complete;
  Raster r(width, height, kPaper);
  const Paper p = paper_of(r);
  // The section's frame on the paper: 1:100, the building's x and height.
  const auto X = [&](double m) { return p.x(0.014 + m / 100); };
  const auto Z = [&](double m) { return p.y(0.03 + m / 100); };
  const double w = kWall, t = std::max(1.0, p.len(0.0002));
  r.line(X(-0.8), Z(-kSlab), X(kWidth + 0.3), Z(-kSlab), t, kThin);  // the ground
  const double cuts[][4] = {{0, -kSlab, kWidth, 0}, {0, 0, w, kHeight}, {kWidth - w, 0, kWidth, kHeight}};
  for (const auto& b : cuts) {
    r.fill(X(b[0]), Z(b[3]), X(b[2]), Z(b[1]), kCutFill);
    r.line(X(b[0]), Z(b[1]), X(b[2]), Z(b[1]), t, kInk);
    r.line(X(b[0]), Z(b[3]), X(b[2]), Z(b[3]), t, kInk);
    r.line(X(b[0]), Z(b[1]), X(b[0]), Z(b[3]), t, kInk);
    r.line(X(b[2]), Z(b[1]), X(b[2]), Z(b[3]), t, kInk);
  }
  // The south wall beyond, seen, with its window.
  r.line(X(w), Z(kHeight), X(kWidth - w), Z(kHeight), t, kInk);
  r.fill(X(kWindowX[0]), Z(kWindowZ[1]), X(kWindowX[1]), Z(kWindowZ[0]), {220, 234, 244});
  for (double z : {kWindowZ[0], kWindowZ[1]}) r.line(X(kWindowX[0]), Z(z), X(kWindowX[1]), Z(z), t, kInk);
  for (double x : {kWindowX[0], kWindowX[1]}) r.line(X(x), Z(kWindowZ[0]), X(x), Z(kWindowZ[1]), t, kInk);
  // The levels, marked on the left where the paper has room.
  const double small = p.len(0.0022), level = p.len(0.0017);
  for (auto [z, label] : {std::pair{0.0, "+0.00"}, std::pair{double(kHeight), "+3.00"}}) {
    r.line(X(-0.9), Z(z), X(0), Z(z), t, kThin);
    r.text(X(-0.9), Z(z) - level * 1.4, label, level, kInk);
  }
  r.text(X(kWidth / 2), Z(kHeight / 2) - small / 2, "LOBBY", small, kThin, true);
  r.text(X(0), Z(kHeight) - p.len(0.009), "SECTION A", p.len(0.0028), kAccent);
  title_block(r, p, "A-201", "SECTION", "1:100");
  return r;
}

}  // namespace kit::drawn
