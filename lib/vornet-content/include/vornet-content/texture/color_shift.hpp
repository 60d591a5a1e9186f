#pragma once
// The colour shift of a colourised texture: every pixel moves in hue,
// saturation and lightness by the distance from the image's alpha-weighted
// average colour to the material's colour. Shared by texture preparation and
// the renderer's direct SketchUp path.
#include <array>
#include <cstdint>
#include <span>

#include "vornet-content/texture/model_textures.hpp"

namespace vornet::content::textures::color_shift {

// Moves the pixels' alpha-weighted average hue, saturation and lightness onto
// `target`'s, in place (ShiftMode::Colorize: every pixel takes the target's
// hue and saturation, only lightness moves). Fully transparent or empty
// buffers are left alone. Cancelled leaves the pixels partly shifted.
Status apply(std::span<std::uint8_t> rgba, std::array<std::uint8_t, 3> target, const CancelCheck& cancel = {});
Status apply(std::span<std::uint8_t> rgba, const ColorShift& shift, const CancelCheck& cancel = {});

}  // namespace vornet::content::textures::color_shift
