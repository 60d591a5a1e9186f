#include "vornet-desktop/recent_preview_warming.hpp"

#include "worker_started.hpp"
#include "vornet-base/below_the_user.hpp"
#include "vornet-desktop/recent_preview.hpp"

namespace vornet::desktop::recent_preview_warming {

bool busy(const app::application::Application& app) {
  const auto& state = app.state();
  return state.home || !state.reader.idle();
}

PreviewWarming::~PreviewWarming() {
  if (worker_ && worker_->cancel) worker_->cancel->store(true);
}

void PreviewWarming::poll(const app::application::Application& app, const std::optional<std::filesystem::path>& folder) {
  const bool is_busy = busy(app);
  if (is_busy) {
    if (worker_) worker_->cancel->store(true);
    if (app.state().home) pending_.reset();
  }
  if (worker_) {
    auto done = worker_->done.try_recv();
    if (done || done.error() == ChannelError::Disconnected) worker_.reset();
  }
  if (is_busy || held_ || worker_ || !pending_) return;
  std::string path = std::move(*pending_);
  pending_.reset();
  const auto& recents = app.state().recents.entries();
  if (!folder || recents.empty() || recents.front() != path) return;

  auto channel = one_slot_channel<bool>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto thread = spawn_named(
      "vornet-recent-preview",
      [path = std::move(path), folder = *folder, keep = recents, cancel, budget = budget_,
       sender = std::move(channel.sender), wake = app.state().reader.wake()]() mutable {
        // Nobody waits for it, and its reading of the file is its own (the
        // PDF helper it starts inherits the value): time nobody else wants.
        (void)vornet::run_current_thread_below_the_user(vornet::kNiceAlone);
        const CancelCheck check = [cancel] { return cancel->load(); };
        if (auto prepared = desktop::recent_preview::prepare(path, folder, keep, check, budget)) {
          prepared->persist(check);
        }
        (void)sender.try_send(true);
        if (wake && *wake) (*wake)();
      });
  // A thread that could not start leaves no trace.
  if (!started(thread)) return;
  worker_ = Worker{std::move(channel.receiver), std::move(cancel)};
}

}  // namespace vornet::desktop::recent_preview_warming
