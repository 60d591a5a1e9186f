#pragma once
// Renderers take a pass's output: set textures, paint, free. The null
// renderer checks what it is given and keeps the textures in memory, for
// headless tests; the GL renderer draws on the GPU device.
#include <gui/context.hpp>
#include <gui/texture_registry.hpp>

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

namespace vornet::gpu {
class Device;
}

namespace gui {

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void set_textures(std::span<const TextureDelta> deltas) = 0;
  virtual void paint(std::span<const ClippedPrimitive> primitives, Vec2 screen_px) = 0;
  virtual void free_textures(std::span<const TextureId> ids) = 0;
  // Uploads, paints and frees the pass's textures, and the registry's host
  // images with them.
  void render(const FrameOutput& out) {
    TextureRegistry::Pending registered;
    if (registry_) registered = registry_->take_pending();
    set_textures(out.textures_set);
    set_textures(registered.set);
    paint(out.primitives, out.screen_size_px);
    free_textures(out.textures_free);
    free_textures(registered.free);
  }
  // Textures registered by the host are drawn through this registry.
  void set_registry(std::shared_ptr<TextureRegistry> registry) { registry_ = std::move(registry); }
  [[nodiscard]] const std::shared_ptr<TextureRegistry>& registry() const { return registry_; }

 protected:
  std::shared_ptr<TextureRegistry> registry_;
};

class NullRenderer final : public Renderer {
 public:
  // The bytes of a texture allocated without pixels until they are written
  // (a GPU leaves such storage undefined; this value makes a read of it show).
  static constexpr std::uint8_t kUnwritten = 0xA5;
  struct Texture { std::uint32_t width = 0, height = 0; TextureFormat format = TextureFormat::Alpha8; std::vector<std::uint8_t> pixels; };
  void set_textures(std::span<const TextureDelta> deltas) override;
  void paint(std::span<const ClippedPrimitive> primitives, Vec2 screen_px) override;
  void free_textures(std::span<const TextureId> ids) override;

  const std::map<TextureId, Texture>& textures() const { return textures_; }
  std::size_t triangles() const { return triangles_; }
  std::size_t draws() const { return draws_; }
  // The first inconsistency seen (bad index, unknown texture, update outside a texture), if any.
  const std::string& error() const { return error_; }

 private:
  std::map<TextureId, Texture> textures_;
  std::size_t triangles_ = 0, draws_ = 0;
  std::string error_;
};

// The interface drawn on a GPU device (vornet-gpu). `create` makes its own
// device on an EGL surfaceless context and draws offscreen; `create_on` draws
// on a device the host made (whose textures the registry's native textures
// are), offscreen or, with `window`, over the device's screen. The device
// must outlive the renderer; painting on it in the window happens while the
// device presents (it is a pass of no frame of its own). The program is kept
// where the device keeps its programs.
class GlRenderer final : public Renderer {
 public:
  static std::expected<std::unique_ptr<GlRenderer>, std::string> create(std::uint32_t width, std::uint32_t height);
  static std::expected<std::unique_ptr<GlRenderer>, std::string> create_on(vornet::gpu::Device& device,
                                                                         std::uint32_t width, std::uint32_t height,
                                                                         bool window);
  // A new size of the drawing (the window, or the offscreen image).
  void resize(std::uint32_t width, std::uint32_t height);
  ~GlRenderer() override;
  void set_textures(std::span<const TextureDelta> deltas) override;
  void paint(std::span<const ClippedPrimitive> primitives, Vec2 screen_px) override;
  void free_textures(std::span<const TextureId> ids) override;
  void set_clear_color(Color32 c) { clear_ = c; }
  // Whether paint clears first (off when the interface paints over a 3D picture).
  void set_clear(bool clear) { clear_first_ = clear; }
  // RGBA rows, top row first.
  std::vector<std::uint8_t> read_pixels() const;
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  struct Impl;

 private:
  GlRenderer() = default;
  std::unique_ptr<Impl> impl_;
  std::uint32_t width_ = 0, height_ = 0;
  Color32 clear_;
  bool clear_first_ = true;
};

}  // namespace gui
