#pragma once
// Clickable sheet links of a PDF drawing set: each link area of a page becomes
// a link annotation with drawn appearances (normal and rollover) that jumps to
// its target page, zoomed to the target region once that page's size is known.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vornet::content::sheet_pdf {
class Objects;
}

namespace vornet::content::sheet_pdf::links {

// Points per metre of paper.
inline constexpr double kPointsPerMetre = 72.0 / 0.0254;
// The most link areas one drawing set carries.
inline constexpr std::size_t kMaxLinks = 0x10000;

// One link area in metres from the paper's top-left corner, y downward.
struct Hotspot {
  std::optional<std::array<double, 2>> marker;       // marker centre
  std::optional<std::array<double, 4>> target_rect;  // x0, y0, x1, y1 on the target sheet
  std::vector<std::array<double, 2>> points;         // the area's polygon
  std::size_t target = 0;                            // page index in the set
};

// Sizes in points; the defaults are the export dialog's.
struct LinkStyle {
  float marker_radius = 12;
  float corner_radius = 2;
  float corner_tab = 10;
  float area_width = 1.25F;
  float marker_width = 1.5F;
  float rollover_width = 2;
  std::array<std::uint8_t, 3> colour = {3, 110, 120};
  std::uint8_t fill_alpha = 41;
  std::uint8_t rollover_alpha = 82;
};

struct PageSize {
  double width = 0, height = 0;  // points
};

// A link area on its page in points, y upward.
struct Region {
  enum class Kind { Marker, Rectangle, Polygon };
  std::vector<std::array<float, 2>> points;  // none for a marker
  std::array<float, 4> bounds{};             // min x, min y, max x, max y
  Kind kind = Kind::Polygon;

  // The region of a hotspot on a page, or none when it is not finite or has no area.
  static std::optional<Region> of(const Hotspot& hotspot, PageSize page, const LinkStyle& style);
  // Writes a graphics state and a form XObject drawing the region; returns the form's number.
  [[nodiscard]] std::expected<std::int32_t, std::string> appearance(Objects& objects, const LinkStyle& style,
                                                                    float width, std::uint8_t alpha) const;
  // Appends the closed path of the region relative to its bounds' min corner.
  void outline(std::string& content, float w, float h, float corner_radius) const;
};

// The fit of a go-to destination for a target rectangle in metres on a page.
std::string fit(const std::array<double, 4>& target_rect, PageSize page);

// Link targets of one drawing set: the page numbers, the sizes of the pages
// written so far and the go-to actions still waiting for their page's size.
class Targets {
 public:
  static Targets make(std::vector<std::int32_t> pages, const LinkStyle& style);

  // Records the size of the page just written and writes the actions that can now be.
  [[nodiscard]] std::expected<void, std::string> page(Objects& objects, std::size_t index, PageSize size);

  [[nodiscard]] std::size_t size() const { return pages_.size(); }
  [[nodiscard]] std::int32_t number(std::size_t index) const { return pages_[index]; }
  [[nodiscard]] const LinkStyle& style() const { return style_; }
  [[nodiscard]] std::size_t pending() const { return pending_.size(); }
  void add(std::size_t target, std::int32_t action, const std::array<double, 4>& rect) {
    pending_.push_back(Pending{target, action, rect});
  }

 private:
  struct Pending {
    std::size_t target;
    std::int32_t action;
    std::array<double, 4> rect;
  };
  std::vector<std::int32_t> pages_;
  std::vector<std::optional<PageSize>> sizes_;
  std::vector<Pending> pending_;
  LinkStyle style_;
};

// Writes a page's link annotations and returns their numbers in hotspot order.
std::expected<std::vector<std::int32_t>, std::string> write(Objects& objects, PageSize page,
                                                            std::span<const Hotspot> hotspots, Targets& targets,
                                                            const std::function<bool()>& cancelled);

}  // namespace vornet::content::sheet_pdf::links
