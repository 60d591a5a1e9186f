#pragma once
// The windowless agent session: the interface root with its application, the
// desktop services and the control execution, driven by a plain loop on the
// main thread and serving control requests on the process's standard
// streams, with no window, GPU or renderer. What an operation needs of a
// renderer is answered here at once: every GPU generation retires each
// frame, sheet images count as uploaded as soon as they are prepared, and a
// read model counts as presented.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "vornet-control-exec/control.hpp"

namespace vornet::host::headless {

// The loop's wake: any number of calls between two waits count as one.
struct Wakes {
  control::exec::Control::Wake wake;
  std::shared_ptr<Receiver<bool>> receiver;
};
Wakes wakes();

// The interface area of the session, in points.
inline constexpr float kInterfaceWidth = 1280, kInterfaceHeight = 800;
// The window the control execution is told about, in physical pixels.
inline constexpr std::uint32_t kWindowWidth = 1280, kWindowHeight = 720;
// The longest wait between two frames.
inline constexpr std::chrono::milliseconds kLongestWait{250};

// The session's parts that live for the whole run: the interface context,
// the desk with its application, the desktop services, the sheet image store
// and the completion clock.
class Session {
 public:
  // Builds the parts the control does not need: the context, the desk over a
  // default application and the desktop services, started (stored settings
  // and recent files loaded, the memory probe running, the application's
  // wake set). An error text when the interface cannot be built.
  static std::expected<Session, std::string> start(const Wakes& wakes);
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  // The desk with the application first, then the desktop services, whose
  // writers finish the last writes.
  ~Session();

  // Runs frames until the control closes (its requests' senders are all
  // gone) or `stop` is set. Between frames it sleeps until woken, or at most
  // `longest_wait` while nothing asks for a frame.
  void serve(control::exec::Control& control, const std::atomic<bool>* stop = nullptr,
             std::chrono::milliseconds longest_wait = kLongestWait);

  struct Parts;

 private:
  explicit Session(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// A session of its own over `control`; an error text when it cannot be built.
std::expected<void, std::string> serve(control::exec::Control& control, const Wakes& wakes,
                                       const std::atomic<bool>* stop = nullptr,
                                       std::chrono::milliseconds longest_wait = kLongestWait);

// Serves request lines from `in`, replies on `out`, until `in` ends.
std::expected<void, std::string> run(int in, int out);

}  // namespace vornet::host::headless
