#include "vornet-render/texture_plan.hpp"

#include <algorithm>
#include <optional>

#include "vornet-image/blocks.hpp"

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
  switch (f.encoded) {
    case image::Format::Astc: return 0;
    case image::Format::Etc2: return 1;
    case image::Format::Bc7: return 2;
  }
  return 2;
}

std::optional<image::BlockFormat> block_format(std::uint8_t kind) {
  switch (kind) {
    case 0: return image::BlockFormat::Astc4x4;
    case 1: return image::BlockFormat::Etc2Rgba;
    case 2: return image::BlockFormat::Bc7;
    case 3: return image::BlockFormat::Bc1;
    case 4: return image::BlockFormat::Bc3;
    case 5: return image::BlockFormat::Etc2Rgb;
    default: return std::nullopt;
  }
}

std::uint32_t level_side(std::uint32_t side, std::uint32_t level) {
  return level >= 32 ? 1 : std::max<std::uint32_t>(side >> level, 1);
}

// The rectangle (x, y, w, h) of `level` cut out of an image level of width
// `image_w` stored in units of `unit` pixels (4 for blocks, 1 for RGBA) of
// `bytes` bytes each. None when it does not start on a unit or leaves the level.
std::optional<std::vector<std::uint8_t>> cut(const std::vector<std::uint8_t>& level, std::uint32_t image_w,
                                             std::uint32_t image_h, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t w, std::uint32_t h, std::uint32_t unit,
                                             std::uint32_t bytes) {
  if (x % unit != 0 || y % unit != 0) return std::nullopt;
  const std::uint64_t across = (std::uint64_t{image_w} + unit - 1) / unit;
  const std::uint64_t down = (std::uint64_t{image_h} + unit - 1) / unit;
  const std::uint64_t cx = x / unit, cy = y / unit;
  const std::uint64_t cw = (std::uint64_t{w} + unit - 1) / unit, ch = (std::uint64_t{h} + unit - 1) / unit;
  if (cx + cw > across || cy + ch > down || level.size() < across * down * bytes) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(cw * ch * bytes));
  for (std::uint64_t r = cy; r < cy + ch; ++r) {
    const auto* row = level.data() + (r * across + cx) * bytes;
    out.insert(out.end(), row, row + cw * bytes);
  }
  return out;
}

std::uint16_t swapped565(std::uint16_t c) {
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
  if (keep_mode && (c0 > c1) != (s0 > s1)) {
    // Exchanging the endpoints restores the mode; the indices follow them:
    // 0 <-> 1 always, and 2 <-> 3 in four-colour mode.
    std::swap(s0, s1);
    const bool four = c0 > c1;
    for (int i = 0; i < 4; ++i) {
      std::uint8_t byte = p[4 + i], out = 0;
      for (int k = 0; k < 4; ++k) {
        std::uint8_t index = (byte >> (2 * k)) & 3;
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

void swap_red_blue_bc3(std::vector<std::uint8_t>& blocks) {
  // The colour half of a BC3 block always has four colours.
  for (std::size_t i = 0; i + 16 <= blocks.size(); i += 16)
    texture_plan_detail::swap_colour_block(blocks.data() + i + 8, false);
}

ResidentTexture resident_texture(const content::textures::ModelTextures& prepared,
                                 const content::textures::TextureBinding& binding) {
  namespace d = texture_plan_detail;
  ResidentTexture out;
  if (binding.image >= prepared.images.size()) return out;
  const content::textures::PreparedImage& image = prepared.images[binding.image];
  if (image.levels.empty() || binding.size.width == 0 || binding.size.height == 0) return out;
  out.width = binding.size.width;
  out.height = binding.size.height;
  out.kind = d::kind_of(image.format);
  const bool rgba = out.kind == d::kRgba8;
  const std::uint32_t unit = rgba ? 1 : 4;
  const std::uint32_t bytes = rgba ? 4 : image.format.block_bytes();
  const std::size_t wanted = std::clamp<std::size_t>(binding.levels, 1, image.levels.size());
  for (std::uint32_t i = 0; i < wanted; ++i) {
    auto level = d::cut(image.levels[i], d::level_side(image.extent.width, i), d::level_side(image.extent.height, i),
                        binding.offset.x >> i, binding.offset.y >> i, d::level_side(out.width, i),
                        d::level_side(out.height, i), unit, bytes);
    if (!level) break;
    out.stored.push_back(std::move(*level));
  }
  const bool swapped = (image.flags & content::textures::kFlagSwappedSource) != 0;
  if (out.stored.empty()) {
    // The first level does not start on a block: decode the image's and cut.
    const auto format = d::block_format(out.kind);
    if (!format) return {};
    auto decoded = image::decode_blocks(*format, image.levels[0], image.extent.width, image.extent.height, true);
    if (!decoded) return {};
    auto level = d::cut(*decoded, image.extent.width, image.extent.height, binding.offset.x, binding.offset.y,
                        out.width, out.height, 1, 4);
    if (!level) return {};
    if (swapped)
      for (std::size_t p = 0; p + 3 < level->size(); p += 4) std::swap((*level)[p], (*level)[p + 2]);
    out.kind = d::kRgba8;
    out.stored.push_back(std::move(*level));
  } else if (swapped) {
    for (auto& level : out.stored) {
      if (out.kind == 3) swap_red_blue_bc1(level);
      if (out.kind == 4) swap_red_blue_bc3(level);
    }
  }
  out.levels = out.stored.size();
  return out;
}

std::shared_ptr<const std::vector<ResidentTexture>> texture_plan(const content::textures::ModelTextures& prepared) {
  auto plan = std::make_shared<std::vector<ResidentTexture>>();
  plan->reserve(prepared.bindings.size());
  for (const auto& binding : prepared.bindings) plan->push_back(resident_texture(prepared, binding));
  return plan;
}

}  // namespace vornet::render
