#pragma once
// The planar glass reflection: one glass plane at a time is chosen, the
// opaque model mirrored across it is rendered into a half-size float target,
// and the glass in that plane composites it. The mirror renders only when
// what it shows changed; its memory is accounted before it exists and kept
// until the GPU is done with it.
#include <optional>

#include "reflection/planes.hpp"
#include "section/material.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/completion.hpp"

namespace vornet::render::model {
struct MainState;
}

namespace vornet::render::model::reflection {

using render::reflection::Planes;

struct Target {
  std::array<std::uint32_t, 2> size{};
  content::Reservation reservation;
  std::uint64_t ready_generation = 0;
  std::uint64_t serial = 0;
};

// The values whose change makes the mirror render again.
struct FrameKey {
  std::uint64_t generation = 0;
  float sun_azimuth = 0, sun_elevation = 0, sun_illuminance = 0, sky_illuminance = 0;
  bool shadows = false, enhanced = false;
  Backdrop backdrop = Backdrop::White;
  ShadowLevel shadow_quality = ShadowLevel::Medium;
  std::optional<std::size_t> environment_image;
  std::optional<std::uint64_t> sky_preview;
  Optimizations optimizations;
  TextureResolution texture_resolution = TextureResolution::FullSource;
  friend bool operator==(const FrameKey&, const FrameKey&) = default;
};

// The presentation values that decide the target's memory or look.
struct PriorityKey {
  std::uint32_t samples = 0;
  Optimizations optimizations;
  bool enhanced = false, lit = false;
  const ModelScene* scene = nullptr;
  std::array<std::uint32_t, 2> viewport{};
  EdgeSmoothing edge_smoothing = EdgeSmoothing::Automatic;
  TextureResolution texture_resolution = TextureResolution::FullSource;
  Backdrop backdrop = Backdrop::White;
  std::optional<ShadowLevel> shadow_quality;
  std::optional<std::uint64_t> sky_preview;
  friend bool operator==(const PriorityKey&, const PriorityKey&) = default;
};

struct Reflection {
  std::optional<std::pair<std::size_t, std::array<float, 4>>> selected;
  std::optional<std::pair<ModelCamera, std::array<std::uint32_t, 2>>> view_key;
  std::optional<FrameKey> frame;
  std::optional<Target> target;
  std::optional<PriorityKey> priority_key;
  Planes planes;
  Retiring retiring;
  const ModelScene* scene = nullptr;
  bool awaiting_retirement = false;
  std::uint64_t serial = 0;
  // This frame: the mirror renders (a new image), and the view it renders with.
  bool render = false;
  Mat4 mirror_view{};
  Mat4 mirror_projection{};  // the model's, with the glass plane as its near plane
  std::array<float, 3> mirror_eye{};
  std::uint64_t renders = 0;  // mirror renderings so far
};

// The view mirrored across the plane n.p + w = 0 (world to mirrored world,
// then the model's view), and the mirrored eye.
Mat4 mirrored_view(const std::array<float, 4>& plane, const Mat4& view);
std::array<float, 3> mirrored_point(const std::array<float, 4>& plane, const std::array<float, 3>& p);
// A reversed-depth perspective projection whose near plane is replaced by the
// world plane (kept where n.p + w >= 0) as seen through `view`, so nothing
// between the mirror camera and the glass is drawn. The far plane tilts to
// pass through the farthest frustum corner. Unchanged when the plane lies
// wholly outside the frustum.
Mat4 oblique_projection(const Mat4& projection, const Mat4& view, const std::array<float, 4>& plane);

// Second in the chain: when a memory-deciding value changed, the target is
// released and every model camera waits until it has retired.
void prepare(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock);
// Whether the rest of the presentation chain runs this frame.
bool primary_ready(const MainState& main);
// Before the cut count: planes, selection, target and the render decision.
void sync(MainState& main, const ModelBridge& bridge, const GpuCompletion& clock);

}  // namespace vornet::render::model::reflection
