// libpng behind a small session type. libpng reports errors by longjmp, so every
// call into it happens inside a stage function that holds no objects with
// destructors between its setjmp and the libpng calls.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "vornet-image/png.hpp"

namespace vornet::image {

struct PngReader::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
  std::uint64_t limit = 0;
  std::uint64_t allocated = 0;
  bool limit_hit = false;
  bool animated = false;
  int passes = 1;
  PngOutput output = PngOutput::AsStored;
  char error[256] = {};
};

namespace {

constexpr std::size_t kHeader = 16;  // keeps the allocation size in front of each block

png_voidp counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* s = static_cast<PngReader::State*>(png_get_mem_ptr(png));
  if (size > std::numeric_limits<std::uint64_t>::max() - kHeader || s->allocated + size > s->limit) {
    s->limit_hit = true;
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  s->allocated += size;
  return block + kHeader;
}

void counted_free(png_structp png, png_voidp ptr) {
  if (ptr == nullptr) return;
  auto* block = static_cast<unsigned char*>(ptr) - kHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  auto* s = static_cast<PngReader::State*>(png_get_mem_ptr(png));
  if (s != nullptr) s->allocated -= size;
  std::free(block);
}

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto* s = static_cast<PngReader::State*>(png_get_error_ptr(png));
  std::snprintf(s->error, sizeof s->error, "%s", message != nullptr ? message : "decoder error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_input(png_structp png, png_bytep out, png_size_t length) {
  auto* s = static_cast<PngReader::State*>(png_get_io_ptr(png));
  if (length > s->input.size() - s->offset) png_error(png, "unexpected end of PNG data");
  std::memcpy(out, s->input.data() + s->offset, length);
  s->offset += length;
}

int on_unknown_chunk(png_structp png, png_unknown_chunkp chunk) {
  auto* s = static_cast<PngReader::State*>(png_get_user_chunk_ptr(png));
  if (std::memcmp(chunk->name, "acTL", 4) == 0) {
    s->animated = true;
    return 1;
  }
  return 0;  // default handling: ancillary chunks dropped, critical ones refused
}

bool read_head(PngReader::State* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, read_input);
  png_set_read_user_chunk_fn(s->png, s, on_unknown_chunk);
  png_set_user_limits(s->png, 0x7fffffffU, 0x7fffffffU);
  png_set_chunk_malloc_max(s->png, static_cast<png_alloc_size_t>(s->limit));
  png_read_info(s->png, s->info);
  return true;
}

// Row buffers are allocated by libpng only here, after the caller's size checks.
bool read_body(PngReader::State* s, PngOutput output, std::uint8_t* out, std::size_t row_bytes,
               std::uint32_t height) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  if (output == PngOutput::Expanded8) {
    png_set_expand(s->png);
    png_set_strip_16(s->png);
  }
  s->passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  if (png_get_rowbytes(s->png, s->info) != row_bytes) png_error(s->png, "unexpected decoded row length");
  for (int pass = 0; pass < s->passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_read_row(s->png, out + static_cast<std::size_t>(y) * row_bytes, nullptr);
  }
  png_read_end(s->png, nullptr);
  return true;
}

PngColor color_of(int type) {
  switch (type) {
    case PNG_COLOR_TYPE_RGB: return PngColor::Rgb;
    case PNG_COLOR_TYPE_PALETTE: return PngColor::Indexed;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return PngColor::GrayAlpha;
    case PNG_COLOR_TYPE_RGB_ALPHA: return PngColor::Rgba;
    default: return PngColor::Gray;
  }
}

}  // namespace

PngReader::~PngReader() {
  if (state_ && state_->png != nullptr) png_destroy_read_struct(&state_->png, &state_->info, nullptr);
}

std::expected<std::unique_ptr<PngReader>, DecoderFailure> PngReader::open(std::span<const std::uint8_t> bytes,
                                                                           std::uint64_t memory_limit,
                                                                           PngOutput output) {
  std::unique_ptr<PngReader> reader(new PngReader());
  reader->state_ = std::make_unique<State>();
  State* s = reader->state_.get();
  s->input = bytes;
  s->limit = memory_limit;
  s->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, s, on_error, on_warning, s, counted_malloc, counted_free);
  if (s->png == nullptr) return std::unexpected(DecoderFailure{"cannot create the PNG decoder", s->limit_hit});
  s->info = png_create_info_struct(s->png);
  if (s->info == nullptr) return std::unexpected(DecoderFailure{"cannot create the PNG decoder", s->limit_hit});
  s->output = output;
  if (!read_head(s)) return std::unexpected(DecoderFailure{s->error, s->limit_hit});

  PngHeader& h = reader->header_;
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(s->png, s->info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
  h.width = width;
  h.height = height;
  h.bit_depth = depth;
  h.color = color_of(type);
  h.interlaced = interlace != PNG_INTERLACE_NONE;
  h.transparency = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  h.animated = s->animated;
  png_colorp palette = nullptr;
  int entries = 0;
  if (png_get_PLTE(s->png, s->info, &palette, &entries) != 0 && palette != nullptr && entries > 0) {
    h.palette.reserve(static_cast<std::size_t>(entries) * 3);
    for (int i = 0; i < entries; ++i) {
      h.palette.push_back(palette[i].red);
      h.palette.push_back(palette[i].green);
      h.palette.push_back(palette[i].blue);
    }
  }
  int channels = png_get_channels(s->png, s->info);
  h.out_bit_depth = depth;
  if (output == PngOutput::Expanded8) {
    if (h.color == PngColor::Indexed) channels = 3;
    if (h.transparency && (h.color == PngColor::Gray || h.color == PngColor::Rgb || h.color == PngColor::Indexed)) {
      ++channels;
    }
    h.out_bit_depth = 8;
  }
  h.out_channels = channels;
  h.row_bytes = static_cast<std::size_t>(
      (static_cast<std::uint64_t>(width) * static_cast<unsigned>(channels) * static_cast<unsigned>(h.out_bit_depth) + 7) / 8);
  return reader;
}

std::expected<void, DecoderFailure> PngReader::read(std::span<std::uint8_t> out) {
  if (header_.height != 0 && out.size() / header_.height < header_.row_bytes) {
    return std::unexpected(DecoderFailure{"output buffer too small", false});
  }
  if (!read_body(state_.get(), state_->output, out.data(), header_.row_bytes, header_.height)) {
    return std::unexpected(DecoderFailure{state_->error, state_->limit_hit});
  }
  return {};
}

}  // namespace vornet::image
