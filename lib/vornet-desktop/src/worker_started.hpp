#pragma once
// Whether a named worker thread started: a handle that finished at once with
// a panic that says it never started did not.
#include "vornet-base/thread.hpp"

namespace vornet::desktop {

using vornet::kThreadNotStarted;

template <typename T>
bool started(JoinHandle<T>& handle) {
  if (!handle.is_finished()) return true;
  auto joined = handle.join();
  return joined.has_value() || !joined.error().not_started;
}

}  // namespace vornet::desktop
