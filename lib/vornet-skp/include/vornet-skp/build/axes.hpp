#pragma once
// The two affine operations placement code shares: a transform applied to a
// point, and the product of two transforms (the right one acting first).
#include <array>

namespace vornet_skp::axes {

using Rows = std::array<std::array<double, 4>, 3>;  // row-major, translation in column 3
using Point = std::array<double, 3>;

inline constexpr Rows kIdentity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

Point apply(const Rows& m, const Point& p);
// Of the linear part; negative for a mirroring transform.
double determinant(const Rows& m);
Rows compose(const Rows& a, const Rows& b);

}  // namespace vornet_skp::axes
