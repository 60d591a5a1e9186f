#include "vornet-skp/decoded/transforms.hpp"

#include <bit>
#include <cstdint>

namespace vornet_skp::decoded::transforms {

namespace {

using Twelve = std::array<double, 12>;

bool exactly_one(double w) { return std::bit_cast<std::uint64_t>(w) == std::bit_cast<std::uint64_t>(1.0); }

// The first twelve values (zero-padded) with the factor rule applied.
Twelve effective(std::span<const double> v) {
  Twelve out{};
  for (std::size_t i = 0; i < 12 && i < v.size(); ++i) out[i] = v[i];
  if (v.size() >= 13 && !exactly_one(v[12])) {
    for (double& x : out) x *= v[12];
  }
  return out;
}

}  // namespace

Rows placement_rows(std::span<const double> values, double s) {
  if (values.size() < 12) return Rows{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const Twelve m = effective(values);
  Rows rows{};
  for (std::size_t i = 0; i < 3; ++i) rows[i] = {m[3 * i], m[3 * i + 1], m[3 * i + 2], m[9 + i] * s};
  return rows;
}

Point transform_point(std::span<const double> values, const Point& p) {
  if (values.size() < 12) return p;
  const Twelve m = effective(values);
  Point out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = m[3 * i] * p[0] + m[3 * i + 1] * p[1] + m[3 * i + 2] * p[2] + m[9 + i];
  return out;
}

std::array<double, 13> fold_scale(const std::array<double, 13>& v) {
  std::array<double, 13> out{};
  for (std::size_t i = 0; i < 12; ++i) out[i] = v[i] * v[12];
  out[12] = 1.0;
  return out;
}

std::vector<double> multiply_matrices(std::span<const double> a, std::span<const double> b) {
  if (a.empty() || b.empty()) {
    std::span<const double> only = a.empty() ? b : a;
    if (only.size() == 13 && !exactly_one(only[12])) {
      std::array<double, 13> v{};
      std::copy(only.begin(), only.end(), v.begin());
      const auto folded = fold_scale(v);
      return {folded.begin(), folded.end()};
    }
    return {only.begin(), only.end()};
  }
  const Twelve ma = effective(a);
  const Twelve mb = effective(b);
  auto at = [](const Twelve& m, std::size_t i, std::size_t j) { return j == 3 ? m[9 + i] : m[3 * i + j]; };
  double c[3][4];
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      c[i][j] = at(ma, i, 0) * at(mb, 0, j) + at(ma, i, 1) * at(mb, 1, j) + at(ma, i, 2) * at(mb, 2, j) +
                (j == 3 ? at(ma, i, 3) : 0.0);
    }
  }
  return {c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2], c[2][0], c[2][1], c[2][2],
          c[0][3], c[1][3], c[2][3], 1.0};
}

}  // namespace vornet_skp::decoded::transforms
