#include "vornet-skp/build/appearance.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "vornet-skp/build/identity.hpp"

namespace vornet_skp::appearance {

namespace {

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

std::expected<ImageSize, std::string_view> jpeg_size(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  std::size_t i = 2;
  while (true) {
    if (n < i + 2) return std::unexpected("JPEG has no frame header");
    if (b[i] != 0xFF) return std::unexpected("damaged JPEG marker");
    if (b[i + 1] == 0xFF) {
      i += 1;
      continue;
    }
    if (n < i + 4) return std::unexpected("truncated JPEG segment");
    const std::uint8_t m = b[i + 1];
    const std::size_t length = be16(b, i + 2);
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (n < i + 9) return std::unexpected("truncated JPEG frame");
      return ImageSize{be16(b, i + 7), be16(b, i + 5), true};
    }
    if (m == 0xDA || length <= 1) return std::unexpected("JPEG has no frame header");
    i += 2 + length;
  }
}

}  // namespace

std::expected<ImageSize, std::string_view> image_size(std::span<const std::uint8_t> b) {
  ImageSize size;
  if (b.size() >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), b.begin())) {
    if (b.size() < 24) return std::unexpected("truncated PNG header");
    if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
      return std::unexpected("PNG does not start with IHDR");
    }
    size = ImageSize{be32(b, 16), be32(b, 20), false};
  } else if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
    auto jpeg = jpeg_size(b);
    if (!jpeg) return jpeg;
    size = *jpeg;
  } else {
    return std::unexpected("only PNG and JPEG images are supported");
  }
  if (size.width == 0 || size.height == 0) return std::unexpected("image has no pixels");
  if (size.width > kMaxTextureSide || size.height > kMaxTextureSide) return std::unexpected("image exceeds 8192 pixels");
  return size;
}

void note(Materials& out, std::string text) { out.appearance.note(std::move(text)); }

std::optional<std::size_t> texture(Materials& out, const prepare::appearance::SceneTexture* scene, std::size_t index) {
  if (scene == nullptr) {
    note(out, fmt::format("SketchUp texture {} is missing; using material colors", index));
    return std::nullopt;
  }
  const auto size = image_size(scene->bytes);
  if (!size) {
    note(out, fmt::format("SketchUp texture {}: {}; using material colors", scene->name.empty() ? "unnamed" : scene->name,
                          size.error()));
    return std::nullopt;
  }
  EncodedTexture encoded{scene->bytes, {}, size->width, size->height, scene->tint, size->jpeg, scene->colorize};
  if (scene->tint) {
    encoded.identity = identity::Hasher(scene->colorize ? "colorized-texture" : "color-shifted-texture")
                           .bytes(scene->bytes)
                           .bytes(*scene->tint)
                           .finish();
  } else {
    encoded.identity = identity::Hasher("texture").bytes(scene->bytes).finish();
  }
  out.textures.push_back(std::move(encoded));
  return out.textures.size() - 1;
}

void appearance(const std::vector<prepare::appearance::SceneMaterial>& materials,
                const std::vector<prepare::appearance::SceneTexture>& textures, Materials& out) {
  std::map<std::size_t, std::optional<std::size_t>> texture_cache;
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const auto& material = materials[i];
    std::optional<std::size_t> slot;
    if (material.texture) {
      const std::size_t t = *material.texture;
      auto cached = texture_cache.find(t);
      if (cached == texture_cache.end()) {
        cached = texture_cache.emplace(t, texture(out, t < textures.size() ? &textures[t] : nullptr, t)).first;
      }
      slot = cached->second;
    }
    std::array<float, 4> rgba{0.8f, 0.8f, 0.8f, 1.0f};
    if (std::all_of(material.rgba.begin(), material.rgba.end(), [](double v) { return std::isfinite(v); })) {
      for (std::size_t k = 0; k < 4; ++k) rgba[k] = static_cast<float>(std::clamp(material.rgba[k], 0.0, 1.0));
    } else {
      note(out, "SketchUp material color is not finite; using neutral gray");
    }
    vornet::model::ModelMaterial model;
    model.source_id = identity::Hasher("material").u64(i).finish();
    model.rgba = rgba;
    model.roughness = material.roughness;
    model.metalness = material.metalness;
    model.specular = material.specular;
    model.double_sided = material.double_sided;
    model.alpha_mask = true;
    out.appearance.materials.push_back(model);
    out.texture_slots.push_back(slot);
  }
}

}  // namespace vornet_skp::appearance
