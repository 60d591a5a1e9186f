/*
 * Raises the calling thread's nice value to `nice`, leaving it alone when already that high.
 */
#include "vornet-base/below_the_user.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace vornet {

bool run_current_thread_below_the_user(int nice) {
  const auto self = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno tells a failure.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return false;
  if (now >= nice) return true;
  return ::setpriority(PRIO_PROCESS, self, nice) == 0;
}

}  // namespace vornet
