#pragma once
// Small legacy members: "Settings.bin", the section directory of "Offsets.bin"
// with the geometry profile check, and the home pose near the head of "Export.bin".
#include <array>
#include <cstdint>
#include <map>
#include <span>

#include "vornet-zres/source.hpp"

namespace vornet::zres {

struct LegacySettings {
  std::uint32_t first = 0;
  std::array<std::uint8_t, 56> block{};  // the u32 at offset 16 of the block is the background
  std::uint32_t word60 = 0;
  std::uint32_t word64 = 0;
  std::uint32_t word68 = 0;
  std::array<float, 8> values{};
  std::array<std::uint8_t, 96> extension{};
  bool extended = false;

  [[nodiscard]] std::uint32_t background() const;
};

namespace settings {
Result<LegacySettings> decode_settings(std::span<const std::uint8_t> bytes);
}  // namespace settings

using Tag = std::array<std::uint8_t, 4>;
// File bytes of the known four-character codes.
inline constexpr Tag kElm{0x20, 0x4D, 0x4C, 0x45};
inline constexpr Tag kMat{0x20, 0x54, 0x41, 0x4D};
inline constexpr Tag kTex{0x20, 0x58, 0x45, 0x54};

struct Sections {
  std::map<Tag, std::uint32_t> offsets;

  static Result<Sections> directory(std::span<const std::uint8_t> offsets);
  static Result<Sections> geometry_directory(std::span<const std::uint8_t> offsets);
  [[nodiscard]] std::optional<std::uint32_t> find(const Tag& tag) const;
};

enum class GeometryVersion : std::uint8_t { Vbe228, Vbe229, Vbe231 };

namespace version {
Result<GeometryVersion> detect(std::span<const std::uint8_t> offsets, std::span<const std::uint8_t> head);
}  // namespace version

struct HomePose {
  std::array<double, 3> eye{};
  std::array<double, 3> direction{};
};

namespace camera {
inline constexpr std::uint64_t kPoseBytes = 850;
Result<HomePose> read_home_pose(std::span<const std::uint8_t> offsets, source::ReadAt& geometry, const Cancel& cancel);
Result<std::array<double, 3>> point(std::span<const std::uint8_t> bytes, std::size_t offset);
}  // namespace camera

}  // namespace vornet::zres
