// Collision tree build (triangles per second) and single-thread ray queries on
// a 1,000,000-triangle scene, each next to Embree 3 on the same data in the
// same run; scene preparation of 2021_lc.skp with its peak heap; the sky
// visibility of the tiny house (skp-extra/opentinyhome-nano.skp) on one
// worker and on the hardware's count.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>

#include "heap_counter.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-view/scene/collision.hpp"
#include "vornet-view/scene/prepare.hpp"
#include "vornet-view/scene/sky.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet::view;

// A town of boxes on a grid: 83,334 boxes of 12 triangles.
std::vector<tree::Triangle> town() {
  std::vector<tree::Triangle> out;
  // The loop appends whole boxes and so overshoots the million by 8 triangles; reserving 1,000,008
  // avoids a reallocation.
  out.reserve(1'000'008);
  // The fixed seed gives the same town on each run with one standard library, so figures can be
  // compared between runs.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> size(0.3f, 2.5f);
  std::uniform_real_distribution<float> height(0.5f, 12.0f);
  // 289 columns and rows have room for 83,521 boxes, enough for the 83,334 needed. The last box, i
  // = 83,333, stands in column 101 of row 288.
  const int side = 289;
  for (int i = 0; out.size() < 1'000'000; ++i) {
    // The pitch of 3 exceeds the largest footprint of 2.5, so neighbouring boxes stay at least
    // about 0.5 apart and never overlap.
    const float x0 = static_cast<float>(i % side) * 3.0f;
    const float z0 = static_cast<float>(i / side) * 3.0f;
    const float x1 = x0 + size(rng), z1 = z0 + size(rng), y1 = height(rng);
    const Vec3f c[8] = {{x0, 0, z0}, {x1, 0, z0}, {x1, 0, z1}, {x0, 0, z1},
                        {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}};
    // Corners 0 to 3 run around the base and 4 to 7 stand above them in the same order. Each face
    // is listed so that its two triangles, fanned from its first corner, have normals pointing out
    // of the box.
    const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
    for (const auto& f : faces) {
      out.push_back({c[f[0]], c[f[1]], c[f[2]], 0});
      out.push_back({c[f[0]], c[f[2]], c[f[3]], 0});
    }
  }
  // Cuts the 8 surplus triangles, which leaves the last box with only its first two faces.
  out.resize(1'000'000);
  return out;
}

struct Ray {
  Vec3f origin;
  Vec3f direction;
};

// Makes exactly n rays of unit length from a fixed seed; a rejected direction is drawn again and
// does not count.
std::vector<Ray> rays(std::size_t n) {
  std::mt19937 rng(7);
  // The range covers the town's ground plan: the last column starts at 288 * 3 = 864 and reaches
  // at most 866.5.
  std::uniform_real_distribution<float> across(0, 867);
  std::uniform_real_distribution<float> up(1, 15);
  std::uniform_real_distribution<float> unit(-1, 1);
  std::vector<Ray> out;
  out.reserve(n);
  while (out.size() < n) {
    // Before scaling to unit length, y lies between -0.7 and 0.3, so more rays point down towards
    // the boxes than up. The braces fix the order of the three draws, which keeps the sequence
    // reproducible.
    const Vec3f d{unit(rng), unit(rng) * 0.5f - 0.2f, unit(rng)};
    const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A very short vector would be divided by a length near zero, so it is dropped.
    if (l < 0.1f) continue;
    out.push_back({{across(rng), up(rng), across(rng)}, {d[0] / l, d[1] / l, d[2] / l}});
  }
  return out;
}

// Built on the first call and shared by the benchmarks after that, so both libraries work on
// identical triangles.
const std::vector<tree::Triangle>& scene_triangles() {
  static const auto triangles = town();
  return triangles;
}
const std::vector<Ray>& scene_rays() {
  static const auto r = rays(200'000);
  return r;
}
// Directions have unit length, so this is a distance in scene units. The town's diagonal is about
// 1,226, so a ray along it can end before the far corner; both libraries get the same limit.
constexpr float kReach = 1000;

void BM_CollisionBuild(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The build takes over the vector it is given, so each iteration needs its own copy, made
    // while the clock is stopped.
    auto copy = scene_triangles();
    state.ResumeTiming();
    auto built = Collision::from_triangles(std::move(copy), {ModelId{}}, {});
    benchmark::DoNotOptimize(built->nodes().data());
  }
  // A rate counter is divided by the elapsed time, here wall time because of UseRealTime: 5
  // iterations in 2 s give 2,500,000 triangles/s.
  state.counters["triangles/s"] = benchmark::Counter(
      static_cast<double>(scene_triangles().size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CollisionBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// Owns one reference to the device and one to the scene, both given up in the destructor. Keep it
// as a local object: a copy would release the same handles again.
struct EmbreeScene {
  RTCDevice device = nullptr;
  RTCScene scene = nullptr;
  explicit EmbreeScene(const std::vector<tree::Triangle>& tris) {
    // Limits Embree to one build thread.
    device = rtcNewDevice("threads=1");
    scene = rtcNewScene(device);
    RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // The geometry owns both buffers; they are filled in place through the returned pointers.
    // Corners are not shared, so every triangle brings three vertices of its own.
    auto* v = static_cast<float*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3 * tris.size()));
    auto* idx = static_cast<unsigned*>(
        rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), tris.size()));
    for (std::size_t i = 0; i < tris.size(); ++i) {
      const Vec3f* corners[3] = {&tris[i].a, &tris[i].b, &tris[i].c};
      for (int k = 0; k < 3; ++k) {
        // Corner k of triangle i is vertex 3 * i + k, and its floats start at three times that.
        // For i = 2, k = 1, a = 2 the vertex is 7 and the float 23.
        for (int a = 0; a < 3; ++a) v[9 * i + 3 * k + a] = (*corners[k])[a];
        idx[3 * i + k] = static_cast<unsigned>(3 * i + k);
      }
    }
    // The buffers must be filled before this commit. Attaching gives the scene its own reference,
    // so the local one can be released, and the tree is built in rtcCommitScene.
    rtcCommitGeometry(g);
    rtcAttachGeometry(scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(scene);
  }
  ~EmbreeScene() {
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
  }
};

void BM_EmbreeBuild(benchmark::State& state) {
  for (auto _ : state) {
    // The time covers creating the device, copying the triangles into Embree's buffers, the build
    // and the teardown at the end of the iteration.
    EmbreeScene e(scene_triangles());
    benchmark::DoNotOptimize(e.scene);
  }
  state.counters["triangles/s"] = benchmark::Counter(
      static_cast<double>(scene_triangles().size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionRays(benchmark::State& state) {
  const auto built = Collision::from_triangles(scene_triangles(), {ModelId{}}, {});
  const auto& rs = scene_rays();
  std::size_t hits = 0;
  for (auto _ : state) {
    // Reset for each pass, so the counter reports the hits of one pass over the rays, to be
    // compared with the Embree count.
    hits = 0;
    for (const auto& r : rs) hits += built->ray(r.origin, r.direction, kReach).has_value();
  }
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(rs.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_CollisionRays)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmbreeRays(benchmark::State& state) {
  EmbreeScene e(scene_triangles());
  const auto& rs = scene_rays();
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = 0;
    for (const auto& r : rs) {
      // rtcIntersect1 writes the hit and the shortened tfar back into this structure, so each ray
      // starts from a fresh one.
      RTCRayHit rh{};
      rh.ray.org_x = r.origin[0];
      rh.ray.org_y = r.origin[1];
      rh.ray.org_z = r.origin[2];
      rh.ray.dir_x = r.direction[0];
      rh.ray.dir_y = r.direction[1];
      rh.ray.dir_z = r.direction[2];
      rh.ray.tnear = 0;
      rh.ray.tfar = kReach;
      // With all bits set, the ray is not filtered out by a geometry's mask.
      rh.ray.mask = 0xFFFFFFFF;
      // Must be invalid before the call: a miss leaves it untouched, and that is how hits are told
      // from misses below.
      rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(e.scene, &context, &rh);
      hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
  }
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(rs.size()) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_EmbreeRays)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the whole file into memory, so that the callers' timed loops do no disk access; none when
// the file cannot be opened.
std::optional<vornet_skp::source::BytesSource> sample_source(const char* name = "skp/2021_lc.skp") {
  const std::filesystem::path path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Stream buffer iterators hand over the raw bytes, without skipping whitespace as formatted
  // reading would.
  return vornet_skp::source::BytesSource{
      vornet_skp::ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{})};
}

// The yardstick for preparation: reading the same file into resident geometry.
void BM_ReadSample(benchmark::State& state) {
  const auto source = sample_source();
  if (!source) {
    state.SkipWithError("SketchUp samples not found");
    return;
  }
  std::int64_t peak = 0;
  for (auto _ : state) {
    const auto base = bench_heap::begin();
    auto model = vornet_skp::geometry::model(*source, vornet_skp::SkpLimits::resident(), {});
    // Read while the model is still alive. Each iteration overwrites the value, so the counter
    // reports the last one.
    peak = bench_heap::peak_since(base);
    benchmark::DoNotOptimize(model->geometry.meshes.data());
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_ReadSample)->Unit(benchmark::kMillisecond);

// The sample's resident model, or none with the benchmark skipped.
std::optional<vornet_skp::geometry::SkpModel> sample_model(benchmark::State& state, const char* name) {
  const auto source = sample_source(name);
  if (!source) {
    state.SkipWithError("SketchUp samples not found");
    return std::nullopt;
  }
  auto model = vornet_skp::geometry::model(*source, vornet_skp::SkpLimits::resident(), {});
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return std::nullopt;
  }
  // The move takes the model out of the result; returning *model alone would copy all its
  // geometry.
  return std::move(*model);
}

void BM_PrepareSample(benchmark::State& state) {
  auto model = sample_model(state, "skp/2021_lc.skp");
  if (!model) return;
  auto budget = vornet::content::PreparationBudget::create();
  std::int64_t peak = 0;
  std::size_t batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Preparation consumes its geometry, so each iteration passes in a copy, made off the clock.
    auto geometry = model->geometry;
    auto held = budget->reserve(1);
    // Taken after the copy and the reservation, so that both belong to the baseline and not to the
    // preparation's peak.
    const auto base = bench_heap::begin();
    state.ResumeTiming();
    auto scene = prepare_resident({std::move(geometry), std::move(*held), {}}, {});
    state.PauseTiming();
    peak = bench_heap::peak_since(base);
    if (!scene) {
      state.SkipWithError(scene.error().c_str());
      return;
    }
    batches = scene->batches().size();
    // Overwriting the result destroys the scene while the clock is stopped. Left to the end of the
    // loop body, that would happen after ResumeTiming and be measured.
    scene = std::unexpected(std::string());
    state.ResumeTiming();
  }
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["batches"] = static_cast<double>(batches);
}
BENCHMARK(BM_PrepareSample)->Unit(benchmark::kMillisecond);

// The house's sky visibility, the reader's step after preparation: range(0)
// workers, 0 for the hardware's count.
void BM_SkyHouse(benchmark::State& state) {
  auto model = sample_model(state, "skp-extra/opentinyhome-nano.skp");
  if (!model) return;
  auto budget = vornet::content::PreparationBudget::create();
  auto held = budget->reserve(1);
  // Prepared once, ahead of the loop, so that only the sky computation is timed.
  auto scene = prepare_resident({std::move(model->geometry), std::move(*held), {}}, {});
  if (!scene) {
    state.SkipWithError(scene.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto field = sky_visibility::compute(*scene, {}, static_cast<unsigned>(state.range(0)));
    // The result can fail at two levels: the outer one may hold nothing, and the value inside it
    // may be empty.
    if (!field || !*field) {
      state.SkipWithError("no sky visibility");
      return;
    }
    benchmark::DoNotOptimize((*field)->values.data());
  }
}
// Wall time is needed to compare worker counts, as the default CPU time covers only the main
// thread and would miss work done on others.
BENCHMARK(BM_SkyHouse)->Arg(1)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
