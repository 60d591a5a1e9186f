#pragma once
// Drawings shown inside the 3D model: one block-compressed texture with a full
// mip chain. The base level is compressed tile by tile straight from the source
// tiles; the half-size level is reduced in linear light from the same tiles, and
// every further level from the one before, down to 1 x 1.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-content/session.hpp"
#include "vornet-document/raster.hpp"
#include "vornet-image/sheet_image.hpp"

namespace vornet::content::imaging {

inline constexpr std::uint32_t kMaxOverlaySide = 8'192;

// The byte size of a whole chain for a block-aligned size.
std::uint64_t chain_bytes(std::uint32_t aligned_width, std::uint32_t aligned_height);
// floor(log2(max(aw, ah))) + 1.
std::uint32_t level_count(std::uint32_t aligned_width, std::uint32_t aligned_height);

struct OverlayImage {
  std::vector<std::uint8_t> data;  // all levels, level 0 first
  std::optional<Reservation> reservation;
  std::uint32_t width = 0, height = 0;
  std::uint32_t aligned_width = 0, aligned_height = 0;
  std::uint32_t levels = 0;
  image::Format format = image::Format::Bc7;

  // Reserves the chain and holds a zeroed level 0.
  static Result<OverlayImage> reserve(std::uint32_t width, std::uint32_t height, image::Format format,
                                      PreparationBudget& budget);
  // Compresses one source tile whose top-left pixel is (x, y) into level 0.
  Status copy_base(std::uint32_t x, std::uint32_t y, const document::Raster& tile);
  // Appends levels 1 to the last from the level-1 RGB image.
  Status append_mips(document::Raster level1, const CancelCheck& cancel);
  // Checks the length and moves the reservation to its allocated phase.
  Result<OverlayImage> finish() &&;
};

// A source tile padded to multiples of 4 by repeating its edge, then halved in linear light.
Result<document::Raster> padded_half(const document::Raster& tile, const CancelCheck& cancel);

// Places rows of `width` units of `source` into `destination` at unit (ux, uy).
Status copy_rows(std::span<std::uint8_t> destination, std::uint64_t pitch, std::uint64_t ux, std::uint64_t uy,
                 std::uint64_t width, std::uint64_t unit, std::span<const std::uint8_t> source);

// The drawing of a BIMx catalog entry at the largest published resolution that
// fits the texture side (at most 8192) and the free GPU bytes of the budget.
Result<OverlayImage> overlay_image(ContentSession& session, std::uint64_t entry, image::Format format,
                                   std::uint32_t max_side, const CancelCheck& cancel);

}  // namespace vornet::content::imaging
