#pragma once
// Vector annotations drawn over a sheet in exports and previews: filled rings
// and round-capped strokes in millimetres of the sheet's paper (x right, y down).
// Colours hold R in the lowest byte, then G, B and straight alpha.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

namespace vornet::content::marks {

struct Point {
  float x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

using Ring = std::vector<Point>;

struct Fill {
  std::vector<Ring> rings;
  std::uint32_t colour = 0;
};

struct Stroke {
  std::vector<Point> points;
  float width = 0;
  std::uint32_t colour = 0;
  bool closed = false;
};

using Mark = std::variant<Fill, Stroke>;

struct Bounds {
  float min_x, min_y, max_x, max_y;
};

// Minimum and maximum over all points; values that are not numbers are ignored.
Bounds bounds(const Mark& mark);

inline constexpr std::uint64_t kMaxMarkPoints = 2'000'000;

class Marks {
 public:
  std::expected<void, std::string> fill(std::vector<Ring> rings, std::uint32_t colour);
  std::expected<void, std::string> stroke(std::vector<Point> points, bool closed, std::uint32_t colour,
                                          float width);
  std::expected<void, std::string> push(Mark mark);

  [[nodiscard]] const std::vector<Mark>& marks() const { return marks_; }
  [[nodiscard]] std::uint64_t points() const { return points_; }
  [[nodiscard]] bool empty() const { return marks_.empty(); }

 private:
  std::vector<Mark> marks_;
  std::uint64_t points_ = 0;
};

// A closed ring of 28 points tracing a rectangle with rounded corners.
Ring rounded_rect(Point min, Point max, float radius);

// Colour from R, G, B, A bytes.
constexpr std::uint32_t rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  return static_cast<std::uint32_t>(r) | (static_cast<std::uint32_t>(g) << 8U) |
         (static_cast<std::uint32_t>(b) << 16U) | (static_cast<std::uint32_t>(a) << 24U);
}

}  // namespace vornet::content::marks
