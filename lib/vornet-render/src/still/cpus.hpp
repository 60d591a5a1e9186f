#pragma once
// How many processors this process may run on: the scheduler's affinity mask
// (a container, `taskset` or cgroup may allow fewer than the machine has),
// else the hardware's count.
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace vornet::render::still {

inline std::uint32_t usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The threads a trace may keep busy: all usable processors but one, which is
// left to the interface; at least one.
inline std::uint32_t tracing_threads() { return std::max(2u, usable_cpus()) - 1; }

}  // namespace vornet::render::still
