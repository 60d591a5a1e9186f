#include "vornet-view/scene/sky.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <thread>

#include "fmt/format.h"
#include "vornet-base/thread.hpp"

namespace vornet::view::sky_visibility {

std::array<Vec3f, kDirections> directions() {
  std::array<Vec3f, kDirections> out{};
  for (std::size_t j = 0; j < kDirections; ++j) {
    const float s = 0.02f + 0.98f * (static_cast<float>(j) + 0.5f) / 32.0f;
    const float r = std::sqrt(1 - s * s);
    const float phi = 2.3999631f * static_cast<float>(j);
    out[j] = {r * std::cos(phi), s, r * std::sin(phi)};
  }
  return out;
}

void fill_clearance(Grid& grid) {
  const auto [dx, dy, dz] = grid.dims;
  const std::size_t cells = std::size_t{dx} * dy * dz;
  grid.clearance.assign(cells, 255);
  if (grid.occupied.size() != cells) {
    grid.clearance.clear();
    return;
  }
  for (std::size_t cell = 0; cell < cells; ++cell)
    if (grid.occupied[cell]) grid.clearance[cell] = 0;
  // Two sweeps over the 26 neighbours, forward and back: each cell takes one
  // more than the least of the neighbours already swept, which gives the
  // distance along the farthest axis exactly.
  const auto sweep = [&](bool forward) {
    for (std::size_t n = 0; n < cells; ++n) {
      const std::size_t cell = forward ? n : cells - 1 - n;
      const auto x = static_cast<std::int64_t>(cell % dx), y = static_cast<std::int64_t>((cell / dx) % dy),
                 z = static_cast<std::int64_t>(cell / (std::size_t{dx} * dy));
      int least = grid.clearance[cell];
      for (std::int64_t oz = -1; oz <= 1; ++oz)
        for (std::int64_t oy = -1; oy <= 1; ++oy)
          for (std::int64_t ox = -1; ox <= 1; ++ox) {
            const std::int64_t order = ox + 3 * (oy + 3 * oz);
            if (forward ? order >= 0 : order <= 0) continue;  // not swept yet in this direction
            const std::int64_t nx = x + ox, ny = y + oy, nz = z + oz;
            if (nx < 0 || ny < 0 || nz < 0 || nx >= dx || ny >= dy || nz >= dz) continue;
            const auto at = static_cast<std::size_t>(nx + dx * (ny + std::int64_t{dy} * nz));
            least = std::min(least, grid.clearance[at] + 1);
          }
      grid.clearance[cell] = static_cast<std::uint8_t>(std::min(least, 255));
    }
  };
  sweep(true);
  sweep(false);
}

bool march_slab(const Grid& grid, const std::array<Vec3f, kDirections>& dirs, std::vector<float>& visibility,
                std::size_t start, std::size_t length, const CancelCheck& cancel) {
  const auto [dx, dy, dz] = grid.dims;
  const std::size_t layer = std::size_t{dx} * dy;
  const std::uint32_t steps = 2 * (dx + dy + dz);
  const float cs = grid.cell_size;
  const bool cleared = grid.clearance.size() == grid.occupied.size();
  for (std::size_t cell = start; cell < start + length; ++cell) {
    if (cell % layer == 0 || cell == start) {
      if (cancelled(cancel)) return false;
    }
    if (grid.occupied[cell]) continue;
    const auto x = static_cast<float>(cell % dx);
    const auto y = static_cast<float>((cell / dx) % dy);
    const auto z = static_cast<float>(cell / layer);
    const Vec3f c{x + 0.5f, y + 0.5f, z + 0.5f};
    int open = 0;
    for (const auto& d : dirs) {
      bool blocked = false;
      bool outside = false;
      for (std::uint32_t k = 1; k <= steps && !blocked && !outside; ++k) {
        const float t = 0.5f * static_cast<float>(k);
        std::int64_t at[3];
        for (int a = 0; a < 3; ++a) {
          const float world = (c[a] + d[a] * t) * cs + grid.origin[a];
          const float back = (world - grid.origin[a]) / cs;
          if (!(back >= 0) || !(back < static_cast<float>(grid.dims[a]))) {
            outside = true;
            break;
          }
          at[a] = static_cast<std::int64_t>(back);
        }
        if (outside) break;
        const auto index = static_cast<std::size_t>(at[0] + dx * (at[1] + std::int64_t{dy} * at[2]));
        blocked = grid.occupied[index];
        // No occupied cell lies within `clear` cells of this sample's. The
        // samples up to clear - 2.5 cells further (a unit direction moves at
        // most that far along each axis, and a sample's cell may round one
        // more) all fall in free cells, or outside the grid, which a ray
        // that has left it never enters again: the march resumes after them.
        const int clear = cleared ? grid.clearance[index] : 0;
        if (!blocked && clear >= 3) k += 2 * static_cast<std::uint32_t>(clear - 2) - 1;
      }
      if (!blocked) ++open;
    }
    visibility[cell] = static_cast<float>(open) * 0.03125f;
  }
  return true;
}

namespace {

// The steps a triangle's samples take along each side: its longest edge cut
// into half cells, at least one; it takes (k + 1)(k + 2) / 2 samples.
double steps_of(const Triangle3& tri, float cell_size) {
  const auto& [a, b, c] = tri;
  auto edge = [](const Vec3f& p, const Vec3f& q) { return std::hypot(std::hypot(p[0] - q[0], p[1] - q[1]), p[2] - q[2]); };
  const float longest = std::max({edge(a, b), edge(b, c), edge(c, a)});
  return std::max(1.0, std::ceil(static_cast<double>(longest) / (0.5 * cell_size)));
}

double samples_of(double steps) { return (steps + 1) * (steps + 2) / 2; }

// Marks the cells the triangle's samples fall in, `k` steps a side; other
// workers may mark the same cells at the same time.
void mark(Grid& grid, const Triangle3& tri, std::uint32_t k) {
  const auto& [a, b, c] = tri;
  const std::int64_t dx = grid.dims[0], dy = grid.dims[1];
  const float inv = 1.0f / static_cast<float>(k);
  for (std::uint32_t s = 0; s <= k; ++s) {
    for (std::uint32_t r = 0; r <= k - s; ++r) {
      const float fs = static_cast<float>(s) * inv;
      const float fr = static_cast<float>(r) * inv;
      std::int64_t at[3];
      bool in = true;
      for (int ax = 0; ax < 3 && in; ++ax) {
        const float p = a[ax] * (1 - fs - fr) + b[ax] * fs + c[ax] * fr;
        const float cell = (p - grid.origin[ax]) / grid.cell_size;
        in = cell >= 0 && cell < static_cast<float>(grid.dims[ax]);
        at[ax] = in ? static_cast<std::int64_t>(cell) : 0;
      }
      if (!in) continue;
      std::atomic_ref<std::uint8_t> marked(grid.occupied[static_cast<std::size_t>(at[0] + dx * (at[1] + dy * at[2]))]);
      if (!marked.load(std::memory_order_relaxed)) marked.store(1, std::memory_order_relaxed);
    }
  }
}

// A share of the triangles, for a worker at a time: part of one batch.
struct Unit {
  std::size_t batch = 0;
  std::uint64_t first = 0, count = 0;
};

inline constexpr std::uint64_t kUnitTriangles = 1024;

std::vector<Unit> units_of(const ModelScene& scene) {
  std::vector<Unit> out;
  const auto& batches = scene.batches();
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (scene.is_zone(batches[b].element_id)) continue;
    const auto total = batches[b].triangle_count();
    for (std::uint64_t first = 0; first < total; first += kUnitTriangles)
      out.push_back({b, first, std::min(kUnitTriangles, total - first)});
  }
  return out;
}

unsigned worker_count(unsigned threads) {
  const unsigned workers = threads ? threads : std::thread::hardware_concurrency();
  return workers == 0 ? 1 : workers;
}

// Runs `work(index)` for every index below `count` on `workers` named threads
// that take the next index as they become free; which worker does an index
// never changes what it writes. Indices a thread that failed to start would
// have taken are done here. An error text when a worker threw.
template <typename Work>
std::optional<std::string> share_out(std::string_view name, unsigned workers, std::size_t count, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto drain = [&next, count, &work] {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      if (!work(i)) return;
  };
  std::vector<JoinHandle<std::monostate>> handles;
  for (unsigned w = 0; w < std::min<std::size_t>(workers, count); ++w)
    handles.push_back(spawn_named(fmt::format("{}-{}", name, w), drain));
  std::optional<std::string> failure;
  bool unstarted = false;
  for (auto& handle : handles) {
    auto joined = handle.join();
    if (joined) continue;
    if (joined.error().not_started) {
      unstarted = true;
    } else if (!failure) {
      failure = "internal error: sky visibility worker failed: " + joined.error().message;
    }
  }
  if (unstarted && !failure) drain();
  return failure;
}

// Lowers `at` to `value` unless it is already lower, by any thread.
void store_min(std::atomic<float>& at, float value) {
  for (float seen = at.load(std::memory_order_relaxed);
       std::fmin(seen, value) != seen && !at.compare_exchange_weak(seen, value, std::memory_order_relaxed);) {
  }
}

void store_max(std::atomic<float>& at, float value) {
  for (float seen = at.load(std::memory_order_relaxed);
       std::fmax(seen, value) != seen && !at.compare_exchange_weak(seen, value, std::memory_order_relaxed);) {
  }
}

}  // namespace

Outcome<std::optional<SkyVisibility>> compute(const ModelScene& scene, const CancelCheck& cancel, unsigned threads) {
  using None = std::optional<SkyVisibility>;
  constexpr float inf = std::numeric_limits<float>::infinity();
  const auto& batches = scene.batches();
  const auto units = units_of(scene);
  const unsigned workers = worker_count(threads);

  // The bounds of every triangle, a share of the batches per worker; the
  // least and greatest corner do not depend on the order they are met in.
  std::array<std::atomic<float>, 3> lows{inf, inf, inf}, highs{-inf, -inf, -inf};
  std::atomic<bool> undeliverable{false};
  auto failed = share_out("sky-voxels", workers, units.size(), [&](std::size_t u) {
    const auto& unit = units[u];
    Vec3f lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    for (std::uint64_t i = unit.first; i < unit.first + unit.count; ++i) {
      const auto tri = batches[unit.batch].triangle(i);
      if (!tri) {
        undeliverable.store(true, std::memory_order_relaxed);
        return false;
      }
      for (const auto& p : *tri)
        for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], p[k]), hi[k] = std::fmax(hi[k], p[k]);
    }
    for (int k = 0; k < 3; ++k) store_min(lows[k], lo[k]), store_max(highs[k], hi[k]);
    return !undeliverable.load(std::memory_order_relaxed);
  });
  if (failed) return std::unexpected(*failed);
  if (undeliverable.load()) return None{};
  Vec3f lo{}, hi{};
  for (int k = 0; k < 3; ++k) lo[k] = lows[k].load(), hi[k] = highs[k].load();
  Vec3f extent{};
  float largest = 0;
  for (int k = 0; k < 3; ++k) {
    extent[k] = hi[k] - lo[k];
    largest = std::fmax(largest, extent[k]);
  }
  if (largest == 0 || !std::isfinite(largest)) return None{};

  Grid grid;
  grid.cell_size = std::max(largest / 61.0f, 0.25f);
  for (int k = 0; k < 3; ++k) {
    const float cells = std::ceil(extent[k] / grid.cell_size);
    grid.dims[k] = static_cast<std::uint32_t>(std::min(cells, 61.0f)) + 3;
    grid.origin[k] = lo[k] - grid.cell_size;
  }
  const auto [dx, dy, dz] = grid.dims;
  const std::size_t cells = std::size_t{dx} * dy * dz;
  grid.occupied.assign(cells, 0);

  // Voxelising, a share of the batches per worker. A model over the sample
  // budget has no field, whatever order its triangles are counted in, so
  // each share counts its samples before it takes them and the work stops
  // once the count is over; a cell marked twice stays marked.
  std::atomic<std::uint64_t> samples{0};
  std::atomic<bool> over{false}, stopped{false};
  failed = share_out("sky-voxels", workers, units.size(), [&](std::size_t u) {
    if (over.load(std::memory_order_relaxed) || stopped.load(std::memory_order_relaxed)) return false;
    if (cancelled(cancel)) {
      stopped.store(true, std::memory_order_relaxed);
      return false;
    }
    const auto& unit = units[u];
    const auto& batch = batches[unit.batch];
    std::vector<std::pair<Triangle3, std::uint32_t>> todo;
    todo.reserve(unit.count);
    std::uint64_t needed_here = 0;
    for (std::uint64_t i = unit.first; i < unit.first + unit.count; ++i) {
      const auto tri = batch.triangle(i);
      if (!tri) continue;
      const double steps = steps_of(*tri, grid.cell_size);
      const double needed = samples_of(steps);
      if (!(needed <= static_cast<double>(kSampleBudget))) {
        over.store(true, std::memory_order_relaxed);
        return false;
      }
      needed_here += static_cast<std::uint64_t>(needed);
      todo.emplace_back(*tri, static_cast<std::uint32_t>(steps));
    }
    if (samples.fetch_add(needed_here, std::memory_order_relaxed) + needed_here > kSampleBudget) {
      over.store(true, std::memory_order_relaxed);
      return false;
    }
    for (const auto& [tri, steps] : todo) mark(grid, tri, steps);
    return true;
  });
  if (failed) return std::unexpected(*failed);
  if (stopped.load()) return std::unexpected(std::string(kLoadingCanceled));
  if (over.load()) return None{};

  fill_clearance(grid);
  std::vector<float> visibility(cells, 0.0f);
  const auto dirs = directions();
  const std::size_t layers = std::max<std::size_t>(1, (dz + workers - 1) / workers);
  const std::size_t run = std::size_t{dx} * dy * layers;
  std::atomic<bool> ended{false};
  failed = share_out("sky-visibility", workers, (cells + run - 1) / run, [&](std::size_t index) {
    const std::size_t start = index * run;
    if (march_slab(grid, dirs, visibility, start, std::min(run, cells - start), cancel)) return true;
    ended.store(true, std::memory_order_relaxed);
    return false;
  });
  if (failed) return std::unexpected(*failed);
  // A run that stopped early leaves a partial field, which is never returned.
  if (ended.load() || cancelled(cancel)) return std::unexpected(std::string(kLoadingCanceled));

  SkyVisibility out;
  out.values.resize(cells);
  out.origin = grid.origin;
  out.cell_size = grid.cell_size;
  out.dims = grid.dims;
  const std::int64_t offsets[3] = {1, dx, std::int64_t{dx} * dy};
  for (std::size_t cell = 0; cell < cells; ++cell) {
    float v = visibility[cell];
    if (grid.occupied[cell]) {
      const std::int64_t at[3] = {static_cast<std::int64_t>(cell % dx), static_cast<std::int64_t>((cell / dx) % dy),
                                  static_cast<std::int64_t>(cell / (std::size_t{dx} * dy))};
      float sum = 0;
      int free = 0;
      for (int a = 0; a < 3; ++a) {
        for (const int sign : {1, -1}) {
          const std::int64_t next = at[a] + sign;
          if (next < 0 || next >= static_cast<std::int64_t>(grid.dims[a])) continue;
          const auto neighbour = static_cast<std::size_t>(static_cast<std::int64_t>(cell) + sign * offsets[a]);
          if (grid.occupied[neighbour]) continue;
          sum += visibility[neighbour];
          ++free;
        }
      }
      v = free ? sum / static_cast<float>(free) : 0;
    }
    const float scaled = std::clamp(v, 0.0f, 1.0f) * 255.0f;
    const float rounded = std::trunc(scaled + (scaled >= 0 ? 0.49999997f : -0.49999997f));
    out.values[cell] = static_cast<std::uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
  }
  return std::optional<SkyVisibility>{std::move(out)};
}

}  // namespace vornet::view::sky_visibility
