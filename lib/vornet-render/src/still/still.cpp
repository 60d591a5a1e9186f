/*
 * Takes a still from request to close, driven by calls to advance. start queues the options;
 * advance launches a TraceJob, follows its previews and progress, and hands the finished samples
 * to a detached worker whose result poll_worker collects through a channel. set_adjustment later
 * sends the kept images through a similar worker without tracing again. Failing or closing sets
 * close_requested, and advance then tears the job down and holds its memory reservation until the
 * GPU clock passes a set point. State has no lock, so calls on one Still must not overlap.
 */
#include "vornet-render/still.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include "trace_job.hpp"
#include "vornet-base/channel.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-render/still/frozen_view.hpp"

namespace vornet::render {

namespace {

using still::StillFailure;
using WorkerResult = std::expected<still::Finished, std::string>;
using Instant = std::chrono::steady_clock::time_point;

// The first limit is longer because it also covers building the scene, before a sample can finish.
// Later limits restart whenever the sample count grows.
constexpr std::chrono::seconds kFirstProgress{120};
constexpr std::chrono::seconds kNextProgress{45};
// While a closed still winds down, its memory waits for the GPU clock, which
// moves with the frames the window draws.
constexpr std::chrono::milliseconds kWindingDown{33};

// Maps a content error to a failure code and keeps its detail; kinds not listed here become
// "internal".
StillFailure failure_of(const content::Error& e) {
  const char* code = "internal";
  if (e.kind == content::ErrorKind::ResourceLimit) code = "limit.resource";
  else if (e.kind == content::ErrorKind::WorkLimit) code = "limit.too_large";
  else if (e.kind == content::ErrorKind::Cancelled) code = "cancelled";
  return {code, e.detail};
}

struct Job {
  still::Options options;
  std::optional<still::Denoiser> denoiser;
  // Shared with the finishing and re-grading workers, which may outlive the job. The trace has a
  // cancel flag of its own, so stopping a job means setting both.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<still::TraceJob> trace;
  std::optional<content::Reservation> reservation;
  Instant deadline;
  std::uint32_t progress = 0;
  // Set once the samples have been taken, because take_readback empties its slot and finishing
  // must start once per job.
  bool readback_taken = false;
};

}  // namespace

// The optionals together encode the stage: pending before a launch, job from launch to teardown,
// receiver while a worker owes a result, retiring while memory waits for the GPU clock. stage()
// derives the public stage from them, so a change to one of them can change what callers see.
struct Still::State {
  std::optional<still::Denoiser> denoiser;
  std::optional<still::Options> pending;
  std::optional<std::pair<std::uint64_t, content::Reservation>> retiring;
  std::optional<Job> job;
  std::shared_ptr<const still::Finished> finished;
  std::optional<StillFailure> failure;
  std::optional<still::FrozenView> frozen;
  // Present from a worker's launch until its result or its loss is seen. Other code reads it as "a
  // worker is running".
  std::optional<Receiver<WorkerResult>> receiver;
  bool regrading = false;
  still::Grader grader = still::render;
  bool close_requested = false;
  std::optional<std::string> regrade_failure;
  // Counts pictures shown, from the trace or from a worker, and is not reset for a new job.
  // trace_revision follows the trace's own count and restarts with each job.
  std::uint64_t preview_revision = 0;
  std::uint64_t trace_revision = 0;
  std::shared_ptr<const std::vector<std::uint8_t>> preview;
  // Cancelled traces whose threads have not ended yet.
  std::vector<std::shared_ptr<still::TraceJob>> stopping;
  // The host's wake, for workers that end between frames.
  std::function<void()> wake;

  [[nodiscard]] bool tracing() const { return job && !receiver && !finished && !close_requested; }
  // Samples per pixel finished: read from the trace itself while it runs, so
  // that a frame drawn long after the last one reports the trace as it is.
  [[nodiscard]] std::uint32_t done() const {
    if (!job) return 0;
    if (tracing() && job->trace) return std::max(job->progress, job->trace->completed());
    return job->progress;
  }

  // Records the failure and asks for teardown. The failure outlives the teardown, so stage()
  // reports Failed until close or the next accepted start clears it.
  void fail(StillFailure f) {
    failure = std::move(f);
    close_requested = true;
  }

  // Starts a detached finishing or re-grading worker; false when no thread.
  bool spawn(std::function<WorkerResult()> task, bool regrade) {
    // Room for one result lets the worker deliver its single message without waiting for a frame
    // to read it.
    auto channel = bounded_channel<WorkerResult>(1);
    // The task, the sender and a copy of wake move into the thread, so it does not depend on this
    // State. Wake comes after the send, so that the frame it causes finds the result.
    auto handle = spawn_named("kestrin-still-hdr",
                              [task = std::move(task), sender = std::move(channel.sender), wake = wake]() mutable {
                                (void)sender.send(task());
                                if (wake) wake();
                              });
    // A finished handle can mean a very quick worker or one that never started; join tells them
    // apart.
    if (handle.is_finished() && !handle.join()) return false;
    receiver.emplace(std::move(channel.receiver));
    regrading = regrade;
    return true;
  }

  void show(std::shared_ptr<const std::vector<std::uint8_t>> pixels) {
    preview = std::move(pixels);
    ++preview_revision;
  }

  void poll_worker();
  void start_job(const StillFrame& frame, const still::Options& options);
  void trace(const StillFrame& frame);
  void tear_down(const GpuCompletion& clock);
};

// Collects a worker's result without blocking. An empty channel means that it is still running;
// another channel error means that it ended without sending.
void Still::State::poll_worker() {
  if (!receiver) return;
  auto got = receiver->try_recv();
  if (!got && got.error() == ChannelError::Empty) return;
  // Cleared before the result is looked at, so that every path below leaves no worker registered.
  receiver.reset();
  const bool regrade = std::exchange(regrading, false);
  // A result that arrives after closing began is dropped.
  if (!job || close_requested) return;
  if (!got) {
    // The worker ended without a result. A re-grade keeps the picture shown.
    if (regrade) regrade_failure = "viewer.failed";
    else fail({"viewer.failed", std::nullopt});
    return;
  }
  if (!*got) {
    // A failed re-grade keeps the finished still and says why; only a failed
    // finishing ends the still.
    if (regrade) regrade_failure = got->error();
    else fail({"still.unavailable", got->error()});
    return;
  }
  // A re-grade does not run the denoiser again: why it failed still holds.
  if (regrade && finished && !(*got)->denoise_failure) (*got)->denoise_failure = finished->denoise_failure;
  auto done = std::make_shared<const still::Finished>(std::move(**got));
  // Shown before the move on the next line empties the local pointer.
  show(done->pixels);
  finished = std::move(done);
  regrade_failure.reset();
}

// Launches the queued still. The early returns set failure without close_requested, since no job
// exists yet that would need tearing down.
void Still::State::start_job(const StillFrame& frame, const still::Options& options) {
  const auto& bridge = frame.bridge;
  // Checked again here because the scene may have changed since the request was queued.
  if (Still::availability(bridge, frame.report) != 0) {
    failure = StillFailure{"still.unavailable", std::nullopt};
    return;
  }
  const ModelScene& scene = *bridge.presentation.scene;
  const std::uint64_t accumulation_width = std::uint64_t{options.width} * (options.denoise ? 3 : 1);
  if (std::max<std::uint64_t>(options.width, options.height) > bridge.max_texture_dimension) {
    failure = StillFailure{"limit.too_large", std::nullopt};
    return;
  }
  (void)accumulation_width;  // the accumulation is host memory here; only the preview is a texture
  std::optional<content::Reservation> reservation;
  if (bridge.budget) {
    // Memory is reserved before the trace starts, so a refusal costs no tracing work. Without a
    // budget the job runs with no reservation.
    auto r = bridge.budget->reserve_resource(content::ResourceClass::Geometry, still::memory_estimate(scene, options),
                                             std::uint64_t{options.width} * options.height * 4);
    if (!r) {
      failure = failure_of(r.error());
      return;
    }
    reservation.emplace(std::move(*r));
  }
  still::TraceJob::Setup setup;
  setup.scene = {bridge.presentation.scene, bridge.presentation.hidden_groups, true,
                 frame.materials ? frame.materials() : still::MaterialSource{}};
  setup.view = still::view_from_model(bridge, options, scene.scale);
  setup.width = options.width;
  setup.height = options.height;
  setup.samples = options.samples;
  setup.guides = options.denoise;
  setup.wake = frame.wake;
  auto trace = still::TraceJob::start(std::move(setup));
  if (!trace) {
    failure = StillFailure{"viewer.failed", std::string(kThreadNotStarted)};
    return;
  }
  // Captured after the trace has started, so a failed launch does not hold the viewport.
  frozen = still::FrozenView::capture(bridge);
  Job j;
  j.options = options;
  // The denoiser moves into the job, leaving none behind for a later still.
  j.denoiser = std::exchange(denoiser, std::nullopt);
  j.trace = std::move(trace);
  j.reservation = std::move(reservation);
  j.deadline = frame.now + kFirstProgress;
  if (job && job->trace) {
    job->trace->cancel();
    stopping.push_back(std::move(job->trace));
  }
  job = std::move(j);
  finished.reset();
  preview.reset();
  trace_revision = 0;
}

// One frame's look at a running trace: failure first, then preview, progress, the watchdog and at
// last the finished samples.
void Still::State::trace(const StillFrame& frame) {
  Job& j = *job;
  if (auto f = j.trace->failure()) return fail(*f);
  if (auto [revision, pixels] = j.trace->preview(); revision != trace_revision && pixels) {
    trace_revision = revision;
    show(std::move(pixels));
  }
  // Read before the deadline check. frame_after may ask for no frame until the deadline itself, so
  // a trace that advanced quietly in between must get its new 45 seconds before it is judged.
  if (const std::uint32_t done = j.trace->completed(); done > j.progress) {
    j.progress = done;
    j.deadline = frame.now + kNextProgress;
  }
  if (frame.now >= j.deadline) return fail({"viewer.failed", "still renderer stopped making progress"});
  if (j.progress < j.options.samples || j.readback_taken) return;
  // The trace stores its samples before it publishes the final count, so they are ready once
  // progress reaches the requested number.
  auto bytes = j.trace->take_readback();
  if (!bytes) return;
  j.readback_taken = true;
  // The task owns its bytes, options and denoiser, and the pointer passed to finish refers to that
  // captured copy. It therefore stays valid if the job is torn down while the worker runs.
  auto task = [bytes = std::move(*bytes), options = j.options, denoiser = j.denoiser, cancel = j.cancel] {
    return still::finish(bytes, options, denoiser ? &*denoiser : nullptr, *cancel);
  };
  if (!spawn(std::move(task), false)) fail({"viewer.failed", std::string(kThreadNotStarted)});
}

// Ends the job but does not wait for threads: the trace moves to stopping, where advance drops it
// once it no longer runs. Without a job, this just clears the request.
void Still::State::tear_down(const GpuCompletion& clock) {
  close_requested = false;
  auto j = std::exchange(job, std::nullopt);
  if (!j) return;
  j->cancel->store(true);
  if (j->trace) {
    j->trace->cancel();
    stopping.push_back(std::move(j->trace));
  }
  frozen.reset();
  finished.reset();
  preview.reset();
  const std::uint64_t now = clock.submitted();
  // Sets the release point two past the last submission, without wrapping: 10 gives 12, and a
  // count within 2 of the maximum gives the maximum.
  const std::uint64_t g = now > std::numeric_limits<std::uint64_t>::max() - 2 ? std::numeric_limits<std::uint64_t>::max()
                                                                                 : now + 2;
  clock.raise_retirement(g);
  if (j->reservation) {
    (void)j->reservation->phase(content::ReservationPhase::PendingRelease);
    // The reservation outlives the job here, and start refuses a new still until advance lets it
    // go.
    retiring.emplace(g, std::move(*j->reservation));
  } else {
    retiring.reset();
  }
}

Still::Still() : state_(std::make_unique<State>()) {}
Still::Still(Still&&) noexcept = default;
Still& Still::operator=(Still&&) noexcept = default;

Still::~Still() {
  // A moved-from Still has no state.
  if (!state_) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The flag is set before the wait below, so the worker can see the cancellation while the
  // destructor waits for it.
  if (state_->job) {
    state_->job->cancel->store(true);
    if (state_->job->trace) state_->stopping.push_back(std::move(state_->job->trace));
  }
  if (state_->receiver) (void)state_->receiver->recv_for(std::chrono::seconds(2));
  // Tracing threads stop at their next tile; wait for them within the same 2 s.
  for (auto& trace : state_->stopping) {
    trace->cancel();
    while (trace->running() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Returns 0 when a still can be made, 1 when tracing is unsupported, 2 when the scene is absent,
// opening, hidden or not the one in the report, and 3 for an overlay or cut plane. The null test
// must come before the scene is dereferenced for the last case.
std::uint8_t Still::availability(const ModelBridge& bridge, const ModelReport& report) {
  if (!still::tracing_supported()) return 1;
  const auto& p = bridge.presentation;
  if (!p.scene || report.presented_scene.get() != p.scene.get() || p.opening || !bridge.viewport_shown) return 2;
  // A drawing shown in 3D or a section cut: the still would not show them.
  if (p.scene->overlay || p.scene->cut_plane) return 3;
  return 0;
}

// Checks and queues a request; the launch waits for advance, which has the frame data. A refused
// request changes nothing, so an earlier failure remains readable.
std::expected<void, std::string> Still::start(const still::Options& options, std::optional<still::Denoiser> denoiser) {
  if (auto message = still::validate(options)) return std::unexpected(std::string(*message));
  if (options.denoise && !denoiser) return std::unexpected("Open Image Denoise is unavailable in this build");
  State& s = *state_;
  if (s.job || s.retiring || s.pending) return std::unexpected("A still is already active");
  s.failure.reset();
  s.denoiser = options.denoise ? std::move(denoiser) : std::nullopt;
  s.pending = options;
  return {};
}

// Clears what can go at once and cancels the work. The job itself stays until the next advance,
// because teardown needs that frame's GPU clock.
void Still::close() {
  State& s = *state_;
  s.frozen.reset();
  s.pending.reset();
  s.failure.reset();
  s.regrade_failure.reset();
  if (s.job) {
    s.close_requested = true;
    s.job->cancel->store(true);
    if (s.job->trace) s.job->trace->cancel();
  }
}

// Re-grades the finished images in a worker while the current picture stays up. It is refused
// while another worker runs, so adjustments do not queue.
std::expected<void, std::string> Still::set_adjustment(const still::Adjustment& a) {
  if (auto message = still::validate(a)) return std::unexpected(std::string(*message));
  State& s = *state_;
  if (!s.finished || s.receiver || s.close_requested) return std::unexpected("Wait until the still is ready");
  if (!s.job) return std::unexpected("The still has closed");
  const still::Adjustment& shown = s.finished->adjustment;
  // Asking for what is already shown succeeds without starting a worker.
  if (a.denoised == s.finished->shows_denoised && a.shadows == shown.shadows && a.midtones == shown.midtones &&
      a.highlights == shown.highlights && a.white_balance == shown.white_balance)
    return {};
  if (a.denoised && !s.finished->images.denoised) return std::unexpected("The denoised image is unavailable");
  // Exposure comes from the job's options, as it is not part of an adjustment.
  auto task = [grader = s.grader, images = s.finished->images, a, cancel = s.job->cancel,
               exposure = s.job->options.exposure] { return grader(images, a, *cancel, exposure); };
  if (!s.spawn(std::move(task), true)) return std::unexpected(std::string(kThreadNotStarted));
  s.regrade_failure.reset();
  return {};
}

// Tells whether the live view still matches the captured one. Once it differs the capture is
// dropped, and a running trace fails, while a finished still or one being finished is kept.
bool Still::pauses_viewport(const ModelBridge& bridge) {
  State& s = *state_;
  if (!s.frozen) return false;
  if (s.frozen->matches(bridge)) return true;
  if (s.tracing()) s.fail({"still.unavailable", std::nullopt});
  s.frozen.reset();
  return false;
}

// The order of these steps matters. Worker results come first so that retiring sees an up-to-date
// receiver, a queued still starts and is polled in the same call, and teardown comes last so that
// a failure raised by the trace is handled at once.
void Still::advance(const StillFrame& frame) {
  State& s = *state_;
  s.wake = frame.wake;
  std::erase_if(s.stopping, [](const auto& t) { return !t->running(); });
  s.poll_worker();
  // The reservation is kept while a worker runs, even if the GPU clock has passed, because a
  // cancelled worker may still be using memory.
  if (!s.receiver && s.retiring && frame.clock.released(s.retiring->first)) s.retiring.reset();
  if (auto options = std::exchange(s.pending, std::nullopt)) s.start_job(frame, *options);
  if (s.tracing()) s.trace(frame);
  if (s.close_requested) s.tear_down(frame.clock);
}

// The first match wins, so a failure hides a teardown in progress. With 256 samples, a trace reads
// Preparing at 0, Tracing from 1 to 255 and AwaitingReadback at 256.
StillStage Still::stage() const {
  const State& s = *state_;
  if (s.failure) return StillStage::Failed;
  if (s.close_requested || s.retiring) return StillStage::Cancelling;
  if (!s.job) return s.pending ? StillStage::Requested : StillStage::Idle;
  if (s.receiver) return s.finished ? StillStage::Regrading : StillStage::Finishing;
  if (s.finished) return StillStage::Ready;
  const std::uint32_t done = s.done();
  if (done == 0) return StillStage::Preparing;
  return done < s.job->options.samples ? StillStage::Tracing : StillStage::AwaitingReadback;
}

// Says how long the window may wait before its next frame; nullopt means that none is needed. A
// passed deadline gives zero, not a negative wait.
std::optional<std::chrono::steady_clock::duration> Still::frame_after(std::chrono::steady_clock::time_point now) const {
  const State& s = *state_;
  if (s.pending) return std::chrono::steady_clock::duration::zero();
  if (s.close_requested || s.retiring) return kWindingDown;
  // A worker wakes the window when it sends; a trace when it ends or fails,
  // and otherwise only its watchdog needs a frame.
  if (s.tracing()) return std::max(s.job->deadline - now, std::chrono::steady_clock::duration::zero());
  return std::nullopt;
}

// A snapshot of the state; the size and sample fields keep their defaults without a job.
StillCondition Still::condition() const {
  const State& s = *state_;
  StillCondition c;
  c.pending = s.pending.has_value();
  c.job = s.job.has_value();
  c.stopping = s.close_requested;
  c.retiring = s.retiring.has_value();
  c.worker = s.receiver.has_value();
  c.finished = s.finished != nullptr;
  if (s.job) {
    c.denoise = s.job->options.denoise;
    c.progress = s.done();
    c.samples = s.job->options.samples;
    c.width = s.job->options.width;
    c.height = s.job->options.height;
  }
  return c;
}

// A failure nobody has cleared counts as busy, even after its job is gone.
bool Still::busy() const {
  const State& s = *state_;
  return s.close_requested || s.retiring || s.failure || s.job || s.pending;
}

bool Still::holds_view() const { return state_->frozen.has_value(); }
std::uint32_t Still::progress() const { return state_->done(); }
std::uint32_t Still::samples() const { return state_->job ? state_->job->options.samples : 0; }
const std::optional<StillFailure>& Still::failure() const { return state_->failure; }
std::shared_ptr<const still::Finished> Still::finished() const { return state_->finished; }
const std::optional<std::string>& Still::regrade_failure() const { return state_->regrade_failure; }

// Takes effect at the next adjustment, since a running worker holds its own copy.
void Still::use_grader(still::Grader grader) { state_->grader = std::move(grader); }

// The revision lets a caller skip pixels it already has; the pointer is null before the first
// picture and after teardown.
std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> Still::preview() const {
  return {state_->preview_revision, state_->preview};
}

std::vector<std::uint32_t> Still::batches() const {
  return state_->job && state_->job->trace ? state_->job->trace->batches() : std::vector<std::uint32_t>{};
}

// Holds the view without a job; pauses_viewport then reports true until the view changes or the
// still closes.
void Still::freeze(const ModelBridge& bridge) { state_->frozen = still::FrozenView::capture(bridge); }

}  // namespace vornet::render
