#include "glx_window.hpp"

#include "vornet-engine/early_display.hpp"

#include <epoxy/glx.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <unistd.h>
#include <utility>

namespace vornet::engine::glx {

namespace {

// Double-buffered colour the window can show, with no depth or stencil
// wanted: the device draws its depth into buffers of its own.
constexpr int kFrameBuffer[] = {GLX_X_RENDERABLE, True,           GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                                GLX_RENDER_TYPE,  GLX_RGBA_BIT,   GLX_X_VISUAL_TYPE, GLX_TRUE_COLOR,
                                GLX_DOUBLEBUFFER, True,           GLX_RED_SIZE,      8,
                                GLX_GREEN_SIZE,   8,              GLX_BLUE_SIZE,     8,
                                None};

int attribute(Display* display, GLXFBConfig config, int name) {
  int value = 0;
  return glXGetFBConfigAttrib(display, config, name, &value) == Success ? value : INT_MAX;
}

// The frame buffer for `visual` (any visual of the screen's own depth when
// none is named): the one with the least depth and stencil, not multisampled.
// The list is the driver's own order (its slow configurations last).
std::optional<GLXFBConfig> frame_buffer(Display* display, std::optional<VisualID> visual) {
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), kFrameBuffer, &count);
  if (configs == nullptr) return std::nullopt;
  std::optional<GLXFBConfig> best;
  int best_extra = INT_MAX;
  for (int i = 0; i < count; ++i) {
    const int id = attribute(display, configs[i], GLX_VISUAL_ID);
    if (id == 0 || id == INT_MAX || attribute(display, configs[i], GLX_SAMPLES) > 0) continue;
    if (visual) {
      if (static_cast<VisualID>(id) != *visual) continue;
    } else {
      // A visual of the screen's own depth: a deeper one (with alpha) shows
      // the desktop through the window where a compositor runs.
      XVisualInfo* info = glXGetVisualFromFBConfig(display, configs[i]);
      const bool plain = info != nullptr && info->depth == DefaultDepth(display, DefaultScreen(display));
      if (info != nullptr) XFree(info);
      if (!plain) continue;
    }
    const int extra = attribute(display, configs[i], GLX_DEPTH_SIZE) + attribute(display, configs[i], GLX_STENCIL_SIZE);
    if (extra < best_extra) {
      best = configs[i];
      best_extra = extra;
    }
  }
  XFree(configs);
  return best;
}

// The driver's load on its own thread, and its connection kept open until the
// window's context holds the driver.
struct DriverLoad {
  std::mutex mutex;
  bool begun = false;
  std::thread thread;
  // A connection opened before the window module loaded, its driver loading.
  std::shared_future<EarlyDisplay> early;
  Display* display = nullptr;
  std::optional<unsigned long> visual;
  std::optional<std::chrono::steady_clock::time_point> started;
  std::optional<std::chrono::steady_clock::time_point> loaded;
  std::atomic<bool> ended{false};

  void load() {
    struct End {
      std::atomic<bool>& ended;
      ~End() { ended = true; }
    } end{ended};
    if (early.valid()) {
      const EarlyDisplay opened = early.get();
      display = static_cast<Display*>(opened.display);
      started = opened.begun;
    } else {
      started = std::chrono::steady_clock::now();
      display = XOpenDisplay(nullptr);
    }
    if (display == nullptr) return;
    // The first GLX question of a display loads the screen's driver.
    if (auto config = frame_buffer(display, std::nullopt))
      visual = static_cast<unsigned long>(attribute(display, *config, GLX_VISUAL_ID));
    loaded = std::chrono::steady_clock::now();
  }
  void wait() {
    if (thread.joinable()) thread.join();
  }
  // A process that never made its window still ends the load's thread.
  ~DriverLoad() { wait(); }
};

DriverLoad& driver_load() {
  static DriverLoad load;
  return load;
}

// X errors of a context the driver refuses are noted, not fatal.
bool g_refused = false;
int note_error(Display*, XErrorEvent*) {
  g_refused = true;
  return 0;
}

GLXContext create(Display* display, GLXFBConfig config, bool robust) {
  const int robust_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,
                                   4,
                                   GLX_CONTEXT_MINOR_VERSION_ARB,
                                   5,
                                   GLX_CONTEXT_PROFILE_MASK_ARB,
                                   GLX_CONTEXT_CORE_PROFILE_BIT_ARB,
                                   GLX_CONTEXT_FLAGS_ARB,
                                   GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB,
                                   GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB,
                                   GLX_LOSE_CONTEXT_ON_RESET_ARB,
                                   None};
  const int plain_attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB,    4, GLX_CONTEXT_MINOR_VERSION_ARB, 5,
                                  GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
  g_refused = false;
  auto* previous = XSetErrorHandler(note_error);
  GLXContext context = glXCreateContextAttribsARB(display, config, nullptr, True,
                                                  robust ? robust_attributes : plain_attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (g_refused && context != nullptr) {
    glXDestroyContext(display, context);
    context = nullptr;
  }
  return context;
}

int lost_connection(Display*) { end_for_lost_display(); }

}  // namespace

void end_process_when_connection_lost() { XSetIOErrorHandler(lost_connection); }

void take_early_display(const EarlyDisplayLoad& opened) {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  if (!load.begun) load.early = opened.display;
}

void begin_driver_load() {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  if (load.begun) return;
  load.begun = true;
  // Xlib is made safe for threads before either thread uses it.
  XInitThreads();
  try {
    load.thread = std::thread([&load] { load.load(); });
  } catch (const std::system_error&) {
    load.load();  // no thread: loaded here
  }
}

std::optional<unsigned long> chosen_visual() {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  load.wait();
  return load.visual;
}

std::optional<std::chrono::steady_clock::time_point> driver_loaded() {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  load.wait();
  return load.loaded;
}

bool driver_loading() {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  return load.begun && load.thread.joinable() && !load.ended;
}

std::optional<std::chrono::steady_clock::time_point> driver_load_begun() {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  load.wait();
  return load.loaded ? load.started : std::nullopt;
}

void end_driver_load() {
  DriverLoad& load = driver_load();
  std::lock_guard lock(load.mutex);
  load.wait();
  if (load.display != nullptr) XCloseDisplay(load.display);
  load.display = nullptr;
}

std::expected<std::unique_ptr<Context>, std::string> Context::make(void* native_display, unsigned long window) {
  // The window as SDL made it, at the server, before another connection
  // draws to it.
  XSync(static_cast<Display*>(native_display), False);
  // The driver's own connection, whose screen has the driver loaded, draws
  // to the window (X windows are the server's: any connection may draw to
  // one); a second screen would load it over again. SDL's where there is
  // none.
  Display* own = nullptr;
  {
    DriverLoad& load = driver_load();
    std::lock_guard lock(load.mutex);
    load.wait();
    own = std::exchange(load.display, nullptr);
  }
  auto* display = own != nullptr ? own : static_cast<Display*>(native_display);
  auto made = make_on(display, window);
  if (!made) {
    if (own != nullptr) XCloseDisplay(own);
    return made;
  }
  (*made)->own_display_ = own != nullptr;
  return made;
}

std::expected<std::unique_ptr<Context>, std::string> Context::make_on(void* native_display, unsigned long window) {
  auto* display = static_cast<Display*>(native_display);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr)
    return std::unexpected(std::string("the window's visual could not be read"));
  const auto config = frame_buffer(display, XVisualIDFromVisual(attributes.visual));
  if (!config) return std::unexpected(std::string("GLX offers no double-buffered frame buffer for the window's visual"));
  if (!epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_ARB_create_context_profile"))
    return std::unexpected(std::string("GLX cannot make core profile contexts"));
  // Robust first, so that a reset ends the run cleanly; plain where refused.
  GLXContext context = nullptr;
  if (epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_ARB_create_context_robustness"))
    context = create(display, *config, true);
  if (context == nullptr) context = create(display, *config, false);
  if (context == nullptr) return std::unexpected(std::string("GLX refused an OpenGL 4.5 core context"));
  std::unique_ptr<Context> out(new Context());
  out->display_ = display;
  out->window_ = window;
  out->context_ = context;
  if (glXMakeCurrent(display, window, context) != True)
    return std::unexpected(std::string("the GLX context could not be made current on the window"));
  // Frames go out as soon as they are drawn; the host paces them itself.
  if (epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_EXT_swap_control"))
    glXSwapIntervalEXT(display, window, 0);
  else if (epoxy_has_glx_extension(display, DefaultScreen(display), "GLX_MESA_swap_control"))
    (void)glXSwapIntervalMESA(0);
  return out;
}

Context::~Context() {
  auto* display = static_cast<Display*>(display_);
  glXMakeCurrent(display, None, nullptr);
  glXDestroyContext(display, static_cast<GLXContext>(context_));
  if (own_display_) XCloseDisplay(display);
}

void Context::swap() { glXSwapBuffers(static_cast<Display*>(display_), window_); }

}  // namespace vornet::engine::glx
