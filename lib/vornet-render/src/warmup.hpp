#pragma once
// Programs built ahead of a model's first picture, on a device of their own
// on a worker thread, while the window, the interface and the file's reading
// keep the main thread busy. A driver that keeps the machine code of the
// shaders it compiled on disk (Mesa's shader cache) then finds the first
// frame's code there instead of compiling it in the middle of that frame;
// a software device (llvmpipe) compiles a program's code for the state of
// the draw that first uses it, so each warm-up draws once with that state.
// Nothing of the worker's device is shared with the window's: when the driver
// keeps no cache, the warm-up only costs a worker's time, at a lower priority
// than the window's thread. A record in the user's cache folder spares the
// later starts on the same driver the second device.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vornet-base/thread.hpp"
#include "vornet-gpu/types.hpp"

namespace vornet::render {

// A texture a warm-up draw binds, made to `desc` (its texels are zeros). A
// software driver builds a program's code for what the draw samples: each
// texture's format, kind, levels, filtering and wrapping, and whether its
// sides are powers of two.
struct WarmTexture {
  std::uint32_t unit = 0;
  gpu::TextureDesc desc;
};

struct WarmProgram {
  std::string name;
  std::string vertex;
  std::string fragment;
  // Each state is drawn once into a small target of `format` and `samples`,
  // with the model's vertex layouts (with and without texture coordinates),
  // an instance buffer and each set of `textures` in turn (none given: the
  // white texture on unit 0).
  std::vector<gpu::PipelineState> states;
  std::vector<std::vector<WarmTexture>> textures;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8Srgb;
  std::uint32_t samples = 1;
};

// The most workers a warm-up spreads its programs over.
inline constexpr std::size_t kWarmupWorkers = 3;

class ProgramWarmup {
 public:
  ProgramWarmup() = default;
  // Starts the workers: `programs` are dealt in turn to up to
  // `kWarmupWorkers` workers, each building its share in order on a headless
  // device of its own.
  // With a `record` file: nothing starts when it already holds `key` (the
  // programs and the driver it names were warmed before, and the driver
  // keeps them); a warm-up that built every program writes `key` there.
  static ProgramWarmup start(std::vector<WarmProgram> programs, std::optional<std::filesystem::path> record = {},
                             std::string key = {});
  ProgramWarmup(ProgramWarmup&&) = default;
  ProgramWarmup& operator=(ProgramWarmup&&) = default;
  ~ProgramWarmup();

  [[nodiscard]] bool running() const { return handle_.valid() && !handle_.is_finished(); }
  // Waits for the worker (it ends by closing its device, which writes what
  // the driver keeps to its cache). Returns how many programs were built and
  // drawn, 0 when none (no headless device, or nothing started).
  std::size_t finish();

 private:
  JoinHandle<std::size_t> handle_;
  std::size_t built_ = 0;
};

// Builds and draws `programs` on a new headless device; the count drawn.
std::size_t warm_programs(const std::vector<WarmProgram>& programs);

// Where a window's renderer records its warm-ups: the user's cache folder
// (XDG_CACHE_HOME, else ~/.cache), none without one.
std::optional<std::filesystem::path> warmup_record_location();

}  // namespace vornet::render
