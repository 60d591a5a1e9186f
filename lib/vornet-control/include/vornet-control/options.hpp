#pragma once
// Option records: the four persistent model optimization preferences of
// `render_options` (flattened into that command) and the settings of a
// ray-traced still. Every member is optional; an absent one keeps the
// current preference or takes the viewer's default.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vornet-control/content.hpp"
#include "vornet-control/writer.hpp"

namespace vornet::control {

struct RenderOptions {
  std::optional<bool> instancing;
  std::optional<bool> frustum_culling;
  std::optional<bool> occlusion_culling;
  std::optional<bool> mipmaps;
  bool operator==(const RenderOptions&) const = default;
  [[nodiscard]] bool any() const { return instancing || frustum_culling || occlusion_culling || mipmaps; }
};

struct StillOptions {
  std::optional<std::array<std::uint32_t, 2>> size;
  std::optional<std::uint32_t> samples;
  std::optional<bool> denoise;
  std::optional<float> exposure;
  std::optional<std::uint32_t> max_bounces;
  std::optional<float> sky_light;
  std::optional<float> indirect_light;
  std::optional<float> sun_strength;
  std::optional<float> sun_softness;
  std::optional<float> shadows;
  std::optional<float> midtones;
  std::optional<float> highlights;
  std::optional<float> white_balance;
  bool operator==(const StillOptions&) const = default;
  [[nodiscard]] bool is_empty() const;
};

// Takes the four preference members out of a command's members (in
// document order), leaving the rest in `members`.
std::expected<RenderOptions, std::string> take_render_options(std::vector<Member>& members);
std::expected<StillOptions, std::string> read_still_options(const Content& v);

// The four preferences as members of the enclosing object, null when absent.
void write_members(Writer& w, const RenderOptions& v);
void write(Writer& w, const StillOptions& v);

nlohmann::json render_options_schema();
nlohmann::json still_options_schema();

}  // namespace vornet::control
