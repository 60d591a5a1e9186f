#pragma once
// The windowless agent session: the application and the control execution
// driven by a plain loop on the main thread, serving control requests on the
// process's standard streams, with no window, GPU or renderer.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "control/control.hpp"

namespace vornet::host::headless {

// The loop's wake: any number of calls between two waits count as one.
struct Wakes {
  control::Control::Wake wake;
  std::shared_ptr<Receiver<bool>> receiver;
};
Wakes wakes();

// Runs frames over an application of its own until the control closes (its
// requests' senders are all gone) or `stop` is set. Between frames it sleeps
// until woken, or at most `longest_wait` while nothing asks for a frame.
void serve(control::Control& control, const Wakes& wakes, const std::atomic<bool>* stop = nullptr,
           std::chrono::milliseconds longest_wait = std::chrono::milliseconds(250));

// Serves request lines from `in`, replies on `out`, until `in` ends.
std::expected<void, std::string> run(int in, int out);

}  // namespace vornet::host::headless
