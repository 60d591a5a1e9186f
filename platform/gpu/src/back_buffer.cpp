// Reading the window's back buffer right before it is presented: what the
// screenshot of a frame shows, the interface included.
#include <epoxy/gl.h>

#include <algorithm>

#include "vornet-gpu/device.hpp"

namespace vornet::gpu {

Result<Image> read_back_buffer(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected(GpuError(ErrorKind::InvalidArgument, "The window has no pixels"));
  Image image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::vector<std::uint8_t> rows(image.rgba.size());
  GLint read_fbo = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  if (glGetError() != GL_NO_ERROR)
    return std::unexpected(GpuError(ErrorKind::Driver, "The window's back buffer could not be read"));
  // GL rows run bottom-up.
  const std::size_t row = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y)
    std::copy_n(&rows[std::size_t{height - 1 - y} * row], row, &image.rgba[std::size_t{y} * row]);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 255;  // the window is opaque
  return image;
}

}  // namespace vornet::gpu
