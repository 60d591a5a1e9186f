#pragma once
// Walking with gravity: a person-sized body that stands on floors, climbs
// steps, slides along walls, jumps, crouches and falls, dragging the camera
// along as its eyes. Lengths are model units in the scene's Y-up frame.
#include <array>
#include <optional>

#include "vornet-view/scene/collision.hpp"

namespace vornet::view {

namespace body {
inline constexpr float kStandingEye = 1.5f;
inline constexpr float kCrouchingEye = 0.9f;
inline constexpr float kEyeEasing = 5.0f;
inline constexpr float kStandingHeight = 1.65f;
inline constexpr float kCrouchingHeight = 1.05f;
inline constexpr float kRadius = 0.25f;
inline constexpr float kStepHeight = 0.35f;
inline constexpr float kWalkable = 0.7f;
inline constexpr float kRising = 20.0f;
inline constexpr float kFalling = 30.0f;
inline constexpr float kTerminal = 55.0f;
inline constexpr float kSkin = 0.002f;
}  // namespace body

// The lowest model point in the scene frame, or minus the scale when unusable.
float ground_level(const ModelScene& scene);

struct Walker {
  Vec3f position{};  // the feet
  float vertical_speed = 0;
  float floor = 0;
  float eye_height = body::kStandingEye;
  bool grounded = false;
  bool crouching = false;
  bool jump_held = false;
  bool air_jump_used = false;

  // A free standing spot near an eye point, or none when all are blocked.
  static std::optional<Walker> place(const Collision& collision, const Vec3f& point, float floor);
  void step(const Collision& collision, std::array<float, 2> move, float vertical, float seconds);
  void settle(const Collision& collision, float seconds);

  [[nodiscard]] float head() const { return crouching ? body::kCrouchingHeight : body::kStandingHeight; }
};

// Centres of the body spheres for a feet height and head height.
std::vector<float> body_spheres(float feet, float height);

// One frame of walking; true when the camera was updated.
bool walk(ModelCamera& camera, Walker& walker, const Collision& collision, const FlightMotion& motion, float scale);

}  // namespace vornet::view
