#pragma once
// How the state writers turn a worker thread's abnormal end into a failure.
#include <cstdio>
#include <expected>
#include <string_view>

#include "vornet-app/failure.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::desktop::detail {

// A thread that could not start carries that reason as cause; a thread that
// ended abnormally gives "viewer.failed" alone.
inline app::Failure failure_of(const Panic& panic) {
  if (panic.not_started) {
    return app::Failure(app::FailureCode::ViewerFailed).with_cause(panic.message);
  }
  return app::Failure(app::FailureCode::ViewerFailed);
}

// A joined writer's result, its abnormal end turned into a failure.
inline std::expected<void, app::Failure> result_of(std::expected<std::expected<void, app::Failure>, Panic> joined) {
  if (!joined) return std::unexpected(failure_of(joined.error()));
  return std::move(*joined);
}

// Failures that can no longer reach the interface (at shutdown) go to stderr.
inline void print_failure(std::string_view prefix, const app::Failure& failure) {
  std::fprintf(stderr, "%.*s%s\n", static_cast<int>(prefix.size()), prefix.data(), failure.text().c_str());
}

}  // namespace vornet::desktop::detail
