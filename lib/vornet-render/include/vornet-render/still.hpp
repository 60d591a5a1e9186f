#pragma once
// The path-traced still of the model view: one at a time. Callers check
// `availability`, `start` a still with its options, watch its stage and
// progress, re-grade the finished picture with `set_adjustment` and `close` it.
// `advance` runs once a frame on the main thread after the model presentation
// and never waits: the scene build and tracing run on worker threads, the
// finishing (denoising, grading) on a detached "kestrin-still-hdr" thread.
//
// While a still of the current view exists the live viewport stays paused;
// any change of the view ends the pause, and a still that is still tracing
// then fails.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vornet-engine/app.hpp"
#include "vornet-render/bridge.hpp"
#include "vornet-render/completion.hpp"
#include "vornet-render/still/hdr.hpp"
#include "vornet-render/still/options.hpp"
#include "vornet-render/still/trace.hpp"

namespace vornet::render {

enum class StillStage : std::uint8_t {
  Idle,
  Requested,
  Preparing,
  Tracing,
  AwaitingReadback,
  Finishing,
  Ready,
  Regrading,
  Cancelling,
  Failed,
};

// Everything the still is doing at once, as the still dialog and the control
// stills read it.
struct StillCondition {
  bool pending = false;   // a start waits for the next `advance`
  bool job = false;       // a render job exists
  bool stopping = false;  // a close or a failure is being carried out
  bool retiring = false;  // a closed job's memory waits for the GPU clock
  bool worker = false;    // finishing or re-grading runs
  bool finished = false;  // a finished picture exists
  bool denoise = false;   // the job asked for denoising
  std::uint32_t progress = 0;  // samples per pixel finished
  std::uint32_t samples = 0;   // of the job, 0 without one
  std::uint32_t width = 0, height = 0;  // of the job's picture
};

// What `advance` needs besides the bridge: where the materials come from, the
// clock of the frame and a thread-safe wake for the host's loop.
struct StillFrame {
  const ModelBridge& bridge;
  const ModelReport& report;
  const GpuCompletion& clock;
  std::chrono::steady_clock::time_point now;
  std::function<still::MaterialSource()> materials;  // asked only when a still starts
  std::function<void()> wake;
};

class Still {
 public:
  Still();
  ~Still();  // cancels the job; waits at most 2 s for a finishing worker
  Still(Still&&) noexcept;
  Still& operator=(Still&&) noexcept;

  // 0 available; 1 this machine cannot trace; 2 no model presentation that
  // can be rendered; 3 a drawing or section cut is shown.
  static std::uint8_t availability(const ModelBridge& bridge, const ModelReport& report);
  // The interface text of availability 1 on this platform.
  static constexpr const char* kDeviceText = "This computer does not support ray-traced export.";

  // Records a start request for the next `advance`; refuses invalid options,
  // denoising without a denoiser, and a second still.
  std::expected<void, std::string> start(const still::Options& options, std::optional<still::Denoiser> denoiser);
  void close();
  std::expected<void, std::string> set_adjustment(const still::Adjustment& adjustment);
  // Whether the live viewport must stay paused for this still's view.
  bool pauses_viewport(const ModelBridge& bridge);

  void advance(const StillFrame& frame);
  // When the still needs a frame of its own, the window being otherwise at
  // rest: at once for a start waiting to be taken up, every 33 ms while a
  // closed still winds down, at the watchdog's deadline while it traces;
  // never while a worker runs (the worker and the trace's end wake the
  // window) or once it is ready, failed or idle.
  [[nodiscard]] std::optional<std::chrono::steady_clock::duration> frame_after(
      std::chrono::steady_clock::time_point now) const;

  [[nodiscard]] StillStage stage() const;
  [[nodiscard]] StillCondition condition() const;
  // A second still is refused while this holds.
  [[nodiscard]] bool busy() const;
  [[nodiscard]] bool holds_view() const;
  [[nodiscard]] std::uint32_t progress() const;  // samples per pixel finished
  [[nodiscard]] std::uint32_t samples() const;   // of the current job, 0 without one
  [[nodiscard]] const std::optional<still::StillFailure>& failure() const;
  // The finished picture of the current job.
  [[nodiscard]] std::shared_ptr<const still::Finished> finished() const;
  // Why the last re-grade failed; the previous picture stays.
  [[nodiscard]] const std::optional<std::string>& regrade_failure() const;
  // The running trace's display picture (RGBA8, the still's size) and its
  // revision; the finished picture once there is one.
  [[nodiscard]] std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> preview() const;
  // Sizes of the sample batches so far, for tests and figures.
  [[nodiscard]] std::vector<std::uint32_t> batches() const;

  // Records the bridge's view as the still's own, as a starting job does.
  void freeze(const ModelBridge& bridge);
  // Replaces how re-grades are computed (`still::render` by default); tests
  // give one that fails.
  void use_grader(still::Grader grader);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Adds the still to the app: the resource and its per-frame advance after the
// model presentation. `wake` is the host's thread-safe wake.
void install_still(engine::App& app, std::function<void()> wake);

}  // namespace vornet::render
