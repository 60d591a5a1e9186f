#pragma once
// Installing the model renderer into the engine app, and what the host and
// tests may ask of it afterwards.
//
// Frame order once installed: post_update runs the presentation chain (report
// reset, upload, optimisation switches, regional highlight, highlight look,
// fixed memory, camera, resident frames, status, publication) while
// publication allows; last releases finished mesh
// uploads and schedules redraws; render places assets, draws, acknowledges
// receipts, marks readiness and accounts the submission on the clock.
#include <functional>
#include <memory>
#include <optional>

#include "vornet-engine/app.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-render/receipts.hpp"

namespace vornet::render {

// The device the renderer draws with; the host inserts it before the first
// update (headless or from the window's context).
struct GpuDevice {
  std::shared_ptr<gpu::Device> device;
};

struct InstallInputs {
  std::shared_ptr<content::PreparationBudget> budget;
  GpuCompletion clock;
  std::function<void()> wake;  // thread-safe; wakes the host's event loop
};

Outcome<void> install(engine::App& app, InstallInputs inputs);

// ASTC, else BC7, else ETC2, else none.
std::optional<image::Format> texture_format(const gpu::Caps& caps);
// The block formats model textures are prepared in: the device's own, none
// (plain pixels) on a software rasterizer.
struct ModelTextureCapabilities {
  bool bc = false;
  bool etc2 = false;
  std::optional<image::Format> format;
};
ModelTextureCapabilities model_texture_capabilities(const gpu::Caps& caps);

// Reads the model picture back now; none before a target exists.
std::optional<gpu::Image> capture_model(engine::World& world);
// Shows the model picture in the window and reads the window back.
std::optional<gpu::Image> capture_window(engine::World& world);
// The texture of the presented model picture (the interface draws it as the
// 3D view); none before a picture is presented.
std::optional<gpu::TextureHandle> model_image(engine::World& world);

struct RendererFigures {
  std::uint64_t draws = 0;          // draw calls of the last frame
  std::uint64_t triangles = 0;
  double cpu_ms = 0;                // render step on the CPU
  double gpu_ms = 0;                // submission to fence of the last completed frame
  std::uint64_t surfaces = 0;       // model surfaces (entities)
  std::uint64_t regional_batches = 0;
  std::uint64_t instance_capacity = 0;
  std::size_t pending_meshes = 0;   // admitted, not yet placed
  std::optional<std::string> mesh_memory_failure;
  std::array<float, 16> view_projection{};  // column-major, of the last placed camera
  std::size_t shadow_maps = 0;      // cascade maps the last frame drew with
  std::uint32_t shadow_size = 0;    // their side in texels
  std::uint64_t model_frames = 0;   // frames so far that drew the model's picture
};
RendererFigures figures(engine::World& world);

}  // namespace vornet::render
