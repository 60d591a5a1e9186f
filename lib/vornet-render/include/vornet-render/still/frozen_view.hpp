#pragma once
// The view a still renders, recorded when it starts. The live viewport stays
// paused exactly while the application keeps asking for this same view; any
// change ends the pause for good (a still cannot follow a moving view).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "vornet-render/bridge.hpp"

namespace vornet::render::still {

class FrozenView {
 public:
  // None when the presentation has no scene.
  static std::optional<FrozenView> capture(const ModelBridge& bridge);
  // The view is shown, not loading, of the same shared scene, and every kept
  // field equal (floats by value: NaN never matches, +0 matches -0).
  [[nodiscard]] bool matches(const ModelBridge& bridge) const;

 private:
  // What decides the picture. The generation, the section fill and the
  // drawing transparency are left out on purpose.
  struct Kept {
    std::optional<std::uint64_t> sky_preview;
    std::optional<std::size_t> environment_image;
    float sun_azimuth = 0, sun_elevation = 0, sun_illuminance = 0, sky_illuminance = 0;
    bool shadows = false;
    bool enhanced_shading = false;
    std::array<float, 3> background{};
    Backdrop backdrop = Backdrop::White;
    ShadowLevel shadow_quality = ShadowLevel::Low;
    std::vector<std::uint8_t> hidden_groups;
    ModelCamera camera;
    Optimizations optimizations;
    bool glass_reflections = false;
    std::optional<vornet::model::ModelId> highlighted;
    bool zones_visible = false;
    bool unlit = false;
    TextureResolution texture_resolution = TextureResolution::FullSource;
    std::uint32_t viewport_width = 0, viewport_height = 0;
    std::uint32_t samples = 0;
    std::uint8_t texture_skip = 0;
    EdgeSmoothing edge_smoothing = EdgeSmoothing::Automatic;
    friend bool operator==(const Kept&, const Kept&) = default;
  };
  static Kept kept_of(const ModelBridge& bridge);

  std::shared_ptr<const ModelScene> scene_;
  Kept kept_;
};

}  // namespace vornet::render::still
