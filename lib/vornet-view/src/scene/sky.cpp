#include "vornet-view/scene/sky.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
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

Outcome<std::optional<SkyVisibility>> compute(const ModelScene& scene, const CancelCheck& cancel, unsigned threads) {
  using None = std::optional<SkyVisibility>;
  constexpr float inf = std::numeric_limits<float>::infinity();
  Vec3f lo{inf, inf, inf};
  Vec3f hi{-inf, -inf, -inf};
  const auto& batches = scene.batches();
  for (const auto& batch : batches) {
    if (scene.is_zone(batch.element_id)) continue;
    for (std::uint64_t i = 0; i < batch.triangle_count(); ++i) {
      const auto tri = batch.triangle(i);
      if (!tri) return None{};
      for (const auto& p : *tri) {
        for (int k = 0; k < 3; ++k) lo[k] = std::fmin(lo[k], p[k]), hi[k] = std::fmax(hi[k], p[k]);
      }
    }
  }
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

  std::uint64_t samples = 0;
  for (const auto& batch : batches) {
    if (scene.is_zone(batch.element_id)) continue;
    if (cancelled(cancel)) return std::unexpected(std::string(kLoadingCanceled));
    for (std::uint64_t i = 0; i < batch.triangle_count(); ++i) {
      const auto tri = batch.triangle(i);
      if (!tri) continue;
      const auto& [a, b, c] = *tri;
      auto edge = [](const Vec3f& p, const Vec3f& q) {
        return std::hypot(std::hypot(p[0] - q[0], p[1] - q[1]), p[2] - q[2]);
      };
      const float longest = std::max({edge(a, b), edge(b, c), edge(c, a)});
      const double kd = std::max(1.0, std::ceil(static_cast<double>(longest) / (0.5 * grid.cell_size)));
      const double needed = (kd + 1) * (kd + 2) / 2;
      if (!(needed <= static_cast<double>(kSampleBudget))) return None{};
      const auto n = static_cast<std::uint64_t>(needed);
      if (samples + n <= kSampleBudget) {
        const auto k = static_cast<std::uint32_t>(kd);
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
            if (in) grid.occupied[static_cast<std::size_t>(at[0] + dx * (at[1] + std::int64_t{dy} * at[2]))] = 1;
          }
        }
      }
      samples += n;
      if (samples > kSampleBudget) return None{};
    }
  }

  fill_clearance(grid);
  std::vector<float> visibility(cells, 0.0f);
  const auto dirs = directions();
  unsigned workers = threads ? threads : std::thread::hardware_concurrency();
  if (workers == 0) workers = 1;
  const std::size_t layers = std::max<std::size_t>(1, (dz + workers - 1) / workers);
  const std::size_t run = std::size_t{dx} * dy * layers;
  std::vector<JoinHandle<bool>> handles;
  for (std::size_t start = 0, index = 0; start < cells; start += run, ++index) {
    const std::size_t length = std::min(run, cells - start);
    handles.push_back(spawn_named(fmt::format("sky-visibility-{}", index), [&grid, &dirs, &visibility, start, length,
                                                                             &cancel] {
      return march_slab(grid, dirs, visibility, start, length, cancel);
    }));
  }
  std::optional<std::string> failure;
  bool stopped = false;
  for (auto& handle : handles) {
    auto joined = handle.join();
    if (!joined && !failure) failure = "internal error: sky visibility worker failed: " + joined.error().message;
    stopped = stopped || (joined && !*joined);
  }
  if (failure) return std::unexpected(*failure);
  // A run that stopped early leaves a partial field, which is never returned.
  if (stopped || cancelled(cancel)) return std::unexpected(std::string(kLoadingCanceled));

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
