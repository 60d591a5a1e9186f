#pragma once
// Source textures: what the model readers hand to the content session. A source
// texture borrows the bytes of its source image (the owner keeps them alive) and
// knows where its image lies in each stored level.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vornet-base/cancel.hpp"
#include "vornet-texture/decode.hpp"
#include "vornet-texture/layout.hpp"

namespace vornet::texture {

// The 16-byte identity of a texture, as the model vocabulary keeps it.
using TextureId = std::array<std::uint8_t, 16>;

struct Origin {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const Origin&) const = default;
};

struct DecodedMip {
  std::vector<std::uint8_t> pixels;  // RGBA8, rows top to bottom, packed
  Size size;
  std::uint32_t levels = 1;
};

// GPU block formats a Basis source can be transcoded to, by index.
enum class TranscodeTarget : std::uint32_t { Astc4x4Rgba = 0, Bc7Rgba = 1, Etc2Rgba = 2 };

struct SourceTexture {
  std::vector<Origin> origins;  // one per level
  MipLayout layout;
  std::span<const std::uint8_t> bytes;
  TextureId id{};
  TextureId second_id{};
  Size size;  // the texture's image at level 0

  // A standalone PNG or JPEG texture: origin (0, 0), second id = id.
  static Result<SourceTexture> encoded(const TextureId& id, MipLayout layout, std::span<const std::uint8_t> bytes);

  // The stored bytes of a level; nothing when it does not exist or lies outside the bytes.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> mip(std::size_t level) const;
  // Level-0 size of the source image and its level count.
  [[nodiscard]] std::pair<std::optional<Size>, std::size_t> parent_size() const;
  static Result<bool> opaque_bc1(std::span<const std::uint8_t> blocks, const CancelCheck& cancel);
  // One source level as RGBA8.
  [[nodiscard]] Result<DecodedMip> decode_mip(std::size_t level, const CancelCheck& cancel) const;
  // One level of a Basis source transcoded to a GPU block format.
  [[nodiscard]] Result<std::vector<std::uint8_t>> transcode(std::size_t level, TranscodeTarget target,
                                                            const CancelCheck& cancel) const;
  // The alpha of a rectangle of a level: w x h bytes, row-major.
  [[nodiscard]] Result<std::vector<std::uint8_t>> alpha_region(std::size_t level, Size rect, Origin origin,
                                                               const CancelCheck& cancel) const;
};

}  // namespace vornet::texture
