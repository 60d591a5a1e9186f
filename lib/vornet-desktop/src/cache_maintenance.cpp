#include "vornet-desktop/cache_maintenance.hpp"

#include <fmt/format.h>

#include "worker_started.hpp"
#include "vornet-desktop/native_fs.hpp"

namespace vornet::desktop::cache_maintenance {

void Maintenance::start(bool clear, std::shared_ptr<desktop::disk_cache::DiskCache> cache, Wake wake) {
  if (result_) return;
  if (!cache) {
    snapshot_.error = std::string(kUnavailable);
    return;
  }
  auto channel = one_slot_channel<Snapshot>();
  snapshot_.location = desktop::display(cache->root());
  snapshot_.running = true;
  snapshot_.clearing = clear;
  snapshot_.cleared = false;
  snapshot_.error.reset();
  auto thread = spawn_named("drawing-cache-maintenance", [clear, cache, sender = std::move(channel.sender),
                                                          wake = std::move(wake)]() mutable {
    std::optional<std::string> clear_error;
    if (clear) {
      if (auto cleared = cache->clear(); !cleared) clear_error = cleared.error();
    }
    auto used = cache->usage();
    Snapshot done;
    if (used) done.used = *used;
    done.location = desktop::display(cache->root());
    done.error = clear_error ? clear_error : used ? std::nullopt : std::optional<std::string>(used.error());
    done.cleared = clear && !clear_error && used.has_value();
    (void)sender.try_send(std::move(done));
    if (wake) wake();
  });
  if (!started(thread)) {
    snapshot_.running = false;
    snapshot_.error = fmt::format("Could not start cache maintenance: {}", kThreadNotStarted);
    return;
  }
  result_.emplace(std::move(channel.receiver));
}

void Maintenance::poll() {
  if (!result_) return;
  auto received = result_->try_recv();
  if (received) {
    snapshot_ = std::move(*received);
    result_.reset();
  } else if (received.error() == ChannelError::Disconnected) {
    result_.reset();
    snapshot_.running = false;
    snapshot_.error = std::string(kStopped);
  }
}

}  // namespace vornet::desktop::cache_maintenance
