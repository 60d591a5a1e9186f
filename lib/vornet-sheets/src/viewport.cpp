// Keeps the model view's current target image registered with the interface.
#include "vornet-sheets/viewport.hpp"


namespace vornet::render::sheets {

void register_viewport(const std::optional<ReportedImage>& reported, ModelViewport& viewport, gpu::Device& device,
                       gui::TextureRegistry& registry) {
  if (viewport.image) {
    if (reported && *reported == *viewport.image) return;
    if (viewport.texture) registry.remove(*viewport.texture);
    viewport.image.reset();
    viewport.texture.reset();
    if (!reported) return;
  }
  if (!reported) return;
  const std::uint32_t name = device.native_texture(reported->texture);
  // A texture the device does not know cannot be drawn; it is tried again next frame.
  if (name == 0) return;
  // The size only matters to whoever inspects the registry; the view is drawn stretched.
  auto id = registry.add_native({name, 1, 1});
  if (!id) return;
  viewport.texture = *id;
  viewport.image = *reported;
}

}  // namespace vornet::render::sheets
