/*
 * Finds the nearest visible face under a point of the view. pick_face builds a ray from the
 * camera, drops batches by visibility and bounds, tests the remaining triangles with intersect,
 * and asks picking_alpha::visible whether the texture is see-through at the hit. Alongside the
 * search it tallies, per element, how often the ray crosses surfaces beyond the cut plane, and
 * that tally can void the result at the end. Distances are multiples of a direction that is not
 * unit length.
 */
#include "vornet-view/scene/picking.hpp"

#include <cmath>
#include <map>

#include "vec.hpp"

namespace vornet::view {

namespace {

constexpr std::string_view kCanceled = "Inspection canceled";

Vec3d unit(const Vec3d& v) {
  const double l = std::sqrt(dotd(v, v));
  return {v[0] / l, v[1] / l, v[2] / l};
}

// Whether the ray meets the box within [near, far].
bool meets(const model::Bounds& box, const Vec3d& o, const Vec3d& d, double near, double far) {
  double entry = near;
  double exit = far;
  for (int k = 0; k < 3; ++k) {
    // Dividing by a zero component is avoided: a ray parallel to these two faces lies between them
    // for its whole length or not at all.
    if (d[k] == 0) {
      if (o[k] < box.min[k] || o[k] > box.max[k]) return false;
      continue;
    }
    const double t1 = (box.min[k] - o[k]) / d[k];
    const double t2 = (box.max[k] - o[k]) / d[k];
    // Narrows the interval to the part inside this pair of faces. Starting from 1 to 100, spans of
    // 5 to 8 and 6 to 20 leave 6 to 8, which is a hit; an exit before the entry is a miss.
    entry = std::fmax(entry, std::fmin(t1, t2));
    exit = std::fmin(exit, std::fmax(t1, t2));
  }
  return !(exit < entry);
}

// Per-element tally for the cut: crossings counts surfaces met beyond the plane with a sign, and
// the flags tell whether the element has corners on both sides of it.
struct Winding {
  std::int32_t crossings = 0;
  bool above = false;
  bool below = false;
};

}  // namespace

namespace picking {

// Solves for the distance t and the weights u and v of the second and third corners; the first
// corner has weight 1 - u - v. The determinant is positive when the ray meets the front, so
// one-sided triangles reject the rest.
std::optional<Hit> intersect(const Vec3d& o, const Vec3d& d, const Triangle3& tri, bool two_sided) {
  const Vec3d a = widen(tri[0]);
  const Vec3d e1 = subd(widen(tri[1]), a);
  const Vec3d e2 = subd(widen(tri[2]), a);
  const Vec3d p = crossd(d, e2);
  const double det = dotd(e1, p);
  if (!two_sided && det <= 0) return std::nullopt;
  // Rejects edge-on and degenerate triangles, whose division would be unstable. Scaling by both
  // edge lengths keeps small but sound triangles from being dropped.
  if (std::fabs(det) <= 32 * 0x1p-52 * std::sqrt(dotd(e1, e1)) * std::sqrt(dotd(e2, e2))) return std::nullopt;
  const Vec3d s = subd(o, a);
  const double u = dotd(s, p) / det;
  const Vec3d q = crossd(s, e1);
  const double v = dotd(d, q) / det;
  if (u < 0 || v < 0 || u + v > 1) return std::nullopt;
  const double t = dotd(e2, q) / det;
  if (t == 0 || (t > 0 && std::isfinite(t))) return Hit{t, u, v};
  return std::nullopt;
}

Outcome<std::optional<FacePick>> pick_face(const ModelScene& scene, const ModelCamera& camera, double x, double y,
                                           double aspect, const PickVisibility& visibility,
                                           const CancelCheck& cancel) {
  if (!std::isfinite(aspect) || !(aspect > 0) || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 ||
      y > 1) {
    return std::unexpected(std::string("Invalid inspection coordinates"));
  }
  const CameraFrame frame = camera.frame(scene.scale, static_cast<float>(aspect));
  const Vec3d eye = widen(frame.eye);
  const Vec3d forward = unit(subd(widen(frame.target), eye));
  const Vec3d right = unit(crossd(forward, {0, 1, 0}));
  const Vec3d up = crossd(right, forward);
  const double h = std::tan(static_cast<double>(frame.vertical_fov) / 2);
  Vec3d dir{};
  // The point (0.5, 0.5) gives the forward direction, and y runs downwards from 0 at the top. The
  // direction is left unnormalised: its forward part is 1, so t is depth along the view axis and
  // compares directly with near and far.
  for (int k = 0; k < 3; ++k) dir[k] = forward[k] + (2 * x - 1) * aspect * h * right[k] + (1 - 2 * y) * h * up[k];
  const double near = frame.near;
  const double far = frame.far;

  const auto cut = scene.cut_plane();
  Vec3d n{};
  double w = 0;
  if (cut) n = {(*cut)[0], (*cut)[1], (*cut)[2]}, w = (*cut)[3];
  auto side = [&](const Vec3d& p) { return dotd(n, p) + w; };
  double t_plane = 0;
  bool capping = false;
  // Points with side >= 0 are kept. Capping applies when the ray starts on the removed side, or on
  // the plane, and heads for the kept one: side(eye) = -6 with a slope of 2 reaches the plane at t
  // = 3.
  if (cut && dotd(dir, n) > 0) {
    t_plane = -side(eye) / dotd(dir, n);
    capping = t_plane >= 0;
  }
  std::map<ModelId, Winding> windings;

  std::optional<FacePick> best;
  double best_t = far;
  const auto& batches = scene.batches();
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (cancelled(cancel)) return std::unexpected(std::string(kCanceled));
    const auto& batch = batches[b];
    const bool zone = scene.is_zone(batch.element_id);
    if (zone && !visibility.zones_shown) continue;
    const auto group = scene.group_of(b);
    // A group number past the end of hidden_groups counts as shown.
    if (group < visibility.hidden_groups.size() && visibility.hidden_groups[group]) continue;
    if (scene.batch_bounds && b < scene.batch_bounds->size() &&
        !meets((*scene.batch_bounds)[b], eye, dir, near, far)) {
      continue;
    }
    const auto* material = scene.material_of(batch);
    if (!zone && material && material->rgba[3] <= 0) continue;
    const bool two_sided = zone || (material && material->double_sided);
    // Signed counting depends on a meaningful front and back, so two-sided batches are left out.
    const bool bookkeeping = capping && !two_sided && !zone;
    Winding local;
    const std::uint64_t count = batch.triangle_count();
    for (std::uint64_t i = 0; i < count; ++i) {
      if (i % 1024 == 0 && i > 0 && cancelled(cancel)) return std::unexpected(std::string(kCanceled));
      const auto tri = batch.triangle(i);
      if (!tri) return std::unexpected(std::string("Invalid scene triangle"));
      const Vec3d normal = crossd(subd(widen((*tri)[1]), widen((*tri)[0])), subd(widen((*tri)[2]), widen((*tri)[0])));
      if (bookkeeping) {
        for (const auto& corner : *tri) {
          const double s = side(widen(corner));
          local.above = local.above || s > 0;
          local.below = local.below || s < 0;
        }
        // Tested as two-sided because back faces have to be counted too: beyond the plane a front
        // face adds 1 and a back face takes 1 away.
        const auto through = intersect(eye, dir, *tri, true);
        if (through && through->t > t_plane) local.crossings += dotd(normal, dir) <= 0 ? 1 : -1;
      }
      const auto hit = intersect(eye, dir, *tri, two_sided);
      // The strict comparison keeps the first of two faces at equal distance and leaves out a hit
      // exactly at far.
      if (!hit || !(near <= hit->t) || !(hit->t < best_t)) continue;
      if (cut) {
        const Vec3d p{eye[0] + hit->t * dir[0], eye[1] + hit->t * dir[1], eye[2] + hit->t * dir[2]};
        if (!(side(p) >= 0)) continue;
      }
      if (!zone && !picking_alpha::visible(scene, batch, i, hit->u, hit->v)) continue;
      std::uint64_t number = 0;
      if (__builtin_add_overflow(batch.first_triangle, i, &number)) {
        return std::unexpected(std::string("internal error: triangle number overflow"));
      }
      best_t = hit->t;
      best = FacePick{batch.element_id, batch.profile_id, number, dotd(normal, dir) > 0};
    }
    if (bookkeeping) {
      auto& winding = windings[batch.element_id];
      winding.crossings += local.crossings;
      winding.above = winding.above || local.above;
      winding.below = winding.below || local.below;
    }
  }
  // A negative sum means the ray crosses the plane inside solid matter, so the cut surface hides
  // what lies behind and nothing is picked. If a box is entered at t = 4 and left at 9 with the
  // plane at 6, only the exit counts, giving -1. With the plane at 3, both count and cancel out.
  if (capping && near <= t_plane && t_plane < far && !windings.empty()) {
    std::int64_t sum = 0;
    for (const auto& [id, winding] : windings) {
      if (winding.above && winding.below) sum += winding.crossings;
    }
    if (sum < 0) return std::optional<FacePick>{};
  }
  return best;
}

}  // namespace picking

namespace picking_alpha {

// Samples the alpha with bilinear filtering at the hit. Alpha is the last byte of each stride, so
// 1 reads a plain alpha plane and 4 reads four-byte pixels.
bool visible_alpha(const SceneGeometry& geometry, const std::array<std::uint32_t, 3>& corners,
                   std::span<const std::uint8_t> plane, std::uint32_t width, std::uint32_t height, double u,
                   double v, std::size_t stride) {
  for (const auto c : corners) {
    if (c >= geometry.uvs.size()) return true;
  }
  if (width == 0 || height == 0) return false;
  const auto& t0 = geometry.uvs[corners[0]];
  const auto& t1 = geometry.uvs[corners[1]];
  const auto& t2 = geometry.uvs[corners[2]];
  const double w0 = 1 - u - v;
  const double s = w0 * t0[0] + u * t1[0] + v * t2[0];
  const double t = w0 * t0[1] + u * t1[1] + v * t2[1];
  if (!std::isfinite(s) || !std::isfinite(t)) return false;
  // Repeats the texture and finds the two neighbouring texels, whose centres lie at half steps.
  // With size 4 and coordinate 0, p is -0.5, so the neighbours are 3 and 0 with an even blend.
  auto axis = [](double coord, std::uint32_t size, std::int64_t& i0, std::int64_t& i1, double& f) {
    double frac = coord - std::floor(coord);
    if (frac < 0) frac += 1;
    const double p = frac * size - 0.5;
    const double base = std::floor(p);
    f = p - base;
    const auto n = static_cast<std::int64_t>(size);
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder.
    i0 = ((static_cast<std::int64_t>(base) % n) + n) % n;
    i1 = (i0 + 1) % n;
  };
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double fx = 0, fy = 0;
  axis(s, width, x0, x1, fx);
  axis(t, height, y0, y1, fy);
  auto alpha = [&](std::int64_t x, std::int64_t y) -> double {
    const std::uint64_t at = (static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x)) * stride +
                             (stride - 1);
    return at < plane.size() ? plane[at] / 255.0 : 0.0;
  };
  const double top = alpha(x0, y0) * (1 - fx) + alpha(x1, y0) * fx;
  const double bottom = alpha(x0, y1) * (1 - fx) + alpha(x1, y1) * fx;
  // Any opacity above zero among the weighted texels makes the point pickable.
  return top * (1 - fy) + bottom * fy > 0;
}

// Absent data counts as visible, so a face stays pickable when its mask cannot be consulted. If
// scene.textures is set, its alpha planes are used; otherwise the pixels of the appearance are.
bool visible(const ModelScene& scene, const SceneMesh& batch, std::uint64_t triangle, double u, double v) {
  const auto* material = scene.material_of(batch);
  if (!material || !material->texture || !material->alpha_mask) return true;
  const auto index = *material->texture;
  if (index >= scene.appearance->textures.size()) return true;
  const auto& texture = scene.appearance->textures[index];
  if (!texture.has_alpha) return true;
  const auto corners = batch.triangle_indices(triangle);
  if (!corners || !batch.geometry) return true;
  if (scene.textures) {
    if (index >= scene.textures->alpha.size() || !scene.textures->alpha[index]) return true;
    return visible_alpha(*batch.geometry, *corners, *scene.textures->alpha[index], texture.width, texture.height, u,
                         v, 1);
  }
  return visible_alpha(*batch.geometry, *corners, texture.pixels, texture.width, texture.height, u, v, 4);
}

}  // namespace picking_alpha

}  // namespace vornet::view
