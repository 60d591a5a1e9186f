#pragma once
// How the state writers turn a worker thread's abnormal end into a failure.
#include "vornet-app/failure.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::platform::detail {

inline constexpr std::string_view kThreadNotStarted = "thread could not be started";

// A thread that could not start carries that reason as cause; a thread that
// ended abnormally gives "viewer.failed" alone.
inline app::Failure failure_of(const Panic& panic) {
  if (panic.message == kThreadNotStarted) {
    return app::Failure(app::FailureCode::ViewerFailed).with_cause(panic.message);
  }
  return app::Failure(app::FailureCode::ViewerFailed);
}

inline bool start_failed(const Panic& panic) { return panic.message == kThreadNotStarted; }

}  // namespace vornet::platform::detail
