#pragma once
// The renderer's request for one frame, built by the host after the interface
// pass from the application's model presentation and the host's own view
// values.
#include <cstdint>
#include <memory>
#include <optional>

#include "vornet-app/model_view.hpp"
#include "vornet-render/bridge.hpp"

namespace vornet::host {

// What the host adds to the presentation: the 3D view as laid out this frame,
// and the presented scene and camera in the renderer's own terms.
struct ModelFrame {
  std::shared_ptr<const render::ModelScene> scene;
  render::ModelCamera camera;
  std::uint32_t viewport_width = 800;
  std::uint32_t viewport_height = 600;
  std::uint32_t samples = 4;
  bool viewport_shown = false;
  std::uint8_t texture_skip = 0;
  render::EdgeSmoothing edge_smoothing = render::EdgeSmoothing::Automatic;
  render::TextureResolution texture_resolution = render::TextureResolution::FullSource;
  std::optional<std::uint64_t> sky_preview;
};

// The sky preview to ask for: the chooser's index while the chooser is
// offered (its variable was set at start), none otherwise; the renderer keeps
// only indices of previews it has.
std::optional<std::uint64_t> chosen_sky_preview(bool offered, std::optional<std::uint8_t> index);

render::BridgeRequest model_request(const app::application::presentation::ModelPresentation& presentation,
                                    ModelFrame frame);

}  // namespace vornet::host
