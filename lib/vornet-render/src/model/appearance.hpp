#pragma once
// Model textures become images and model materials become standard materials,
// in bounded batches; lighting settings are applied every frame.
#include "state.hpp"

namespace vornet::render::model {

// The most bytes one frame hands to the GPU for textures or geometry.
inline constexpr std::uint64_t kBatchBytes = 8'388'608;

// Uploads the next batch of textures; builds the materials when all exist.
// Answers true once everything is ready, or the admission error.
Outcome<bool> upload_appearance(Appearance& a, const vornet::model::ModelAppearance& source, MainState& main,
                                const std::shared_ptr<content::PreparationBudget>& budget, bool unlit);
// The same for scenes with compressed textures: one image per call while two
// receipt slots are free; a refusal with nothing else pending is the error.
Outcome<bool> native_upload(Appearance& a, const ModelScene& scene, MainState& main, const ModelBridge& bridge,
                            bool unlit);
// Finishes published compressed images; drops retired ones the GPU released.
Outcome<void> finish_images(Appearance& a, const GpuCompletion& clock);
// Rebuilds images after the texture settings changed; true when none is left.
bool set_resolution(Appearance& a, const vornet::model::ModelAppearance& source, ImageAssets& images,
                    std::uint8_t reduction, bool mipmaps);
void apply_lighting(Appearance& a, const vornet::model::ModelAppearance& source, MaterialAssets& materials, bool unlit,
                    bool enhanced);
// Removes every image and material; image memory retires with a marker.
void clear_appearance(Appearance& a, MainState& main, const GpuCompletion& clock);
std::vector<MaterialId> material_ids(const Appearance& a);

// Image bytes of a texture at a reduction step (levels dropped from the top).
ImageData texture_image(const vornet::model::ModelTexture& texture, std::uint8_t reduction, bool mipmaps);

// The rectangle a resident texture's material reads from its page under the
// publication settings; none when the texture is exactly its page's image.
std::optional<AtlasRegion> atlas_region(const ResidentTexturePlan& plan, const ResidentPlacement& entry,
                                        const ResidentSettings& settings);

float srgb_to_linear(float c);

}  // namespace vornet::render::model
