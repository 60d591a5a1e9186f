#pragma once
// Alpha coverage of model textures (opaque, cut out or translucent, and the
// level-0 alpha kept beside non-opaque images) and the colour shift that moves
// a decoded texture's average colour onto a material's colour.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vornet-content/texture/model_textures.hpp"

namespace vornet::content::textures {

namespace alpha {
// The binding (coverage, its reservation, size, levels; image 0 at (0, 0)) and
// record of a block-source texture. ETC RGB and BC1 sources count as opaque
// unread; the others are scanned level by level.
Result<std::pair<TextureBinding, model::ModelTexture>> binding(const SourceTexture& texture,
                                                               const std::shared_ptr<PreparationBudget>& budget,
                                                               const CancelCheck& cancel);

struct Analysis {
  std::optional<std::vector<std::uint8_t>> coverage;  // every alpha byte, when one is not 255
  bool translucent = false;                           // some alpha lies in 1..254
};
// The alpha of decoded RGBA pixels.
Analysis analyse(std::span<const std::uint8_t> rgba);
}  // namespace alpha

namespace color_shift {
// Moves the pixels' alpha-weighted average colour onto `target` in HSL, in place.
// Fully transparent or empty buffers are left alone. Cancelled leaves the
// pixels partly shifted.
Status apply(std::span<std::uint8_t> rgba, std::array<std::uint8_t, 3> target, const CancelCheck& cancel);
}  // namespace color_shift

}  // namespace vornet::content::textures
