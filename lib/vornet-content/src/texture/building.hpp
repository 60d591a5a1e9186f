#pragma once
// The steps that build prepared images: copying native block rows out of a
// parent, decoding and storing crops in the target format, full mip chains,
// and the checked crop of an RGBA level. Shared helpers for budget use and
// error conversion live here too.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vornet-content/texture/model_textures.hpp"
#include "vornet-texture/error.hpp"

namespace vornet::content::textures {

inline constexpr std::uint64_t kImageOverhead = 512;

// Any error as ResourceLimit "<Kind>: <detail>": every budget refusal met while
// preparing textures ends the whole preparation.
Error limit(const Error& error);
// A texture library error under the matching content kind, message kept.
Error from_texture(const texture::Error& error);
// Host bytes of class Textures; refusals through `limit`.
Result<Reservation> reserve(const std::shared_ptr<PreparationBudget>& budget, std::uint64_t bytes);
// Moves a kept reservation to Allocated; refusals through `limit`.
Status allocated(Reservation& reservation);
// Saturating arithmetic for byte counts built from untrusted sizes.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b);
std::uint64_t mul_sat(std::uint64_t a, std::uint64_t b);
// The error a failed allocation becomes.
Error allocation_error(const std::exception& e);

// Size of level i of a chain, each side shifted right by i (capped at 31), at least 1.
Size level_of(Size level0, std::size_t level);
// ceil(w / 4) x ceil(h / 4) x block bytes, or w x h x 4 for Rgba8.
std::uint64_t level_bytes(Format format, Size level);

namespace encode {
// A rectangle of an RGBA level, not copied.
struct CropView {
  const std::uint8_t* first = nullptr;  // first pixel of the first row
  std::uint64_t extent = 0;             // bytes from `first` to the end of the last row
  std::uint64_t stride = 0;             // level width x 4
  std::uint64_t row_bytes = 0;          // crop width x 4
  std::uint32_t rows = 0;
};
Result<CropView> region(std::span<const std::uint8_t> pixels, Size level, Size crop, Origin at);
}  // namespace encode

namespace pixels {
// One level in `format` (Encoded or Rgba8); Encoded reserves encoder scratch.
Result<std::vector<std::uint8_t>> store(const encode::CropView& crop, Size size, Format format,
                                        const std::shared_ptr<PreparationBudget>& budget);
// The full mip chain of one RGBA image, reduced in linear light level by level.
Result<PreparedImage> chain(std::span<const std::uint8_t> pixels, Size size, Format format,
                            const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel);
// An image built from the decoded parent levels cropped to the region.
Result<PreparedImage> image(const SourceTexture& texture, const TextureRegion& region, bool own,
                            const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel,
                            Format format);
}  // namespace pixels

namespace native {
// Block rows copied from the parent's levels; format Bc1, Bc3 or EtcRgb.
Result<PreparedImage> image(const SourceTexture& texture, const TextureRegion& region, Format format,
                            const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel);
}  // namespace native

}  // namespace vornet::content::textures
