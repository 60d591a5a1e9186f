#pragma once
// The built-in sky previews: ten panoramas (made by tools/sky) that can stand
// in for the sky behind the model while judging it against real skies. Each
// is a 512 x 3072 JPEG of six cube faces stacked from the top.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vornet::render::sky_preview {

inline constexpr std::size_t kCount = 10;
inline constexpr std::uint32_t kFaceSide = 512;
// Host and device bytes admitted for a decoded preview.
inline constexpr std::uint64_t kHostBytes = 18ull << 20;
inline constexpr std::uint64_t kDeviceBytes = 6ull << 20;

// The names for the chooser, in index order (shown untranslated).
const std::array<const char*, kCount>& sky_preview_names();

// Six faces of 512 x 512 sRGB RGBA8 texels, +X, -X, +Y, -Y, +Z, -Z.
struct PreviewCube {
  std::uint32_t side = kFaceSide;
  std::vector<std::uint8_t> rgba;
};

// Decodes a preview by index: "Unknown sky preview" above 9.
std::expected<std::shared_ptr<const PreviewCube>, std::string> load(std::uint64_t index);
// Decodes preview bytes; "Unexpected sky preview dimensions" unless 512 x 3072.
std::expected<std::shared_ptr<const PreviewCube>, std::string> decode(std::span<const std::uint8_t> jpeg);

}  // namespace vornet::render::sky_preview
