#pragma once
// The renderer-independent camera of the 3D view: an orbit camera around a
// target in a normalised, Y-up camera space in which the whole model fits the
// unit sphere, able to act as a free eye for flying and walking.
#include <array>
#include <optional>
#include <variant>

#include "vornet-model/camera.hpp"
#include "vornet-model/geometry.hpp"

namespace vornet::view {

inline constexpr float kPitchLimit = 1.5507964f;  // pi/2 - 0.02
inline constexpr float kTargetLimit = 100.0f;
inline constexpr float kMinFov = 0.017453292f;  // 1 degree
inline constexpr float kMaxFov = 2.7925267f;    // 160 degrees

using Vec3f = std::array<float, 3>;

// A concrete view in model units (already multiplied by the scene scale), Y up.
struct CameraFrame {
  Vec3f eye{};
  Vec3f target{};
  float vertical_fov = 0;  // full angle, radians
  float near = 0;
  float far = 0;
};

struct Orbit {
  float yaw = 0;
  float pitch = 0;
};
struct Pan {
  float x = 0;  // fractions of the viewport height, x to the right
  float y = 0;  // y downwards on screen
};
struct Zoom {
  float factor = 1;  // above 1 moves closer
};
struct Fit {};
struct Reset {};
using ModelNavigation = std::variant<Orbit, Pan, Zoom, Fit, Reset>;

// One frame of fly-through input.
struct FlightMotion {
  float yaw = 0;
  float pitch = 0;
  float right = 0;
  float up = 0;  // along the world vertical
  float forward = 0;
  float speed = 0;    // model units per second
  float elapsed = 0;  // seconds since the previous step

  struct Displacement {
    float yaw = 0;
    float pitch = 0;
    float right = 0;
    float up = 0;
    float forward = 0;
    float distance = 0;
  };
  // None for non-finite fields or a negative speed or elapsed time.
  [[nodiscard]] std::optional<Displacement> displacement() const;
};

struct ModelCamera {
  std::array<float, 2> angles{};  // yaw in [0, 2pi), pitch within +-kPitchLimit
  Vec3f target{};                 // camera space, each within +-100
  float zoom = 1;                 // [0.01, 100]
  std::optional<float> distance;      // fixed base distance, [0.01, 100]
  std::optional<float> diagonal_fov;  // radians, [1, 160] degrees

  static std::optional<ModelCamera> from_values(std::array<float, 2> angles, Vec3f target, float zoom);
  // The published home pose; none when it cannot be expressed.
  static std::optional<ModelCamera> from_home(const model::HomeCamera& home, const model::Bounds& bounds,
                                              float scale);
  // The camera a scene starts with when no home pose is usable.
  static ModelCamera standard();

  [[nodiscard]] std::optional<ModelCamera> with_diagonal_fov(std::optional<float> angle) const;
  [[nodiscard]] std::optional<ModelCamera> with_fixed_distance(std::optional<float> distance) const;

  [[nodiscard]] CameraFrame frame(float scale, float aspect) const;
  void navigate(const ModelNavigation& navigation, float aspect);
  bool fly(const FlightMotion& motion, float scale, float aspect);
  // Puts the eye (model units, Y-up frame) at a point, turning by `look`.
  bool place_eye(Vec3f eye, std::array<float, 2> look, float scale);

  // Unit vector from the target towards the eye.
  [[nodiscard]] Vec3f back() const;

  // Float equality of every field; NaN never compares equal.
  friend bool operator==(const ModelCamera&, const ModelCamera&) = default;
};

}  // namespace vornet::view
