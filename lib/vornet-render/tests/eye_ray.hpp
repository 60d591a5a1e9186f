#pragma once
// Eye rays of a picture's pixels, for CPU references of what a view shows.
#include <array>
#include <cstdint>
#include <utility>

#include "stages.hpp"

namespace vornet::render::test {

using Vec3 = std::array<double, 3>;

// Two points on the eye ray of pixel (x, y) (rows from the top) of a w x h
// picture drawn with the reversed-depth view-projection `vp`: on the near
// plane and beyond it.
inline std::pair<Vec3, Vec3> eye_ray(const std::array<float, 16>& vp, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                     std::uint32_t h) {
  Mat4 inv = inverse(vp);
  auto unproject = [&](double nx, double ny, double nz) {
    std::array<double, 4> c{nx, ny, nz, 1}, o{};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) o[r] += inv[k * 4 + r] * c[k];
    return Vec3{o[0] / o[3], o[1] / o[3], o[2] / o[3]};
  };
  double nx = (x + 0.5) / w * 2 - 1, ny = 1 - (y + 0.5) / h * 2;
  return {unproject(nx, ny, 1), unproject(nx, ny, 0.5)};
}

}  // namespace vornet::render::test
