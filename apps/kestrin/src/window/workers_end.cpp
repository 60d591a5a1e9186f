#include "window/workers_end.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "vornet-base/log.hpp"
#include "vornet-base/thread.hpp"

namespace vornet::window_module {

namespace {
// A cancelled worker ends within moments; one that does not (a read that
// cannot be interrupted) is not worth holding the program's end for longer.
constexpr std::chrono::seconds kLongestWait{5};
}  // namespace

void let_workers_end() {
  std::vector<std::string> left;
  if (wait_for_named_threads(kLongestWait, &left)) return;
  std::string names;
  for (const auto& name : left) names += (names.empty() ? "" : ", ") + name;
  log_event(LogLevel::Warn, "Worker threads still running at exit", {{"threads", names}});
}

}  // namespace vornet::window_module
