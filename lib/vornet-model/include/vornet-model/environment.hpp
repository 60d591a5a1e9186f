#pragma once
// The model view's environment: background, sun and authored panoramas.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vornet-model/time.hpp"

namespace vornet::model {

enum class Background : std::uint8_t { White = 0, Black = 1, Gray = 2, Sky = 3, Gradient = 4, Environment = 5 };

// The variant's name ("White"), its debug form.
std::string_view name(Background background);
// The stored lower-case key ("white").
std::string_view key(Background background);

// The presented sun, as the application computes it from the solar position.
struct Sun {
  float azimuth = 0;   // degrees
  float altitude = 0;  // degrees
  friend bool operator==(const Sun&, const Sun&) = default;
};

// Sun { azimuth: 180.0, altitude: 45.5 }
std::string debug(const Sun& sun);

// An authored high-dynamic-range panorama, equirectangular with row 0 at the
// zenith; shared, and identified by its address.
struct EnvironmentImage {
  // Radiance RGBE texels: red, green, blue mantissas, then the exponent.
  std::shared_ptr<const std::vector<std::array<std::uint8_t, 4>>> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float rotation = 0;  // about the vertical axis, degrees
  std::string name;     // the environment's own name in the model, possibly empty
  float background_intensity = 1;
  float lighting_intensity = 1;
  bool shown_as_background = false;
  bool lights_model = false;
};

struct Environment {
  std::optional<Background> background;
  std::optional<Sun> sun;
  std::optional<LocalDateTime> sun_time;  // the published date-time of the sun
  std::optional<bool> sun_by_date;
  std::optional<bool> summer_time;
  std::vector<std::string> notes;
  std::vector<std::shared_ptr<const EnvironmentImage>> images;
  std::optional<std::size_t> active_image;
};

}  // namespace vornet::model
