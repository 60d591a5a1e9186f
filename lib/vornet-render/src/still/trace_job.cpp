#include "trace_job.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "cpus.hpp"
#include "embree_scene.hpp"
#include "vornet-base/log.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::render::still {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::uint32_t kTileSide = 16;
constexpr std::chrono::milliseconds kPreviewInterval{200};

template <typename T, typename F>
void with(Mutex<T>& m, F&& f) {
  if (auto g = m.lock()) f(**g);
}

// The tiles of one batch, handed out by an atomic counter to every thread
// that helps; the last one to finish a batch wakes the controller.
class Pool {
 public:
  Pool(TraceJob::State& state, const TraceScene& scene, const View& view, Accumulation& acc)
      : state_(state), scene_(scene), view_(view), acc_(acc) {
    tiles_x_ = (acc.width + kTileSide - 1) / kTileSide;
    tile_count_ = tiles_x_ * ((acc.height + kTileSide - 1) / kTileSide);
  }

  // Runs one batch with the calling thread helping; returns after every tile.
  void run(std::uint32_t samples, std::uint8_t* preview) {
    {
      std::lock_guard lock(mutex_);
      samples_ = samples;
      preview_ = preview;
      next_.store(0);
      busy_ = helpers_;
      ++epoch_;
    }
    work_ready_.notify_all();
    work();
    std::unique_lock lock(mutex_);
    batch_done_.wait(lock, [&] { return busy_ == 0; });
  }

  // The body of a helper thread: waits for batches until told to stop.
  void help() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        work_ready_.wait(lock, [&] { return stop_ || epoch_ != seen; });
        if (stop_) return;
        seen = epoch_;
      }
      work();
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) batch_done_.notify_all();
    }
  }

  void add_helper() {
    std::lock_guard lock(mutex_);
    ++helpers_;
  }
  void remove_helper() {
    std::lock_guard lock(mutex_);
    --helpers_;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    work_ready_.notify_all();
  }

 private:
  void work() {
    for (;;) {
      if (state_.cancel.load(std::memory_order_relaxed)) return;
      const std::uint32_t i = next_.fetch_add(1);
      if (i >= tile_count_) return;
      const std::uint32_t tx = i % tiles_x_, ty = i / tiles_x_;
      Tile tile{tx * kTileSide, ty * kTileSide, std::min(acc_.width, (tx + 1) * kTileSide),
                std::min(acc_.height, (ty + 1) * kTileSide)};
      trace_tile(scene_, view_, acc_, tile, samples_, preview_);
    }
  }

  TraceJob::State& state_;
  const TraceScene& scene_;
  const View& view_;
  Accumulation& acc_;
  std::uint32_t tiles_x_ = 0, tile_count_ = 0;
  std::atomic<std::uint32_t> next_{0};
  std::mutex mutex_;
  std::condition_variable work_ready_, batch_done_;
  std::uint64_t epoch_ = 0;
  int helpers_ = 0, busy_ = 0;
  bool stop_ = false;
  std::uint32_t samples_ = 0;
  std::uint8_t* preview_ = nullptr;
};

// Tracing threads yield to the interface thread when the machine is busy: at
// niceness 10 a thread weighs about a tenth of a normal one, so the frame
// keeps most of a processor it shares with a worker, while the trace still
// moves on when the interface keeps drawing (at 19 it all but stops on a
// small machine whose processors are all busy). Threads a worker starts
// (Embree's builders) inherit it.
void lower_priority() { (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10); }

void fail(TraceJob::State& state, StillFailure failure) {
  with(state.failure, [&](auto& f) {
    if (!f) f = std::move(failure);
  });
}

void control(const std::shared_ptr<TraceJob::State>& state, const TraceJob::Setup& setup) {
  auto wake = [&] {
    if (setup.wake) setup.wake();
  };
  auto built = build_scene(setup.scene, state->cancel);
  if (!built) {
    if (!state->cancel.load()) fail(*state, built.error());
    wake();
    return;
  }
  const std::shared_ptr<const TraceScene> scene = std::move(*built);
  state->scene_ready.store(true);
  Accumulation acc(setup.width, setup.height, setup.guides);
  auto pool = std::make_shared<Pool>(*state, *scene, setup.view, acc);
  const std::uint32_t threads = setup.threads != 0 ? setup.threads : tracing_threads();
  for (std::uint32_t i = 1; i < threads; ++i) {
    pool->add_helper();
    state->threads.fetch_add(1);
    auto helper = spawn_named("kestrin-still-" + std::to_string(i), [pool, state] {
      lower_priority();
      pool->help();
      state->threads.fetch_sub(1);
    });
    if (helper.is_finished()) {  // could not start: trace with fewer threads
      pool->remove_helper();
      state->threads.fetch_sub(1);
    }
  }
  std::vector<std::uint8_t> display(std::size_t{setup.width} * setup.height * 4, 0);
  std::uint32_t submitted = 0, batch = 1;
  auto last_preview = SteadyClock::now() - kPreviewInterval;
  while (submitted < setup.samples && !state->cancel.load()) {
    const std::uint32_t n = std::min(setup.samples - submitted, batch);
    const auto start = SteadyClock::now();
    const bool show = start - last_preview >= kPreviewInterval || submitted + n == setup.samples;
    pool->run(n, show ? display.data() : nullptr);
    if (state->cancel.load()) break;
    submitted += n;
    const auto end = SteadyClock::now();
    with(state->batches, [&](auto& b) { b.push_back(n); });
    batch = next_batch(batch, end - start);
    if (show) {
      last_preview = end;
      auto copy = std::make_shared<const std::vector<std::uint8_t>>(display);
      with(state->preview, [&](auto& p) { p = {p.first + 1, std::move(copy)}; });
    }
    if (submitted == setup.samples) {
      // Copied outside the lock: the interface may look for it meanwhile.
      auto finished = acc.readback();
      with(state->readback, [&](auto& r) { r = std::move(finished); });
    }
    state->completed.store(submitted);
    // The window is woken for the trace's end only: its progress is read
    // when a frame comes (the dialog shows it at its own pace, an agent asks
    // for it), so a trace nobody watches draws no frame for each batch.
    if (submitted == setup.samples) wake();
  }
  pool->stop();
}

}  // namespace

std::uint32_t next_batch(std::uint32_t size, std::chrono::nanoseconds elapsed) {
  if (elapsed < std::chrono::milliseconds(50)) return std::min<std::uint32_t>(size * 2, 32);
  if (elapsed > std::chrono::milliseconds(150)) return std::max<std::uint32_t>(size / 2, 1);
  return size;
}

std::shared_ptr<TraceJob> TraceJob::start(Setup setup) {
  auto state = std::make_shared<State>();
  state->threads.store(1);
  auto handle = spawn_named("kestrin-still-trace", [state, setup = std::move(setup)] {
    lower_priority();
    try {
      control(state, setup);
    } catch (...) {
      fail(*state, {"viewer.failed", "still renderer stopped making progress"});
      log_event(LogLevel::Error, "Still trace failed", {{"error", vornet::detail::describe_current_exception()}});
      if (setup.wake) setup.wake();
    }
    state->threads.fetch_sub(1);
  });
  if (handle.is_finished() && state->threads.load() == 1) {
    // The thread never ran.
    if (auto r = handle.join(); !r) return nullptr;
  }
  return std::shared_ptr<TraceJob>(new TraceJob(std::move(state)));
}

TraceJob::~TraceJob() { state_->cancel.store(true); }

std::optional<StillFailure> TraceJob::failure() const {
  std::optional<StillFailure> out;
  with(state_->failure, [&](auto& f) { out = f; });
  return out;
}

std::optional<std::vector<std::uint8_t>> TraceJob::take_readback() {
  std::optional<std::vector<std::uint8_t>> out;
  with(state_->readback, [&](auto& r) { out = std::exchange(r, std::nullopt); });
  return out;
}

std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> TraceJob::preview() const {
  std::pair<std::uint64_t, std::shared_ptr<const std::vector<std::uint8_t>>> out;
  with(state_->preview, [&](auto& p) { out = p; });
  return out;
}

std::vector<std::uint32_t> TraceJob::batches() const {
  std::vector<std::uint32_t> out;
  with(state_->batches, [&](auto& b) { out = b; });
  return out;
}

}  // namespace vornet::render::still
