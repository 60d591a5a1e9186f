#include "screen_watch.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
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
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

extern char** environ;

namespace host_bench {

namespace {
using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Every fourth pixel across and down is kept of each changed screen, as its
// luminance, so that the page's ink can be looked for once the end is known.
constexpr int kStep = 4;
// Not more screens than this are kept (about 64 kB each at 1280x800).
constexpr std::size_t kMostKept = 2000;
// Luminance at or above which a pixel is paper, and below which it is ink.
constexpr int kPaper = 200;
constexpr int kInk = 128;


struct Kept {
  double ms = 0;
  std::vector<std::uint8_t> luma;
};

int luma_of(std::uint32_t p) {
  const int r = int((p >> 16) & 0xffu), g = int((p >> 8) & 0xffu), b = int(p & 0xffu);
  return (r * 77 + g * 150 + b * 29) >> 8;
}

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

  [[nodiscard]] std::uint32_t pixel(int x, int y) const {
    return reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line)[x];
  }

  // A hash of every pixel: any change of the screen changes it.
  [[nodiscard]] std::uint64_t hash() const {
    std::uint64_t h = 1469598103934665603ULL;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
      for (int x = 0; x < width; ++x) h = (h ^ (row[x] & 0xffffffu)) * 1099511628211ULL;
    }
    return h;
  }

  [[nodiscard]] std::vector<std::uint8_t> sample() const {
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(width / kStep + 1) * std::size_t(height / kStep + 1));
    for (int y = 0; y < height; y += kStep)
      for (int x = 0; x < width; x += kStep) out.push_back(static_cast<std::uint8_t>(luma_of(pixel(x, y))));
    return out;
  }

  // The top-level windows now on the screen.
  [[nodiscard]] std::set<Window> windows() const {
    std::set<Window> out;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return out;
    for (unsigned i = 0; i < count; ++i) out.insert(children[i]);
    if (children != nullptr) XFree(children);
    return out;
  }

  // The largest shown top-level window that was not there before.
  [[nodiscard]] std::optional<Region> new_window(const std::set<Window>& before) const {
    std::optional<Region> best;
    for (Window w : windows()) {
      if (before.contains(w)) continue;
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, w, &a) == 0 || a.map_state != IsViewable) continue;
      if (!best || a.width * a.height > best->width * best->height) best = Region{a.x, a.y, a.width, a.height};
    }
    return best;
  }

  void write_ppm(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixel(x, y);
        row[std::size_t(x) * 3] = static_cast<unsigned char>(p >> 16);
        row[std::size_t(x) * 3 + 1] = static_cast<unsigned char>(p >> 8);
        row[std::size_t(x) * 3 + 2] = static_cast<unsigned char>(p);
      }
      std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
  }
};

namespace {
// A top-level window may close between the listing and the question about
// it (the viewer's own, in process); that error is no reason to end the run.
XErrorHandler earlier_error_handler = nullptr;
int tolerate_closed_windows(Display* display, XErrorEvent* event) {
  if (event->error_code == BadWindow && event->request_code == X_GetWindowAttributes) return 0;
  return earlier_error_handler != nullptr ? earlier_error_handler(display, event) : 0;
}
}  // namespace

std::optional<ScreenWatch> ScreenWatch::open() {
  if (earlier_error_handler == nullptr) earlier_error_handler = XSetErrorHandler(tolerate_closed_windows);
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

namespace {

// The first kept screen on which the settled page stood in the window's
// middle: most of its paper and half of its ink where they end up.
std::optional<double> first_ink(const std::vector<Kept>& kept, Region window, int width, int height) {
  if (kept.empty()) return std::nullopt;
  const int columns = (width + kStep - 1) / kStep;
  const auto& last = kept.back().luma;
  std::vector<std::size_t> ink, paper;
  const int x0 = std::max(window.x + window.width / 5, 0), x1 = std::min(window.x + window.width * 4 / 5, width);
  const int y0 = std::max(window.y + window.height / 5, 0), y1 = std::min(window.y + window.height * 4 / 5, height);
  for (int y = (y0 + kStep - 1) / kStep * kStep; y < y1; y += kStep)
    for (int x = (x0 + kStep - 1) / kStep * kStep; x < x1; x += kStep) {
      const std::size_t i = std::size_t(y / kStep) * std::size_t(columns) + std::size_t(x / kStep);
      if (last[i] < kInk) ink.push_back(i);
      else if (last[i] >= kPaper) paper.push_back(i);
    }
  if (ink.empty()) return std::nullopt;
  auto share = [](const std::vector<std::uint8_t>& luma, const std::vector<std::size_t>& at,
                  const std::vector<std::uint8_t>& end, int within) {
    std::size_t same = 0;
    for (std::size_t i : at) same += std::abs(int(luma[i]) - int(end[i])) < within;
    return at.empty() ? 1.0 : double(same) / double(at.size());
  };
  for (const auto& k : kept)
    if (share(k.luma, paper, last, 48) >= 0.8 && share(k.luma, ink, last, 64) >= 0.5) return k.ms;
  return std::nullopt;
}

// The middle of the window (as `first_ink` takes it): the indices of its samples.
std::vector<std::size_t> middle_samples(Region window, int width, int height) {
  const int columns = (width + kStep - 1) / kStep;
  const int x0 = std::max(window.x + window.width / 5, 0), x1 = std::min(window.x + window.width * 4 / 5, width);
  const int y0 = std::max(window.y + window.height / 5, 0), y1 = std::min(window.y + window.height * 4 / 5, height);
  std::vector<std::size_t> out;
  for (int y = (y0 + kStep - 1) / kStep * kStep; y < y1; y += kStep)
    for (int x = (x0 + kStep - 1) / kStep * kStep; x < x1; x += kStep)
      out.push_back(std::size_t(y / kStep) * std::size_t(columns) + std::size_t(x / kStep));
  return out;
}

// The first kept screen from which the window's middle stayed as it ends up.
std::optional<double> middle_settled(const std::vector<Kept>& kept, Region window, int width, int height) {
  if (kept.empty()) return std::nullopt;
  const auto middle = middle_samples(window, width, height);
  const auto& last = kept.back().luma;
  auto as_at_end = [&](const Kept& k) {
    return std::all_of(middle.begin(), middle.end(), [&](std::size_t i) { return k.luma[i] == last[i]; });
  };
  std::size_t first = kept.size() - 1;
  while (first > 0 && as_at_end(kept[first - 1])) --first;
  return kept[first].ms;
}

// The first kept screen on which the settled page's picture stood in the
// window's middle, square by square of 4 x 4 samples (16 pixels on a side),
// whatever its detail: nearly every square that holds ink at the end at
// least half as dark (against white) as it ends up, and most squares without
// ink as light as at the end. A page drawn first from a smaller picture (its
// thin lines a little bolder, its text blurred) counts; a blank page, or a
// card over the middle, does not. A page with no ink there has no picture.
std::optional<double> first_page(const std::vector<Kept>& kept, Region window, int width, int height) {
  constexpr int kSquare = 4;
  if (kept.empty()) return std::nullopt;
  const int columns = (width + kStep - 1) / kStep;
  const int x0 = std::max(window.x + window.width / 5, 0) / kStep, x1 = std::min(window.x + window.width * 4 / 5, width) / kStep;
  const int y0 = std::max(window.y + window.height / 5, 0) / kStep, y1 = std::min(window.y + window.height * 4 / 5, height) / kStep;
  struct Square {
    int mean = 0, darkest = 255;
  };
  auto squares = [&](const std::vector<std::uint8_t>& luma) {
    std::vector<Square> out;
    for (int sy = y0; sy + kSquare <= y1; sy += kSquare)
      for (int sx = x0; sx + kSquare <= x1; sx += kSquare) {
        Square q;
        int sum = 0;
        for (int y = sy; y < sy + kSquare; ++y)
          for (int x = sx; x < sx + kSquare; ++x) {
            const int l = luma[std::size_t(y) * std::size_t(columns) + std::size_t(x)];
            sum += l;
            q.darkest = std::min(q.darkest, l);
          }
        q.mean = sum / (kSquare * kSquare);
        out.push_back(q);
      }
    return out;
  };
  const auto end = squares(kept.back().luma);
  std::vector<std::size_t> inked, plain;
  for (std::size_t i = 0; i < end.size(); ++i) {
    if (end[i].darkest < kInk) inked.push_back(i);
    else if (end[i].mean >= kPaper) plain.push_back(i);
  }
  if (inked.empty()) return std::nullopt;
  for (const auto& k : kept) {
    const auto now = squares(k.luma);
    std::size_t dark = 0, light = 0;
    for (std::size_t i : inked) dark += 2 * now[i].mean <= 255 + end[i].mean;
    for (std::size_t i : plain) light += std::abs(now[i].mean - end[i].mean) <= 24;
    if (double(dark) >= 0.9 * double(inked.size()) && double(light) >= 0.8 * double(plain.size())) return k.ms;
  }
  return std::nullopt;
}

}  // namespace

Watched ScreenWatch::run(const std::vector<std::string>& argv, const std::vector<std::string>& env, double quiet_ms,
                         double limit_ms, const std::string& shot) {
  Watched out;
  // HOST_BENCH_FRAMES=FOLDER: each of the first changed screens of each run
  // is written there whole (RUN-CHANGE-MS.ppm), to see what each frame changed.
  static int runs = 0;
  const int run_number = ++runs;
  const char* frames = std::getenv("HOST_BENCH_FRAMES");
  if (!impl_->grab()) return out;
  std::uint64_t last = impl_->hash();
  const auto before = impl_->windows();
  std::vector<Kept> kept;

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  for (const auto& e : env) environment.push_back(const_cast<char*>(e.c_str()));
  environment.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environment.data());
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
      if (auto w = impl_->new_window(before)) out.window = w;
      if (frames != nullptr && *frames != '\0' && kept.size() < 40)
        impl_->write_ppm(fmt::format("{}/{}-{}-{:.0f}.ppm", frames, run_number, kept.size(), now));
      if (kept.size() < kMostKept) kept.push_back({now, impl_->sample()});
      else kept.back() = {now, impl_->sample()};
    }
    if (out.settled_ms && now - *out.settled_ms > quiet_ms) break;
    if (now > limit_ms) {
      out.timed_out = true;
      break;
    }
  }
  if (out.window) {
    out.first_ink_ms = first_ink(kept, *out.window, impl_->width, impl_->height);
    out.first_page_ms = first_page(kept, *out.window, impl_->width, impl_->height);
    out.middle_settled_ms = middle_settled(kept, *out.window, impl_->width, impl_->height);
  }
  if (!shot.empty()) impl_->write_ppm(shot);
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
