#pragma once
// Colour-shifting a texture towards a material colour, as SketchUp shows a
// colourised texture: every pixel moves in hue, saturation and lightness by
// the difference between the target colour and the image's alpha-weighted
// average colour.
#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "vornet-render/receipts.hpp"

namespace vornet::render::color_shift {

// Shifts RGBA8 pixels in place; alpha is kept. `cancelled` is polled every
// 16 KiB; a cancel fails with "content preparation canceled" and may leave
// the pixels partly shifted.
Outcome<void> apply(std::span<std::uint8_t> rgba, std::array<std::uint8_t, 3> target,
                    const std::function<bool()>& cancelled = {});

}  // namespace vornet::render::color_shift
