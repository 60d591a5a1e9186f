/*
 * Loads metadata for the recent files on a worker thread and hands it over through a one-slot
 * channel. Each poll notices a changed list, takes a finished result and then starts a worker if
 * one is due. A new list cancels the running worker, but its replacement waits until the old one
 * has reported or gone.
 */
#include "vornet-desktop/home_metadata.hpp"

#include "worker_started.hpp"

namespace vornet::desktop::home_metadata {

namespace recent_metadata = desktop::recent_metadata;

HomeMetadata::~HomeMetadata() {
  if (cancel_) cancel_->store(true);
}

void HomeMetadata::poll(const std::optional<std::vector<PathBytes>>& recents,
                        const std::optional<std::filesystem::path>& folder, const Wake& wake) {
  if (recents != list_) {
    cancel_->store(true);
    list_ = recents;
    maps_ = {};
    requested_ = false;
  }
  if (worker_) {
    auto received = worker_->try_recv();
    if (!received && received.error() == ChannelError::Empty) return;
    // A worker that ended without a result is dropped too; requested_ stays set, so the same list
    // is not tried again.
    worker_.reset();
    // cancel_ is still this worker's flag here, as a new one is made only after the old worker is
    // gone, so a result for an earlier list is discarded.
    if (received && !cancel_->load()) maps_ = std::move(*received);
  }
  if (requested_ || !list_ || list_->empty()) return;
  requested_ = true;
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  auto channel = one_slot_channel<Completion>();
  auto thread = spawn_named("vornet-home-metadata", [list = *list_, folder, cancel = cancel_, wake,
                                                     sender = std::move(channel.sender)]() mutable {
    const CancelCheck check = [cancel] { return cancel->load(); };
    if (folder) recent_metadata::prune(*folder, list);
    Completion done;
    for (std::size_t i = 0; i < list.size() && i < kFileLimit && !cancel->load(); ++i) {
      const auto& path = list[i];
      if (auto issue = recent_metadata::source_issue(path)) {
        done.issues.emplace(path, std::move(*issue));
      } else if (auto metadata = recent_metadata::load(path, folder, check)) {
        done.metadata.emplace(path, std::move(*metadata));
      }
    }
    (void)sender.try_send(std::move(done));
    if (wake) wake();
  });
  if (started(thread)) worker_.emplace(std::move(channel.receiver));
}

}  // namespace vornet::desktop::home_metadata
