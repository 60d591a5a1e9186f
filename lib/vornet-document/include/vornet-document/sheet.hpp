#pragma once
// The resolution ladder of one sheet: its stored source levels, finest first,
// and the display levels derived from them by halving the scale.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vornet::document {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Level {
  std::uint64_t id = 0;
  double scale = 0;  // the level's resolution; larger is finer
  Size size;
  friend bool operator==(const Level&, const Level&) = default;
};

// Paper width and height in metres.
struct PaperSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PaperSize&, const PaperSize&) = default;
};

// Immutable once built; shared by reference counting between the content
// session, workers and the presenter.
struct Plan {
  std::vector<Level> levels;  // finest first; the first is the reference for display levels
  // The paper size, or the reason the sheet publishes none.
  std::variant<PaperSize, std::string> paper = PaperSize{};
  std::uint64_t page = 0;   // 1-based page number
  std::uint64_t index = 0;  // the page's key in its document (the page index of a PDF)

  static constexpr std::uint32_t kMaxDisplayLevel = 32;

  // The pixel size of a display level: level 0 is the first stored level's
  // size; each further level halves the scale, taking a stored level's exact
  // size when its scale matches and rounding halves up otherwise. Levels above
  // 32 count as 32; a plan without levels gives 0 by 0.
  [[nodiscard]] Size display_size(std::uint32_t level) const;

  // The first stored level with this id, or null.
  [[nodiscard]] const Level* source_level(std::uint64_t id) const;
};

}  // namespace vornet::document
