#pragma once
// Portable viewpoints: a position an agent keeps and restores in a later
// session of the same file, named by the file's digest, the entry and a
// camera in window-independent units, with the look of a model view.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "vornet-control/content.hpp"
#include "vornet-control/view.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

struct ModelCamera {
  std::array<float, 2> angles{};
  std::array<float, 3> target{};
  float zoom = 1;
  std::optional<float> distance;
  std::optional<float> diagonal_fov;
  bool operator==(const ModelCamera&) const = default;
};

struct SheetCamera {
  bool fitted = false;
  std::array<float, 2> center{};
  float width = 0;
  bool operator==(const SheetCamera&) const = default;
};

using Camera = std::variant<ModelCamera, SheetCamera>;

struct FixedSun {
  std::array<float, 2> degrees{};
  bool operator==(const FixedSun&) const = default;
};

struct SiteSun {
  std::int64_t instant = 0;
  std::optional<bool> summer_time;
  bool operator==(const SiteSun&) const = default;
};

using Sun = std::variant<FixedSun, SiteSun>;

struct DrawingOverlay {
  std::uint64_t choice = 0;
  bool cut = false;
  bool operator==(const DrawingOverlay&) const = default;
};

struct Look {
  std::string background;
  Sun sun;
  std::optional<DrawingOverlay> drawing;
  bool operator==(const Look&) const = default;
};

struct Viewpoint {
  std::uint32_t schema = 1;
  std::string fingerprint;
  Target entry;
  Camera camera;
  std::optional<Look> look;
  bool operator==(const Viewpoint&) const = default;
};

std::expected<Camera, std::string> read_camera(const Content& v);
std::expected<Sun, std::string> read_sun(const Content& v);
std::expected<DrawingOverlay, std::string> read_drawing_overlay(const Content& v);
std::expected<Look, std::string> read_look(const Content& v);
std::expected<Viewpoint, std::string> read_viewpoint(const Content& v);

void write(Writer& w, const Camera& v);
void write(Writer& w, const Sun& v);
void write(Writer& w, const DrawingOverlay& v);
void write(Writer& w, const Look& v);
void write(Writer& w, const Viewpoint& v);

nlohmann::json camera_schema();
nlohmann::json sun_schema();
nlohmann::json drawing_overlay_schema();
nlohmann::json look_schema();
nlohmann::json viewpoint_schema();

}  // namespace vornet::control
