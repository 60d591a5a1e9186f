#pragma once
// Texture sources for preparation tests: generated RGBA pictures, their box
// mip chains, simple BC1/BC3 block encoders (endpoints at the block's colour
// range, nearest index) and parents whose stored levels are laid end to end.
#include <cstdint>
#include <vector>

#include "vornet-texture/source.hpp"

namespace kit {

enum class AlphaPattern : std::uint8_t {
  Opaque,       // every alpha 255
  CutOut,       // 0 or 255 in a checker of 8 x 8 cells
  Translucent,  // a horizontal ramp 0..255
};

// Smooth colour gradients with a little detail, seeded; width x height x 4 bytes.
std::vector<std::uint8_t> picture(std::uint32_t width, std::uint32_t height, std::uint32_t seed,
                                  AlphaPattern alpha = AlphaPattern::Opaque);

// Box-filtered halving (odd sides drop their last row or column), at least 1 a side.
std::vector<std::uint8_t> halve(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

// BC1 blocks (four-colour mode) or BC3 blocks of an RGBA image, block rows top to bottom.
std::vector<std::uint8_t> bc1_blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);
std::vector<std::uint8_t> bc3_blocks(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height);

// A stored parent: its bytes and the layout of `levels` consecutive levels.
struct StoredParent {
  std::vector<std::uint8_t> bytes;
  vornet::texture::MipLayout layout;
  std::vector<std::vector<std::uint8_t>> rgba;  // the pixels each level was made from
};

// `levels` levels of `rgba` (level 0 given, the rest halved) stored as Rgba8,
// Bc1, Bc3 (or their swapped variants, stored alike).
StoredParent stored_parent(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                           std::uint32_t levels, vornet::texture::MipEncoding encoding);

// A texture cut from `parent` at the given placements (one per level).
vornet::texture::SourceTexture cut(const StoredParent& parent, vornet::texture::TextureId id,
                                   vornet::texture::TextureId group, vornet::texture::Size size,
                                   std::vector<vornet::texture::Origin> placements);

// An identity whose bytes are all `n`.
vornet::texture::TextureId texture_id(std::uint8_t n);

}  // namespace kit
