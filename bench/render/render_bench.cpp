// Frame time (CPU, and GPU from submission to fence) of 2021_lc.skp at
// 1280 x 800 on the headless GL device next to an empty frame of the same
// size; upload throughput of a 1,000,000-triangle kit scene next to memcpy of
// the same bytes; draw calls per frame of many small parts with and without
// regional batching; time from a prepared scene of 2,000 placed small parts to
// its first presented frame next to one resident frame of it plus a memcpy of
// its geometry; the default preset's frame alternating with the effects-off
// frame in one run; the model frame while a still traces beside it idle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>
#include <vector>
#include <algorithm>

#include "scene_kit.hpp"
#include "still/trace_job.hpp"
#include "still_kit.hpp"
#include "vornet-render/host.hpp"
#include "vornet-image/sheet_image.hpp"
#include "vornet-render/skp_scene.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet;
using namespace vornet::render;

std::shared_ptr<gpu::Device> shared_device() {
  static std::shared_ptr<gpu::Device> device = [] {
    auto d = gpu::create_headless_device();
    return d ? std::shared_ptr<gpu::Device>(std::move(*d)) : nullptr;
  }();
  return device;
}

struct Viewer {
  engine::App app = engine::App::headless();
  GpuCompletion clock;
  explicit Viewer(std::shared_ptr<gpu::Device> device) {
    app.world().insert(GpuDevice{std::move(device)});
    (void)install(app, {content::PreparationBudget::with_limits(8ull << 30, 4ull << 30, true), clock, {}});
  }
  BridgeRequest request;
  // Presents and steps until presented; false on failure.
  bool show(std::shared_ptr<const ModelScene> scene, std::uint32_t w, std::uint32_t h, int max_frames, int* frames) {
    request.presentation.generation += 1;
    request.presentation.camera = ModelCamera::looking_at(scene->bounds);
    request.presentation.scene = std::move(scene);
    request.presentation.opening = true;
    request.viewport_width = w;
    request.viewport_height = h;
    request.viewport_shown = true;
    app.world().res<ModelBridge>().request(request);
    for (int i = 0; i < max_frames; ++i) {
      if (!app.step()) return false;
      auto outcome = app.world().res<ModelReport>().take_presentation();
      if (std::holds_alternative<Failed>(outcome)) return false;
      if (std::holds_alternative<Presented>(outcome)) {
        *frames = i + 1;
        request.presentation.opening = false;
        app.world().res<ModelBridge>().request(request);
        return true;
      }
    }
    return false;
  }
  // One redrawn frame: the camera moves a little so the picture changes.
  void frame(int i) {
    request.presentation.camera.eye[0] += (i % 2 == 0 ? 0.01f : -0.01f);
    app.world().res<ModelBridge>().request(request);
    (void)app.step();
    (void)capture_model(app.world());  // waits for the frame's fence
  }
};

// The plain 2021_lc frame of this run (sun shadows on), for the cut's ratio.
double g_plain_frame_ms = 0;

void frame_time(benchmark::State& state, std::shared_ptr<const ModelScene> scene, bool shadows = true, double* mean_ms = nullptr,
                bool instancing = true) {
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  Viewer v(device);
  v.request.presentation.shadows = shadows;
  v.request.presentation.optimizations.instancing = instancing;
  int frames = 0;
  if (!v.show(scene, 1280, 800, 2000, &frames)) return state.SkipWithError("model was not presented");
  double cpu = 0, gpu = 0, wall = 0;
  int i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    v.frame(i++);
    wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    auto f = figures(v.app.world());
    cpu += f.cpu_ms;
    gpu += f.gpu_ms;
    state.counters["draws"] = static_cast<double>(f.draws);
    state.counters["triangles"] = static_cast<double>(f.triangles);
    state.counters["shadow_maps"] = static_cast<double>(f.shadow_maps);
    state.counters["shadow_size"] = static_cast<double>(f.shadow_size);
  }
  state.counters["cpu_ms"] = cpu / i;
  state.counters["gpu_ms"] = gpu / i;
  state.counters["frame_ms"] = wall / i;
  if (mean_ms != nullptr) *mean_ms = wall / i;
}

void BM_FrameTime_2021_lc(benchmark::State& state) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  auto scene = load_skp_scene(path);
  if (!scene) return state.SkipWithError(scene.error().c_str());
  frame_time(state, *scene, state.range(0) != 0, state.range(0) != 0 ? &g_plain_frame_ms : nullptr);
}
// Arg: sun shadows (the medium level's cascades) on or off.
BENCHMARK(BM_FrameTime_2021_lc)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same frame cut through the model's middle (winding count and cap) with
// a 1024 x 1024 BC7 drawing standing in the cut plane, next to the plain frame
// measured above in this run (goal: at most 1.5 times).
void BM_FrameTime_2021_lc_CutAndDrawing(benchmark::State& state) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  auto loaded = load_skp_scene(path);
  if (!loaded) return state.SkipWithError(loaded.error().c_str());
  auto scene = std::make_shared<ModelScene>(**loaded);
  const Aabb& b = scene->bounds;
  float cx = static_cast<float>((b.min[0] + b.max[0]) / 2);
  scene->cut_plane = std::array<float, 4>{1, 0, 0, -cx};
  constexpr std::uint32_t side = 1024;
  std::vector<std::uint8_t> rgba(std::size_t{side} * side * 4);
  for (std::uint32_t y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t v = ((x / 64 + y / 64) % 2) != 0 ? 230 : 40;
      std::uint8_t* p = rgba.data() + (std::size_t{y} * side + x) * 4;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  auto blocks = image::encode_rgba(rgba, side, side, image::Format::Bc7, image::AlphaMode::Opaque, image::Speed::UltraFast);
  if (!blocks) return state.SkipWithError("BC7 encoding failed");
  auto image = std::make_shared<OverlayImage>();
  image->content_width = image->content_height = image->texture_width = image->texture_height = side;
  image->kind = 2;
  image->levels.push_back(std::move(*blocks));
  auto y0 = static_cast<float>(b.min[1]), y1 = static_cast<float>(b.max[1]);
  auto z0 = static_cast<float>(b.min[2]), z1 = static_cast<float>(b.max[2]);
  scene->overlay = DrawingOverlay{image, {{{cx, y0, z0}, {cx, y1, z0}, {cx, y1, z1}, {cx, y0, z1}}}, {1, 0, 0, -cx}};
  double mean = 0;
  frame_time(state, scene, true, &mean);
  if (g_plain_frame_ms > 0) state.counters["ratio_to_plain"] = mean / g_plain_frame_ms;
}
BENCHMARK(BM_FrameTime_2021_lc_CutAndDrawing)->Unit(benchmark::kMillisecond)->Iterations(20);

// The default preset's shading (enhanced under the sky backdrop: physical
// daylight with the atmosphere's sky, clouds, glare and its probe's light,
// bloom, HDR target, tone mapping, grading and debanding; 4x MSAA) against every
// effect off (plain shading, no multisampling), same model and size; Arg 1
// reports its ratio to Arg 0 (goal: at most 2). Arg 2 is plain shading with
// the default 4x MSAA, to tell the shading's share from the multisampling's.
// Arg 3 is enhanced shading on one sample with SMAA, which also brings the
// screen-space ambient occlusion that multisampling leaves out.
double g_effects_off_ms = 0;
void BM_FrameTime_2021_lc_Effects(benchmark::State& state) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  auto scene = load_skp_scene(path);
  if (!scene) return state.SkipWithError(scene.error().c_str());
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  const bool smoothed = state.range(0) == 3;
  const bool effects = state.range(0) == 1 || smoothed, multisampled = state.range(0) == 1 || state.range(0) == 2;
  Viewer v(device);
  v.request.presentation.backdrop = Backdrop::Sky;
  v.request.presentation.enhanced_shading = effects;
  v.request.presentation.edge_smoothing =
      smoothed ? EdgeSmoothing::Smaa : multisampled ? EdgeSmoothing::Automatic : EdgeSmoothing::Off;
  v.request.samples = multisampled ? 4 : 1;
  int frames = 0;
  if (!v.show(*scene, 1280, 800, 2000, &frames)) return state.SkipWithError("model was not presented");
  double wall = 0;
  int i = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    v.frame(i++);
    wall += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double mean = wall / i;
  state.counters["frame_ms"] = mean;
  state.counters["draws"] = static_cast<double>(figures(v.app.world()).draws);
  state.counters["physical_daylight"] =
      v.app.world().res<ModelReport>().status["shading"].value("physical_daylight", false) ? 1 : 0;
  const auto& shading = v.app.world().res<ModelReport>().status["shading"];
  state.counters["ambient_occlusion"] = shading.value("ambient_occlusion", false) ? 1 : 0;
  state.counters["smaa"] = shading.value("antialiasing", "") == "smaa" ? 1 : 0;
  if (state.range(0) == 0) g_effects_off_ms = mean;
  else if (g_effects_off_ms > 0) state.counters["ratio_to_effects_off"] = mean / g_effects_off_ms;
}
BENCHMARK(BM_FrameTime_2021_lc_Effects)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(20);

// The same two frames as Args 0 and 1 above, drawn alternately by two
// viewers on one device in one run, so both meet the same load from the
// rest of the machine; reports each mean and their ratio (goal: at most 2).
// Beside the wall time, the process's CPU time of each frame (the software
// rasterizer's threads included): on a shared machine the work done by a
// frame varies far less than the time it waits for a core.
void BM_FrameTime_2021_lc_EffectsAlternating(benchmark::State& state) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  auto scene = load_skp_scene(path);
  if (!scene) return state.SkipWithError(scene.error().c_str());
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  Viewer off(device), preset(device);
  off.request.presentation.backdrop = Backdrop::Sky;
  off.request.presentation.enhanced_shading = false;
  off.request.presentation.edge_smoothing = EdgeSmoothing::Off;
  off.request.samples = 1;
  preset.request.presentation.backdrop = Backdrop::Sky;
  preset.request.presentation.enhanced_shading = true;
  preset.request.presentation.edge_smoothing = EdgeSmoothing::Automatic;
  preset.request.samples = 4;
  int frames = 0;
  if (!off.show(*scene, 1280, 800, 2000, &frames) || !preset.show(*scene, 1280, 800, 2000, &frames))
    return state.SkipWithError("model was not presented");
  double off_ms = 0, preset_ms = 0, off_cpu = 0, preset_cpu = 0;
  int i = 0;
  auto process_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
  };
  auto timed = [&](Viewer& v, int frame, double& cpu) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = process_ms();
    v.frame(frame);
    cpu += process_ms() - cpu_start;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    off_ms += timed(off, i, off_cpu);
    preset_ms += timed(preset, i, preset_cpu);
    ++i;
  }
  state.counters["effects_off_ms"] = off_ms / i;
  state.counters["default_preset_ms"] = preset_ms / i;
  state.counters["ratio"] = off_ms > 0 ? preset_ms / off_ms : 0;
  state.counters["effects_off_cpu_ms"] = off_cpu / i;
  state.counters["default_preset_cpu_ms"] = preset_cpu / i;
  state.counters["cpu_ratio"] = off_cpu > 0 ? preset_cpu / off_cpu : 0;
}
BENCHMARK(BM_FrameTime_2021_lc_EffectsAlternating)->Unit(benchmark::kMillisecond)->Iterations(20);

// The interface's model frame while a path-traced still of the same model
// runs on the worker pool, next to the same frame idle in the same run (goal:
// at most 1.5 times). The trace is started fresh and its scene built before
// the frames are timed; it is cancelled afterwards.
void BM_FrameTime_2021_lc_WhileStillTraces(benchmark::State& state) {
  auto path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  auto scene = load_skp_scene(path);
  if (!scene) return state.SkipWithError(scene.error().c_str());
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  Viewer v(device);
  v.request.presentation.shadows = true;
  int frames = 0;
  if (!v.show(*scene, 1280, 800, 2000, &frames)) return state.SkipWithError("model was not presented");
  auto median_frame_ms = [&v](int count) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      v.frame(i);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + count / 2, times.end());
    return times[static_cast<std::size_t>(count / 2)];
  };
  still::Options o;
  o.width = 1280;
  o.height = 800;
  o.max_bounces = 6;
  auto bridge = still_kit::bridge_for(*scene, ModelCamera::looking_at((*scene)->bounds), 1280, 800);
  double idle = 0, tracing = 0;
  for (auto _ : state) {
    idle = median_frame_ms(15);
    still::TraceJob::Setup setup;
    setup.scene = {*scene, {}, true, still::appearance_materials(*scene)};
    setup.view = still::view_from_model(bridge, o, (*scene)->scale);
    setup.width = o.width;
    setup.height = o.height;
    setup.samples = 4096;
    auto job = still::TraceJob::start(std::move(setup));
    if (!job) return state.SkipWithError("the trace did not start");
    while (!job->scene_ready() && !job->failure()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // every worker busy
    tracing = median_frame_ms(15);
    job->cancel();
    while (job->running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  state.counters["idle_frame_ms"] = idle;
  state.counters["tracing_frame_ms"] = tracing;
  state.counters["ratio"] = idle > 0 ? tracing / idle : 0;
}
BENCHMARK(BM_FrameTime_2021_lc_WhileStillTraces)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Yardstick: the same frame with nothing in it (clears, pass set-up, fence).
void BM_FrameTime_Empty(benchmark::State& state) { frame_time(state, kit::SceneBuilder().build()); }
BENCHMARK(BM_FrameTime_Empty)->Unit(benchmark::kMillisecond)->Iterations(20);

// 1000 parts of 1000 triangles each, every part its own geometry.
std::shared_ptr<const ModelScene> million_triangles(std::uint64_t* bytes) {
  kit::SceneBuilder b;
  auto m = b.material({0.7f, 0.7f, 0.7f, 1});
  *bytes = 0;
  for (int part = 0; part < 1000; ++part) {
    auto g = std::make_shared<SceneGeometry>();
    for (int row = 0; row <= 20; ++row)
      for (int col = 0; col <= 25; ++col) {
        g->positions.push_back({static_cast<float>(col) * 0.04f, static_cast<float>(row) * 0.05f, 0.1f * static_cast<float>(part % 7)});
        g->normals.push_back({0, 0, 1});
      }
    for (int row = 0; row < 20; ++row)
      for (int col = 0; col < 25; ++col) {
        std::uint32_t a = static_cast<std::uint32_t>(row * 26 + col);
        for (std::uint32_t i : {a, a + 1, a + 27, a, a + 27, a + 26}) g->indices.push_back(i);
      }
    *bytes += g->positions.size() * 16 + g->indices.size() * 2;
    b.mesh(g, m, kit::translation(static_cast<float>(part % 40) * 1.2f, static_cast<float>(part / 40) * 1.2f, 0));
  }
  return b.build();
}

void BM_UploadThroughput_1M(benchmark::State& state) {
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  std::uint64_t bytes = 0;
  auto scene = million_triangles(&bytes);
  int frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    Viewer v(device);
    auto start = std::chrono::steady_clock::now();
    if (!v.show(scene, 320, 200, 5000, &frames)) return state.SkipWithError("scene was not presented");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["MB_per_s"] = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / seconds / 1e6;
  state.counters["frames"] = frames;
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_UploadThroughput_1M)->Unit(benchmark::kMillisecond)->Iterations(2);

// Yardstick: copying the same bytes once in memory.
void BM_UploadYardstick_Memcpy(benchmark::State& state) {
  std::uint64_t bytes = 0;
  (void)million_triangles(&bytes);
  std::vector<char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_UploadYardstick_Memcpy)->Unit(benchmark::kMillisecond);

void BM_DrawCalls_ManyParts(benchmark::State& state) {
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  bool regional = state.range(0) != 0;
  auto scene = kit::many_parts(5000, regional);
  Viewer v(device);
  int frames = 0;
  if (!v.show(scene, 640, 400, 5000, &frames)) return state.SkipWithError("scene was not presented");
  int i = 0;
  for (auto _ : state) v.frame(i++);
  state.counters["draws"] = static_cast<double>(figures(v.app.world()).draws);
  state.counters["cpu_ms"] = figures(v.app.world()).cpu_ms;
}
BENCHMARK(BM_DrawCalls_ManyParts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// 2,000 placements of 40 distinct small parts (boxes cut into 4 x 4 facets a
// side, 192 triangles each), the shape of a model of repeated components.
std::shared_ptr<const ModelScene> placed_parts(std::uint64_t* bytes) {
  kit::SceneBuilder b;
  const std::uint32_t materials[3] = {b.material({0.8f, 0.3f, 0.2f, 1}), b.material({0.3f, 0.6f, 0.3f, 1}),
                                      b.material({0.8f, 0.8f, 0.7f, 1})};
  std::vector<std::shared_ptr<SceneGeometry>> parts;
  *bytes = 0;
  for (int k = 0; k < 40; ++k) {
    auto g = std::make_shared<SceneGeometry>();
    const float size = 0.2f + 0.01f * static_cast<float>(k);
    for (int face = 0; face < 6; ++face) {
      const int axis = face / 2;
      const float side = face % 2 == 0 ? 0.0f : size;
      const auto base = static_cast<std::uint32_t>(g->positions.size());
      for (int i = 0; i <= 4; ++i)
        for (int j = 0; j <= 4; ++j) {
          std::array<float, 3> p{};
          p[static_cast<std::size_t>(axis)] = side;
          p[static_cast<std::size_t>((axis + 1) % 3)] = size * static_cast<float>(i) / 4;
          p[static_cast<std::size_t>((axis + 2) % 3)] = size * static_cast<float>(j) / 4;
          g->positions.push_back(p);
          std::array<float, 3> n{};
          n[static_cast<std::size_t>(axis)] = face % 2 == 0 ? -1.0f : 1.0f;
          g->normals.push_back(n);
        }
      for (std::uint32_t i = 0; i < 4; ++i)
        for (std::uint32_t j = 0; j < 4; ++j) {
          const std::uint32_t a = base + i * 5 + j;
          for (std::uint32_t v : {a, a + 5, a + 6, a, a + 6, a + 1}) g->indices.push_back(v);
        }
    }
    *bytes += g->positions.size() * 24 + g->indices.size() * 4;
    parts.push_back(std::move(g));
  }
  for (int i = 0; i < 2000; ++i) {
    const auto& g = parts[static_cast<std::size_t>(i % 40)];
    *bytes += 48;  // one placement
    b.mesh(g, materials[i % 3],
           kit::translation(static_cast<float>(i % 50) * 0.5f, static_cast<float>(i / 50) * 0.5f, 0));
  }
  return b.build();
}

double g_parts_frame_ms = 0;

// Arg 0: one resident frame of the placed parts (shadows on), the yardstick.
// Arg 1: from handing the prepared scene over to its first presented frame.
// Arg 2: one resident frame with one draw per placement (instancing off).
void BM_FirstFrame_PlacedParts(benchmark::State& state) {
  auto device = shared_device();
  if (!device) return state.SkipWithError("no headless GL 4.5 device");
  std::uint64_t bytes = 0;
  auto scene = placed_parts(&bytes);
  if (state.range(0) == 0) return frame_time(state, scene, true, &g_parts_frame_ms);
  if (state.range(0) == 2) {
    double mean = 0;
    frame_time(state, scene, true, &mean, false);
    if (g_parts_frame_ms > 0) state.counters["ratio_to_instanced"] = mean / g_parts_frame_ms;
    return;
  }
  std::vector<char> from(bytes, 1), to(bytes);
  auto copy_start = std::chrono::steady_clock::now();
  std::memcpy(to.data(), from.data(), bytes);
  benchmark::DoNotOptimize(to.data());
  const double memcpy_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - copy_start).count();
  int frames = 0;
  double total = 0;
  for (auto _ : state) {
    Viewer v(device);
    v.request.presentation.shadows = true;
    auto start = std::chrono::steady_clock::now();
    if (!v.show(scene, 1280, 800, 5000, &frames)) return state.SkipWithError("scene was not presented");
    total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  const double first_ms = total / static_cast<double>(state.iterations());
  state.counters["first_frame_ms"] = first_ms;
  state.counters["frames"] = frames;
  state.counters["memcpy_ms"] = memcpy_ms;
  state.counters["resident_frame_ms"] = g_parts_frame_ms;
  // Goal: at most 3 x (one resident frame + the memcpy).
  if (g_parts_frame_ms > 0) state.counters["ratio_to_goal_base"] = first_ms / (g_parts_frame_ms + memcpy_ms);
}
BENCHMARK(BM_FirstFrame_PlacedParts)->Arg(0)->Arg(1)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
