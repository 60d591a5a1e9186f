#pragma once
// The render side of the environment: the procedural sky cube drawn behind
// the model, and the environment light's cubes bound for every lit surface.
#include "effects/fullscreen.hpp"
#include "stages.hpp"

namespace vornet::render {
class RenderWorld;
}

namespace vornet::render::sky {

class Passes {
 public:
  explicit Passes(gpu::Device& device) : device_(device), fullscreen_(device) {}
  ~Passes();
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;

  void install(RenderWorld& world);
  // Brings the cubes up to the main side's; a refusal is the frame's failure text.
  std::optional<std::string> prepare(const model::MainState& main);
  [[nodiscard]] gpu::TextureHandle diffuse() const { return diffuse_; }
  [[nodiscard]] gpu::TextureHandle specular() const { return specular_; }
  [[nodiscard]] gpu::TextureHandle sky() const { return sky_; }
  // The aerial perspective table of physical daylight, or null.
  [[nodiscard]] gpu::TextureHandle aerial() const { return aerial_; }

 private:
  void draw(RenderWorld& world, FrameContext& ctx);

  gpu::Device& device_;
  effects::Fullscreen fullscreen_;
  void draw_physical(RenderWorld& world, FrameContext& ctx);
  std::optional<std::string> prepare_physical(const model::MainState& main);

  gpu::TextureHandle sky_, diffuse_, specular_, authored_;
  // Physical daylight: the sky-view table and the detail images.
  gpu::TextureHandle sky_view_, clouds_, stars_, aerial_;
  std::shared_ptr<const atmosphere::AerialTable> aerial_held_;
  gpu::TextureHandle preview_;
  const sky_preview::PreviewCube* preview_source_ = nullptr;
  std::shared_ptr<const sky_preview::PreviewCube> preview_held_;
  std::uint64_t sky_view_revision_ = 0;
  const sky::DetailImages* detail_source_ = nullptr;
  std::uint64_t sky_revision_ = 0;
  const lights::CubeBytes* diffuse_source_ = nullptr;
  const lights::CubeBytes* specular_source_ = nullptr;
  std::shared_ptr<const lights::CubeBytes> diffuse_held_, specular_held_;
  const lights::CubeBytes* authored_source_ = nullptr;
  std::shared_ptr<const lights::CubeBytes> authored_held_;
};

}  // namespace vornet::render::sky
