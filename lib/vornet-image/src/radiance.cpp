#include "vornet-image/radiance.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <new>
#include <string_view>

#include "vornet-base/text.hpp"

namespace vornet::image::radiance {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::string_view view(Bytes b, std::size_t from, std::size_t to) {
  return {reinterpret_cast<const char*>(b.data()) + from, to - from};
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ascii_space(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !ascii_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// An unsigned decimal with an optional leading "+", within 32 bits.
bool parse_u32(std::string_view s, std::uint32_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

void texel_to_linear(const std::uint8_t* t, float rgb[3]) {
  if (t[3] == 0) {
    rgb[0] = rgb[1] = rgb[2] = 0.0F;
    return;
  }
  const float scale = std::ldexp(1.0F, static_cast<int>(t[3]) - 136);
  for (int c = 0; c < 3; ++c) rgb[c] = (static_cast<float>(t[c]) + 0.5F) * scale;
}

void linear_to_texel(const float rgb[3], std::uint8_t* t) {
  const float m = std::max({rgb[0], rgb[1], rgb[2], 0.0F});
  if (!(m >= 1e-32F) || std::isinf(m)) {
    t[0] = t[1] = t[2] = t[3] = 0;
    return;
  }
  const int e = static_cast<int>(std::floor(std::log2(m))) + 1;
  const float scale = 256.0F / std::ldexp(1.0F, e);
  for (int c = 0; c < 3; ++c) t[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] * scale, 0.0F, 255.0F));
  t[3] = static_cast<std::uint8_t>(std::clamp(e + 128, 0, 255));
}

std::expected<Image, std::string> decode(Bytes bytes) {
  const std::size_t size = bytes.size();
  auto find_lf = [&](std::size_t from) -> std::size_t {
    for (std::size_t i = from; i < size; ++i) {
      if (bytes[i] == '\n') return i;
    }
    return size;
  };

  std::size_t lf = find_lf(0);
  if (lf == size) return fail("HDR header is missing");
  const std::string_view first = without_cr(view(bytes, 0, lf));
  if (!first.starts_with("#?RADIANCE") && !first.starts_with("#?RGBE")) return fail("not a Radiance HDR image");
  std::size_t pos = lf + 1;
  for (;;) {
    lf = find_lf(pos);
    if (lf == size) return fail("HDR header is not terminated");
    const std::string_view line = without_cr(view(bytes, pos, lf));
    pos = lf + 1;
    if (line.empty()) break;
    if (line.size() >= 7 && line.starts_with("FORMAT=") && line != "FORMAT=32-bit_rle_rgbe") {
      return fail("HDR pixel format is not RGBE");
    }
  }
  lf = find_lf(pos);
  if (lf == size) return fail("HDR resolution is missing");
  const std::string_view resolution = without_cr(view(bytes, pos, lf));
  pos = lf + 1;
  if (!valid_utf8(resolution)) return fail("HDR resolution is not text");
  const auto parts = fields(resolution);
  if (parts.size() != 4 || parts[0] != "-Y" || parts[2] != "+X") {
    return fail(fmt::format("unsupported HDR orientation {}", vornet::debug_quote(resolution)));
  }
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!parse_u32(parts[3], width) || width < 1 || width > kMaxSide || !parse_u32(parts[1], height) || height < 1 ||
      height > kMaxSide) {
    return fail(fmt::format("unsupported HDR size {}", vornet::debug_quote(resolution)));
  }
  const std::uint64_t count = static_cast<std::uint64_t>(width) * height;
  if (count > kMaxTexels) return fail(fmt::format("HDR image {}x{} exceeds the texel budget", width, height));

  Image image;
  try {
    image.texels.resize(static_cast<std::size_t>(count) * 4);
  } catch (const std::bad_alloc&) {
    return fail("HDR image is too large");
  }
  image.width = width;
  image.height = height;

  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = image.texels.data() + static_cast<std::size_t>(y) * width * 4;
    const bool rle = width >= 8 && width <= 32'767 && size - pos >= 4 && bytes[pos] == 2 && bytes[pos + 1] == 2 &&
                     ((static_cast<std::uint32_t>(bytes[pos + 2]) << 8) | bytes[pos + 3]) == width;
    if (!rle) {
      const std::size_t need = static_cast<std::size_t>(width) * 4;
      if (size - pos < need) return fail("HDR scanline is truncated");
      std::copy_n(bytes.data() + pos, need, row);
      pos += need;
      continue;
    }
    pos += 4;
    for (int channel = 0; channel < 4; ++channel) {
      std::uint32_t x = 0;
      while (x < width) {
        if (pos >= size) return fail("HDR scanline is truncated");
        const unsigned c = bytes[pos++];
        if (c > 128) {
          const std::uint32_t run = c - 128;
          if (run > width - x) return fail("HDR run exceeds its scanline");
          if (pos >= size) return fail("HDR scanline is truncated");
          const std::uint8_t value = bytes[pos++];
          for (std::uint32_t k = 0; k < run; ++k, ++x) row[static_cast<std::size_t>(x) * 4 + channel] = value;
        } else {
          if (c == 0 || c > width - x) return fail("HDR run exceeds its scanline");
          if (size - pos < c) return fail("HDR scanline is truncated");
          for (std::uint32_t k = 0; k < c; ++k, ++x) row[static_cast<std::size_t>(x) * 4 + channel] = bytes[pos++];
        }
      }
    }
  }

  while (image.width > kDisplayWidth && image.height > 1) {
    const std::uint32_t nw = image.width / 2;
    const std::uint32_t nh = image.height / 2;
    std::vector<std::uint8_t> half(static_cast<std::size_t>(nw) * nh * 4);
    for (std::uint32_t y = 0; y < nh; ++y) {
      for (std::uint32_t x = 0; x < nw; ++x) {
        float sum[3] = {0, 0, 0};
        for (std::uint32_t dy = 0; dy < 2; ++dy) {
          for (std::uint32_t dx = 0; dx < 2; ++dx) {
            float rgb[3];
            texel_to_linear(image.texels.data() + ((static_cast<std::size_t>(2 * y + dy) * image.width) + 2 * x + dx) * 4, rgb);
            for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
          }
        }
        for (float& s : sum) s /= 4.0F;
        linear_to_texel(sum, half.data() + (static_cast<std::size_t>(y) * nw + x) * 4);
      }
    }
    image.texels = std::move(half);  // the previous array is released here
    image.width = nw;
    image.height = nh;
  }
  return image;
}

}  // namespace vornet::image::radiance
