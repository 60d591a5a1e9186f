// The command line's file read before the application exists: the open
// task's own read on a thread of its own, its outcome kept for the open task
// that is given it.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "vornet-app/reader.hpp"
#include "vornet-app/session_lock.hpp"
#include "vornet-content/imaging/sheet.hpp"
#include "vornet-view/sheet/demand.hpp"
#include "vornet-view/sheet/view.hpp"

namespace vornet::app::reader {

struct ReadAhead::State {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<Outcome> outcome;
  bool handed_out = false;
  std::atomic<bool> cancel{false};
  // The read itself; moved to the thread, or kept when no thread started.
  std::optional<task::Open> read;
  std::thread worker;
  std::condition_variable supplied;
  std::optional<ModelSource> models;
};

namespace {

Outcome handed_out() { return std::unexpected(Failure(FailureCode::Cancelled)); }

// The first view's tiles, to be reduced once the read is handed over.
struct FirstTiles {
  Session session;
  std::uint64_t entry = 0;
  std::vector<content::DisplayTile> tiles;
  // The session's count of expectations after this view's own.
  std::uint64_t expected = 0;
};

// A project read up to its first PDF sheet: the session is told the tiles
// the first view will ask for and starts drawing them, before anyone else
// can hold it. Drawing ahead runs on the PDF adapter's own thread, so the
// outcome is handed over at once.
std::optional<FirstTiles> draw_first_view(const Outcome& outcome, const FirstView& view) {
  if (!outcome) return std::nullopt;
  const auto* project = std::get_if<loaded::Project>(&*outcome);
  if (project == nullptr || !project->session || !project->first || !project->first->plan) return std::nullopt;
  auto tiles = first_view_tiles(*project->first->plan, view);
  if (tiles.empty()) return std::nullopt;
  auto held = project->session->lock();
  if (!held) return std::nullopt;
  content::imaging::expect_tiles(**held, project->first->entry, tiles);
  (*held)->draw_expected_source();
  return FirstTiles{project->session, project->first->entry, std::move(tiles), (*held)->expectations()};
}

// While the window comes up, the first view's tiles are reduced from the
// source tiles drawn ahead, so that the view's first tile batch only hands
// them over. The session is held for one tile at a time, and the work stops
// as soon as anyone else says which tiles they expect: the view's own batch
// (or a view the user moved to) goes first.
void reduce_first_view(const FirstTiles& first, const std::atomic<bool>& cancel) {
  const CancelCheck stop = [&cancel] { return cancel.load(); };
  for (const content::DisplayTile& tile : first.tiles) {
    if (cancel.load()) return;
    auto held = first.session->lock();
    if (!held || (*held)->expectations() != first.expected) return;
    if (!content::imaging::reduce_ahead(**held, first.entry, tile, stop)) return;
  }
}

}  // namespace

std::vector<content::DisplayTile> first_view_tiles(const document::Plan& plan, const FirstView& view) {
  const document::Size size = plan.display_size(0);
  const view::sheet::ViewMetrics metrics{{static_cast<float>(size.width), static_cast<float>(size.height)},
                                         {view.width, view.height},
                                         view.pixels_per_point};
  if (!metrics.usable()) return {};
  // Fitted, the sheet lies in the canvas's middle at the fit scale.
  const float fit = metrics.fit_scale();
  const float w = static_cast<float>(size.width) * fit, h = static_cast<float>(size.height) * fit;
  view::sheet::TileView tiles;
  tiles.clip = {0, 0, view.width, view.height};
  tiles.sheet = {(view.width - w) / 2, (view.height - h) / 2, (view.width + w) / 2, (view.height + h) / 2};
  tiles.scale = fit * view.pixels_per_point;
  std::vector<content::DisplayTile> out;
  for (const view::sheet::Key& key : view::sheet::select_requests(plan, 0, tiles, std::nullopt))
    out.push_back({key.level, key.x, key.y});
  return out;
}

// The model reader the read will be supplied with: the project's first model
// is read in the same pass as the project, as on the reader's own thread.
ModelSource ReadAhead::supplied_models(const std::shared_ptr<State>& state) {
  return [state](content::ContentSession& session, std::uint64_t entry, const std::atomic<bool>& cancel,
                 const ModelProgress& progress) -> std::expected<view::ResidentModel, Failure> {
    ModelSource models;
    {
      std::unique_lock lock(state->mutex);
      while (!state->models) {
        if (cancel.load()) return std::unexpected(Failure(FailureCode::Cancelled));
        state->supplied.wait_for(lock, std::chrono::milliseconds(10));
      }
      models = *state->models;
    }
    return models ? models(session, entry, cancel, progress)
                  : std::unexpected(Failure(FailureCode::ViewerFailed));
  };
}

std::shared_ptr<ReadAhead> ReadAhead::start(Opener opener, std::string title, std::optional<EntrySelection> entry,
                                            std::optional<FirstView> first_view) {
  std::shared_ptr<ReadAhead> ahead(new ReadAhead());
  auto state = std::make_shared<State>();
  state->read.emplace(task::Open{std::move(opener), std::move(title), entry});
  ahead->state_ = state;
  try {
    state->worker = std::thread([state, first_view] {
      name_this_thread("kestrin-read-ahead");
      Outcome outcome = std::unexpected(Failure(FailureCode::ViewerFailed));
      std::optional<FirstTiles> first;
      try {
        task::Open read = std::move(*state->read);
        outcome = run(std::move(read), state->cancel, supplied_models(state));
        if (first_view) first = draw_first_view(outcome, *first_view);
      } catch (...) {
        // Nothing leaves the worker: the open reports the viewer's failure.
      }
      {
        std::lock_guard lock(state->mutex);
        state->outcome = std::move(outcome);
        state->done.notify_all();
      }
      try {
        if (first) reduce_first_view(*first, state->cancel);
      } catch (...) {
        // Tiles not made ahead are made when the view asks for them.
      }
    });
  } catch (const std::system_error&) {
    // No thread: the read is done by the first one to wait for it.
  }
  return ahead;
}

ReadAhead::~ReadAhead() {
  state_->cancel.store(true);
  if (state_->worker.joinable()) state_->worker.join();
}

void ReadAhead::supply_models(ModelSource models) {
  std::lock_guard lock(state_->mutex);
  state_->models = std::move(models);
  state_->supplied.notify_all();
}

bool ReadAhead::ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->outcome.has_value() || state_->handed_out;
}

std::optional<Outcome> ReadAhead::take() {
  std::lock_guard lock(state_->mutex);
  if (!state_->outcome) return std::nullopt;
  std::optional<Outcome> out = std::move(state_->outcome);
  state_->outcome.reset();
  state_->handed_out = true;
  return out;
}

Outcome ReadAhead::wait(const std::atomic<bool>& cancel) {
  std::unique_lock lock(state_->mutex);
  if (!state_->worker.joinable() && state_->read && !state_->handed_out) {
    // The thread never started: this is the read.
    task::Open read = std::move(*state_->read);
    state_->read.reset();
    state_->handed_out = true;
    lock.unlock();
    return run(std::move(read), cancel, supplied_models(state_));
  }
  while (!state_->outcome && !state_->handed_out) {
    if (cancel.load()) return std::unexpected(Failure(FailureCode::Cancelled));
    state_->done.wait_for(lock, std::chrono::milliseconds(10));
  }
  if (!state_->outcome) return handed_out();
  Outcome out = std::move(*state_->outcome);
  state_->outcome.reset();
  state_->handed_out = true;
  return out;
}

}  // namespace vornet::app::reader
