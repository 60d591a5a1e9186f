#pragma once
// The model's prepared textures as the renderer uploads them: each prepared
// image becomes a page, published once however many textures it holds; each
// appearance texture names its page and its rectangle there.
#include <memory>
#include <vector>

#include "vornet-content/texture/model_textures.hpp"
#include "vornet-render/scene.hpp"

namespace vornet::render {

// A prepared image as a page. Blocks stored with red and blue exchanged are
// turned back here where the format allows (BC1, BC3, RGBA); otherwise the
// page's sampling says so. Empty (no levels) when the image has none.
ResidentTexture resident_page(const content::textures::PreparedImage& image);

// Every image's page and every binding's placement, in binding order. A
// binding whose rectangle leaves its image names no page.
std::shared_ptr<const ResidentTexturePlan> texture_plan(const content::textures::ModelTextures& prepared);

// Red and blue exchanged in every colour endpoint of BC1 (8-byte) or BC3
// (16-byte) blocks; BC1 blocks keep their three- or four-colour mode.
void swap_red_blue_bc1(std::vector<std::uint8_t>& blocks);
void swap_red_blue_bc3(std::vector<std::uint8_t>& blocks);

}  // namespace vornet::render
