/*
 * Computes the page facts of one sheet on a worker thread and hands them out by polling. A call
 * first collects a finished worker into the held result, then answers from it if the key matches,
 * and otherwise starts a worker unless one is still running. Errors are held like successes, so a
 * failing key is not tried again while it stays held.
 */
#include "runtime/sheet_export_details.hpp"

#include "runtime/worker.hpp"

namespace vornet::runtime::sheet_export_details {

using app::Failure;
using app::FailureCode;
namespace exports = app::reader::sheet_export;

std::optional<Result> Details::poll(const app::reader::Reader& reader, std::uint64_t project, std::uint64_t row) {
  const Key key{project, row};
  if (running_ && running_->thread.is_finished()) {
    auto joined = running_->thread.join();
    held_.emplace(running_->key, joined ? std::move(*joined)
                                        : Result(std::unexpected(Failure(FailureCode::ViewerFailed)
                                                                     .with_cause("sheet metadata worker stopped"))));
    running_.reset();
  }
  if (held_ && held_->first == key) return held_->second;
  // A worker for another key is left to finish, so a new selection waits for a later poll.
  if (!running_) {
    auto request = exports::export_sheet(reader, row, exports::SheetFormat::Pdf);
    if (!request) {
      held_.emplace(key, std::unexpected(request.error()));
      return held_->second;
    }
    auto thread = spawn_named("kestrin-sheet-metadata", [request = std::move(*request)] { return request.details(); });
    if (!started(thread)) {
      held_.emplace(key, std::unexpected(Failure(FailureCode::ViewerFailed).with_cause(kThreadNotStarted)));
      return held_->second;
    }
    running_.emplace(Running{key, std::move(thread)});
  }
  if (held_ && held_->first == key) return held_->second;
  return std::nullopt;
}

}  // namespace vornet::runtime::sheet_export_details
