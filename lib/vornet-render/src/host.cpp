/*
 * Installs the model renderer in the engine: install puts the shared clock, bridge, report and
 * renderer into the world and registers the systems that run them. Startup builds the RenderWorld
 * if there is a device. Each frame polls the GPU, a chain of PostUpdate steps turns the bridge's
 * wishes into main-side state and a report, the render system draws from that state, and the
 * release system frees memory and asks for further frames. The chain is strictly ordered, because
 * later steps read what earlier ones wrote. The functions at the end read pictures, figures and
 * state back out.
 */
#include "vornet-render/host.hpp"

#include <chrono>
#include <cstdlib>

#include "model/access.hpp"
#include "model/appearance.hpp"
#include "model/highlight.hpp"
#include "model/highlight_look.hpp"
#include "model/state.hpp"
#include "model/target.hpp"
#include "model/upload.hpp"
#include "render_world.hpp"
#include "culling.hpp"
#include "atmosphere/sync.hpp"
#include "effects/sync.hpp"
#include "environment/sync.hpp"
#include "sky/detail_sync.hpp"
#include "section/sync.hpp"
#include "vornet-base/log.hpp"

namespace vornet::render {

namespace {

// The renderer's resource in the world: main-side state and render world.
struct Renderer {
  std::shared_ptr<model::MainState> main;
  // Null until model::configure_device has found a device, so users test it first.
  std::unique_ptr<RenderWorld> render;
  std::function<void()> wake;
};

}  // namespace

// Tries ASTC, then BC, then ETC2: a device with ASTC and BC gets ASTC. Empty means the device
// takes none of the three.
std::optional<image::Format> texture_format(const gpu::Caps& caps) {
  if (caps.astc) return image::Format::Astc;
  if (caps.bc) return image::Format::Bc7;
  if (caps.etc2) return image::Format::Etc2;
  return std::nullopt;
}

ModelTextureCapabilities model_texture_capabilities(const gpu::Caps& caps) {
  // A software rasterizer unpacks ASTC when it is uploaded and BC7, BC1-3
  // and ETC2 at every texel it samples, from memory that is the machine's
  // own either way: block-compressing model textures for it would cost the
  // encoding at every open (seconds for a model with many textures), the
  // unpacking after, and save nothing. Its model textures stay plain pixels.
  if (caps.software) return {false, false, std::nullopt};
  // Two false flags do not mean uncompressed textures: a device with ASTC alone yields {false,
  // false, Astc}, one with BC alone {true, false, Bc7}.
  return {caps.bc, caps.etc2, texture_format(caps)};
}

// Call once per world. Both checks come before the first insert, so a refused install leaves the
// world as it was. A clock already in the world must be the same one, since markers from two
// clocks cannot be compared.
Outcome<void> install(engine::App& app, InstallInputs inputs) {
  engine::World& world = app.world();
  if (auto* existing = world.get<GpuCompletion>(); existing && !existing->same_clock(inputs.clock))
    return std::unexpected("Model renderer requires the existing shared GPU completion clock");
  if (world.contains<ModelBridge>()) return std::unexpected("Model renderer is already installed");
  world.insert(inputs.clock);
  world.insert(ModelBridge(inputs.budget));
  world.insert(ModelReport{});
  auto main = std::make_shared<model::MainState>();
  // The cap shows the raw winding counts when this is set at all, even empty.
  main->section.debug = std::getenv("VORNET_DEBUG_CUT_COUNT") != nullptr;
  main->publisher = std::make_unique<MeshPublisher>(main->mesh_memory, main->receipts, inputs.clock);
  world.insert(Renderer{main, nullptr, inputs.wake});
  if (!world.contains<model::GpuCulling>()) world.insert(model::GpuCulling{});

  using engine::Schedule;
  // Without a device this returns early: render stays null and the render system draws nothing,
  // while the main-side steps can still run.
  app.add_system(engine::Schedule::Startup, "model::configure_device", [](engine::World& w) {
    auto* device = w.get<GpuDevice>();
    if (device == nullptr || !device->device) return;
    auto& bridge = w.res<ModelBridge>();
    bridge.native_bc = device->device->caps().bc;
    bridge.max_texture_dimension = device->device->caps().max_texture_2d;
    bridge.max_texture_3d = device->device->caps().max_texture_3d;
    // This device interface has no GPU culling pass; every camera culls on the CPU.
    w.res<model::GpuCulling>().supported = false;
    log_event(LogLevel::Info, "Model GPU frustum culling capability", {{"supported", "false"}});
    auto& r = w.res<Renderer>();
    r.render = std::make_unique<RenderWorld>(*device->device, w.res<GpuCompletion>(), r.wake);
    // With the warm-up held, model::poll_gpu starts it in the first frame after the hold is
    // lifted. That system calls start_warmup each frame, so the call has to bear repeating.
    if (!bridge.hold_warm_up) r.render->start_warmup();
    // Set before the next statement reads it. Ambient occlusion needs both the device's capability
    // and the built-in flag; FixedMemory::sync leaves it out of its request when the capability is
    // absent.
    r.main->effects.caps = effects::configure(device->device->caps());
    r.main->fixed.set_capabilities(r.main->effects.caps.ambient_occlusion && effects::kBuilt.ambient_occlusion,
                                   r.main->effects.caps.environment_compute);
  });
  app.add_system(engine::Schedule::Startup, "model::target::setup", [](engine::World& w) {
    auto& r = w.res<Renderer>();
    if (auto s = r.main->fixed.startup(w.res<ModelBridge>().budget); !s) w.res<engine::Failures>().texts.push_back(s.error());
  }).after("model::configure_device");

  // Completion callbacks run when the device is polled: once at the start of
  // every frame, so work finished since the last frame releases its memory now.
  app.add_system(Schedule::First, "model::poll_gpu", [](engine::World& w) {
    auto& r = w.res<Renderer>();
    if (r.render) r.render->device().poll();
    if (r.render && !w.res<ModelBridge>().hold_warm_up) r.render->start_warmup();
  });
  // Taken by value into the run conditions, which outlive install. When it gives false the whole
  // chain skips the frame, publish included.
  auto ready = [](engine::World& w) {
    return w.res<Renderer>().main->publication.ready(w.res<GpuCompletion>());
  };
  // While released reflection memory retires, only the redraw reset and the
  // reflection's priority step run.
  auto primary = [ready](engine::World& w) { return ready(w) && model::reflection::primary_ready(*w.res<Renderer>().main); };
  // Registers one PostUpdate step behind the primary condition and after the named step. Each step
  // names its predecessor, so a step put in between must also be named by its follower. The state,
  // bridge, report and clock are fetched from the world on every run, not kept from install.
  auto chain = [&](const char* name, const char* after, std::function<void(engine::World&, model::MainState&, ModelBridge&,
                                                                          ModelReport&, const GpuCompletion&)> fn) {
    auto config = app.add_system(Schedule::PostUpdate, name, [fn = std::move(fn)](engine::World& w) {
      fn(w, *w.res<Renderer>().main, w.res<ModelBridge>(), w.res<ModelReport>(), w.res<GpuCompletion>());
    });
    config.run_if(primary);
    if (after != nullptr) config.after(after);
  };
  app.add_system(Schedule::PostUpdate, "model::target::reset_redraw", [](engine::World& w) {
       model::reset_redraw(w.res<ModelBridge>(), w.res<ModelReport>());
     }).run_if(ready);
  app.add_system(Schedule::PostUpdate, "model::reflection::priority::prepare", [](engine::World& w) {
       model::reflection::prepare(*w.res<Renderer>().main, w.res<ModelBridge>(), w.res<ModelReport>(), w.res<GpuCompletion>());
     }).run_if(ready).after("model::target::reset_redraw");
  chain("model::target::reset_status", "model::reflection::priority::prepare",
        [](auto&, auto&, auto& bridge, auto& report, auto&) { model::reset_status(bridge, report); });
  chain("model::drawing::prepare", "model::target::reset_status",
        [](auto&, auto& main, auto& bridge, auto&, auto& clock) { model::drawing::prepare(main, bridge, clock); });
  chain("model::upload::sync", "model::drawing::prepare",
        [](auto&, auto& main, auto& bridge, auto& report, auto& clock) { model::sync_upload(main, bridge, report, clock); });
  chain("model::optimization_controls::sync", "model::upload::sync",
        [](auto&, auto& main, auto& bridge, auto&, auto&) { model::sync_optimizations(main, bridge); });
  chain("model::upload::regional_highlight::sync", "model::optimization_controls::sync",
        [](auto& w, auto& main, auto& bridge, auto&, auto& clock) {
          if (auto r = model::regional_highlight::sync(main, bridge, clock); !r)
            w.template res<engine::Failures>().texts.push_back(r.error());
        });
  chain("model::highlight::sync", "model::upload::regional_highlight::sync",
        [](auto& w, auto& main, auto& bridge, auto& report, auto&) {
          model::highlight::sync(main, bridge, report, w.template res<engine::Redraw>().now_time);
        });
  chain("model::drawing::sync", "model::highlight::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto& clock) { model::drawing::sync(main, bridge, report, clock); });
  // Comes before the steps that read main.fixed.target(), so they work with this frame's granted
  // quality, not last frame's.
  chain("model::target::fixed_memory::sync", "model::drawing::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto& clock) { model::sync_fixed_memory(main, bridge, report, clock); });
  // Reads the target quality just settled, and replaces the sky bytes in the same FixedMemory. It
  // also resets and refills environment.published, which model::authored_light::sync reads later.
  chain("model::environment::sync", "model::target::fixed_memory::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto& clock) { environment::sync(main, bridge, report, clock); });
  chain("model::target::camera::sync", "model::environment::sync",
        [](auto& w, auto& main, auto& bridge, auto& report, auto&) {
          // Still is optional: get returns null when the world has none.
          model::sync_camera(main, bridge, report, w.template get<Still>());
        });
  chain("model::atmosphere::sync", "model::target::camera::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto&) { atmosphere::sync(main, bridge, report); });
  chain("model::authored_light::sync", "model::atmosphere::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto&) {
          const bool presentable = bridge.presentation.scene && (bridge.viewport_shown || bridge.presentation.opening) &&
                                   !report.error;
          // Empty while no target is held, for example with the viewport hidden; wanted is then
          // worked out with enhanced shading off.
          const auto quality = main.fixed.target();
          const bool wanted = lights::authored_probe_wanted(main.environment.published, presentable,
                                                            main.effects.caps.environment_compute,
                                                            quality && quality->enhanced);
          if (lights::sync_authored(main.authored_probe, main.environment.published, wanted))
            main.target.ready->store(false);
        });
  chain("model::sky::sync", "model::authored_light::sync",
        [](auto& w, auto& main, auto& bridge, auto& report, auto& clock) {
          if (auto failure = sky::sync_detail(main, bridge, report, clock, std::chrono::system_clock::now()))
            w.template res<engine::Failures>().texts.push_back(*failure);
        });
  chain("model::effects::sync", "model::sky::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto&) { effects::sync(main, bridge, report); });
  chain("model::temporal_aa::sync", "model::effects::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto&) {
          // Takes the granted target as well as the bridge: lower() may have given up temporal
          // antialiasing that the presentation still asks for.
          temporal::sync(main.temporal, bridge, report, main.fixed.target(), !main.target.active && main.target.camera_latch,
                         *main.target.ready);
        });
  chain("model::reflection::sync", "model::temporal_aa::sync",
        [](auto&, auto& main, auto& bridge, auto&, auto& clock) { model::reflection::sync(main, bridge, clock); });
  chain("model::section::upload::sync", "model::reflection::sync",
        [](auto&, auto& main, auto& bridge, auto&, auto&) {
          // A new cut waits for the drawing that comes with it.
          if (main.drawing.ready) model::section::sync(main, bridge);
        });
  chain("model::section::count::sync", "model::section::upload::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto& clock) { model::section::sync_count(main, bridge, report, clock); });
  chain("model::section::sky::sync", "model::section::count::sync",
        [](auto&, auto& main, auto& bridge, auto&, auto&) {
          // Waits on the same flag as the cut's upload, so both change with the same drawing.
          if (main.drawing.ready) model::section::sync_sky(main, bridge);
        });
  chain("model::section::fill::sync", "model::section::sky::sync",
        [](auto&, auto& main, auto& bridge, auto&, auto&) { model::section::sync_fill(main, bridge); });
  chain("model::target::resident::sync", "model::section::fill::sync",
        [](auto&, auto& main, auto& bridge, auto& report, auto& clock) { model::sync_resident(main, bridge, report, clock); });
  chain("model::target::record_status", "model::target::resident::sync",
        [](auto& w, auto& main, auto& bridge, auto& report, auto& clock) {
          model::record_status(main, bridge, report, clock);
          model::section::record_status(main, report);
          model::sync_culling(w.template res<model::GpuCulling>(), main, bridge, report);
        });
  // Ends the chain: publication.ready, part of the condition on every step, belongs to the same
  // object, so publishing earlier could stop the rest of the chain in mid-frame.
  chain("model::instance_memory::publish", "model::target::record_status",
        [](auto&, auto& main, auto&, auto&, auto& clock) { main.publication.publish(clock); });

  // Has no run condition: if it were held back like the chain, memory that the chain waits for
  // might not be collected. Finished GPU work is noticed when the device is polled at the start of
  // a frame, so the 16 ms redraw below keeps frames coming until the retirements are complete; an
  // idle app would otherwise hold the memory.
  app.add_system(Schedule::Last, "model::release", [](engine::World& w) {
    auto& main = *w.res<Renderer>().main;
    const auto& clock = w.res<GpuCompletion>();
    main.publisher->release();
    main.instances.collect(clock);
    main.fixed.collect(clock);
    auto& redraw = w.res<engine::Redraw>();
    auto& report = w.res<ModelReport>();
    if (report.redraw_after)
      redraw.request(std::chrono::duration_cast<engine::Clock::duration>(*report.redraw_after), "model picture not final");
    if (report.animate_after)
      redraw.request(std::chrono::duration_cast<engine::Clock::duration>(*report.animate_after), "model animation");
    // Keep drawing while someone waits for the GPU to finish a marker, while
    // the upload has work left or while pipelines compile.
    if (!clock.retirements_complete()) redraw.request(std::chrono::milliseconds(16), "GPU retirements");
    const auto& u = main.upload;
    // With total() at 10 and next at 10, an open receipt or an unfinished appearance still asks
    // for a frame. A failed upload asks for none, so it cannot keep the app drawing forever.
    if (u.scene && !u.failed && (u.next < u.total() || !u.receipts.empty() || !u.appearance_ready))
      redraw.now("model upload");
  });
  // Has no run condition, so while the chain is held back the frame is drawn from the state its
  // last run left.
  app.add_system(Schedule::Render, "model::render", [](engine::World& w) {
    auto& r = w.res<Renderer>();
    if (r.render) r.render->frame(*r.main, w.res<ModelBridge>(), w.res<ModelReport>());
  });
  return {};
}

std::optional<gpu::Image> capture_model(engine::World& world) {
  auto* r = world.get<Renderer>();
  if (r == nullptr || !r->render) return std::nullopt;
  return r->render->capture();
}

std::optional<gpu::Image> capture_window(engine::World& world) {
  auto* r = world.get<Renderer>();
  if (r == nullptr || !r->render) return std::nullopt;
  return r->render->capture_screen();
}

// Also asks the report for presented_image, so no handle goes out before a picture counts as
// presented.
std::optional<gpu::TextureHandle> model_image(engine::World& world) {
  auto* r = world.get<Renderer>();
  const auto* report = world.get<ModelReport>();
  if (r == nullptr || !r->render || report == nullptr || !report->presented_image) return std::nullopt;
  return r->render->presented_texture();
}

// Without a renderer all figures keep their defaults; without a device only those from the render
// world do, and the main-side counts are still filled.
RendererFigures figures(engine::World& world) {
  RendererFigures f;
  auto* r = world.get<Renderer>();
  if (r == nullptr) return f;
  if (r->render) {
    f.draws = r->render->stats().draws;
    f.triangles = r->render->stats().triangles;
    f.cpu_ms = r->render->stats().cpu_ms;
    f.gpu_ms = r->render->stats().gpu_ms;
    f.shadow_maps = r->render->stats().shadow_maps;
    f.shadow_size = r->render->stats().shadow_size;
    f.model_frames = r->render->stats().model_frames;
  }
  f.surfaces = r->main->surfaces.items.size();
  f.regional_batches = r->main->upload.regional_batches;
  f.instance_capacity = r->main->instances.capacity();
  auto snapshot = r->main->mesh_memory.snapshot();
  f.pending_meshes = snapshot.pending;
  const auto& t = r->main->target;
  // Projection times view, both column-major: column c, row r sits at c * 4 + r. Entry 12 (c = 3,
  // row = 0) is projection[0] * view[12] + projection[4] * view[13] + projection[8] * view[14] +
  // projection[12] * view[15]. Swapping the factors would give another matrix.
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += t.projection[k * 4 + row] * t.view[c * 4 + k];
      f.view_projection[c * 4 + row] = sum;
    }
  f.mesh_memory_failure = snapshot.failure;
  return f;
}

// The world keeps ownership; the pointer is null without a renderer, and also while render has not
// been built.
RenderWorld* model::render_world(engine::World& world) {
  auto* r = world.get<Renderer>();
  return r == nullptr ? nullptr : r->render.get();
}

// Borrowed as well, but there from install on, with or without a device.
model::MainState* model::main_state(engine::World& world) {
  auto* r = world.get<Renderer>();
  return r == nullptr ? nullptr : r->main.get();
}

}  // namespace vornet::render
