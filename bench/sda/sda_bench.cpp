// Decode throughput of a kit-built SDA archive of about 200 MB of decoded pool
// bytes (meshes and RGBA images in QuickLZ block pools): header, table, pool
// reader, every mesh decoded and every image window read. Next to it, in the
// same run, the raw QuickLZ decode of the same blocks and a memcpy of the
// decoded bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "kit/qlz_encoder.hpp"
#include "kit/sda.hpp"
#include "vornet-qlz/qlz.hpp"
#include "vornet-sda/pools.hpp"

namespace {

using namespace vornet::sda;

// Built once by fixture() and read by the three benchmarks. They divide the same `decoded` count
// by their own time, so their rates compare directly.
struct Fixture {
  std::vector<std::uint8_t> archive;
  std::uint64_t decoded = 0;                       // pool bytes a full decode produces
  std::vector<std::vector<std::uint8_t>> blocks;   // the compressed blocks, for the yardstick
};

// A grid mesh of n x n vertices with slightly noisy heights.
kit::sda::Geometry grid(std::mt19937& rng, std::uint32_t n, const kit::sda::Id& material) {
  kit::sda::Geometry g;
  // Heights fall in [0, 0.05) while x and y stay on a regular 0.1 lattice. The generator comes in
  // by reference, so each grid continues the sequence and differs from the one before.
  std::uniform_real_distribution<float> noise(0, 0.05F);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      kit::sda::Vertex v;
      v.position = {static_cast<float>(x) * 0.1F, static_cast<float>(y) * 0.1F, noise(rng)};
      v.u = static_cast<float>(x) / static_cast<float>(n);
      v.v = static_cast<float>(y) / static_cast<float>(n);
      g.vertices.push_back(v);
    }
  // Writing y + 1 < n rather than y < n - 1 keeps n = 0 from wrapping the unsigned bound. For n =
  // 31 there are 30 x 30 cells of two triangles, 1,800 in all.
  for (std::uint32_t y = 0; y + 1 < n; ++y)
    for (std::uint32_t x = 0; x + 1 < n; ++x) {
      // Index of the cell's corner at (x, y) in the row-major vertex list. With n = 31, x = 2 and
      // y = 1 it is 33, which gives triangles {33, 34, 64} and {34, 65, 64}, both
      // counter-clockwise seen from +z.
      const std::uint32_t i = y * n + x;
      g.triangles.push_back({i, i + 1, i + n});
      g.triangles.push_back({i + 1, i + n + 1, i + n});
    }
  // A single range from 0 over the whole triangle list, so it has to be set after the loops have
  // filled it.
  g.ranges = {{material, 0, static_cast<std::uint32_t>(g.triangles.size())}};
  return g;
}

const Fixture& fixture() {
  // The static local is built on the first call and reused afterwards. Each benchmark calls
  // fixture() ahead of its timing loop, which keeps this costly build out of the measurements. The
  // fixed seed repeats the same heights from run to run.
  static const Fixture f = [] {
    std::mt19937 rng(5);
    kit::sda::Archive a;
    const auto material = kit::sda::id(1, 3);
    kit::sda::Material m;
    m.id = material;
    a.materials = {m};
    kit::sda::Pool meshes;
    meshes.id = kit::sda::id(1, 1);
    meshes.compressed = true;
    // 4,000 grids of 31 x 31 vertices: 3.8 million vertices and 7.2 million triangles, inside the
    // catalog's vertex and aggregate budgets.
    for (std::uint32_t d = 0; d < 4000; ++d) {
      kit::sda::Definition def;
      def.id = kit::sda::id(100 + d, 2);
      def.meshes.push_back(kit::sda::append(meshes, grid(rng, 31, material)));
      def.instances = {kit::sda::placed(kit::sda::id(100 + d, 4), {static_cast<float>(d), 0, 0})};
      a.definitions.push_back(std::move(def));
    }
    kit::sda::Pool images;
    images.id = kit::sda::id(2, 1);
    images.compressed = true;
    for (std::uint32_t t = 0; t < 16; ++t) {
      kit::sda::Texture tex;
      tex.id = kit::sda::id(10 + t, 5);
      tex.width = tex.height = 1024;
      // The pool's size at this moment is the texture's start offset, so this must run before the
      // pixels below are appended. Texture t starts at t x 4,194,304 bytes.
      tex.variants = {{5 | 1 << 8, images.id, images.data.size()}};
      // The casts keep the low eight bits: at x = 300, y = 1 the first channel is 301 reduced to
      // 45, and the third is 300 >> 6 = 4.
      for (std::uint32_t y = 0; y < 1024; ++y)
        for (std::uint32_t x = 0; x < 1024; ++x)
          images.data.insert(images.data.end(), {static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(y + t),
                                                 static_cast<std::uint8_t>((x * y) >> 6), 255});
      a.textures.push_back(std::move(tex));
    }
    Fixture out;
    // Sizes and blocks are taken here because the pools are moved into the archive further down,
    // after which their data can no longer be relied on.
    out.decoded = meshes.data.size() + images.data.size();
    // Each pool is cut on its own, so no block spans both, and a pool's last block may be shorter
    // than 4096 bytes.
    for (const auto* pool : {&meshes, &images})
      for (std::size_t at = 0; at < pool->data.size(); at += 4096)
        out.blocks.push_back(kit::qlz::encode(std::span(pool->data).subspan(at, std::min<std::size_t>(4096, pool->data.size() - at))));
    a.pools = {std::move(meshes), std::move(images)};
    out.archive = kit::sda::write(a);
    return out;
  }();
  return f;
}

void BM_SdaDecode(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    source::Memory src(f.archive);
    auto offset = table_offset(src, 0, f.archive.size());
    auto table = source::read(src, *offset, f.archive.size(), kTableLimit);
    binary::Cursor c{*table};
    auto reader = PoolReader::from_table(src, 0, *offset, c);
    // Parsing needs the reader's pool list and the cursor that from_table was given first, so the
    // two calls cannot be swapped. The variable may share the namespace's name because lookup
    // before :: ignores variables.
    auto catalog = catalog::parse(c, reader->pools(), *offset);
    if (!catalog) {
      state.SkipWithError(catalog.error().message.c_str());
      return;
    }
    std::uint64_t bytes = 0;
    // The reference is not const because each mesh is moved out of the catalog. That works on
    // repeat since every iteration parses a new catalog.
    for (auto& d : catalog->definitions) {
      // Taken before the mesh is moved into read_mesh, which also needs the size. The fixture
      // gives each definition exactly one mesh, so front() covers them.
      const auto n = *d.meshes.front().source_bytes();
      auto mesh = reader->read_mesh(std::move(d.meshes.front()), n, false);
      if (!mesh) {
        state.SkipWithError(mesh.error().message.c_str());
        return;
      }
      bytes += n;
      benchmark::DoNotOptimize(mesh->positions.data());
    }
    for (const auto& t : catalog->textures) {
      const auto& v = t.variants.front();
      // The window runs from the variant's offset to 4,194,304 bytes past it, one whole 1024 x
      // 1024 image at four bytes a pixel.
      auto image = reader->read(v.pool, v.offset, v.offset + 1024ULL * 1024 * 4, 1ULL << 27);
      if (!image) {
        state.SkipWithError(image.error().message.c_str());
        return;
      }
      bytes += image->size();
      benchmark::DoNotOptimize(image->data());
    }
    benchmark::DoNotOptimize(bytes);
  }
  // The rate rests on the fixture's count, not on the `bytes` summed above, which merely keeps the
  // results in use.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.decoded));
  state.counters["archive_MB"] = static_cast<double>(f.archive.size()) / 1e6;
  state.counters["decoded_MB"] = static_cast<double>(f.decoded) / 1e6;
}

void BM_QlzBlocks(benchmark::State& state) {
  const Fixture& f = fixture();
  // Declared outside the loop so that the same vector is handed to each decode instead of a new
  // one per block.
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    for (const auto& b : f.blocks) {
      auto r = vornet::qlz::decode_into(b, 4096, out);
      if (!r) state.SkipWithError(r.error().message.c_str());
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.decoded));
}

void BM_Memcpy(benchmark::State& state) {
  const Fixture& f = fixture();
  // Both vectors are filled on construction, so their memory has been written before timing
  // starts. The source holds ones: the length matters to memcpy here, not the content.
  std::vector<std::uint8_t> from(f.decoded, 1), to(f.decoded);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.decoded));
}

// A fixed count of three replaces the library's own search for an iteration count, which would
// repeat these long passes more often than needed.
BENCHMARK(BM_SdaDecode)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QlzBlocks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
