#pragma once
// The arithmetic under the measuring tool: raster pixels to paper metres, the
// drawing scale from paper to real lengths, the metrics of a measured outline
// and the rounding of a calibrated scale. Pure computation on values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include <expected>

namespace vornet::view::measure {

struct RasterPoint {
  std::uint32_t column = 0, row = 0;
  friend bool operator==(const RasterPoint&, const RasterPoint&) = default;
};

struct Position {
  float x = 0, y = 0;
};

struct SheetGeometry {
  double pixel_size[2] = {0, 0};  // paper metres of one raster pixel (x, y)
  std::uint32_t width = 0, height = 0;

  static std::expected<SheetGeometry, std::string> make(std::uint32_t width, std::uint32_t height,
                                                        double paper_width, double paper_height);
  [[nodiscard]] std::optional<RasterPoint> pixel_at(Position p) const;
};

// A scale denominator known to lie from 1 to 1,000,000.
class FreeScale {
 public:
  static std::optional<FreeScale> make(double value);
  [[nodiscard]] double value() const { return value_; }
  friend bool operator==(const FreeScale&, const FreeScale&) = default;

 private:
  explicit FreeScale(double v) : value_(v) {}
  double value_;
};

struct Scale {
  struct Paper {
    friend bool operator==(const Paper&, const Paper&) = default;
  };
  struct Drawing {
    std::uint32_t n = 0;
    friend bool operator==(const Drawing&, const Drawing&) = default;
  };
  struct Placed {
    FreeScale scale;
    friend bool operator==(const Placed&, const Placed&) = default;
  };
  struct Custom {
    FreeScale scale;
    friend bool operator==(const Custom&, const Custom&) = default;
  };
  std::variant<Paper, Drawing, Placed, Custom> kind = Paper{};

  [[nodiscard]] double factor() const;
  friend bool operator==(const Scale&, const Scale&) = default;
};

struct Metrics {
  std::optional<double> area;  // square metres
  std::vector<double> lengths;  // metres, one per side
  std::vector<std::optional<double>> angles;  // degrees, one per vertex with two sides
  double total = 0;
};

Metrics outline_metrics(std::span<const RasterPoint> points, bool closed, const SheetGeometry& geometry,
                        const Scale& scale);
// Distance in raster pixels from a position to the outline through pixel centres.
double distance_to(std::span<const RasterPoint> points, bool closed, Position position);
// Whether the points, closed back to the first one, form a simple polygon.
bool simple(std::span<const RasterPoint> points);
std::int64_t cross(RasterPoint a, RasterPoint b, RasterPoint c);

namespace calibrate {
// The scale denominator that makes a paper length read as a real length,
// rounded to four significant digits when that stays in range.
std::optional<double> calibrated_scale(double paper_length, double real_length);
}  // namespace calibrate

}  // namespace vornet::view::measure
