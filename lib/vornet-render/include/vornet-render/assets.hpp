#pragma once
// The main side's asset stores: meshes, images and materials live here as
// host data; the render side prepares them on the GPU some frames later and
// learns of additions and removals through the change lists it drains.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "vornet-gpu/types.hpp"
#include "vornet-render/receipts.hpp"

namespace vornet::render {

struct MeshData {
  gpu::Primitive primitive = gpu::Primitive::Triangles;
  gpu::VertexLayout layout;
  std::vector<std::byte> vertices;
  std::vector<std::byte> indices;
  gpu::IndexType index_type = gpu::IndexType::None;
  std::uint32_t count = 0;  // indices, or vertices when unindexed
  std::array<float, 3> min{};
  std::array<float, 3> max{};
};

struct ImageData {
  gpu::TextureDesc desc;
  std::vector<std::byte> bytes;
};

// Coverage: a cut-out whose alpha becomes the samples a pixel covers in a
// multisampled target (a mask in a target of one sample).
enum class AlphaMode : std::uint8_t { Opaque, Mask, Blend, Coverage };

// The standard material of model surfaces.
struct Material {
  std::array<float, 4> base_color{1, 1, 1, 1};  // linear RGB and opacity
  ImageId texture = 0;
  AlphaMode alpha = AlphaMode::Opaque;
  float alpha_cutoff = 0.5f;
  bool double_sided = false;
  bool unlit = false;
  float roughness = 0.9f;
  float metallic = 0;
  float reflectance = 0;
  std::array<float, 4> emissive{0, 0, 0, 1};  // linear RGB added to the lit colour
  float depth_bias = 0;                       // constant depth offset towards the viewer
};
using MaterialId = std::uint64_t;

template <typename T>
class AssetStore {
 public:
  std::uint64_t insert(T value) {
    std::uint64_t id = next_++;
    items_.emplace(id, std::move(value));
    added_.push_back(id);
    return id;
  }
  bool remove(std::uint64_t id) {
    if (items_.erase(id) == 0) return false;
    removed_.push_back(id);
    return true;
  }
  [[nodiscard]] const T* get(std::uint64_t id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
  }
  T* get_mut(std::uint64_t id) {
    auto it = items_.find(id);
    if (it == items_.end()) return nullptr;
    modified_.push_back(id);
    return &it->second;
  }
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  // The render side drains these once per frame.
  std::vector<std::uint64_t> take_added() { return std::exchange(added_, {}); }
  std::vector<std::uint64_t> take_removed() { return std::exchange(removed_, {}); }
  std::vector<std::uint64_t> take_modified() { return std::exchange(modified_, {}); }

 private:
  std::map<std::uint64_t, T> items_;
  std::vector<std::uint64_t> added_, removed_, modified_;
  std::uint64_t next_ = 1;
};

using MeshAssets = AssetStore<MeshData>;
using ImageAssets = AssetStore<ImageData>;
using MaterialAssets = AssetStore<Material>;

}  // namespace vornet::render
