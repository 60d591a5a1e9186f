#pragma once
// The model's prepared textures as the renderer uploads them: one resident
// texture per appearance texture, in the appearance's order. The content layer
// prepares images in the device's formats, some shared by several textures;
// here each texture becomes an image of its own.
#include <memory>
#include <vector>

#include "vornet-content/texture/model_textures.hpp"
#include "vornet-render/scene.hpp"

namespace vornet::render {

// The resident texture of one binding. Levels copy as stored where the
// texture's blocks line up with its image's (always for an image of its own);
// a texture inside a shared image whose first level does not start on a block
// is decoded and kept as RGBA. Blocks stored with red and blue exchanged are
// turned back. Empty (no levels) when the binding names no usable image.
ResidentTexture resident_texture(const content::textures::ModelTextures& prepared,
                                 const content::textures::TextureBinding& binding);

// Every binding's resident texture, in binding order.
std::shared_ptr<const std::vector<ResidentTexture>> texture_plan(const content::textures::ModelTextures& prepared);

// Red and blue exchanged in every colour endpoint of BC1 (8-byte) or BC3
// (16-byte) blocks; BC1 blocks keep their three- or four-colour mode.
void swap_red_blue_bc1(std::vector<std::uint8_t>& blocks);
void swap_red_blue_bc3(std::vector<std::uint8_t>& blocks);

}  // namespace vornet::render
