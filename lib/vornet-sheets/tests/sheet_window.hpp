#pragma once
// A sheet on screen the way the viewer shows it, without a window: a GL
// device on EGL surfaceless, the interface renderer on the same context, the
// sheet image store and the presenter, driven frame by frame. Opens the wren
// manual through the real PDF helper with a display cache on disk.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <filesystem>
#include <thread>

#include "gui/harness.hpp"
#include "gui/renderer.hpp"
#include "kestrin_build_paths.hpp"
#include "kit/temp_env.hpp"
#include "vornet-gpu/device.hpp"
#include "vornet-desktop/disk_store.hpp"
#include "vornet-image/png.hpp"
#include "vornet-sheets/memory.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-content/session.hpp"

namespace sheets_test {

using namespace vornet;
using namespace vornet::render::sheets;
namespace fs = std::filesystem;

inline constexpr std::uint32_t kWidth = 1280, kHeight = 800;

class MemorySource final : public content::source::ReadAt {
 public:
  MemorySource(std::vector<std::uint8_t> bytes, std::shared_ptr<std::atomic<bool>> changed)
      : bytes_(std::move(bytes)), changed_(std::move(changed)) {}
  [[nodiscard]] std::uint64_t length() const override { return bytes_.size(); }
  content::Status validate() override {
    if (changed_->load())
      return std::unexpected(content::Error(content::ErrorKind::SourceChanged,
                                            "Project file changed while open; reopen the project"));
    return {};
  }
  content::Status read_exact_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    if (auto v = validate(); !v) return v;
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset)
      return std::unexpected(content::Error(content::ErrorKind::Io, "read past the end"));
    if (!buffer.empty()) std::memcpy(buffer.data(), bytes_.data() + offset, buffer.size());
    return {};
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::shared_ptr<std::atomic<bool>> changed_;
};

inline std::optional<content::pdf::Launch> build_tree_launch() {
  const fs::path dir = fs::path(KESTRIN_BUILD_DIR) / "lib" / "kestrin";
  if (!fs::exists(dir / "kestrin-pdf") || !fs::exists(dir / "libpdfium.so")) return std::nullopt;
  return content::pdf::Launch{vornet_pdf::helper::HelperCommand{dir / "kestrin-pdf", {(dir / "libpdfium.so").string()}},
                              8165};
}

// A program found on PATH (the kit's process runner does not search it).
inline std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
    if (end > start && fs::exists(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

inline std::optional<fs::path> wren_manual() {
  auto samples = kit::samples_dir();
  if (!samples) return std::nullopt;
  fs::path pdf = *samples / "pdf" / "wren-assembly-manual.pdf";
  if (!fs::exists(pdf)) return std::nullopt;
  return pdf;
}

// The display cache on disk, counting what it served and what was stored.
struct StoreCounts {
  std::atomic<int> hits{0}, misses{0}, saves{0};
  std::mutex mutex;
  std::vector<content::DisplayTile> saved;
  // Beside each saved tile: whether it came from disk warming, which saves
  // only into spare room.
  std::vector<bool> warmed;
  void save(const content::DisplayTile& tile, bool spare = false) {
    ++saves;
    std::lock_guard lock(mutex);
    saved.push_back(tile);
    warmed.push_back(spare);
  }
  // How many of the tiles saved from the `from`-th on came from disk warming.
  int warmed_since(std::size_t from) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(warmed.begin() + static_cast<std::ptrdiff_t>(std::min(from, warmed.size())),
                                       warmed.end(), true));
  }
  std::size_t saved_count() {
    std::lock_guard lock(mutex);
    return saved.size();
  }
  bool was_saved(const content::DisplayTile& tile) {
    std::lock_guard lock(mutex);
    return std::find(saved.begin(), saved.end(), tile) != saved.end();
  }
};
class CountingStore final : public content::store::DisplayStore {
 public:
  CountingStore(std::unique_ptr<content::store::DisplayStore> inner, std::shared_ptr<StoreCounts> counts)
      : inner_(std::move(inner)), counts_(std::move(counts)) {}
  std::optional<image::SheetImage> load_native(const content::NativeKey& key, image::Format format) override {
    auto image = inner_->load_native(key, format);
    ++(image ? counts_->hits : counts_->misses);
    return image;
  }
  void save_native(const content::NativeKey& key, image::Format format, const image::SheetImage& image) override {
    counts_->save(key.tile);
    inner_->save_native(key, format, image);
  }
  bool native_spare(std::uint64_t bytes) override { return inner_->native_spare(bytes); }
  bool save_native_spare(const content::NativeKey& key, const image::SheetImage& image) override {
    const bool saved = inner_->save_native_spare(key, image);
    if (saved) counts_->save(key.tile, true);
    return saved;
  }
  // A tile found as plain pixels counts as a hit; its absence is counted
  // by the compressed image's look-up before it.
  std::optional<document::Raster> load_plain(const content::NativeKey& key) override {
    auto pixels = inner_->load_plain(key);
    if (pixels) ++counts_->hits;
    return pixels;
  }
  void save_plain(const content::NativeKey& key, const document::Raster& pixels) override {
    counts_->save(key.tile);
    inner_->save_plain(key, pixels);
  }
  bool save_plain_spare(const content::NativeKey& key, const document::Raster& pixels) override {
    const bool saved = inner_->save_plain_spare(key, pixels);
    if (saved) counts_->save(key.tile, true);
    return saved;
  }
  std::optional<std::vector<std::uint8_t>> load_thumbnail(std::uint64_t entry) override {
    return inner_->load_thumbnail(entry);
  }
  void save_thumbnail(std::uint64_t entry, std::span<const std::uint8_t> png) override {
    inner_->save_thumbnail(entry, png);
  }

 private:
  std::unique_ptr<content::store::DisplayStore> inner_;
  std::shared_ptr<StoreCounts> counts_;
};

// An opened PDF page as the presenter's target.
struct OpenSheet {
  std::shared_ptr<std::atomic<bool>> changed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<StoreCounts> counts = std::make_shared<StoreCounts>();
  Target target;

  // Through `helper` (the build tree's when none) with a display cache of
  // `cache_bytes`.
  static std::optional<OpenSheet> open(const fs::path& pdf, const fs::path& cache_root, std::uint64_t session_id,
                                       std::optional<content::pdf::Launch> helper = std::nullopt,
                                       std::uint64_t cache_bytes = 256 << 20) {
    auto launch = helper ? helper : build_tree_launch();
    if (!launch) return std::nullopt;
    OpenSheet s;
    auto bytes = kit::read_file(pdf);
    auto session = content::ContentSession::open_with(
        std::make_unique<MemorySource>(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), s.changed), 64 << 20,
        &*launch);
    if (!session) return std::nullopt;
    auto cache = std::make_shared<desktop::disk_cache::DiskCache>(cache_root, cache_bytes);
    auto opened = std::move(*session).with_display_store(std::make_unique<CountingStore>(
        std::make_unique<desktop::disk_cache::Store>("wren-test", cache), s.counts));
    auto shared = std::make_shared<view::sheet::SessionShare>(std::move(opened));
    auto plan = (*shared->lock())->plan(0);
    if (!plan) return std::nullopt;
    s.target = Target{shared, *plan, session_id, 0};
    return s;
  }

  // Waits until no thread of a closed presenter holds the session any more,
  // so that what its workers write to the display cache after their last
  // result is there; false after `seconds`.
  [[nodiscard]] bool workers_done(double seconds) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (target.content.use_count() > 1) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

struct Window {
  std::unique_ptr<gpu::Device> device;
  std::unique_ptr<gui::GlRenderer> renderer;
  std::shared_ptr<gui::TextureRegistry> registry = std::make_shared<gui::TextureRegistry>();
  render::GpuCompletion clock;
  // Uploaded right after the update, as the window does: a frame may take a whole batch.
  Images images{clock, kMaxBatch};
  gui::Context ctx{gui::shared_fonts()};
  tiles::Tiles tiles;
  double time = 0;
  gpu::Caps caps;
  std::vector<std::uint8_t> pixels;
  std::optional<std::string> last_text;
  // Whether the last frame, after taking what was ready at its start and
  // before its update, had a detail status to show (loading, reduced, failed).
  bool status_at_start = false;
  // Frames drawn, and the main thread's time in the sheet image store's
  // uploads, in the presenter's update and in painting (seconds).
  int frames = 0;
  // Paced like the viewer's frame loop: after a frame, sleep until a worker
  // wakes the window or the repaint the frame asked for is due (at most
  // 50 ms), the interface clock following the wall clock; otherwise the next
  // frame follows 2 ms after the last, the clock advancing 1/60 s a frame.
  bool paced = false;
  // With pacing, frames start at least 1 / frame_limit seconds apart, like
  // the viewer's frame limit (frames per second; 0: no limit).
  double frame_limit = 0;
  std::chrono::steady_clock::time_point frame_start{};
  double repaint_after = 0;
  // Shared with the workers, which may wake it after the window is gone.
  struct Wakes {
    std::mutex mutex;
    std::condition_variable signal;
    bool woken = false;
  };
  std::shared_ptr<Wakes> wakes = std::make_shared<Wakes>();
  double upload_seconds = 0, update_seconds = 0, paint_seconds = 0, read_seconds = 0;
  // The last frame's memory step, uploads, update and painting (seconds).
  std::array<double, 4> last_stages{};
  // With `memory`, every frame starts with the window's memory step: the
  // drawing pool grants the tiles their allowances under `decision` (the
  // window's own before its memory probe answers).
  std::optional<DrawingMemory> memory;
  // As the window does before each update: the view's tiles the session made
  // ahead are taken as a finished batch.
  bool adopt = false;
  content::memory::Decision decision{{content::memory::kConservativeHost, content::memory::kConservativeDevice},
                                     false, content::memory::BudgetState::Conservative};
  content::CacheBudget cache;
  void use_memory() { memory.emplace(content::PreparationBudget::create()); }

  // None when this machine has no EGL surfaceless GL.
  static std::unique_ptr<Window> create(bool bc7_only = false) {
    auto device = gpu::create_headless_device();
    if (!device) return nullptr;
    auto w = std::make_unique<Window>();
    w->device = std::move(*device);
    auto renderer = gui::GlRenderer::create_on(*w->device, kWidth, kHeight, false);
    if (!renderer) return nullptr;
    w->renderer = std::move(*renderer);
    w->renderer->set_registry(w->registry);
    w->renderer->set_clear_color(gui::Color32{255, 0, 255, 255});
    w->caps = w->device->caps();
    if (bc7_only) w->caps.astc = w->caps.etc2 = false;
    w->tiles.completion = w->clock;
    w->tiles.wake = [wakes = w->wakes] {
      std::lock_guard lock(wakes->mutex);
      wakes->woken = true;
      wakes->signal.notify_all();
    };
    return w;
  }

  // One frame: the store prepares, the presenter updates and draws, the
  // renderer paints and the frame completes.
  void frame(const Target& target, const SheetViewport& view, bool read = true) {
    const auto memory_start = std::chrono::steady_clock::now();
    const double before[] = {upload_seconds, update_seconds, paint_seconds};
    if (memory) {
      tiles.release_finished();
      const auto admitted = memory->admit(true, tiles, cache, decision, {});
      content::memory::Observation observation;
      observation.pressure = content::memory::Pressure::Normal;
      tiles.apply_memory(std::uint64_t(time), 0, observation, admitted, cache);
      tiles.apply_cpu_limit(target.content);
      tiles.release_finished();
    }
    gui::RawInput input;
    input.time = time;
    input.screen_rect = {{0, 0}, {float(kWidth), float(kHeight)}};
    using Clock = std::chrono::steady_clock;
    auto seconds_since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    frame_start = Clock::now();
    last_stages[0] = std::chrono::duration<double>(frame_start - memory_start).count();
    auto out = ctx.run(input, [&](gui::Context& c) {
      auto t = Clock::now();
      // As the window does: what the batch handed over before the frame
      // goes up with its start, before the status line reads the detail.
      std::optional<std::string> taken_text;
      if (auto taken = tiles.take_ready(c, target); !taken) taken_text = taken.error();
      status_at_start = tiles.detail_status().has_value();
      (void)images.prepare(c, caps, device.get(), *registry);
      upload_seconds += seconds_since(t);
      t = Clock::now();
      if (adopt) (void)tiles.adopt_made_ahead(c, target, view);
      last_text = tiles.update(c, target, view);
      if (!last_text) last_text = std::move(taken_text);
      update_seconds += seconds_since(t);
      // As the window does: what the update admitted goes up before the draw.
      t = Clock::now();
      (void)images.prepare(c, caps, device.get(), *registry, false);
      images.acknowledge();
      upload_seconds += seconds_since(t);
      gui::Painter painter(&c, gui::LayerId{gui::Order::Background, gui::Id::from("sheet")},
                           {{0, 0}, {float(kWidth), float(kHeight)}});
      tiles.draw(painter, target, view);
      // As the window does: what the frame published goes up at its end.
      (void)images.prepare(c, caps, device.get(), *registry, false);
    });
    images.acknowledge();
    const auto painting = Clock::now();
    renderer->render(out);
    // As the window's present does on a software rasterizer: the frame is
    // drawn before the next one starts, not all at once at the next read.
    device->wait(device->begin_frame().submit());
    paint_seconds += seconds_since(painting);
    repaint_after = out.repaint_after;
    ++frames;
    const std::uint64_t marker = clock.submit();
    clock.complete(marker);
    tiles.release_finished();
    if (read) {
      const auto reading = Clock::now();
      pixels = renderer->read_pixels();
      read_seconds += seconds_since(reading);
    }
    const double after[] = {upload_seconds, update_seconds, paint_seconds};
    for (int i = 0; i < 3; ++i) last_stages[i + 1] = after[i] - before[i];
    if (!paced) time += 1.0 / 60;
  }

  // Sleeps until a wake or the requested repaint; the clock follows.
  void wait_paced() {
    const auto start = std::chrono::steady_clock::now();
    const double limit = std::clamp(repaint_after, 0.0, 0.05);
    {
      std::unique_lock lock(wakes->mutex);
      wakes->signal.wait_for(lock, std::chrono::duration<double>(limit), [&] { return wakes->woken; });
      wakes->woken = false;
    }
    if (frame_limit > 0) {
      using Duration = std::chrono::steady_clock::duration;
      std::this_thread::sleep_until(frame_start +
                                    std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1 / frame_limit)));
    }
    time += std::max(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1e-3);
  }

  // Frames until the wanted detail is settled (warming may go on), the last
  // one's pixels read; false after `seconds` of wall time. `each` runs after
  // every frame.
  bool settle(const Target& target, const SheetViewport& view, double seconds,
              const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto trace_start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      frame(target, view, static_cast<bool>(each));
      if (each) each();
      // KESTRIN_SHEETS_TRACE=1: every frame of a settle, from its start: the
      // wanted tiles resident and acknowledged, the batch at work and the
      // frame's stages in milliseconds (on standard error).
      if (std::getenv("KESTRIN_SHEETS_TRACE") != nullptr) {
        std::size_t have = 0, acked = 0;
        for (const auto& k : tiles.wanted)
          if (auto it = tiles.resident.find(k); it != tiles.resident.end()) {
            ++have;
            acked += it->second.second.acknowledged() ? 1 : 0;
          }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - trace_start).count();
        std::fprintf(stderr,
                     "TRACE %.1fms frame=%d wanted=%zu level=%u have=%zu acked=%zu job=%d left=%zu stopping=%d "
                     "disk=%d deferred=%d prefetch=%zu repaint=%.3f memory=%.1f upload=%.1f update=%.1f paint=%.1f\n",
                     ms, frames, tiles.wanted.size(), tiles.wanted.empty() ? 0u : tiles.wanted.front().level, have,
                     acked, tiles.job ? 1 : 0, tiles.job ? tiles.job->remaining.size() : 0, tiles.stopping ? 1 : 0,
                     tiles.background.disk_job ? 1 : 0, tiles.deferred ? 1 : 0, tiles.prefetch.size(), repaint_after,
                     last_stages[0] * 1e3, last_stages[1] * 1e3, last_stages[2] * 1e3, last_stages[3] * 1e3);
      }
      if (std::getenv("KESTRIN_SHEETS_DEBUG") != nullptr && int(time * 60) % 30 == 0)
        std::printf("t=%.2f wanted=%zu resident=%zu job=%d deferred=%d failures=%zu status=%s text=%s host_allow=%llu gpu_allow=%llu\n",
                    time, tiles.wanted.size(), tiles.resident.size(), tiles.job ? 1 : 0, tiles.deferred ? 1 : 0,
                    tiles.failures.size(), tiles.status().value_or("-").c_str(), last_text.value_or("-").c_str(),
                    (unsigned long long)tiles.host_allowance, (unsigned long long)tiles.gpu_allowance);
      if (tiles.detail_settled()) {
        // Settled textures were uploaded before this frame drew: its picture
        // is the settled one, as in the window.
        if (!each) {
          const auto reading = std::chrono::steady_clock::now();
          pixels = renderer->read_pixels();
          read_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - reading).count();
        }
        return true;
      }
      if (paced) wait_paced();
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &pixels[(std::size_t(y) * kWidth + x) * 4]; }
};

// The view showing the page at `scale` physical pixels per level-0 pixel with
// its top-left corner at `origin` (points = pixels).
inline SheetViewport view_at(const document::Plan& plan, float scale, gui::Vec2 origin) {
  const auto size = plan.display_size(0);
  return SheetViewport{{origin.x, origin.y, origin.x + float(size.width) * scale, origin.y + float(size.height) * scale},
                       {0, 0, float(kWidth), float(kHeight)},
                       scale};
}

}  // namespace sheets_test
