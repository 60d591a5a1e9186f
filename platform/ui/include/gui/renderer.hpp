#pragma once
// Renderers take a pass's output: set textures, paint, free. The null
// renderer checks what it is given and keeps the textures in memory, for
// headless tests; the GL renderer draws offscreen on EGL surfaceless.
#include <gui/context.hpp>

#include <expected>
#include <map>
#include <span>
#include <string>

namespace gui {

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual void set_textures(std::span<const TextureDelta> deltas) = 0;
  virtual void paint(std::span<const ClippedPrimitive> primitives, Vec2 screen_px) = 0;
  virtual void free_textures(std::span<const TextureId> ids) = 0;
  void render(const FrameOutput& out) {
    set_textures(out.textures_set);
    paint(out.primitives, out.screen_size_px);
    free_textures(out.textures_free);
  }
};

class NullRenderer final : public Renderer {
 public:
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

// Offscreen OpenGL 4.5 core renderer on an EGL surfaceless display.
class GlRenderer final : public Renderer {
 public:
  static std::expected<std::unique_ptr<GlRenderer>, std::string> create(std::uint32_t width, std::uint32_t height);
  // Draws into the window framebuffer of the GL context current on this
  // thread (the window's own); `resize` follows the window.
  static std::expected<std::unique_ptr<GlRenderer>, std::string> in_current_context(std::uint32_t width,
                                                                                    std::uint32_t height);
  void resize(std::uint32_t width, std::uint32_t height);
  // Whether paint clears first (off when the interface paints over a 3D picture).
  void set_clear(bool clear);
  ~GlRenderer() override;
  void set_textures(std::span<const TextureDelta> deltas) override;
  void paint(std::span<const ClippedPrimitive> primitives, Vec2 screen_px) override;
  void free_textures(std::span<const TextureId> ids) override;
  void set_clear_color(Color32 c) { clear_ = c; }
  // RGBA rows, top row first.
  std::vector<std::uint8_t> read_pixels() const;
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  struct Impl;

 private:
  GlRenderer() = default;
  std::expected<void, std::string> build();
  std::unique_ptr<Impl> impl_;
  std::uint32_t width_ = 0, height_ = 0;
  Color32 clear_;
};

}  // namespace gui
