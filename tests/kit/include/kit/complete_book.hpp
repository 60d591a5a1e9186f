#pragma once
// A whole BIMx book of a small building, as a publisher writes one: an SDA
// model with a floor slab, four walls, the south wall opened for a glazed
// window, the model's own XML with its storeys, element files that name the
// window (so its pane counts as glazing) and the walls, and a sheet whose
// ground floor plan is placed in the model at its storey with a cut plane.
// Model units are metres, z up; the plan covers the slab exactly.
#include <array>
#include <cstdint>
#include <vector>

#include "kit/bimx_book.hpp"

namespace kit::book::complete {

// The building's measures, for tests that look for its parts.
inline constexpr float kWidth = 10;       // x
inline constexpr float kDepth = 8;        // y
inline constexpr float kHeight = 3;       // walls, from the slab's top at 0
inline constexpr float kSlab = 0.3F;      // below 0
inline constexpr float kWall = 0.3F;      // thickness
inline constexpr float kCut = 1.2F;       // the plan's cut height
inline constexpr std::array<float, 2> kWindowX{3.5F, 6.5F};
inline constexpr std::array<float, 2> kWindowZ{0.6F, 2.4F};

// Colours written into the model's materials (0..1).
inline constexpr std::array<float, 3> kWallColour{0.85F, 0.82F, 0.76F};
inline constexpr std::array<float, 3> kSlabColour{0.45F, 0.45F, 0.48F};
inline constexpr std::array<float, 3> kGlassColour{0.55F, 0.75F, 0.85F};
inline constexpr float kGlassOpacity = 0.3F;

// Seeds of the identities (kit::book::guid): the window's element, the
// first wall's, the plan drawing's, the sheet's and the model's.
inline constexpr std::uint32_t kWindowSeed = 7001;
inline constexpr std::uint32_t kWallSeed = 7010;
inline constexpr std::uint32_t kPlanSeed = 7100;
inline constexpr std::uint32_t kSheetSeed = 31;
inline constexpr std::uint32_t kModelSeed = 1000;

// The SDA archive of the building alone.
std::vector<std::uint8_t> model_archive();
// The book: one sheet ("A-101 Ground Floor" with the "Ground Floor Plan"
// drawing) and the model "Building".
Book book();

}  // namespace kit::book::complete
