/*
 * Keeps previews of recent files in memory, loading and rechecking them one at a time on a worker
 * thread. Each poll first drops entries that are no longer wanted and cancels a worker for such a
 * path, then collects the worker's messages, and only then starts new work. Rechecking a held
 * preview comes before loading the focused file, and that before loading the rows. Workers touch
 * no members: they get copies and shared handles and answer through a channel, so previews_
 * changes only on the caller's thread.
 */
#include "vornet-desktop/home_preview.hpp"

#include <algorithm>

#include "worker_started.hpp"

namespace vornet::desktop::home_preview {

using app::Failure;
using app::FailureCode;
namespace recent_preview = desktop::recent_preview;

HomePreview::~HomePreview() {
  if (worker_ && worker_->cancel) worker_->cancel->store(true);
}

// Erasing the failure makes the path look missing, so the next poll that wants it loads it again;
// finished previews are left alone.
void HomePreview::retry_failed(const PathBytes& path) {
  const auto found = previews_.find(path);
  if (found != previews_.end() && std::holds_alternative<Failure>(found->second)) previews_.erase(found);
}

void HomePreview::poll(const std::optional<PathBytes>& focus, const std::optional<std::filesystem::path>& folder,
                       const std::vector<PathBytes>& recents, const Wake& wake) {
  const std::size_t known = std::min(recents.size(), kRecentLimit);
  // Without a focus nothing is wanted, which empties previews_. The focused path may be anywhere
  // among the known recents; other paths qualify only within the leading rows, and only with
  // row_previews_ set.
  const auto wanted = [&](const PathBytes& path) {
    if (!focus) return false;
    if (path == *focus) return std::find(recents.begin(), recents.begin() + known, path) != recents.begin() + known;
    const std::size_t rows = row_previews_ ? std::min(known, kRowPreviews) : 0;
    return std::find(recents.begin(), recents.begin() + rows, path) != recents.begin() + rows;
  };
  std::erase_if(previews_, [&](const auto& entry) { return !wanted(entry.first); });
  if (worker_ && !wanted(worker_->path)) worker_->cancel->store(true);

  if (focus != focus_) {
    focus_ = focus;
    // A preview already in memory when the focus arrives may be out of date, so it is rechecked
    // once; one still to be loaded needs no recheck.
    const auto found = focus ? previews_.find(*focus) : previews_.end();
    const bool admitted = found != previews_.end() && std::holds_alternative<recent_preview::SharedPreview>(found->second);
    validation_ = admitted ? focus : std::nullopt;
  }

  if (worker_) {
    for (;;) {
      auto received = worker_->channel.try_recv();
      if (!received) {
        if (received.error() == ChannelError::Disconnected) {
          // The channel closed without an answer. Recording a failure keeps the next poll from
          // starting the same load at once, while a cancelled worker leaves no entry, so its path
          // can be loaded later.
          if (!worker_->cancel->load() && !worker_->received) {
            previews_.insert_or_assign(worker_->path, Failure(FailureCode::ViewerFailed));
          }
          worker_.reset();
        }
        break;
      }
      if (worker_->cancel->load()) continue;
      worker_->received = true;
      if (auto* load = std::get_if<Load>(&*received)) {
        previews_.insert_or_assign(worker_->path, *load ? Entry(**load) : Entry(load->error()));
      } else if (!std::get<bool>(*received)) {
        // A false from validation means that the revision differs; with the entry gone, the path
        // counts as missing and is loaded afresh.
        previews_.erase(worker_->path);
      }
    }
  }
  if (!focus || worker_) return;

  if (validation_) {
    const PathBytes path = std::move(*validation_);
    validation_.reset();
    const auto found = previews_.find(path);
    if (found != previews_.end()) {
      if (const auto* shown = std::get_if<recent_preview::SharedPreview>(&found->second)) {
        start_validation(path, (*shown)->revision, wake);
        return;
      }
    }
  }
  std::optional<PathBytes> next;
  if (wanted(*focus) && !previews_.contains(*focus)) {
    next = *focus;
  } else if (row_previews_) {
    const std::size_t rows = std::min(known, kRowPreviews);
    const auto missing = std::find_if(recents.begin(), recents.begin() + rows,
                                      [&](const PathBytes& path) { return !previews_.contains(path); });
    if (missing != recents.begin() + rows) next = *missing;
  }
  if (next) start_load(*next, folder, recents, wake);
}

void HomePreview::start_load(const PathBytes& path, const std::optional<std::filesystem::path>& folder,
                             const std::vector<PathBytes>& recents, const Wake& wake) {
  auto channel = bounded_channel<Completion>(2);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<PathBytes> keep(recents.begin(), recents.begin() + std::min(recents.size(), kRecentLimit));
  auto budget = budget_ ? budget_ : content::PreparationBudget::desktop();
  auto thread = spawn_named("vornet-home-preview", [path, folder, keep = std::move(keep), cancel, budget, wake,
                                                    sender = std::move(channel.sender)]() mutable {
    const CancelCheck check = [cancel] { return cancel->load(); };
    auto prepared = recent_preview::prepare(path, folder, keep, check, budget);
    if (prepared) {
      (void)sender.try_send(Completion(Load(prepared->preview)));
    } else {
      (void)sender.try_send(Completion(Load(std::unexpected(prepared.error()))));
    }
    // This wake lets the preview be shown before persisting begins. The worker slot stays taken
    // until the channel closes, so the second wake prompts another poll once persisting is over.
    if (wake) wake();
    if (prepared) prepared->persist(check);
    if (wake) wake();
  });
  if (!started(thread)) {
    previews_.insert_or_assign(path, Failure(FailureCode::ViewerFailed).with_cause(kThreadNotStarted));
    return;
  }
  worker_.emplace(Worker{std::move(channel.receiver), path, std::move(cancel), false});
}

void HomePreview::start_validation(const PathBytes& path, std::string revision, const Wake& wake) {
  auto channel = bounded_channel<Completion>(1);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named("vornet-home-preview", [path, revision = std::move(revision), wake,
                                                    sender = std::move(channel.sender)]() mutable {
    // A revision that cannot be read counts as changed.
    const auto now = recent_preview::revision(path);
    (void)sender.try_send(Completion(now.has_value() && *now == revision));
    if (wake) wake();
  });
  // Without a thread the preview already held simply stays, unchecked.
  if (!started(thread)) return;
  worker_.emplace(Worker{std::move(channel.receiver), path, std::move(cancel), false});
}

}  // namespace vornet::desktop::home_preview
