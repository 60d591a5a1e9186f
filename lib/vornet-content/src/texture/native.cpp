/*
 * Cuts a texture out of its parent by copying compressed block rows, with no decoding. The output
 * is reserved before any level is built and marked allocated once all levels are in place. A
 * rectangle that does not fall on block boundaries ends as Unsupported, which preparation::image
 * takes as the sign to decode instead.
 */
#include <new>
#include <string>

#include <fmt/format.h>

#include "texture/building.hpp"

namespace vornet::content::textures {

Result<PreparedImage> native::image(const SourceTexture& texture, const TextureRegion& region, Format format,
                                    const std::shared_ptr<PreparationBudget>& budget, const CancelCheck& cancel) {
  const std::uint64_t block = format.block_bytes();
  const std::size_t n = region.placements.size();
  std::uint64_t total = kImageOverhead;
  for (std::size_t i = 0; i < n; ++i) total = add_sat(total, level_bytes(format, level_of(region.size, i)));
  auto held = reserve(budget, total);
  if (!held) return std::unexpected(held.error());
  const auto encoding = texture.layout.encoding;
  const bool swapped = encoding == texture::MipEncoding::Bc1Swapped || encoding == texture::MipEncoding::Bc3Swapped;
  PreparedImage image{{}, std::move(*held), region.size, swapped ? kFlagSwappedSource : 0U, format};
  const auto parent = texture.parent_size().first;
  try {
    image.levels.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      const Size w = level_of(region.size, i);
      const Size p = parent ? level_of(*parent, i) : Size{};
      const std::uint64_t x = region.placements[i].x;
      const std::uint64_t y = region.placements[i].y;
      if (!parent || x + w.width > p.width || y + w.height > p.height) {
        return std::unexpected(Error{ErrorKind::Malformed, "Source atlas rectangle exceeds mip bounds"});
      }
      // A side that is not a multiple of 4 is fine where it ends at the parent's edge, since the
      // last block is partial there too. At x 4, width 6 fits a parent 10 wide but not one 12
      // wide, where the last block also holds a neighbour's pixels.
      const bool aligned = x % 4 == 0 && y % 4 == 0 && (w.width % 4 == 0 || x + w.width == p.width) &&
                           (w.height % 4 == 0 || y + w.height == p.height);
      if (!aligned) {
        return std::unexpected(Error{ErrorKind::Unsupported,
                                     fmt::format("Native {} atlas crop requires new blocks at mip {}", format.name(), i)});
      }
      auto stored = texture.mip(i);
      if (!stored) return std::unexpected(Error{ErrorKind::Malformed, "Missing source mip"});
      const std::uint64_t parent_row = (p.width + 3ULL) / 4 * block;
      const std::uint64_t row = (w.width + 3ULL) / 4 * block;
      const std::uint64_t rows = (w.height + 3ULL) / 4;
      std::vector<std::uint8_t> level;
      level.reserve(static_cast<std::size_t>(row * rows));
      for (std::uint64_t r = y / 4; r < y / 4 + rows; ++r) {
        if (auto c = check_cancel(cancel); !c) return std::unexpected(c.error());
        const std::uint64_t at = r * parent_row + x / 4 * block;
        // Compared by subtraction so that at + row cannot overflow. For Bc1 with a parent 10 wide,
        // a parent row is 24 bytes; x = 4 and width 6 read 16 bytes from offset 8 of it.
        if (at > stored->size() || stored->size() - at < row) {
          return std::unexpected(Error{ErrorKind::Malformed, "Truncated source mip"});
        }
        const auto bytes = stored->subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(row));
        // Once one row is found not to be opaque the flag stays set for the whole image, and later
        // rows and levels skip the scan.
        if (format.kind == Format::Kind::Bc1 && (image.flags & kFlagBc1Transparent) == 0) {
          auto opaque = SourceTexture::opaque_bc1(bytes, cancel);
          if (!opaque) return std::unexpected(from_texture(opaque.error()));
          if (!*opaque) image.flags |= kFlagBc1Transparent;
        }
        level.insert(level.end(), bytes.begin(), bytes.end());
      }
      image.levels.push_back(std::move(level));
    }
  } catch (const std::bad_alloc& e) {
    return std::unexpected(allocation_error(e));
  }
  if (auto a = allocated(image.reservation); !a) return std::unexpected(a.error());
  return image;
}

}  // namespace vornet::content::textures
