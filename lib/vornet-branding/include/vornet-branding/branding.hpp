#pragma once
// Kestrin's own artwork carried inside the program: the application icon, the
// header logo (light and dark) and the home illustration. Each is decoded
// once, kept premultiplied, and resampled (Lanczos, order 3) to the exact
// pixel size the interface needs, the last four sizes kept.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vornet::branding {

// 8-bit RGBA rows, top first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The embedded images as they are stored (PNG).
std::span<const std::uint8_t> icon_png();
std::span<const std::uint8_t> header_light_png();
std::span<const std::uint8_t> header_dark_png();
std::span<const std::uint8_t> home_png();

// Straight alpha, or "Cannot read embedded Kestrin image: {error}".
std::expected<Image, std::string> decode(std::span<const std::uint8_t> png);
// The window icon (256 x 256), decoded on each call.
std::expected<Image, std::string> icon();

class Artwork {
 public:
  // The shared artwork of one embedded image; the first call decodes, later
  // calls (from any thread) get the same artwork or the same failure.
  enum class Slot : std::uint8_t { Home, HeaderLight, HeaderDark };
  static std::expected<std::shared_ptr<Artwork>, std::string> embedded(Slot slot);
  // Premultiplies (in the stored 8-bit values) and wraps a decoded image.
  static std::shared_ptr<Artwork> from(const Image& straight);

  // Premultiplied RGBA of exactly w x h (each 0..65535), each colour channel
  // at most its alpha.
  Image filtered(std::uint32_t width, std::uint32_t height);

  [[nodiscard]] std::uint32_t width() const { return pixels_.width; }
  [[nodiscard]] std::uint32_t height() const { return pixels_.height; }
  [[nodiscard]] std::size_t cached() const;

 private:
  Image pixels_;  // premultiplied
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, Image>> cache_;  // newest first, at most 4
};

// The rounding of one premultiplied channel: (t + (t >> 8)) >> 8, t = c a + 128.
std::uint8_t premultiply(std::uint8_t channel, std::uint8_t alpha);

}  // namespace vornet::branding
