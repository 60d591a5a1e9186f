// SketchUp scene building: ear clipping of large faces with holes, expansion of
// many placements into the organized model, and the whole road on a real file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>

#include "vornet-skp/build/earcut.hpp"
#include "vornet-skp/build/geometry.hpp"
#include "vornet-skp/build/placements.hpp"
#include "kestrin_build_paths.hpp"

namespace {

using namespace vornet_skp;
using prepare::earcut::EarPoint;

// Makes a ring of n points with consecutive ids from `first`. Outer rings are asked for
// counter-clockwise and holes clockwise.
std::vector<EarPoint> circle(std::size_t n, double radius, double cx, double cy, bool clockwise, std::int64_t first) {
  std::vector<EarPoint> out;
  for (std::size_t i = 0; i < n; ++i) {
    double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    if (clockwise) a = -a;
    // The radius swings by 5 percent seven times a turn, 95 to 105 for radius 100, which leaves
    // shallow concave stretches in a finely divided ring. It uses the angle after the sign change,
    // so a clockwise ring traces the same outline in reverse.
    const double wobble = 1 + 0.05 * std::sin(7 * a);
    out.push_back({cx + radius * wobble * std::cos(a), cy + radius * wobble * std::sin(a),
                   first + static_cast<std::int64_t>(i)});
  }
  return out;
}

void BM_EarcutWithHoles(benchmark::State& state) {
  const auto points = static_cast<std::size_t>(state.range(0));
  const auto holes = static_cast<std::size_t>(state.range(1));
  // The outer ring comes first and the holes follow it.
  std::vector<std::vector<EarPoint>> rings{circle(points, 100, 0, 0, false, 0)};
  for (std::size_t h = 0; h < holes; ++h) {
    const double a = 2 * std::numbers::pi * static_cast<double>(h) / static_cast<double>(holes);
    // Hole centres lie 50 from the middle and reach at most 55.25, well inside the outer ring's
    // least radius of 95. Each hole gets its own block of 100 ids for its 16 points: hole 2 has
    // 100200 to 100215.
    rings.push_back(circle(16, 5, 50 * std::cos(a), 50 * std::sin(a), true, 100000 + 100 * static_cast<std::int64_t>(h)));
  }
  std::size_t triangles = 0;
  for (auto _ : state) {
    const auto out = prepare::earcut::earcut_2d(rings);
    triangles = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // A full triangulation of V points with H separate holes has V + 2H - 2 triangles, a figure to
  // hold this counter against: {1024, 8} has 1024 + 128 points, so 1,166.
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_EarcutWithHoles)
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({4000, 0})
    ->Args({1024, 8})
    ->Args({3000, 32})
    ->Args({5229, 0})
    ->Args({65536, 0});

// Hostile rings for the clipper, next to the plain circle of the same size as
// the yardstick: a comb whose every other corner is reflex, and a spiral strip
// whose ears are all long and thin. The point cap exists to bound this time.
std::vector<EarPoint> hostile(std::size_t points, int shape) {
  std::vector<EarPoint> out;
  std::int64_t id = 0;
  if (shape == 0) {
    // A tooth takes four points and the closing base three, hence the 7. For 4096 points this
    // makes 1,023 teeth and a ring of 4,095, never more than asked.
    for (std::size_t t = 0; out.size() + 7 <= points; ++t) {
      const double x = static_cast<double>(t);
      out.push_back({x, 0, id++});
      out.push_back({x, 10, id++});
      out.push_back({x + 0.5, 10, id++});
      out.push_back({x + 0.5, 1, id++});
    }
    // The tooth count is also the x where the last tooth ends, since teeth are one unit apart. It
    // must be read before the base points are added.
    const double end = static_cast<double>(out.size() / 4);
    out.push_back({end, 0, id++});
    out.push_back({end, -1, id++});
    out.push_back({0, -1, id++});
    // The comb was laid out clockwise, up the teeth to the right and back along the base.
    // Reversing makes it counter-clockwise like the circle, and leaves its ids descending.
    std::reverse(out.begin(), out.end());
    return out;
  }
  // Each edge of the strip gets half the points, so an odd count loses one. The radius grows about
  // 2.5 a turn and the strip is 0.5 wide, so successive turns stay apart.
  const std::size_t half = points / 2;
  std::vector<EarPoint> inner;
  for (std::size_t i = 0; i < half; ++i) {
    const double a = 0.05 * static_cast<double>(i);
    const double r = 1 + 0.02 * static_cast<double>(i);
    out.push_back({(r + 0.5) * std::cos(a), (r + 0.5) * std::sin(a), id++});
    // The 0 is a placeholder; the inner points get their ids when they are appended in ring order.
    inner.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  // Walking the inner edge backwards closes the strip into one ring. The test comes before the
  // decrement, so the unsigned index covers half - 1 down to 0 and stops.
  for (std::size_t i = half; i-- > 0;) out.push_back({inner[i].x, inner[i].y, id++});
  return out;
}

void BM_EarcutHostile(benchmark::State& state) {
  const auto points = static_cast<std::size_t>(state.range(0));
  const int shape = static_cast<int>(state.range(1));
  const std::vector<std::vector<EarPoint>> rings{shape < 0 ? circle(points, 100, 0, 0, false, 0)
                                                           : hostile(points, shape)};
  std::size_t triangles = 0;
  for (auto _ : state) {
    const auto out = prepare::earcut::earcut_2d(rings);
    triangles = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(shape < 0 ? "yardstick: circle" : shape == 0 ? "comb" : "spiral strip");
  // Reports the ring's real size, which for the comb is below the requested one.
  state.counters["points"] = static_cast<double>(rings[0].size());
  state.counters["triangles"] = static_cast<double>(triangles);
}
// The sizes differ by a factor of 16, so time growing about 16-fold points to linear work and
// about 256-fold to quadratic.
BENCHMARK(BM_EarcutHostile)
    ->Args({4096, -1})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Args({65536, -1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Unit(benchmark::kMillisecond);

// One definition holding a single square face, placed `copies` times under the root. The instances
// refer to it by the key 1 used here.
decoded::RawParsed placements(int copies) {
  decoded::RawParsed m;
  auto& g = m.definitions[1].geometry;
  const decoded::Point corners[4] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  std::vector<decoded::records::CoEdge> loop;
  for (decoded::Id i = 0; i < 4; ++i) {
    g.vertices[i + 1] = corners[i];
    // Ids start at 1 and the modulo closes the loop: edge 1 joins vertices 1 and 2, edge 4 joins 4
    // and 1.
    g.edges[i + 1] = {i + 1, (i + 1) % 4 + 1};
    loop.push_back({i + 1, 1});
  }
  g.faces[1].loops = {loop};
  for (int i = 0; i < copies; ++i) {
    decoded::RawInstance instance;
    instance.definition = 1;
    // An identity matrix followed by a shift of 20 per copy along x. The squares are 10 wide, so
    // copy 3 covers 60 to 70 and neighbours do not touch.
    instance.transform = {1, 0, 0, 0, 1, 0, 0, 0, 1, 20.0 * i, 0, 0};
    m.root.geometry.instances.push_back(instance);
  }
  return m;
}

void BM_PlacementsToModel(benchmark::State& state) {
  const auto model = placements(static_cast<int>(state.range(0)));
  const SkpLimits limits;
  for (auto _ : state) {
    // The scene is moved into organized() below, so each iteration has to build it again from the
    // unchanged model.
    auto scene = prepare::placements::build_instanced_scene(
        model, {}, {limits.vertex_budget, limits.placement_budget, limits.placement_node_budget});
    organization::Organization org;
    org.tags = organization::tags(model);
    auto built = geometry::organized(std::move(*scene), std::move(org), limits, {});
    benchmark::DoNotOptimize(built->geometry.instances.data());
  }
  // Counts placements, so a steady items-per-second figure from 1,000 to 100,000 copies means the
  // cost grows linearly.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlacementsToModel)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SampleModel(benchmark::State& state) {
  const std::filesystem::path path = std::filesystem::path(KESTRIN_SAMPLES_DIR) / "skp" / "2021_lc.skp";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    state.SkipWithError("SketchUp samples not found");
    return;
  }
  // The file is read into memory once, before the timing loop, so the result covers building the
  // model and not the disk. The stream-buffer iterators copy raw bytes without skipping
  // whitespace.
  const source::BytesSource source{ByteBuf(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{})};
  for (auto _ : state) {
    auto built = geometry::model(source, SkpLimits::resident(), {});
    if (!built) {
      state.SkipWithError(built.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(built->geometry.meshes.data());
  }
}
BENCHMARK(BM_SampleModel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
