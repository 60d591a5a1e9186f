#pragma once
// Paints marks into an 8-bit RGB or RGBA buffer with exact-area anti-aliasing
// and straight-alpha "over" compositing. Works band by band inside each mark's
// pixel window, so long thin marks never need a canvas-sized buffer.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vornet-content/export/marks.hpp"

namespace vornet::content::marks::raster {

enum class Format : std::uint8_t { Rgb = 0, Rgba = 1 };

class Canvas {
 public:
  // scale: pixels per mark unit on x and y; origin_y: the first sheet row the
  // canvas holds, in scaled mark space.
  static std::expected<Canvas, std::string> make(std::span<std::uint8_t> pixels, std::size_t width,
                                                 std::size_t height, Format format, float scale_x, float scale_y,
                                                 float origin_y);

  [[nodiscard]] std::size_t width() const { return width_; }
  [[nodiscard]] std::size_t height() const { return height_; }
  [[nodiscard]] std::size_t channels() const { return static_cast<std::size_t>(format_) + 3; }

 private:
  Canvas() = default;
  friend void paint(const Marks& marks, Canvas& canvas);
  std::span<std::uint8_t> pixels_;
  std::size_t width_ = 0, height_ = 0;
  float scale_[2] = {1, 1};
  float origin_[2] = {0, 0};
  Format format_ = Format::Rgb;
};

void paint(const Marks& marks, Canvas& canvas);

}  // namespace vornet::content::marks::raster
