#pragma once
// Where the application and the renderer meet. The host writes the bridge once
// per frame; renderer systems read it. Renderer systems write the report; the
// host reads it at the start of its frame.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vornet-content/preparation_budget.hpp"
#include "vornet-render/scene.hpp"

namespace vornet::render {

// Shadow quality levels: low 0 .. extreme 5.
enum class ShadowLevel : std::uint8_t { Low, Medium, High, VeryHigh, Ultra, Extreme };
// The largest power of two not above min(level size, max(limit, 1)).
std::uint32_t resolution_at_limit(ShadowLevel level, std::uint32_t limit);

struct Optimizations {
  bool instancing = true;
  bool frustum_culling = true;
  bool occlusion_culling = true;
  bool mipmaps = true;
  friend bool operator==(const Optimizations&, const Optimizations&) = default;
};

// How the section cap is filled: a flat sRGB colour, or a rainbow ramp along
// the model's longest axis.
struct SectionFill {
  std::array<std::uint8_t, 3> color{255, 97, 20};
  bool rainbow = false;
  friend bool operator==(const SectionFill&, const SectionFill&) = default;
};

// Edge smoothing as the user chose it; Automatic lets the renderer decide.
enum class EdgeSmoothing : std::uint8_t { Automatic, Off, Sample2, Sample4, Sample8, Smaa, Taa };
// Model textures at full source size, half or a quarter.
enum class TextureResolution : std::uint8_t { FullSource, Half, Quarter };
// The backdrop behind the model.
enum class Backdrop : std::uint8_t { White = 0, Black = 1, Gray = 2, Sky = 3, Gradient = 4, Environment = 5 };

// What the application wants the model view to show.
struct ModelPresentation {
  std::uint64_t generation = 0;
  std::shared_ptr<const ModelScene> scene;
  bool opening = false;
  ModelCamera camera;
  float sun_azimuth = 240;
  float sun_elevation = 35;
  bool shadows = true;
  ShadowLevel shadow_quality = ShadowLevel::Medium;
  std::array<float, 3> background{0.24f, 0.28f, 0.33f};
  Optimizations optimizations;
  bool unlit = false;
  bool enhanced_shading = false;
  std::vector<std::uint8_t> hidden_groups;  // by tag slot, non-zero hidden
  bool release_report = false;
  std::optional<model::ModelId> highlighted;  // the element to show highlighted
  SectionFill section_fill;
  std::uint8_t drawing_transparency = 45;  // percent; above 100 counts as 100
  bool glass_reflections = false;
  bool zones_visible = false;
  EdgeSmoothing edge_smoothing = EdgeSmoothing::Automatic;
  TextureResolution texture_resolution = TextureResolution::FullSource;
  Backdrop backdrop = Backdrop::White;
  float sun_illuminance = 10000;  // lux
  float sky_illuminance = 350;    // ambient, lux
  std::optional<std::size_t> environment_image;  // into the scene's environment images
  std::optional<std::uint64_t> sky_preview;      // a built-in sky shown instead, while previewing
};

struct BridgeRequest {
  ModelPresentation presentation;
  std::uint32_t viewport_width = 800;
  std::uint32_t viewport_height = 600;
  std::uint32_t samples = 4;
  bool viewport_shown = false;
  std::uint8_t texture_skip = 0;
};

struct ModelBridge {
  explicit ModelBridge(std::shared_ptr<content::PreparationBudget> shared_budget) : budget(std::move(shared_budget)) {}
  void request(BridgeRequest r);

  ModelPresentation presentation;
  std::shared_ptr<content::PreparationBudget> budget;
  std::uint32_t viewport_width = 800;
  std::uint32_t viewport_height = 600;
  std::uint32_t samples = 4;
  std::uint32_t max_texture_dimension = 8192;
  std::uint32_t max_texture_3d = 2048;  // largest side of a volume texture
  bool native_bc = false;
  bool viewport_shown = false;
  std::uint8_t texture_skip = 0;
  // While set, the programs of a model's first picture are not built ahead:
  // the host holds them while a sheet's first view is drawn, whose tiles a
  // processor-drawn display would otherwise share the processor with.
  bool hold_warm_up = false;
};

struct Presented {
  std::uint64_t generation;
};
struct Failed {
  std::string message;
  std::uint64_t generation;
};
using PresentationOutcome = std::variant<std::monostate, Presented, Failed>;

struct ModelReport {
  std::optional<std::uint64_t> presented;
  std::optional<std::uint64_t> released;
  std::optional<std::uint64_t> requested;
  std::optional<std::string> failure;
  std::optional<std::string> last_failure;
  std::optional<std::string> error;
  // A redraw the picture needs before it is final (detail still arriving).
  std::optional<std::chrono::nanoseconds> redraw_after;
  // A redraw only to keep something moving that is part of the finished
  // picture (the sun's glare): it never makes the picture unfinished.
  std::optional<std::chrono::nanoseconds> animate_after;
  bool presented_image = false;  // the target image is the picture to show
  nlohmann::json status;
  std::shared_ptr<const ModelScene> presented_scene;
  std::uint64_t draws = 0;
  bool current = true;

  PresentationOutcome take_presentation();
  void lower_redraw(std::chrono::nanoseconds delay) {
    if (!redraw_after || delay < *redraw_after) redraw_after = delay;
  }
  void lower_animation(std::chrono::nanoseconds delay) {
    if (!animate_after || delay < *animate_after) animate_after = delay;
  }
};

}  // namespace vornet::render
