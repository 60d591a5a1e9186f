#include "vornet-desktop/opening.hpp"

#include "vornet-desktop/history_store.hpp"
#include "vornet-desktop/native_fs.hpp"
#include "vornet-desktop/project_content.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vornet-base/thread.hpp"

namespace vornet::desktop::opening {

Source source(std::filesystem::path path, std::shared_ptr<desktop::disk_cache::DiskCache> cache) {
  auto reference = std::make_shared<app::application::OpenReference>();
  app::reader::Opener opener = [path = std::move(path), cache = std::move(cache),
                                sink = std::weak_ptr(reference)](const std::atomic<bool>&) mutable
      -> std::expected<content::ContentSession, app::Failure> {
    auto canonical = desktop::history_store::reference(path);
    if (!canonical) return std::unexpected(canonical.error());
    auto session = desktop::file_source::open_content(std::filesystem::path(*canonical), cache);
    if (!session) return std::unexpected(session.error());
    // The receiving end may be gone (a newer open replaced this one).
    if (auto reference = sink.lock()) reference->send(std::move(*canonical));
    return std::move(*session);
  };
  return Source{std::move(opener), std::move(reference)};
}

struct Early::State {
  std::mutex mutex;
  std::condition_variable done;
  app::reader::Opener opener;  // run by the worker
  std::optional<std::expected<content::ContentSession, app::Failure>> result;
  JoinHandle<std::monostate> worker;
};

Early Early::start(std::filesystem::path path, std::shared_ptr<desktop::disk_cache::DiskCache> cache) {
  return start(source(std::move(path), std::move(cache)));
}

Early Early::start(Source real) {
  Early early;
  auto state = std::make_shared<State>();
  state->opener = std::move(real.opener);
  state->worker = spawn_named("kestrin-early-open", [state] {
    const std::atomic<bool> never{false};
    std::expected<content::ContentSession, app::Failure> result =
        std::unexpected(app::Failure(app::FailureCode::LimitResource));
    try {
      result = state->opener(never);
      // The first sheet's picture is drawn while the window comes up.
      if (result) result->draw_first_picture();
    } catch (...) {
    }
    std::lock_guard lock(state->mutex);
    state->result = std::move(result);
    state->done.notify_all();
  });
  {
    // A thread that could not start (finished without a result) leaves the
    // opening to the reader's thread, as without an early start.
    std::lock_guard lock(state->mutex);
    if (state->worker.is_finished() && !state->result) {
      early.source_ = Source{std::move(state->opener), std::move(real.reference)};
      return early;
    }
  }
  early.state_ = state;
  app::reader::Opener waiting = [state](const std::atomic<bool>& cancel)
      -> std::expected<content::ContentSession, app::Failure> {
    std::unique_lock lock(state->mutex);
    while (!state->result) {
      if (cancel.load()) return std::unexpected(app::Failure(app::FailureCode::Cancelled));
      state->done.wait_for(lock, std::chrono::milliseconds(10));
    }
    auto result = std::move(*state->result);
    state->result = std::unexpected(app::Failure(app::FailureCode::Cancelled));  // handed out once
    return result;
  };
  early.source_ = Source{std::move(waiting), std::move(real.reference)};
  return early;
}

Early::~Early() {
  if (state_ && state_->worker.valid()) (void)state_->worker.join();
}

std::optional<Source> Early::take() { return std::exchange(source_, std::nullopt); }

bool Early::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->result.has_value();
}

std::string title(const std::filesystem::path& path) { return desktop::history_store::name(path); }

}  // namespace vornet::desktop::opening
