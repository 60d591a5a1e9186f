#pragma once
// Sheets drawn as a publisher's drawings look: an RGB raster with lines,
// filled boxes, arcs and capital-letter text from a small bitmap font of the
// kit's own, and the two drawings of the kit's building (its ground floor
// plan and a section through it) drawn at any pixel size. Sheet pictures of
// books that are meant to be looked at, such as the sample book.
#include <cstdint>
#include <string_view>
#include <vector>

namespace kit::drawn {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

class Raster {
 public:
  Raster(std::uint32_t width, std::uint32_t height, Rgb paper);
  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] const std::vector<std::uint8_t>& rgb() const { return rgb_; }
  [[nodiscard]] Rgb at(std::uint32_t x, std::uint32_t y) const;

  // Pixels of the box [x0, x1) x [y0, y1), clipped to the raster.
  void fill(double x0, double y0, double x1, double y1, Rgb c);
  // A line `thickness` pixels wide (at least one).
  void line(double x0, double y0, double x1, double y1, double thickness, Rgb c);
  // An arc of the circle about (cx, cy) from angle `from` to `to`, in
  // degrees counter-clockwise from the x axis, y pointing down the raster.
  void arc(double cx, double cy, double radius, double from, double to, double thickness, Rgb c);
  // Text in capitals whose letters are `height` pixels tall, its left end
  // (or its middle, when `centred`) at x and its top at y.
  void text(double x, double y, std::string_view text, double height, Rgb c, bool centred = false);
  // The width `text` takes at `height`.
  [[nodiscard]] static double text_width(std::string_view text, double height);

  // The raster scaled to `width` x `height` by averaging the pixels under each.
  [[nodiscard]] Raster scaled(std::uint32_t width, std::uint32_t height) const;

 private:
  void put(long x, long y, Rgb c);
  std::uint32_t width_, height_;
  std::vector<std::uint8_t> rgb_;
};

// The ground floor plan of the kit's building (kit::book::complete) on a
// sheet of 6 x 4 inches drawn `width` x `height` pixels: walls cut, the
// south window, a door, the room's name and number, dimensions, a north
// arrow and the title block.
Raster ground_floor_plan(std::uint32_t width, std::uint32_t height);
// The section through the building on the same paper: slab, walls, the
// window, level marks and the title block.
Raster building_section(std::uint32_t width, std::uint32_t height);

}  // namespace kit::drawn
