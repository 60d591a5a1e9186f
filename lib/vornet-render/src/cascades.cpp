/*
 * Splits the visible depth into slices and fits one orthographic light projection around each. The
 * scene's box is first measured along the view, which limits how far the slices reach, and along
 * the light, which gives all slices one shared depth range. Each slice then starts where the
 * previous one ended, so the loop must run from near to far.
 */
#include "cascades.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vornet::render {

namespace {

using Vec3 = std::array<float, 3>;

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalized(Vec3 v) {
  float l = std::sqrt(dot(v, v));
  if (l > 0) for (auto& c : v) c /= l;
  return v;
}

// Share of logarithmic against even spacing of the slice ends.
constexpr float kLogShare = 0.75f;
// Slices overlap a little so a point on a border is inside both.
constexpr float kOverlap = 0.05f;

}  // namespace

Cascades fit_cascades(const ViewFrustum& view, const Aabb& bounds, const Vec3& to_sun, std::size_t count) {
  count = std::clamp<std::size_t>(count, 1, kMaxCascades);
  Vec3 f = normalized({-to_sun[0], -to_sun[1], -to_sun[2]});
  // A light that is nearly vertical would make the cross product with z vanish, so y takes over as
  // the helper axis.
  Vec3 up = std::abs(f[2]) > 0.99f ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
  Vec3 s = normalized(cross(f, up));
  Vec3 u = cross(s, f);
  // Where the scene lies along the view and along the light.
  float scene_far = 0;
  float depth_lo = std::numeric_limits<float>::max(), depth_hi = std::numeric_limits<float>::lowest();
  for (int corner = 0; corner < 8; ++corner) {
    Vec3 p{static_cast<float>(corner & 1 ? bounds.max[0] : bounds.min[0]),
           static_cast<float>(corner & 2 ? bounds.max[1] : bounds.min[1]),
           static_cast<float>(corner & 4 ? bounds.max[2] : bounds.min[2])};
    Vec3 d{p[0] - view.eye[0], p[1] - view.eye[1], p[2] - view.eye[2]};
    scene_far = std::max(scene_far, dot(d, view.forward));
    depth_lo = std::min(depth_lo, dot(p, f));
    depth_hi = std::max(depth_hi, dot(p, f));
  }
  float n = std::max(view.near_plane, 1e-4f);
  // Shadows stop at the scene's farthest corner or the far plane, whichever is nearer. Keeping at
  // least twice the near distance gives the slices some length even when the scene lies behind the
  // eye.
  float fa = std::clamp(scene_far, n * 2, std::max(view.far_plane, n * 2));
  // Keeps the scene's ends off the depth limits and `dd` above zero for a scene flat along the
  // light.
  float margin = std::max((depth_hi - depth_lo) * 0.01f, 1e-3f);
  depth_lo -= margin;
  depth_hi += margin;
  Cascades out;
  float start = n;
  for (std::size_t i = 0; i < count; ++i) {
    float t = static_cast<float>(i + 1) / static_cast<float>(count);
    // Blends logarithmic and even spacing. With n = 1, fa = 100 and two slices, the first ends at
    // 0.75 * 10 + 0.25 * 50.5 = 20.125 and the second at 100.
    float end = kLogShare * n * std::pow(fa / n, t) + (1 - kLogShare) * (n + (fa - n) * t);
    // Reaches back by 5% of the slice's own length; the first slice has nothing before it and
    // stays at the near plane.
    float lo = std::max(n, start - (end - start) * kOverlap);
    float x_lo = std::numeric_limits<float>::max(), x_hi = std::numeric_limits<float>::lowest();
    float y_lo = x_lo, y_hi = x_hi;
    for (float d : {lo, end})
      for (float sx : {-1.0f, 1.0f})
        for (float sy : {-1.0f, 1.0f}) {
          Vec3 p;
          for (int k = 0; k < 3; ++k)
            p[k] = view.eye[k] + view.forward[k] * d + view.right[k] * d * view.tan_half_x * sx +
                   view.up[k] * d * view.tan_half_y * sy;
          x_lo = std::min(x_lo, dot(p, s));
          x_hi = std::max(x_hi, dot(p, s));
          y_lo = std::min(y_lo, dot(p, u));
          y_hi = std::max(y_hi, dot(p, u));
        }
    // Half extents are divisors below, hence the floor.
    float hx = std::max((x_hi - x_lo) / 2, 1e-4f), hy = std::max((y_hi - y_lo) / 2, 1e-4f);
    float cx = (x_lo + x_hi) / 2, cy = (y_lo + y_hi) / 2, dd = depth_hi - depth_lo;
    // Depth comes out as (depth_hi - dot(p, f)) / dd: 1 at depth_lo, nearest the sun, and 0 at
    // depth_hi.
    out.matrices.push_back({s[0] / hx, u[0] / hy, -f[0] / dd, 0,  //
                            s[1] / hx, u[1] / hy, -f[1] / dd, 0,  //
                            s[2] / hx, u[2] / hy, -f[2] / dd, 0,  //
                            -cx / hx, -cy / hy, depth_hi / dd, 1});
    out.far_bounds.push_back(end);
    start = end;
  }
  return out;
}

}  // namespace vornet::render
