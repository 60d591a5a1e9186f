/*
 * Decides per frame whether the planar mirror is drawn, from which mirrored camera and into which
 * reserved target. prepare gives the mirror's memory back when settings that compete for it
 * change, and holds the main target inactive until that memory has retired. sync then chooses the
 * plane, reserves the target and asks for a rendering when the view or the picture's inputs have
 * changed. Both work on the Reflection kept in MainState, whose target, matrices and render flag
 * the render passes read.
 */
#include "reflection/reflection.hpp"

#include <cmath>
#include <limits>

#include "model/state.hpp"
#include "stages.hpp"

namespace vornet::render::model::reflection {

namespace {

// The reservation outlives the target: it waits in `retiring` until the completed count lets
// collect drop it. With 100 submissions made it is filed under 105; near the top of the range the
// sum is held at the maximum instead of wrapping.
void release_target(Reflection& r, const GpuCompletion& clock) {
  if (!r.target) return;
  Target t = std::move(*r.target);
  r.target.reset();
  if (!t.reservation.phase(content::ReservationPhase::PendingRelease)) return;
  std::uint64_t submitted = clock.submitted();
  std::uint64_t g = submitted > std::numeric_limits<std::uint64_t>::max() - 5 ? std::numeric_limits<std::uint64_t>::max() : submitted + 5;
  clock.raise_retirement(g);
  r.retiring.entries.emplace_back(g, std::move(t.reservation));
}

// Settings whose change makes prepare release the mirror. Shadow quality enters only with shadows
// on and the sun above the horizon, so changing it at night releases nothing.
PriorityKey priority_key(const ModelBridge& bridge) {
  const auto& p = bridge.presentation;
  PriorityKey k;
  k.samples = bridge.samples;
  k.optimizations = p.optimizations;
  k.enhanced = p.enhanced_shading;
  k.lit = !p.unlit;
  k.scene = p.scene.get();
  k.viewport = {bridge.viewport_width, bridge.viewport_height};
  k.edge_smoothing = p.edge_smoothing;
  k.texture_resolution = p.texture_resolution;
  k.backdrop = p.backdrop;
  if (p.shadows && p.sun_elevation > 0) k.shadow_quality = p.shadow_quality;
  k.sky_preview = p.sky_preview;
  return k;
}

// Inputs that change the mirrored picture without moving the camera; sync compares the camera and
// target size separately through view_key.
FrameKey frame_key(const ModelBridge& bridge) {
  const auto& p = bridge.presentation;
  return {p.generation,         p.sun_azimuth, p.sun_elevation,     p.sun_illuminance,      p.sky_illuminance, p.shadows,
          p.enhanced_shading,   p.backdrop,    p.shadow_quality,    p.environment_image,    p.sky_preview,     p.optimizations,
          p.texture_resolution};
}

}  // namespace

// Needs a unit normal, since d is then the signed distance. For the plane (0, 1, 0, -2) a point at
// y = 5 has d = 3 and lands at y = -1.
std::array<float, 3> mirrored_point(const std::array<float, 4>& n, const std::array<float, 3>& p) {
  float d = n[0] * p[0] + n[1] * p[1] + n[2] * p[2] + n[3];
  return {p[0] - 2 * d * n[0], p[1] - 2 * d * n[1], p[2] - 2 * d * n[2]};
}

// The reflection is applied in world space before the view. For the plane (0, 1, 0, -2) the y
// scale is -1 and the y shift 4, which takes y = 5 to -1, as mirrored_point does.
Mat4 mirrored_view(const std::array<float, 4>& n, const Mat4& view) {
  // Column-major reflection: I - 2 n n^T, translation -2 w n.
  Mat4 r{};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) r[c * 4 + row] = (c == row ? 1.0f : 0.0f) - 2 * n[static_cast<std::size_t>(row)] * n[static_cast<std::size_t>(c)];
  for (int row = 0; row < 3; ++row) r[12 + row] = -2 * n[3] * n[static_cast<std::size_t>(row)];
  r[15] = 1;
  return multiply(view, r);
}

// Replaces the near plane with the mirror plane, so geometry behind the glass is clipped from the
// reflection. The plane's positive side must be the one to keep, as select returns it. Where no
// usable plane results, the plain projection comes back unchanged.
Mat4 oblique_projection(const Mat4& p, const Mat4& view, const std::array<float, 4>& plane) {
  // The plane in view space: planes map by the inverse transpose of the point map.
  Mat4 inv = inverse(view);
  std::array<double, 4> c{};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) c[static_cast<std::size_t>(k)] += static_cast<double>(inv[k * 4 + j]) * plane[static_cast<std::size_t>(j)];
  // Scaling by the normal's length keeps the equation a true distance in view space.
  double length = std::hypot(c[0], c[1], c[2]);
  if (!(length > 0) || !std::isfinite(length)) return p;
  for (double& v : c) v /= length;
  if (c[0] == 0 && c[1] == 0) c[0] = 1.1920929e-7;
  // The far frustum corner toward the plane (reversed depth: far is 0).
  Mat4 unproject = inverse(p);
  std::array<double, 4> corner{c[0] > 0 ? 1.0 : -1.0, c[1] > 0 ? 1.0 : -1.0, 0, 1}, q{};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) q[static_cast<std::size_t>(r)] += static_cast<double>(unproject[k * 4 + r]) * corner[static_cast<std::size_t>(k)];
  double cq = c[0] * q[0] + c[1] * q[1] + c[2] * q[2] + c[3] * q[3];
  // w - z >= 0 is the near plane of reversed depth: make it a * (c . v) >= 0,
  // with a chosen so the far plane z >= 0 still holds the corner.
  double wq = p[3] * q[0] + p[7] * q[1] + p[11] * q[2] + p[15] * q[3];
  // At the corner the new depth is wq - a * cq = 0, the far value, and on the mirror plane it
  // equals w, the near value. A negative a would keep the wrong side.
  double a = wq / cq;
  if (!std::isfinite(a) || a <= 0) return p;
  Mat4 out = p;
  // Only the depth row changes; x, y and w stay, so the image lines up with the plain projection.
  for (int k = 0; k < 4; ++k) out[k * 4 + 2] = static_cast<float>(p[k * 4 + 3] - a * c[static_cast<std::size_t>(k)]);
  return out;
}

void prepare(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  Reflection& r = main.reflection;
  r.retiring.collect(clock.completed());
  PriorityKey key = priority_key(bridge);
  // The first call has nothing to compare with and releases nothing. With an unchanged key, a wait
  // already begun ends once the retiring list is empty.
  if (!r.priority_key || *r.priority_key == key) {
    r.awaiting_retirement = r.awaiting_retirement && !r.retiring.entries.empty();
  } else {
    // The glass loses its mirror before the memory goes.
    r.selected.reset();
    r.view_key.reset();
    r.frame.reset();
    release_target(r, clock);
    r.awaiting_retirement = !r.retiring.entries.empty();
  }
  r.priority_key = key;
  // The redraw delay of zero asks for another frame at once, so the wait can end without input
  // from the user.
  if (r.awaiting_retirement) {
    main.target.active = false;
    r.render = false;
    report.lower_redraw(std::chrono::nanoseconds(0));
  }
}

bool primary_ready(const MainState& main) { return !main.reflection.awaiting_retirement; }

void sync(MainState& main, const ModelBridge& bridge, const GpuCompletion& clock) {
  Reflection& r = main.reflection;
  r.render = false;
  // While the camera is latched, the plane, target and keys stay as they are and nothing is
  // rendered.
  if (main.target.camera_latch) return;
  const auto& p = bridge.presentation;
  auto quality = main.fixed.target();
  const auto& u = main.upload;
  bool upload_done = p.scene && u.scene == p.scene && !u.failed && u.complete() && u.appearance_ready;
  bool possible = quality && quality->enhanced && p.glass_reflections && p.scene && main.target.active && !p.unlit && upload_done &&
                  !(p.scene && p.scene->cut_plane);
  // Clearing the scene pointer and view key makes the next possible frame collect the planes and
  // select again.
  if (!possible) {
    r.selected.reset();
    r.view_key.reset();
    release_target(r, clock);
    r.scene = nullptr;
    r.planes = {};
    return;
  }
  auto size = render::reflection::target_size(quality->width, quality->height);
  // Plane indices belong to one scene, so the old selection must go before it could be passed as
  // `previous`.
  if (r.scene != p.scene.get()) {
    r.scene = p.scene.get();
    r.planes = Planes::collect(*p.scene);
    r.selected.reset();
    r.view_key.reset();
  }
  bool reselected = false;
  auto view_key = std::pair{p.camera, size};
  if (!r.view_key || *r.view_key != view_key) {
    r.view_key = view_key;
    // With an infinite far plane p[10] is 0 and p[14] is the near distance itself.
    const auto& proj = main.target.projection;
    // Reversed depth: near = p[14] / (1 + p[10]).
    float near_plane = proj[10] > -1 ? proj[14] / (1 + proj[10]) : 0.1f;
    std::optional<std::size_t> previous = r.selected ? std::optional(r.selected->first) : std::nullopt;
    r.selected = r.planes.select(multiply(proj, main.target.view), main.target.eye, previous, near_plane);
    reselected = true;
  }
  if (!r.selected) {
    r.frame.reset();
    return;  // a target made earlier stays
  }
  if (r.target && r.target->size == size) {
    // The reservation counts as allocated only after the clock has released the generation set two
    // submissions past its making.
    if (clock.released(r.target->ready_generation)) (void)r.target->reservation.phase(content::ReservationPhase::Allocated);
  } else {
    release_target(r, clock);
    // Limits how many old targets can wait at once, for example while a window is being resized.
    if (r.retiring.entries.size() > 3) return;
    // A 960 x 540 target reserves 518,400 * 28 = 14,515,200 bytes.
    auto reservation = bridge.budget->reserve_resource(content::ResourceClass::Targets, 0, std::uint64_t{size[0]} * size[1] * 28);
    if (!reservation) return;
    std::uint64_t current = clock.submitted();
    // The new serial tells the mirror pass to replace its GPU texture, even if the size were the
    // same.
    r.target = Target{size, std::move(*reservation), current > std::numeric_limits<std::uint64_t>::max() - 2 ? current : current + 2,
                      ++r.serial};
  }
  FrameKey frame = frame_key(bridge);
  // Until the main target and the pipelines are ready, the mirror is rendered again even with
  // equal keys.
  bool stable = r.frame && main.target.ready->load() && clock.pipelines_ready();
  if (!reselected && r.frame == frame && stable) return;
  r.frame = frame;
  r.render = true;
  // Points on the mirror plane are their own reflections, so a pane finds its mirror image at its
  // own screen position.
  r.mirror_view = mirrored_view(r.selected->second, main.target.view);
  r.mirror_projection = oblique_projection(main.target.projection, r.mirror_view, r.selected->second);
  r.mirror_eye = mirrored_point(r.selected->second, main.target.eye);
}

}  // namespace vornet::render::model::reflection
