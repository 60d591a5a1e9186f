#pragma once
// One running trace: a controller thread builds the Embree scene, then adds
// samples in batches over tiles shared by a pool of workers (one processor
// is left to the interface). Batches grow while they finish quickly
// and shrink when slow, so progress and cancellation stay prompt. The main
// thread only reads atomics and takes finished results; it never waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vornet-base/mutex.hpp"
#include "vornet-render/still/trace.hpp"

namespace vornet::render::still {

// The next batch size after one that took `elapsed`: doubled under 50 ms (at
// most 32), halved over 150 ms (at least 1), kept in between.
std::uint32_t next_batch(std::uint32_t size, std::chrono::nanoseconds elapsed);

class TraceJob {
 public:
  struct Setup {
    SceneRequest scene;
    View view;
    std::uint32_t width = 0, height = 0, samples = 0;
    bool guides = false;
    std::uint32_t threads = 0;      // 0: usable processors - 1
    std::function<void()> wake;     // thread-safe; called when the trace ends or fails
  };
  // Starts the controller; none when the thread cannot start.
  static std::shared_ptr<TraceJob> start(Setup setup);
  ~TraceJob();

  // Samples per pixel finished.
  [[nodiscard]] std::uint32_t completed() const { return state_->completed.load(); }
  [[nodiscard]] bool scene_ready() const { return state_->scene_ready.load(); }
  // Set once the trace failed (scene refused, worker error).
  [[nodiscard]] std::optional<StillFailure> failure() const;
  // The accumulation with padded rows, once every sample is done; taken once.
  std::optional<std::vector<std::uint8_t>> take_readback();
  // The latest display picture (RGBA8) and its revision (0 before the first).
  [[nodiscard]] std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> preview() const;
  [[nodiscard]] std::vector<std::uint32_t> batches() const;
  // Asks every thread of the job to stop at its next tile.
  void cancel() { state_->cancel.store(true); }
  // Whether any thread of the job still runs.
  [[nodiscard]] bool running() const { return state_->threads.load() > 0; }

  struct State {
    std::atomic<bool> cancel{false};
    std::atomic<std::uint32_t> completed{0};
    std::atomic<bool> scene_ready{false};
    std::atomic<int> threads{0};
    Mutex<std::optional<StillFailure>> failure;
    Mutex<std::optional<std::vector<std::uint8_t>>> readback;
    Mutex<std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>>> preview;
    Mutex<std::vector<std::uint32_t>> batches;
  };

 private:
  explicit TraceJob(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace vornet::render::still
