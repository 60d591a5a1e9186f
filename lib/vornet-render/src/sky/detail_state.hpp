#pragma once
// The main side of the sky detail: whether the background draws clouds,
// stars and glare, its images, and the retry of a refused reservation.
#include <cstdint>
#include <memory>
#include <optional>

#include "sky/detail.hpp"

namespace vornet::render::sky {

struct DetailState {
  std::shared_ptr<const DetailImages> images;  // present while the detail is on
  std::optional<Light> light;                 // the shader's values, while on
  std::uint64_t light_revision = 0;           // raised when `light` changes
  // The glare (and the sun disk in it) can reach the view this frame; the
  // background is drawn without it otherwise.
  bool glare_reaches = false;
  std::uint64_t retry_after = 0;  // completion generation before the next reservation attempt
  bool failed = false;           // the images could not be decoded; never tried again
};

// Host and device bytes reserved for the detail images.
inline constexpr std::uint64_t kDetailDeviceBytes = 349'525 + 524'286;
inline constexpr std::uint64_t kDetailHostBytes = 3 * kDetailDeviceBytes;

}  // namespace vornet::render::sky
