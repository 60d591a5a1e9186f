/*
 * Turns prepared model textures into pages and, for each binding, a place on one of them.
 * resident_page copies an image's levels and undoes swapped red and blue, either in the bytes or
 * through a sampling bit. texture_plan converts the images first, because placing a binding needs
 * the finished page's size and level count.
 */
#include "vornet-render/texture_plan.hpp"

#include <algorithm>
#include <cstdint>

namespace vornet::render {

// Named rather than anonymous: sources are compiled in batches, where
// file-local helpers of the same name would meet.
namespace texture_plan_detail {

using content::textures::Format;

constexpr std::uint8_t kRgba8 = 7;

std::uint8_t kind_of(const Format& f) {
  switch (f.kind) {
    case Format::Kind::Bc1: return 3;
    case Format::Kind::Bc3: return 4;
    case Format::Kind::EtcRgb: return 5;
    case Format::Kind::Rgba8: return kRgba8;
    case Format::Kind::Encoded: break;
  }
  // Reached for encoded images only; a value outside the three cases gets the same number as Bc7.
  switch (f.encoded) {
    case image::Format::Astc: return 0;
    case image::Format::Etc2: return 1;
    case image::Format::Bc7: return 2;
  }
  return 2;
}

std::uint16_t swapped565(std::uint16_t c) {
  // Exchanges the two 5-bit ends and keeps the 6 green bits: 0xF800 becomes 0x001F.
  return static_cast<std::uint16_t>(((c & 0x1F) << 11) | (c & 0x07E0) | (c >> 11));
}

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
void write16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v & 0xFF);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The colour half of a BC1/BC3 block at `p`; `keep_mode` for BC1, whose mode
// follows the order of the two endpoints.
void swap_colour_block(std::uint8_t* p, bool keep_mode) {
  const std::uint16_t c0 = read16(p), c1 = read16(p + 2);
  std::uint16_t s0 = swapped565(c0), s1 = swapped565(c1);
  // With c0 = 0xF800 and c1 = 0x001F the swapped values are 0x001F and 0xF800, so the order flips
  // and four-colour mode would be lost. Equal endpoints stay equal and need no exchange.
  if (keep_mode && (c0 > c1) != (s0 > s1)) {
    // Exchanging the endpoints restores the mode; the indices follow them:
    // 0 <-> 1 always, and 2 <-> 3 in four-colour mode.
    std::swap(s0, s1);
    const bool four = c0 > c1;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t byte = p[4 + i], out = 0;
      for (int k = 0; k < 4; ++k) {
        std::uint8_t index = (byte >> (2 * k)) & 3;
        // Index byte 0xE4 (0, 1, 2, 3 from the low bits) becomes 0xB1 in four-colour mode. In
        // three-colour mode it becomes 0xE1, since 2 is the midpoint and 3 is no blend of the
        // endpoints.
        if (index < 2 || four) index ^= 1;
        out = static_cast<std::uint8_t>(out | index << (2 * k));
      }
      p[4 + i] = out;
    }
  }
  write16(p, s0);
  write16(p + 2, s1);
}

}  // namespace texture_plan_detail

void swap_red_blue_bc1(std::vector<std::uint8_t>& blocks) {
  for (std::size_t i = 0; i + 8 <= blocks.size(); i += 8) texture_plan_detail::swap_colour_block(blocks.data() + i, true);
}

// The first 8 bytes of each block hold alpha and stay untouched, as does an incomplete block at
// the end.
void swap_red_blue_bc3(std::vector<std::uint8_t>& blocks) {
  // The colour half of a BC3 block always has four colours.
  for (std::size_t i = 0; i + 16 <= blocks.size(); i += 16)
    texture_plan_detail::swap_colour_block(blocks.data() + i + 8, false);
}

ResidentTexture resident_page(const content::textures::PreparedImage& image) {
  namespace d = texture_plan_detail;
  ResidentTexture out;
  // An image without levels or area gives a page with nothing stored, which texture_plan tests for
  // before placing a binding on it.
  if (image.levels.empty() || image.extent.width == 0 || image.extent.height == 0) return out;
  out.width = image.extent.width;
  out.height = image.extent.height;
  out.kind = d::kind_of(image.format);
  out.stored = image.levels;
  out.levels = out.stored.size();
  if ((image.flags & content::textures::kFlagSwappedSource) != 0) {
    for (auto& level : out.stored) {
      if (out.kind == 3) swap_red_blue_bc1(level);
      else if (out.kind == 4) swap_red_blue_bc3(level);
      else if (out.kind == d::kRgba8)
        for (std::size_t p = 0; p + 3 < level.size(); p += 4) std::swap(level[p], level[p + 2]);
    }
    // Blocks of the other formats are not rewritten here; bit 0 of `sampling` records the swap
    // instead.
    if (out.kind != 3 && out.kind != 4 && out.kind != d::kRgba8) out.sampling |= 1;
  }
  return out;
}

std::shared_ptr<const ResidentTexturePlan> texture_plan(const content::textures::ModelTextures& prepared) {
  auto plan = std::make_shared<ResidentTexturePlan>();
  plan->pages.reserve(prepared.images.size());
  // Empty pages are kept too, so that a binding's image number is also its page number.
  for (const auto& image : prepared.images) plan->pages.push_back(resident_page(image));
  plan->entries.reserve(prepared.bindings.size());
  for (const auto& binding : prepared.bindings) {
    ResidentPlacement placed;
    placed.origin = {binding.offset.x, binding.offset.y};
    placed.size = {binding.size.width, binding.size.height};
    if (binding.image < plan->pages.size() && !plan->pages[binding.image].stored.empty()) {
      const ResidentTexture& page = plan->pages[binding.image];
      // Sums are taken in 64 bits so that a huge offset cannot wrap round and seem to fit. A
      // binding that fails keeps the default page and levels, but still gets its entry.
      const bool inside = binding.size.width > 0 && binding.size.height > 0 &&
                          std::uint64_t{binding.offset.x} + binding.size.width <= page.width &&
                          std::uint64_t{binding.offset.y} + binding.size.height <= page.height;
      if (inside) {
        placed.page = binding.image;
        // At least one level and at most those stored: 0 gives 1, and 10 on a page with 3 gives 3.
        placed.levels = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(binding.levels, 1, page.stored.size()));
      }
    }
    plan->entries.push_back(placed);
  }
  return plan;
}

}  // namespace vornet::render
