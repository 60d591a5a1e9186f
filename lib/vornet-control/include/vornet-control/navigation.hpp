#pragma once
// One navigation step for the active view, and the sheet regions a frame
// step shows. Units: metres and radians for the model, fractions of the
// viewport and source pixels for sheets.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "vornet-control/content.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

struct FrameRegion {
  enum class Kind : std::uint8_t { Rect, Zone, Label };
  Kind kind = Kind::Rect;
  std::array<std::uint32_t, 4> rect{};  // left, top, right, bottom (Rect)
  std::uint64_t index = 0;              // zone or label index
  bool operator==(const FrameRegion&) const = default;
};

namespace nav {
struct Fit {
  bool operator==(const Fit&) const = default;
};
struct Pixel {
  bool operator==(const Pixel&) const = default;
};
struct Reset {
  bool operator==(const Reset&) const = default;
};
struct Pan {
  std::array<float, 2> by{};  // fractions of the viewport height
  bool operator==(const Pan&) const = default;
};
struct Orbit {
  std::array<float, 2> by{};  // yaw, pitch in radians
  bool operator==(const Orbit&) const = default;
};
struct Fly {
  std::array<float, 3> travel{};  // right, up, forward in metres
  std::array<float, 2> look{};    // yaw, pitch in radians
  bool operator==(const Fly&) const = default;
};
struct Zoom {
  float factor = 1;
  bool operator==(const Zoom&) const = default;
};
struct Frame {
  FrameRegion region;
  std::optional<std::uint64_t> sheet;
  std::optional<float> margin;
  bool operator==(const Frame&) const = default;
};
struct ZoomAt {
  float factor = 1;
  std::array<float, 2> anchor{};
  bool operator==(const ZoomAt&) const = default;
};
}  // namespace nav

struct Navigation {
  std::variant<nav::Fit, nav::Pixel, nav::Reset, nav::Pan, nav::Orbit, nav::Fly, nav::Zoom, nav::Frame, nav::ZoomAt>
      step;
  bool operator==(const Navigation&) const = default;

  // Whether the step's numbers lie in their ranges (the viewer checks this
  // before carrying a step out; reading does not).
  [[nodiscard]] bool valid() const;
};

std::expected<FrameRegion, std::string> read_frame_region(const Content& v);
std::expected<Navigation, std::string> read_navigation(const Content& v);

void write(Writer& w, const FrameRegion& v);
void write(Writer& w, const Navigation& v);

nlohmann::json frame_region_schema();
nlohmann::json navigation_schema();

}  // namespace vornet::control
