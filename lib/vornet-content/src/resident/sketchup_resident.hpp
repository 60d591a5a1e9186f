#pragma once
#include <cstdint>
#include <memory>

#include "vornet-content/sketchup.hpp"

namespace vornet::content::resident {

inline Result<ResidentModel> sketchup_resident_model(sketchup::Document& document, std::uint64_t entry,
                                                     const textures::TextureFormats& formats,
                                                     const std::shared_ptr<PreparationBudget>& budget,
                                                     const CancelCheck& cancel) {
  return document.resident_model(entry, formats, budget, cancel);
}

// The first reservation of a SketchUp model: 40 bytes per file byte, at least 32 MiB.
std::uint64_t sketchup_estimate(std::uint64_t file_length);

}  // namespace vornet::content::resident
