// The presenter record: creation and disposal, the derived memory figures and
// the background check that the shown source is unchanged.
#include <algorithm>

#include "sizes.hpp"
#include "vornet-base/thread.hpp"
#include "vornet-sheets/tiles.hpp"
#include "vornet-content/session.hpp"

namespace vornet::render::sheets::tiles {

namespace {
constexpr auto kValidationInterval = std::chrono::seconds(2);
}

Tiles::Tiles() : validated_at(std::chrono::steady_clock::now()), batch_stop(std::make_shared<std::atomic<bool>>(false)) {}

Tiles::~Tiles() {
  pause();
  release_ahead();
}

std::uint64_t Tiles::retiring_gpu() const {
  std::uint64_t sum = 0;
  for (const auto& r : retiring) sum = sat_add(sum, r.gpu_bytes);
  return sum;
}

std::uint64_t Tiles::retiring_host() const {
  std::uint64_t sum = 0;
  for (const auto& r : retiring) sum = sat_add(sum, r.host_bytes);
  return sum;
}

std::uint64_t Tiles::gpu_in_use() const { return sat_add(resident_bytes, retiring_gpu()); }

std::uint64_t Tiles::host_bytes() const {
  std::uint64_t sum = 0;
  for (const auto& [key, entry] : resident)
    sum = sat_add(sum, entry.second.upload_released() ? 4096 : entry.second.upload_bytes);
  return sum;
}

std::uint64_t Tiles::host_in_use() const { return sat_add(host_bytes(), retiring_host()); }

// The cache's share leaves the tiles what a batch of every visible tile holds
// while it is made (a batch start counts its blocks three times, with their
// decoded pixels where tiles go to the screen as pixels, and its peak working
// bytes) besides the uploads still pending: otherwise a new view's missing
// tiles go in two batches, and the second starts only in the frame that takes
// the first one's last tile.
std::uint64_t Tiles::cache_allowance() const {
  if (!warming) return 0;
  const std::uint64_t held = sat_add(sat_double(std::max(gpu_in_use(), visible_bytes)), visible_bytes);
  static_assert(kPixelFactor == 4);
  const std::uint64_t decoded = pixels ? sat_double(sat_double(visible_bytes)) : 0;
  return sat_sub(sat_sub(sat_sub(sat_sub(host_budget, held), decoded), tile_peak.cpu), host_in_use());
}

std::uint64_t Tiles::gpu_bytes_of(std::uint64_t compressed) const {
  static_assert(kPixelFactor == 4);
  return pixels ? sat_double(sat_double(compressed)) : compressed;
}

std::uint64_t Tiles::compressed_in(std::uint64_t gpu) const { return pixels ? gpu / kPixelFactor : gpu; }

bool Tiles::busy() const {
  return background.cancelled_job_pending() || !retiring.empty() || (job && job->cancelled()) || stopping.has_value();
}

// Runs first in every frame: returns a stored failure of the shown sheet, takes
// a finished validation's answer, and starts the next check every 2 s.
std::optional<std::string> Tiles::validate_source(gui::Context&, const Target& target) {
  if (failure && failure->first == target.session) return failure->second;

  bool running = false;
  if (validation) {
    std::optional<std::string> text;
    auto got = validation->receiver.try_recv();
    if (!got && got.error() == ChannelError::Empty) {
      running = true;
    } else {
      if (!got) text = "Source validation worker failed; reopen the project";
      else text = std::move(*got);
      const std::uint64_t sheet = validation->sheet;
      validation.reset();
      if (text && sheet == target.session) {
        failure = {sheet, *text};
        pause();
        std::vector<Key> keys;
        for (const auto& [key, entry] : resident) keys.push_back(key);
        for (const auto& key : keys) evict(key);
        return text;
      }
    }
  }
  if (running) return std::nullopt;

  const auto now = std::chrono::steady_clock::now();
  if (now - validated_at < kValidationInterval) return std::nullopt;
  validated_at = now;
  auto [sender, receiver] = one_slot_channel<std::optional<std::string>>();
  auto worker = spawn_named("vornet-validate", [sender = std::move(sender), session = target.content,
                                                wake = wake]() mutable {
    std::optional<std::string> result;
    {
      auto guard = session->lock();
      if (!guard) {
        result = "poisoned lock: another task failed inside";
      } else if (auto status = (*guard)->validate_source(); !status) {
        result = status.error().display();
      }
    }
    // An unchanged source changes nothing on screen: its answer waits for
    // the next frame; a changed one wakes the window to show it.
    const bool changed = result.has_value();
    (void)sender.send(std::move(result));
    if (wake && changed) wake();
  });
  if (worker.is_finished() && !worker.join()) {
    return "Cannot validate source: " + std::string(kThreadNotStarted);
  }
  validation = Validation{target.session, std::move(receiver)};
  return std::nullopt;
}

}  // namespace vornet::render::sheets::tiles
