/*
 * Finds the pixel size of a display level by halving down from the first stored level, and looks
 * up stored levels by id.
 */
#include "vornet-document/sheet.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornet::document {

Size Plan::display_size(std::uint32_t level) const {
  if (levels.empty()) return Size{};
  Size size = levels.front().size;
  double scale = levels.front().scale;
  const std::uint32_t steps = std::min(level, kMaxDisplayLevel);
  for (std::uint32_t i = 0; i < steps; ++i) {
    scale *= 0.5;
    // Subtracting the half rounds up without overflow: 1001 gives 501, and 1 stays 1.
    size = Size{size.width - size.width / 2, size.height - size.height / 2};
    const double tolerance = std::abs(scale) * std::numeric_limits<double>::epsilon();
    const auto stored = std::find_if(levels.begin(), levels.end(),
                                     [&](const Level& l) { return std::abs(l.scale - scale) <= tolerance; });
    // Later steps halve this stored size, so rounding errors do not build up past it.
    if (stored != levels.end()) size = stored->size;
  }
  return size;
}

const Level* Plan::source_level(std::uint64_t id) const {
  const auto found = std::find_if(levels.begin(), levels.end(), [&](const Level& l) { return l.id == id; });
  return found == levels.end() ? nullptr : &*found;
}

}  // namespace vornet::document
