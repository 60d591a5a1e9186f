#pragma once
// Stored placement transforms: three rows of a 3x3 linear part, a translation in
// inches and a factor w that scales all twelve when it is not exactly 1.
#include <array>
#include <span>
#include <vector>

#include "vornet-skp/decoded/records.hpp"

namespace vornet_skp::decoded::transforms {

using Rows = std::array<std::array<double, 4>, 3>;

Rows placement_rows(std::span<const double> values, double length_factor);
Point transform_point(std::span<const double> values, const Point& point);
// The composition in which B acts first, as thirteen normalised values.
std::vector<double> multiply_matrices(std::span<const double> a, std::span<const double> b);
std::array<double, 13> fold_scale(const std::array<double, 13>& values);

}  // namespace vornet_skp::decoded::transforms
