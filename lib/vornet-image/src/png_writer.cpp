// PNG encoding with libpng into memory.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <new>

#include "vornet-image/png.hpp"

namespace vornet::image {

namespace {

struct WriteState {
  std::vector<std::uint8_t>* out = nullptr;
  char error[256] = {};
};

[[noreturn]] void on_write_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(s->error, sizeof s->error, "%s", message != nullptr ? message : "encoder error");
  png_longjmp(png, 1);
}

void on_write_warning(png_structp, png_const_charp) {}

void write_out(png_structp png, png_bytep data, png_size_t length) {
  auto* s = static_cast<WriteState*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    s->out->insert(s->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory while writing PNG");
}

void flush_out(png_structp) {}

bool write_all(png_structp png, png_infop info, WriteState* s, const std::uint8_t* pixels, std::uint32_t width,
               std::uint32_t height, int channels, const PngEncodeOptions* options) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, s, write_out, flush_out);
  png_set_compression_level(png, options->compression);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (options->srgb_chunk) png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> pixels,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 int channels, const PngEncodeOptions& options) {
  if (channels != 3 && channels != 4) return std::unexpected(std::string("PNG encoding needs RGB or RGBA pixels"));
  if (width == 0 || height == 0 || width > 0x7fffffffU || height > 0x7fffffffU) {
    return std::unexpected(std::string("PNG dimensions out of range"));
  }
  if (static_cast<std::uint64_t>(width) * height * static_cast<std::uint64_t>(channels) != pixels.size()) {
    return std::unexpected(std::string("PNG pixel length differs from its dimensions"));
  }
  std::vector<std::uint8_t> out;
  WriteState state;
  state.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_write_error, on_write_warning);
  if (png == nullptr) return std::unexpected(std::string("cannot create the PNG encoder"));
  png_infop info = png_create_info_struct(png);
  bool ok = info != nullptr && write_all(png, info, &state, pixels.data(), width, height, channels, &options);
  png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  if (!ok) return std::unexpected(std::string(state.error[0] != 0 ? state.error : "cannot create the PNG encoder"));
  return out;
}

}  // namespace vornet::image
