// Offscreen rendering of a prepared gallery.
#include "scene.hpp"

#include <gui/renderer.hpp>

namespace gallery {

// Each call creates a fresh renderer that holds no textures, so they are queued again before the
// step whose frame is drawn and read back.
std::expected<std::vector<std::uint8_t>, std::string> render_rgba(Run& run, std::uint32_t width, std::uint32_t height) {
  auto gl = gui::GlRenderer::create(width, height);
  if (!gl) return std::unexpected(gl.error());
  run.harness->ctx().resend_textures();
  const gui::FrameOutput& out = run.harness->step(0);
  (*gl)->render(out);
  return (*gl)->read_pixels();
}

}  // namespace gallery
