#pragma once
// How a model's surfaces look: materials, textures and the remarks a reader
// made about data it had to simplify or drop.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vornet-model/model_id.hpp"

namespace vornet::model {

struct SpecularHighlight {
  std::array<float, 3> color{};  // red, green, blue in [0, 1]
  float exponent = 0;            // in [0, 100]

  // A highlight only when every channel and the exponent lie in range (NaN
  // never does).
  static std::optional<SpecularHighlight> make(std::array<float, 3> color, float exponent);
  // The largest of 0 and the three channels.
  [[nodiscard]] float strength() const;

  friend bool operator==(const SpecularHighlight&, const SpecularHighlight&) = default;
};

struct ModelMaterial {
  std::optional<std::size_t> texture;  // index into the appearance's textures
  ModelId source_id;
  std::array<float, 4> rgba{1, 1, 1, 1};  // colour and opacity, 0 to 1
  std::optional<float> roughness;
  std::optional<float> metalness;
  std::optional<SpecularHighlight> specular;
  bool double_sided = false;
  bool alpha_mask = false;  // the texture's alpha cuts the surface

  friend bool operator==(const ModelMaterial&, const ModelMaterial&) = default;
};

struct ModelTexture {
  ModelId source_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t mips = 0;
  bool has_alpha = false;         // cut-out alpha
  bool has_translucency = false;  // blended alpha
  std::vector<std::uint8_t> pixels;  // left empty once textures are prepared for the GPU

  friend bool operator==(const ModelTexture&, const ModelTexture&) = default;
};

inline constexpr std::size_t kMaxNotes = 32;

struct ModelAppearance {
  std::vector<ModelMaterial> materials;
  std::vector<ModelTexture> textures;
  std::vector<std::string> notes;  // distinct, in the order first noted

  // Keeps the remark unless an equal one is held or the list is full.
  void note(std::string text);
};

}  // namespace vornet::model
