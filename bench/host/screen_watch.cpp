#include "screen_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

extern char** environ;

namespace host_bench {

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
}  // namespace

struct ScreenWatch::Impl {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  int width = 0, height = 0;

  ~Impl() {
    if (image != nullptr) {
      XShmDetach(display, &shm);
      XDestroyImage(image);
      shmdt(shm.shmaddr);
      shmctl(shm.shmid, IPC_RMID, nullptr);
    }
    if (display != nullptr) XCloseDisplay(display);
  }

  bool grab() { return XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes) != 0; }

  // A hash of every pixel: any change of the screen changes it.
  [[nodiscard]] std::uint64_t hash() const {
    std::uint64_t h = 1469598103934665603ULL;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
      for (int x = 0; x < width; ++x) h = (h ^ (row[x] & 0xffffffu)) * 1099511628211ULL;
    }
    return h;
  }

  // The share of the region's pixels that are ink: darker than paper but not
  // the bare screen's black.
  [[nodiscard]] double ink(Region r) const {
    const int x0 = std::clamp(r.x, 0, width), x1 = std::clamp(r.x + r.width, 0, width);
    const int y0 = std::clamp(r.y, 0, height), y1 = std::clamp(r.y + r.height, 0, height);
    std::uint64_t inked = 0, all = 0;
    for (int y = y0; y < y1; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
      for (int x = x0; x < x1; ++x) {
        const std::uint32_t p = row[x];
        const unsigned r = (p >> 16) & 0xffu, g = (p >> 8) & 0xffu, b = p & 0xffu;
        if (std::min({r, g, b}) < 200 && std::max({r, g, b}) > 8) ++inked;
        ++all;
      }
    }
    return all == 0 ? 0.0 : double(inked) / double(all);
  }
};

std::optional<ScreenWatch> ScreenWatch::open() {
  auto impl = new Impl;
  impl->display = XOpenDisplay(nullptr);
  if (impl->display == nullptr || !XShmQueryExtension(impl->display)) {
    delete impl;
    return std::nullopt;
  }
  const int screen = DefaultScreen(impl->display);
  impl->width = DisplayWidth(impl->display, screen);
  impl->height = DisplayHeight(impl->display, screen);
  impl->image = XShmCreateImage(impl->display, DefaultVisual(impl->display, screen), DefaultDepth(impl->display, screen),
                                ZPixmap, nullptr, &impl->shm, unsigned(impl->width), unsigned(impl->height));
  if (impl->image == nullptr || impl->image->bits_per_pixel != 32) {
    delete impl;
    return std::nullopt;
  }
  impl->shm.shmid = shmget(IPC_PRIVATE, std::size_t(impl->image->bytes_per_line) * impl->image->height, IPC_CREAT | 0600);
  impl->shm.shmaddr = impl->image->data = static_cast<char*>(shmat(impl->shm.shmid, nullptr, 0));
  impl->shm.readOnly = False;
  if (impl->shm.shmid < 0 || impl->shm.shmaddr == reinterpret_cast<char*>(-1) || !XShmAttach(impl->display, &impl->shm)) {
    delete impl;
    return std::nullopt;
  }
  XSync(impl->display, False);
  return ScreenWatch(impl);
}

ScreenWatch::ScreenWatch(ScreenWatch&& other) noexcept : impl_(std::exchange(other.impl_, nullptr)) {}
ScreenWatch::~ScreenWatch() { delete impl_; }
int ScreenWatch::width() const { return impl_->width; }
int ScreenWatch::height() const { return impl_->height; }

Watched ScreenWatch::run(const std::vector<std::string>& argv, Region ink_region, bool need_ink, double quiet_ms,
                         double limit_ms) {
  Watched out;
  if (!impl_->grab()) return out;
  std::uint64_t last = impl_->hash();

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return out;

  while (true) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const double now = ms_since(start);
    if (!impl_->grab()) break;
    const std::uint64_t h = impl_->hash();
    if (h != last) {
      last = h;
      if (!out.first_change_ms) out.first_change_ms = now;
      out.settled_ms = now;
      if (!out.first_ink_ms && impl_->ink(ink_region) > 0.003) out.first_ink_ms = now;
    }
    if ((out.first_ink_ms || !need_ink) && out.settled_ms && now - *out.settled_ms > quiet_ms) break;
    if (now > limit_ms) {
      out.timed_out = true;
      break;
    }
  }
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return out;
}

}  // namespace host_bench
