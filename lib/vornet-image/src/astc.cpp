#include <astcenc.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "astc_codec.hpp"

namespace vornet::image {

namespace {

struct ContextFree {
  void operator()(astcenc_context* c) const { astcenc_context_free(c); }
};
using Context = std::unique_ptr<astcenc_context, ContextFree>;

// Key: profile, decompress-only flag, quality x 10.
using Key = std::pair<int, int>;

Result<astcenc_context*> context_for(bool srgb, bool decode_only, float quality) {
  thread_local std::map<Key, Context> contexts;
  const int profile = srgb ? ASTCENC_PRF_LDR_SRGB : ASTCENC_PRF_LDR;
  const Key key{profile * 2 + (decode_only ? 1 : 0), static_cast<int>(quality * 10)};
  if (auto it = contexts.find(key); it != contexts.end()) return it->second.get();
  astcenc_config config{};
  const unsigned flags = decode_only ? ASTCENC_FLG_DECOMPRESS_ONLY : 0U;
  astcenc_error status = astcenc_config_init(static_cast<astcenc_profile>(profile), 4, 4, 1, quality, flags, &config);
  if (status != ASTCENC_SUCCESS) return fail(ErrorKind::Unsupported, std::string("ASTC: ") + astcenc_get_error_string(status));
  astcenc_context* raw = nullptr;
  status = astcenc_context_alloc(&config, 1, &raw);
  if (status != ASTCENC_SUCCESS) return fail(ErrorKind::Unsupported, std::string("ASTC: ") + astcenc_get_error_string(status));
  contexts.emplace(key, Context(raw));
  return raw;
}

}  // namespace

Result<std::vector<std::uint8_t>> astc_decode(std::span<const std::uint8_t> blocks, std::uint32_t width,
                                              std::uint32_t height, bool srgb) {
  const std::uint64_t expected = ((width + 3ULL) / 4) * ((height + 3ULL) / 4) * 16;
  if (width == 0 || height == 0 || blocks.size() != expected) {
    return fail(ErrorKind::Malformed, "Block data length differs from the image size");
  }
  auto ctx = context_for(srgb, true, 0.0F);
  if (!ctx) return std::unexpected(ctx.error());
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  void* slices[1] = {out.data()};
  astcenc_image image{width, height, 1, ASTCENC_TYPE_U8, slices};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, ASTCENC_SWZ_A};
  const astcenc_error status = astcenc_decompress_image(*ctx, blocks.data(), blocks.size(), &image, &swizzle, 0);
  astcenc_decompress_reset(*ctx);
  if (status != ASTCENC_SUCCESS) return fail(ErrorKind::Malformed, std::string("ASTC: ") + astcenc_get_error_string(status));
  return out;
}

Result<std::vector<std::uint8_t>> astc_encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                              std::uint32_t height, float quality, bool opaque) {
  if (width == 0 || height == 0 || rgba.size() != static_cast<std::uint64_t>(width) * height * 4) {
    return fail(ErrorKind::Malformed, "Pixel length differs from the image size");
  }
  auto ctx = context_for(true, false, quality);
  if (!ctx) return std::unexpected(ctx.error());
  std::vector<std::uint8_t> out(((width + 3ULL) / 4) * ((height + 3ULL) / 4) * 16);
  void* slices[1] = {const_cast<std::uint8_t*>(rgba.data())};
  astcenc_image image{width, height, 1, ASTCENC_TYPE_U8, slices};
  const astcenc_swizzle swizzle{ASTCENC_SWZ_R, ASTCENC_SWZ_G, ASTCENC_SWZ_B, opaque ? ASTCENC_SWZ_1 : ASTCENC_SWZ_A};
  const astcenc_error status = astcenc_compress_image(*ctx, &image, &swizzle, out.data(), out.size(), 0);
  astcenc_compress_reset(*ctx);
  if (status != ASTCENC_SUCCESS) return fail(ErrorKind::Unsupported, std::string("ASTC: ") + astcenc_get_error_string(status));
  return out;
}

}  // namespace vornet::image
