/*
 * Keeps a camera that turns about a target point and converts it into the eye, planes and view
 * angle for drawing. Its state is in units independent of the model's size; the scale is applied
 * on output by frame and divided out of incoming positions and distances. Orbit, pan and zoom
 * first bring the target near the model, then change one part of the state. Flying and direct eye
 * placement instead fix the target one unit ahead of the eye. Input that is not finite is refused
 * or ignored, leaving the camera as it was.
 */
#include "vornet-view/scene/camera.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vornet-view/scene/scene.hpp"
#include "vec.hpp"

namespace vornet::view {

namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

// Bounds extreme window shapes, and treats a NaN or infinite aspect as square.
float sane_aspect(float aspect) {
  const float a = std::isfinite(aspect) ? aspect : 1.0f;
  return std::clamp(a, 1.0f / 2048.0f, 2048.0f);
}

// Gives half the vertical angle. A diagonal angle of 90 degrees at aspect 1 gives atan(1 / 1.414),
// about 35.3 degrees; without one the half angle is 30 degrees.
float half_angle(const ModelCamera& c, float aspect) {
  if (c.diagonal_fov) return std::atan(std::tan(*c.diagonal_fov / 2) / std::hypot(aspect, 1.0f));
  return std::numbers::pi_v<float> / 6;
}

// The distance at which the model's sphere with its margin fills the narrower
// view angle.
float fit_distance(float h, float aspect) { return 1.1f / std::sin(std::atan(std::tan(h) * std::min(1.0f, aspect))); }

// Zoom multiplies the distance, so a larger value puts the eye farther away.
float eye_distance(const ModelCamera& c, float h, float aspect) {
  return c.zoom * c.distance.value_or(fit_distance(h, aspect));
}

// Unit vector from the target towards the eye. Yaw and pitch of 0 give (0, 0, 1), so the camera
// then looks along negative z.
Vec3f back_of(float yaw, float pitch) {
  return {std::cos(pitch) * std::sin(yaw), std::sin(pitch), std::cos(pitch) * std::cos(yaw)};
}
Vec3f right_of(float yaw) { return {std::cos(yaw), 0, -std::sin(yaw)}; }
Vec3f up_of(float yaw, float pitch) {
  return {-std::sin(pitch) * std::sin(yaw), std::cos(pitch), -std::sin(pitch) * std::cos(yaw)};
}

// Reduces an angle to [0, 2pi).
float wrap(float angle) {
  float r = std::fmod(angle, kTwoPi);
  if (r < 0) r += kTwoPi;
  // Adding a full turn to a tiny negative angle can round to exactly a full turn, which
  // from_values would reject.
  if (r >= kTwoPi) r = std::fmod(r, kTwoPi);
  if (r >= kTwoPi) r = 0;
  return r;
}

// Yaw runs round the circle while pitch stops at its limit. The changes are limited first, so that
// an enormous one cannot swamp the current angle.
std::array<float, 2> turned(const std::array<float, 2>& angles, float dyaw, float dpitch) {
  const float y = wrap(angles[0] + std::clamp(dyaw, -kTwoPi, kTwoPi));
  const float p = std::clamp(angles[1] + std::clamp(dpitch, -kTwoPi, kTwoPi), -kPitchLimit, kPitchLimit);
  return {y, p};
}

bool in_box(const Vec3f& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x) && std::fabs(x) <= kTargetLimit; });
}

// The radius, in camera space, of the sphere that holds the model with the
// framing margin.
constexpr float kModelReach = 1.1f;

// A camera may turn about a point well away from the model: a published home
// view keeps its eye and puts that point one unit in front of it, however far
// the model lies, and a pan can carry it off. Turning, zooming or panning
// about such a point swings the model out of view or never reaches it. So
// before such a gesture the point slides along the line of sight to where it
// comes nearest the model's centre: the eye and the view stay exactly as
// they are, and the model then turns in front of the eye. A gesture that
// moves nothing leaves the camera as it is.
void pivot_on_model(ModelCamera& c, float h, float aspect) {
  if (length(c.target) <= kModelReach) return;
  const float d = eye_distance(c, h, aspect);
  const Vec3f b = back_of(c.angles[0], c.angles[1]);
  Vec3f eye{};
  for (int k = 0; k < 3; ++k) eye[k] = c.target[k] + d * b[k];
  // How far ahead of the eye the line of sight passes nearest the centre.
  const float ahead = dot(eye, b);
  // A negative value means the model is behind the eye, where no pivot can be placed. With the eye
  // at (0, 0, 10) looking along negative z, the value is 10 and the pivot becomes the origin.
  if (!std::isfinite(ahead) || !(ahead >= 0.01f && ahead <= 100.0f)) return;
  Vec3f pivot{};
  for (int k = 0; k < 3; ++k) pivot[k] = eye[k] - ahead * b[k];
  if (!in_box(pivot) || !(length(pivot) < length(c.target))) return;
  // The eye stays put only if zoom times distance equals the new value. A fixed distance takes it
  // directly; otherwise the zoom is solved for, and a zoom out of range abandons the move before
  // the target changes.
  if (c.distance) {
    c.distance = ahead;
    c.zoom = 1;
  } else {
    const float zoom = ahead / fit_distance(h, aspect);
    if (!(zoom >= 0.01f && zoom <= 100.0f)) return;
    c.zoom = zoom;
  }
  c.target = pivot;
}

}  // namespace

std::optional<FlightMotion::Displacement> FlightMotion::displacement() const {
  const float all[7] = {yaw, pitch, right, up, forward, speed, elapsed};
  if (!std::all_of(std::begin(all), std::end(all), [](float v) { return std::isfinite(v); })) return std::nullopt;
  if (speed < 0 || elapsed < 0) return std::nullopt;
  Displacement d;
  d.yaw = std::clamp(yaw, -kTwoPi, kTwoPi);
  d.pitch = std::clamp(pitch, -kTwoPi, kTwoPi);
  d.right = std::clamp(right, -1.0f, 1.0f);
  d.up = std::clamp(up, -1.0f, 1.0f);
  d.forward = std::clamp(forward, -1.0f, 1.0f);
  // Limiting the elapsed time keeps one slow frame from causing a leap: a single motion covers at
  // most 800 * 0.1 = 80 units.
  d.distance = std::min(speed, 800.0f) * std::min(elapsed, 0.1f);
  return d;
}

std::optional<ModelCamera> ModelCamera::from_values(std::array<float, 2> angles, Vec3f target, float zoom) {
  const auto [yaw, pitch] = angles;
  if (!std::isfinite(yaw) || !std::isfinite(pitch) || !std::isfinite(zoom)) return std::nullopt;
  // Out-of-range values are refused, not wrapped or clamped, so callers must reduce the yaw first,
  // as from_home does.
  if (!(yaw >= 0 && yaw < kTwoPi) || std::fabs(pitch) > kPitchLimit) return std::nullopt;
  if (!in_box(target) || !(zoom >= 0.01f && zoom <= 100.0f)) return std::nullopt;
  ModelCamera c;
  c.angles = angles;
  c.target = target;
  c.zoom = zoom;
  return c;
}

ModelCamera ModelCamera::standard() {
  ModelCamera c;
  // The eye lies in the direction (1, 0.8, 1.2) from the target.
  c.angles = {std::atan(1.0f / 1.2f), std::atan(0.8f / std::hypot(1.0f, 1.2f))};
  return c;
}

// Passing no angle restores the default view angle, whereas an empty result means the angle was
// refused.
std::optional<ModelCamera> ModelCamera::with_diagonal_fov(std::optional<float> angle) const {
  if (angle && !(std::isfinite(*angle) && *angle >= kMinFov && *angle <= kMaxFov)) return std::nullopt;
  ModelCamera c = *this;
  c.diagonal_fov = angle;
  return c;
}

std::optional<ModelCamera> ModelCamera::with_fixed_distance(std::optional<float> d) const {
  if (d && !(std::isfinite(*d) && *d >= 0.01f && *d <= 100.0f)) return std::nullopt;
  ModelCamera c = *this;
  c.distance = d;
  return c;
}

std::optional<ModelCamera> ModelCamera::from_home(const model::HomeCamera& home, const model::Bounds& bounds,
                                                  float scale) {
  if (!std::isfinite(scale) || !(scale > 0)) return std::nullopt;
  const auto& dir = home.direction;
  const double length = std::hypot(std::hypot(dir[0], dir[1]), dir[2]);
  // The target is set one direction vector ahead of the eye, which matches the distance of 1 below
  // only for a unit vector.
  if (!(std::fabs(length - 1.0) <= 1e-6)) return std::nullopt;
  const Vec3d c = centre(bounds);
  Vec3d offset{};
  for (int k = 0; k < 3; ++k) {
    // The subtraction is done in double, so that a model far from its origin keeps its detail when
    // narrowed to float.
    offset[k] = home.eye[k] - c[k];
    if (!std::isfinite(offset[k]) || std::fabs(offset[k]) > 1e12) return std::nullopt;
    if (!finite(dir[k])) return std::nullopt;
  }
  // Turns z-up coordinates into y-up ones: (1, 2, 3) becomes (1, 3, -2).
  const Vec3f e{static_cast<float>(offset[0]) / scale, static_cast<float>(offset[2]) / scale,
                -(static_cast<float>(offset[1]) / scale)};
  const Vec3f v{static_cast<float>(dir[0]), static_cast<float>(dir[2]), -static_cast<float>(dir[1])};
  const Vec3f target{e[0] + v[0], e[1] + v[1], e[2] + v[2]};
  // The angles describe the way back from target to eye, hence the reversed signs. A home view
  // along positive y gives yaw 0.
  const float yaw = wrap(std::atan2(-static_cast<float>(dir[0]), static_cast<float>(dir[1])));
  const float pitch = std::asin(-static_cast<float>(dir[2]));
  auto camera = from_values({yaw, pitch}, target, 1.0f);
  if (!camera) return std::nullopt;
  if (home.field_of_view) {
    const auto fov = finite(*home.field_of_view);
    if (!fov || !(*fov >= kMinFov && *fov <= kMaxFov)) return std::nullopt;
    camera->diagonal_fov = *fov;
  }
  camera->distance = 1.0f;
  camera->zoom = 1.0f;
  return camera;
}

Vec3f ModelCamera::back() const { return back_of(angles[0], angles[1]); }

CameraFrame ModelCamera::frame(float scale, float aspect_in) const {
  const float aspect = sane_aspect(aspect_in);
  const float h = half_angle(*this, aspect);
  const float d = eye_distance(*this, h, aspect);
  const Vec3f b = back();
  // The farthest the model's sphere can reach from the target, wherever the target lies.
  const float reach = std::hypot(std::hypot(target[0], target[1]), target[2]) + 1.1f;
  CameraFrame f;
  // With a fixed distance the eye may be close to or inside the model, so the near plane stays
  // small. Otherwise it sits just before the sphere: distance 3 with the target at the origin
  // gives near 1.9 and far 4.1, times the scale.
  if (distance) {
    f.near = std::clamp(1e-5f * scale, 0.001f, 0.01f);
  } else {
    // The second term keeps the near plane in front of the eye when the eye is inside the sphere.
    f.near = std::fmax(d - reach, 1e-5f * d) * scale;
  }
  f.far = (reach + d) * scale;
  f.vertical_fov = 2 * h;
  for (int k = 0; k < 3; ++k) {
    f.eye[k] = (target[k] + d * b[k]) * scale;
    f.target[k] = target[k] * scale;
  }
  return f;
}

void ModelCamera::navigate(const ModelNavigation& navigation, float aspect_in) {
  const float aspect = sane_aspect(aspect_in);
  if (const auto* o = std::get_if<Orbit>(&navigation)) {
    if (!std::isfinite(o->yaw) || !std::isfinite(o->pitch)) return;
    // The pivot must move before the angles change, since it is found along the present line of
    // sight.
    if (o->yaw != 0 || o->pitch != 0) pivot_on_model(*this, half_angle(*this, aspect), aspect);
    angles = turned(angles, o->yaw, o->pitch);
  } else if (const auto* p = std::get_if<Pan>(&navigation)) {
    if (!std::isfinite(p->x) || !std::isfinite(p->y)) return;
    const float x = std::clamp(p->x, -2.0f, 2.0f);
    const float y = std::clamp(p->y, -2.0f, 2.0f);
    const float h = half_angle(*this, aspect);
    if (x != 0 || y != 0) pivot_on_model(*this, h, aspect);
    // The height visible at the target's distance. Pan amounts are fractions of it on both axes,
    // so 0.5 moves the view by half its height. It is measured after the pivot, which may have
    // changed the distance.
    const float visible = 2 * eye_distance(*this, h, aspect) * std::tan(h);
    const Vec3f r = right_of(angles[0]);
    const Vec3f u = up_of(angles[0], angles[1]);
    for (int k = 0; k < 3; ++k) {
      target[k] = std::clamp(target[k] - visible * (x * r[k] - y * u[k]), -kTargetLimit, kTargetLimit);
    }
  } else if (const auto* z = std::get_if<Zoom>(&navigation)) {
    if (!std::isfinite(z->factor) || !(z->factor > 0)) return;
    if (z->factor != 1) pivot_on_model(*this, half_angle(*this, aspect), aspect);
    // A factor above 1 brings the eye closer: factor 2 halves the stored zoom.
    zoom = std::clamp(zoom / std::clamp(z->factor, 0.01f, 100.0f), 0.01f, 100.0f);
  } else {
    target = {0, 0, 0};
    zoom = 1;
    distance.reset();
    diagonal_fov.reset();
    // The other remaining kinds of navigation recentre the camera but keep its direction.
    if (std::holds_alternative<Reset>(navigation)) angles = standard().angles;
  }
}

bool ModelCamera::fly(const FlightMotion& motion, float scale, float aspect) {
  const auto d = motion.displacement();
  if (!d || !std::isfinite(scale) || !(scale > 0)) return false;
  // A scale of 1 yields the eye in the camera's own units; the travelled distance is divided by
  // the scale to match.
  const CameraFrame now = frame(1.0f, aspect);
  const auto next = turned(angles, d->yaw, d->pitch);
  const Vec3f b = back_of(next[0], next[1]);
  const Vec3f r = right_of(next[0]);
  Vec3f m{};
  for (int k = 0; k < 3; ++k) m[k] = d->right * r[k] - d->forward * b[k];
  // Upward motion follows the vertical axis, not the tilted view.
  m[1] += d->up;
  // Dividing by the length makes diagonal flight no faster than straight flight. The tiny floor
  // avoids 0 / 0 when there is only a turn.
  const float len = std::max(std::hypot(std::hypot(m[0], m[1]), m[2]), 0x1p-126f);
  Vec3f t{};
  for (int k = 0; k < 3; ++k) t[k] = now.eye[k] - b[k] + (d->distance / scale) * (m[k] / len);
  // Tested before anything is stored, so a flight beyond the limits leaves the camera unchanged.
  if (!in_box(t)) return false;
  angles = next;
  target = t;
  distance = 1.0f;
  zoom = 1.0f;
  return true;
}

// The look values are added to the present angles, while the eye is an absolute position in scaled
// units. The target follows one unit ahead of it.
bool ModelCamera::place_eye(Vec3f eye, std::array<float, 2> look, float scale) {
  if (!std::isfinite(scale) || !(scale > 0) || !std::isfinite(look[0]) || !std::isfinite(look[1])) return false;
  if (!std::all_of(eye.begin(), eye.end(), [](float v) { return std::isfinite(v); })) return false;
  const auto next = turned(angles, look[0], look[1]);
  const Vec3f b = back_of(next[0], next[1]);
  Vec3f t{};
  for (int k = 0; k < 3; ++k) t[k] = eye[k] / scale - b[k];
  if (!in_box(t)) return false;
  angles = next;
  target = t;
  distance = 1.0f;
  zoom = 1.0f;
  return true;
}

}  // namespace vornet::view
