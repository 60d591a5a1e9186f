#pragma once
// The CPU path tracer behind a still: the scene made of the presented model's
// visible placements, the camera and light of the view, and the tracing of
// samples into a floating-point accumulation on worker threads.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-content/error.hpp"
#include "vornet-model/environment.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/still/options.hpp"

namespace vornet::render::still {

// Why a still cannot start or stopped: a failure code ("still.unavailable",
// "limit.too_large", "viewer.failed", "limit.resource", ...) and the cause.
struct StillFailure {
  std::string code;
  std::optional<std::string> cause;
  friend bool operator==(const StillFailure&, const StillFailure&) = default;
};

// The camera and light of one still, fixed for the whole render. World units
// are the scene's; z is up.
struct View {
  std::array<float, 3> eye{};
  float near_distance = 0;
  std::array<float, 3> forward{};
  float far_distance = 0;
  std::array<float, 3> right{};  // unit axis times the half-width tangent
  std::array<float, 3> up{};     // unit axis times the half-height tangent
  std::array<float, 3> sun{};    // unit direction towards the sun
  float sky_scale = 0;
  std::array<float, 3> sun_radiance{};  // linear RGB
  float exposure_gain = 1;
  std::array<float, 3> background{};
  std::uint32_t background_mode = 0;  // 0 colour, 1 gradient, 2 analytic sky, 3 authored environment
  std::uint32_t max_bounces = 1;
  float indirect_light = 1;
  float sun_softness = 1;
  // The project's authored environment panorama, when the view shows or is
  // lit by it: the background (mode 3) is its radiance times `background.x`,
  // and rays after the first see it times `environment_light` instead of the
  // analytic sky when that is above 0.
  std::shared_ptr<const vornet::model::EnvironmentImage> environment;
  float environment_light = 0;
};

// Radiance of an environment panorama (z up, azimuth clockwise from +y, turned
// by its rotation) in direction `d`.
std::array<float, 3> environment_radiance(const vornet::model::EnvironmentImage& image, std::array<float, 3> d);

View view_from_model(const ModelBridge& bridge, const Options& options, float scale);

// A surface as the tracer shades it: the raster view's material, resolved
// once per (material index, has texture coordinates).
struct StillMaterial {
  std::array<float, 4> base_color{1, 1, 1, 1};  // linear RGB and opacity
  std::optional<std::size_t> texture;          // into the scene appearance's textures
  float roughness = 0.9f;
  float metallic = 0;
  float reflectance = 0;
  bool use_alpha = false;  // the texture's alpha cuts the surface out
  bool cull_back = false;  // one-sided: invisible from behind
};
using MaterialSource = std::function<std::optional<StillMaterial>(std::optional<std::uint32_t> index, bool uvs)>;
// The scene's own materials converted as the raster view converts them.
MaterialSource appearance_materials(std::shared_ptr<const ModelScene> scene);

struct SceneRequest {
  std::shared_ptr<const ModelScene> scene;
  std::vector<std::uint8_t> hidden_groups;
  bool zones_shown = true;
  MaterialSource materials;
};

class TraceScene;  // the built ray-tracing scene (opaque)

// Whether this machine can trace at all: an Embree device with filter
// functions.
bool tracing_supported();

// Builds the scene; polls `cancel` between placements.
std::expected<std::shared_ptr<const TraceScene>, StillFailure> build_scene(const SceneRequest& request,
                                                                           const std::atomic<bool>& cancel);

// Bytes a still of this scene and size needs on the host: geometry counted
// once per shared mesh, the acceleration structure, the accumulation and the
// decoded textures.
std::uint64_t memory_estimate(const ModelScene& scene, const Options& options);

// The accumulation of one still: RGBA32F, `width` texels a row, or three
// widths (colour and count, albedo, normal) when denoising.
struct Accumulation {
  std::uint32_t width = 0, height = 0;
  bool guides = false;
  std::vector<float> texels;
  Accumulation(std::uint32_t w, std::uint32_t h, bool g)
      : width(w), height(h), guides(g), texels(std::size_t{w} * h * 4 * (g ? 3 : 1), 0.0f) {}
  [[nodiscard]] std::uint32_t row_texels() const { return width * (guides ? 3 : 1); }
  // The accumulation as the finishing step reads it: rows padded to 256 bytes.
  [[nodiscard]] std::vector<std::uint8_t> readback() const;
};

// Adds `count` samples to every pixel of rows [y0, y1) x columns [x0, x1).
// Samples of a pixel depend only on its position and sample index, so the
// result does not depend on how the work is split.
struct Tile {
  std::uint32_t x0, y0, x1, y1;
};
// Returns the number of rays traced (closest-hit and shadow queries).
std::uint64_t trace_tile(const TraceScene& scene, const View& view, Accumulation& accumulation, Tile tile,
                         std::uint32_t count, std::uint8_t* preview);

// Yardstick for the tracer: the closest hit of one primary ray per pixel,
// straight through Embree without shading; returns the number of hits.
std::uint64_t primary_hits(const TraceScene& scene, const View& view, std::uint32_t width, std::uint32_t height);

}  // namespace vornet::render::still
