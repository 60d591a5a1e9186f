#pragma once
// Appearance in two stages: scene materials and textures while meshes are
// built, then model materials with checked, encoded textures.
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-model/appearance.hpp"
#include "vornet-model/model_id.hpp"
#include "vornet-skp/decoded/records.hpp"

namespace vornet_skp::prepare::appearance {

struct SceneTexture {
  std::vector<std::uint8_t> bytes;
  std::string mime;  // "image/png" or "image/jpeg"
  std::string name;
  std::optional<decoded::Rgb> tint;  // the texture is shown colour-shifted by it
  // With a tint: the texture takes the tint's hue and saturation outright
  // (SketchUp's "tint" kind of colourising) rather than being shifted.
  bool colorize = false;
};

struct SceneMaterial {
  std::optional<std::size_t> texture;  // into the scene's textures
  std::array<double, 4> rgba{};
  std::optional<float> roughness;
  std::optional<float> metalness;
  std::optional<vornet::model::SpecularHighlight> specular;  // never set by this reader
  bool double_sided = false;
};

}  // namespace vornet_skp::prepare::appearance

namespace vornet_skp::appearance {

struct EncodedTexture {
  std::vector<std::uint8_t> bytes;
  vornet::model::ModelId identity;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<decoded::Rgb> tint;
  bool jpeg = false;
  bool colorize = false;  // with a tint: take its hue and saturation rather than shift
};

struct Materials {
  vornet::model::ModelAppearance appearance;
  std::vector<EncodedTexture> textures;
  std::vector<std::optional<std::size_t>> texture_slots;  // one per material
};

inline constexpr std::uint32_t kMaxTextureSide = 8192;

// One model material and one texture slot per scene material, in order.
void appearance(const std::vector<prepare::appearance::SceneMaterial>& materials,
                const std::vector<prepare::appearance::SceneTexture>& textures, Materials& out);

// Checks and encodes one scene texture; a failure leaves a note and no index.
std::optional<std::size_t> texture(Materials& out, const prepare::appearance::SceneTexture* scene, std::size_t index);

void note(Materials& out, std::string text);

// The pixel size from a PNG or JPEG header, or the reason it cannot be used.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool jpeg = false;
};
std::expected<ImageSize, std::string_view> image_size(std::span<const std::uint8_t> bytes);

}  // namespace vornet_skp::appearance
