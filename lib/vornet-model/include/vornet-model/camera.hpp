#pragma once
// A camera as a reader records it for a model or a saved view.
#include <array>
#include <cstdint>
#include <optional>

namespace vornet::model {

enum class Projection : std::uint8_t { Perspective, Other };

struct HomeCamera {
  Projection projection = Projection::Perspective;
  std::optional<double> field_of_view;  // diagonal, radians; perspective only
  std::array<double, 3> eye{};          // metres, model coordinates
  std::array<double, 3> direction{};    // unit length
  friend bool operator==(const HomeCamera&, const HomeCamera&) = default;
};

}  // namespace vornet::model
