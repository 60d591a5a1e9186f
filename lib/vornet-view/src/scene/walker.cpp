/*
 * Moves a walking body through a model: a stack of spheres is pushed sideways out of walls, while
 * vertical rays find floors and ceilings. A free starting spot comes from place; after that, walk
 * turns one frame of input into a horizontal move and hands it to step, which cuts it into slices
 * and calls settle after each one so the height follows the ground. Jump, crouch and fall state
 * stays in the Walker between frames.
 */
#include "vornet-view/scene/walker.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "vec.hpp"

namespace vornet::view {

using namespace body;

namespace {

constexpr Vec3f kDown{0, -1, 0};
constexpr Vec3f kUp{0, 1, 0};

// The largest horizontal push out of walls for the body at (x, feet, z), and
// whether any sphere touched more triangles than one query keeps.
struct Push {
  float x = 0;
  float z = 0;
  float size = 0;
  bool truncated = false;
};

Push wall_push(const Collision& collision, float x, float feet, float z, float height) {
  Push best;
  for (const float y : body_spheres(feet, height)) {
    const auto found = collision.sphere_bounded({x, y, z}, kRadius);
    best.truncated = best.truncated || found.truncated;
    for (const auto& c : found.deepest) {
      // Floors and ceilings are left to the vertical rules; a floor-like
      // contact above the step height is the edge of a step too high to
      // climb, and blocks like a wall.
      const bool too_high = c.normal[1] >= kWalkable && c.point[1] > feet + kStepHeight;
      if (std::fabs(c.normal[1]) >= kWalkable && !too_high) continue;
      const float h = std::hypot(c.normal[0], c.normal[2]);
      if (h < 0.3f) continue;
      // The body may only move sideways, so the distance along the normal is divided by its
      // horizontal share: with h = 0.8, a depth plus skin of 0.1 needs a push of 0.125.
      const float size = (c.depth + kSkin) / h;
      // The struct is overwritten whole, so the truncated flag gathered so far has to be passed
      // along.
      if (size > best.size) best = {c.normal[0] / h * size, c.normal[2] / h * size, size, best.truncated};
    }
  }
  return best;
}

bool blocked(const Collision& collision, float x, float feet, float z) {
  for (const float y : body_spheres(feet, kStandingHeight)) {
    const auto found = collision.sphere_bounded({x, y, z}, kRadius);
    if (found.truncated || !found.deepest.empty()) return true;
  }
  return false;
}

}  // namespace

// Half the model's height below zero: source heights from 0 to 10 give -5. A non-finite or huge
// extent falls back to -scale.
float ground_level(const ModelScene& scene) {
  const double v = (scene.model_bounds.min[2] - scene.model_bounds.max[2]) / 2;
  if (!std::isfinite(v) || std::fabs(v) > 1e12) return -scene.scale;
  return static_cast<float>(v);
}

// Centres rise from 0.6 above the feet in steps of 0.25, and the last is pulled down to top. With
// top 1.5 above the feet they sit at 0.6, 0.85, 1.1, 1.35 and 1.5. A height too small for the
// first centre gives an empty list.
std::vector<float> body_spheres(float feet, float height) {
  std::vector<float> out;
  const float top = feet + height - kRadius;
  for (int k = 0; k <= 7; ++k) {
    const float c = feet + 0.6f + 0.25f * static_cast<float>(k);
    if (!(c <= top + 0.125f)) break;
    out.push_back(std::isnan(std::fmin(c, top)) ? c : std::min(c, top));
  }
  return out;
}

std::optional<Walker> Walker::place(const Collision& collision, const Vec3f& point, float floor) {
  if (!std::isfinite(point[0]) || !std::isfinite(point[1]) || !std::isfinite(point[2]) || !std::isfinite(floor)) {
    return std::nullopt;
  }
  const float lowest = point[1] - kStandingEye;
  const float u = std::isnan(std::fmax(lowest, floor)) ? lowest : std::max(lowest, floor);
  const float feet[3] = {u, u + 0.35f, u + 0.7f};
  std::vector<std::array<float, 2>> spots{{point[0], point[2]}};
  for (const float r : {0.3f, 0.6f, 1.0f, 1.5f, 2.0f}) {
    for (int k = 0; k < 8; ++k) {
      const float a = static_cast<float>(k) * std::numbers::pi_v<float> / 4;
      spots.push_back({point[0] + r * std::cos(a), point[2] + r * std::sin(a)});
    }
  }
  for (const auto& [x, z] : spots) {
    // All three heights are tried at one spot before moving on, so the body is lifted by up to 0.7
    // before it is shifted sideways.
    for (const float f : feet) {
      if (collision.inside({x, f + kStandingEye, z}, 50) || blocked(collision, x, f, z)) continue;
      Walker w;
      w.position = {x, f, z};
      w.floor = floor;
      // Needs floor to be set already. With zero time there is no fall distance, so this only
      // looks for ground within reach of the ray.
      w.settle(collision, 0);
      return w;
    }
  }
  return std::nullopt;
}

void Walker::settle(const Collision& collision, float t) {
  const float height = head();
  float& feet = position[1];
  if (grounded && vertical_speed <= 0) {
    // Starting at step height lets the feet climb a low step; the rest of the 0.7 reaches below
    // them, so walking down a slope or stair does not become a fall.
    const auto hit = collision.ray({position[0], feet + kStepHeight, position[2]}, kDown, 0.7f);
    if (hit && hit->normal[1] >= kWalkable) {
      feet = std::max(hit->point[1], floor);
      return;
    }
    // The floor level has no triangles for a ray to hit, so feet resting on it must be kept
    // grounded here.
    if (floor + kSkin >= feet) return;
    grounded = false;
  }
  if (vertical_speed > 0) {
    const float next = vertical_speed - kRising * t;
    // Mean speed times time while still rising. If the speed runs out within the slice, the rise
    // ends at the peak: at the take-off speed sqrt(40) that is 40 / 40 = 1.
    const float rise = next >= 0 ? static_cast<float>(double(t) * (double(next) + vertical_speed) / 2)
                                 : vertical_speed * vertical_speed / 40;
    vertical_speed = std::max(next, 0.0f);
    const auto hit = collision.ray({position[0], feet + height - kSkin, position[2]}, kUp, rise + kSkin);
    if (!hit) {
      feet += rise;
    } else {
      feet = hit->point[1] - height - kSkin;
      vertical_speed = 0;
    }
    return;
  }
  vertical_speed = std::max(vertical_speed - kFalling * t, -kTerminal);
  const float fall = -vertical_speed * t;
  const auto hit = collision.ray({position[0], feet + kStepHeight, position[2]}, kDown, kStepHeight + fall + kSkin);
  auto land = [&](float y) {
    feet = y;
    vertical_speed = 0;
    grounded = true;
    air_jump_used = false;
  };
  if (hit && hit->normal[1] >= kWalkable) {
    land(std::max(hit->point[1], floor));
  } else if (floor >= feet - fall) {
    land(floor);
  } else {
    feet -= fall;
  }
}

void Walker::step(const Collision& collision, std::array<float, 2> move, float vertical, float t) {
  if (!std::isfinite(move[0]) || !std::isfinite(move[1]) || !std::isfinite(vertical) || !std::isfinite(t) || t < 0) {
    return;
  }
  // Needs a fresh press, since jump_held blocks repeats while the key stays down. One further jump
  // is allowed in the air until land clears the flag.
  if (vertical > 0.5f && !jump_held && (grounded || !air_jump_used)) {
    if (!grounded) air_jump_used = true;
    vertical_speed = std::sqrt(40.0f);
    grounded = false;
  }
  jump_held = vertical > 0.5f;
  float target = kStandingEye;
  if (vertical < -0.5f) {
    crouching = true;
    target = kCrouchingEye;
  } else if (crouching) {
    // Standing up waits until nothing is hit above the crouched head.
    const auto hit = collision.ray({position[0], position[1] + kCrouchingHeight - kSkin, position[2]}, kUp, 0.602f);
    crouching = hit.has_value();
    target = crouching ? kCrouchingEye : kStandingEye;
  }
  const float ease = kEyeEasing * t;
  eye_height = eye_height < target ? std::min(eye_height + ease, target) : std::max(eye_height - ease, target);

  const float travel = std::hypot(move[0], move[1]);
  // Slices are at most 1/8 long, so a move of 0.5 takes 4. One slice is the minimum, so gravity
  // still acts on a body that stands still; past 1024 the slices grow longer.
  const int n = static_cast<int>(std::clamp(std::ceil(8 * travel), 1.0f, 1024.0f));
  const float dx = move[0] / static_cast<float>(n);
  const float dz = move[1] / static_cast<float>(n);
  const float dt = t / static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    const float height = head();
    float x = position[0] + dx;
    float z = position[2] + dz;
    bool truncated = false;
    // Leaving one wall can press the body into another, as in a corner, so the push is repeated.
    for (int pass = 0; pass < 4; ++pass) {
      const Push push = wall_push(collision, x, position[1], z, height);
      truncated = truncated || push.truncated;
      if (push.size == 0) break;
      x += push.x;
      z += push.z;
    }
    // A sphere touching more triangles than one query keeps (a dense wall of
    // slivers) was pushed out by its deepest contacts only; the body moves only
    // when the spot it ends at is clear of such walls, so it never passes
    // through one.
    if (truncated) {
      const Push check = wall_push(collision, x, position[1], z, height);
      if (check.truncated || check.size > 2 * kSkin) x = position[0], z = position[2];
    }
    position[0] = x;
    position[2] = z;
    settle(collision, dt);
  }
}

bool walk(ModelCamera& camera, Walker& walker, const Collision& collision, const FlightMotion& motion, float scale) {
  const auto d = motion.displacement();
  if (!d) return false;
  ModelCamera copy = camera;
  const auto& p = walker.position;
  // The turn is applied first so that the move below follows the new yaw; camera itself is
  // replaced only once both placements succeed.
  if (!copy.place_eye({p[0], p[1] + walker.eye_height, p[2]}, {d->yaw, d->pitch}, scale)) return false;
  const float yaw = copy.angles[0];
  const float mx = d->right * std::cos(yaw) + d->forward * -std::sin(yaw);
  const float mz = d->right * -std::sin(yaw) + d->forward * -std::cos(yaw);
  const float m = std::hypot(mx, mz);
  std::array<float, 2> move{0, 0};
  // Diagonal input (1, 1) has length 1.41 and is scaled back to distance; input shorter than 1
  // keeps its slower pace.
  if (m > 0) move = {mx * d->distance / std::max(m, 1.0f), mz * d->distance / std::max(m, 1.0f)};
  walker.step(collision, move, d->up, std::min(motion.elapsed, 0.1f));
  const auto& q = walker.position;
  if (!copy.place_eye({q[0], q[1] + walker.eye_height, q[2]}, {0, 0}, scale)) return false;
  camera = copy;
  return true;
}

}  // namespace vornet::view
