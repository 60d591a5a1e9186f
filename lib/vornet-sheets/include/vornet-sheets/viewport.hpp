#pragma once
// Model viewport registration: keeps the renderer's current target image
// registered as an interface texture, so the model panel always draws the
// live image and no stale registration keeps an old one alive.
#include <cstdint>
#include <optional>

#include "gui/texture_registry.hpp"
#include "vornet-gpu/device.hpp"

namespace vornet::render::sheets {

// The image the renderer presents the model in, as it reports it. A weak
// handle and a strong one to the same texture count as different images.
struct ReportedImage {
  gpu::TextureHandle texture;
  bool strong = true;
  friend bool operator==(const ReportedImage&, const ReportedImage&) = default;
};

struct ModelViewport {
  std::optional<gui::TextureId> texture;  // what the host's draw paints
  std::optional<ReportedImage> image;     // what is registered
};

// Once a frame, after the renderer settled its target and before the interface
// output is processed. `device` gives the GL name of the reported texture.
void register_viewport(const std::optional<ReportedImage>& reported, ModelViewport& viewport, gpu::Device& device,
                       gui::TextureRegistry& registry);

}  // namespace vornet::render::sheets
