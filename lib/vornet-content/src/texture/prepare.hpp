#pragma once
// The decisions of model texture preparation: whether a texture's levels can be
// sampled in place inside its parent, and how one image of a region is made
// (native blocks, Basis transcode, or decoded pixels).
#include "vornet-content/texture/model_textures.hpp"

namespace vornet::content::textures::preparation {

// Whether the texture's levels follow the halving rule inside its parent (and,
// without `exact`, also fall on the 4x4 block grid).
bool sampleable(const SourceTexture& texture, bool exact);

// One prepared image of `region`, trying the native copy, the Basis transcode
// and the decode path in that order.
Result<PreparedImage> image(const SourceTexture& texture, const TextureRegion& region,
                            const ModelTextureCapabilities& capabilities, bool own,
                            const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel);

}  // namespace vornet::content::textures::preparation
