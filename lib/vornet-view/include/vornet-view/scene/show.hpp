#pragma once
// "Show in 3D": where the camera starts so that a drawing placed in the model
// is in view.
#include <array>
#include <optional>

#include "vornet-view/scene/scene.hpp"

namespace vornet::view::show {

// The unit vector, or none when the length is not finite or not above 1e-9.
std::optional<Vec3f> unit(const Vec3f& v);

// A camera looking at a drawing: from the south-east at 45 degrees down on a
// plan, obliquely at 0.2 rad down on an elevation or section.
std::optional<ModelCamera> camera(const std::array<Vec3d, 4>& corners, const Vec3d& normal,
                                  const model::Bounds& bounds, float scale);
// The camera for the scene's drawing choice, or none when it has no placement.
std::optional<ModelCamera> scene_camera(const ModelScene& scene, std::size_t choice);

}  // namespace vornet::view::show
