#pragma once
// Whether a named worker thread started: a handle that finished at once with
// the "could not be started" panic did not.
#include <string_view>

#include "vornet-base/thread.hpp"

namespace vornet::desktop {

inline constexpr std::string_view kThreadNotStarted = "thread could not be started";

template <typename T>
bool started(JoinHandle<T>& handle) {
  if (!handle.is_finished()) return true;
  auto joined = handle.join();
  return joined.has_value() || joined.error().message != kThreadNotStarted;
}

}  // namespace vornet::desktop
