// The SDL2 window: a robust GL 4.5 core context for the GPU layer, input
// translated into engine events, and the loop proxy (an SDL user event pushed
// by Waker).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>

#include "vornet-engine/sdl_input.hpp"
#include "window_state.hpp"

namespace vornet::engine {

App::WindowState::~WindowState() {
  direct.reset();
  if (context != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
  if (window != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(window));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {

// Physical pixels per logical point of the display the window is on. X11
// reports no scale of its own; Xft.dpi-style settings reach SDL as the
// display DPI, 96 meaning 1.
float display_scale(SDL_Window* window) {
  int w = 0, h = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_GL_GetDrawableSize(window, &dw, &dh);
  if (w > 0 && dw > w) return static_cast<float>(dw) / static_cast<float>(w);
  return 1.0f;
}

// The X11 display and window of an SDL window, on X11 only.
std::optional<std::pair<Display*, ::Window>> x11_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return std::pair{info.info.x11.display, info.info.x11.window};
}

// The window's size as the X server has it, on X11 only.
std::optional<std::pair<std::uint32_t, std::uint32_t>> server_size(SDL_Window* window) {
  const auto x = x11_of(window);
  XWindowAttributes attributes{};
  if (!x || XGetWindowAttributes(x->first, x->second, &attributes) == 0 || attributes.width <= 0 ||
      attributes.height <= 0)
    return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)};
}

// The pixels the window's surface really has. On X11 SDL records the size it
// asked for: a full-screen request that no window manager carries out (and
// the return from it) leaves SDL's record at the screen's size while the
// window keeps its own, so the X server is asked instead. X11 windows have
// no scale of their own: their size is their drawable's.
std::pair<std::uint32_t, std::uint32_t> drawable_size(
    SDL_Window* window, std::optional<std::pair<std::uint32_t, std::uint32_t>> server) {
  if (server) return *server;
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
}

std::pair<std::uint32_t, std::uint32_t> drawable_size(SDL_Window* window) {
  return drawable_size(window, server_size(window));
}

// Whether a window manager runs on the display: one that follows the desktop
// conventions names its check window on the root window. Without one nobody
// carries out a full-screen request.
bool window_manager_runs(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == 0) return false;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const int read = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                      &format, &items, &after, &data);
  const bool named = read == Success && type == XA_WINDOW && format == 32 && items == 1;
  if (data != nullptr) XFree(data);
  return named;
}

// X11 leaves a window's minimum size to the window manager: without one the
// window can be made smaller than the interface can lay itself out in, so a
// window in its own mode that is found smaller is grown back to it.
// `size` is the window's size as the server has it; true when it was grown.
bool keep_minimum_size(SDL_Window* window, std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  if ((SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED)) != 0) return false;
  int min_w = 0, min_h = 0;
  SDL_GetWindowMinimumSize(window, &min_w, &min_h);
  if (!size || (std::int64_t{size->first} >= min_w && std::int64_t{size->second} >= min_h)) return false;
  SDL_SetWindowSize(window, std::max(static_cast<int>(size->first), min_w), std::max(static_cast<int>(size->second), min_h));
  return true;
}

class SdlWindow final : public WindowControl {
 public:
  SdlWindow(SDL_Window* window, std::shared_ptr<const KnownSize> size) : window_(window), size_(std::move(size)) {
    // A window made full screen at its creation has no window manager to
    // carry that out either: it covers its display itself, as set_mode does.
    if (mode() == WindowMode::BorderlessFullscreen) follow_by_hand(true);
  }
  ~SdlWindow() override {
    for (SDL_Cursor* c : cursors_)
      if (c != nullptr) SDL_FreeCursor(c);
  }
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  bool focused() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }
  bool maximized() const override { return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0; }
  float scale() const override { return display_scale(window_); }
  std::pair<std::uint32_t, std::uint32_t> pixel_size() const override {
    if (size_->width > 0 && size_->height > 0) return {size_->width, size_->height};
    return drawable_size(window_);
  }
  std::optional<std::string> display_server() const override {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) return std::nullopt;
    if (info.subsystem == SDL_SYSWM_X11) return "X11";
    if (info.subsystem == SDL_SYSWM_WAYLAND) return "Wayland";
    return std::nullopt;
  }
  WindowMode mode() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP
               ? WindowMode::BorderlessFullscreen
               : WindowMode::Windowed;
  }
  void set_mode(WindowMode m) override {
    const bool full = m == WindowMode::BorderlessFullscreen;
    SDL_SetWindowFullscreen(window_, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    follow_by_hand(full);
  }
  void set_size(std::uint32_t w, std::uint32_t h) override {
    SDL_SetWindowSize(window_, static_cast<int>(w), static_cast<int>(h));
  }
  void set_min_size(std::uint32_t w, std::uint32_t h) override {
    SDL_SetWindowMinimumSize(window_, static_cast<int>(w), static_cast<int>(h));
  }
  void centre() override { SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED); }
  void maximize() override { SDL_MaximizeWindow(window_); }
  std::expected<void, std::string> set_icon(std::span<const std::uint8_t> rgba, std::uint32_t w,
                                            std::uint32_t h) override {
    if (w == 0 || h == 0 || rgba.size() != std::size_t{w} * h * 4)
      return std::unexpected(std::string("Window icon pixels do not match its size"));
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(rgba.data()), static_cast<int>(w),
                                                              static_cast<int>(h), 32, static_cast<int>(w * 4),
                                                              SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) return std::unexpected(std::string(SDL_GetError()));
    SDL_SetWindowIcon(window_, surface);
    SDL_FreeSurface(surface);
    return {};
  }
  bool set_pointer_lock(bool on) override {
    int r = SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
    return r == 0 && pointer_locked() == on;
  }
  bool pointer_locked() const override { return SDL_GetRelativeMouseMode() == SDL_TRUE; }
  void show_cursor(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
  void set_pointer_shape(PointerShape shape) override {
    // The fly-through shows and hides the pointer itself: compare with what shows.
    const bool shown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    if (shape == shape_ && shown == (shape != PointerShape::Hidden)) return;
    shape_ = shape;
    if (shape == PointerShape::Hidden) {
      SDL_ShowCursor(SDL_DISABLE);
      return;
    }
    // SDL offers no open or closed hand: the move cross stands for both.
    SDL_SystemCursor id = SDL_SYSTEM_CURSOR_ARROW;
    switch (shape) {
      case PointerShape::Text: id = SDL_SYSTEM_CURSOR_IBEAM; break;
      case PointerShape::PointingHand: id = SDL_SYSTEM_CURSOR_HAND; break;
      case PointerShape::Move: id = SDL_SYSTEM_CURSOR_SIZEALL; break;
      default: break;
    }
    SDL_Cursor*& cursor = cursors_[static_cast<std::size_t>(shape)];
    if (cursor == nullptr) cursor = SDL_CreateSystemCursor(id);
    if (cursor != nullptr) SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
  }
  PointerShape pointer_shape() const override { return shape_; }
  std::optional<Point> cursor_position() const override {
    if (SDL_GetMouseFocus() != window_) return std::nullopt;
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
    float s = display_scale(window_);
    return Point{static_cast<float>(x) * s, static_cast<float>(y) * s};
  }
  void warp_cursor(Point p) override {
    float s = display_scale(window_);
    SDL_WarpMouseInWindow(window_, static_cast<int>(std::lround(p.x / s)), static_cast<int>(std::lround(p.y / s)));
  }
  std::optional<std::string> clipboard_text() const override {
    if (SDL_HasClipboardText() != SDL_TRUE) return std::nullopt;
    char* text = SDL_GetClipboardText();
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    SDL_free(text);
    return out;
  }
  void set_clipboard_text(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }

 private:
  SDL_Window* window_;
  // With no window manager to carry a full-screen request out, the window
  // covers its display itself (it has no border without one), and goes back
  // to the place and size it had when it leaves full screen.
  void follow_by_hand(bool full) {
    const auto x = x11_of(window_);
    if (!x || window_manager_runs(x->first)) return;
    if (full) {
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &bounds) != 0) return;
      // Where the window was, from the X server: SDL's own record of it is
      // the screen's once it believes the window full screen.
      XWindowAttributes before{};
      if (!windowed_ && XGetWindowAttributes(x->first, x->second, &before) != 0)
        windowed_ = SDL_Rect{before.x, before.y, before.width, before.height};
      XMoveResizeWindow(x->first, x->second, bounds.x, bounds.y, static_cast<unsigned>(bounds.w),
                        static_cast<unsigned>(bounds.h));
      XRaiseWindow(x->first, x->second);
    } else if (windowed_) {
      XMoveResizeWindow(x->first, x->second, windowed_->x, windowed_->y, static_cast<unsigned>(windowed_->w),
                        static_cast<unsigned>(windowed_->h));
      windowed_.reset();
    }
    XFlush(x->first);
  }

  std::shared_ptr<const KnownSize> size_;
  std::optional<SDL_Rect> windowed_;  // where the window was before it covered its display itself
  PointerShape shape_ = PointerShape::Arrow;
  std::array<SDL_Cursor*, 5> cursors_{};
};

}  // namespace

SharedWindow sdl_window_control(void* window, std::shared_ptr<const KnownSize> size) {
  return std::make_shared<SdlWindow>(static_cast<SDL_Window*>(window), std::move(size));
}

void App::take_early_display(const EarlyDisplayLoad& opened) { glx::take_early_display(opened); }

bool App::graphics_driver_loading() { return glx::driver_loading(); }

std::expected<void, EngineError> App::start_window_system(const WindowDesc& desc) {
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) return {};
  // The window class the desktop groups the windows by (X11 reads it at start).
  if (!desc.app_id.empty()) SDL_setenv("SDL_VIDEO_X11_WMCLASS", desc.app_id.c_str(), 0);
  glx::end_process_when_connection_lost();
  // The graphics driver loads while SDL's video starts (most of that is the
  // input method reading its compose table).
  if (glx_road_expected()) glx::begin_driver_load();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    glx::end_driver_load();
    return std::unexpected(EngineError{fmt::format("Window system could not start: {}", SDL_GetError())});
  }
  // Without a display server SDL falls back to drivers that draw nowhere: a
  // window there would run unseen, so there is none.
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver != nullptr ? driver : "";
  if (name == "offscreen" || name == "dummy") {
    glx::end_driver_load();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return std::unexpected(EngineError{fmt::format(
        "Window system could not start: no display server (SDL offers only its {} video driver)", name)});
  }
  return {};
}

namespace {

// The attributes of the GL 4.5 core context the GPU layer draws with.
void context_attributes() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // A context that reports its own loss, so a reset ends the run cleanly.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_LOSE_CONTEXT);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
}

struct Made {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
};

// The SDL window of `desc`; `extra` adds SDL's own graphics road.
std::expected<SDL_Window*, EngineError> sdl_window(const WindowDesc& desc, Uint32 extra) {
  Uint32 flags = extra | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (desc.hidden) flags |= SDL_WINDOW_HIDDEN;
  if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  else if (desc.maximized) flags |= SDL_WINDOW_MAXIMIZED;
  int position = desc.centred ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  SDL_Window* window = SDL_CreateWindow(desc.title.c_str(), position, position, static_cast<int>(desc.width),
                                        static_cast<int>(desc.height), flags);
  if (window == nullptr)
    return std::unexpected(EngineError{fmt::format("Window could not be created: {}", SDL_GetError())});
  if (desc.min_width > 0 || desc.min_height > 0)
    SDL_SetWindowMinimumSize(window, static_cast<int>(desc.min_width), static_cast<int>(desc.min_height));
  return window;
}

// The window and its context, both SDL's; on failure neither is left.
std::expected<Made, EngineError> window_and_context(const WindowDesc& desc) {
  context_attributes();
  auto made = sdl_window(desc, SDL_WINDOW_OPENGL);
  if (!made) return std::unexpected(made.error());
  SDL_Window* window = *made;
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr) {
    // Some drivers refuse the robustness flag; a plain core context still draws.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION, SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
    context = SDL_GL_CreateContext(window);
  }
  if (context == nullptr) {
    EngineError error{fmt::format("OpenGL 4.5 core context could not be created: {}", SDL_GetError())};
    SDL_DestroyWindow(window);
    return std::unexpected(std::move(error));
  }
  return Made{window, context};
}

// On X11 the window's GL context comes through GLX, SDL's own road there,
// unless the user asks for EGL. A software rasteriser presents a GLX
// window's frames through shared memory, where its EGL road sends every
// frame's pixels down the display connection: a 1280 x 800 frame took about
// 5 ms to present that way against under 1 ms, in every frame the window
// shows, and the window came up no later.
bool on_x11() {
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver != nullptr && std::string_view(driver) == "x11";
}

bool egl_asked() { return on_x11() && SDL_GetHintBoolean(SDL_HINT_VIDEO_X11_FORCE_EGL, SDL_FALSE) == SDL_TRUE; }

struct Direct {
  SDL_Window* window = nullptr;
  std::unique_ptr<glx::Context> context;
};

// The window SDL's, its context made through GLX directly on it, with the
// frame buffer the driver's load chose (SDL makes the window with its
// visual); the reason when not, with no window left.
std::expected<Direct, std::string> direct_window_and_context(const WindowDesc& desc) {
  const auto visual = glx::chosen_visual();
  if (visual) SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, fmt::format("{:#x}", *visual).c_str());
  auto window = sdl_window(desc, 0);
  if (visual) SDL_ResetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID);
  if (!window) return std::unexpected(window.error().detail);
  const auto x = x11_of(*window);
  auto context = x ? glx::Context::make(x->first, x->second)
                   : std::unexpected(std::string("the window has no X11 window"));
  if (!context) {
    SDL_DestroyWindow(*window);
    return std::unexpected(context.error());
  }
  return Direct{*window, std::move(*context)};
}

}  // namespace

std::expected<App, EngineError> App::windowed(const WindowDesc& desc) {
  if (auto started = start_window_system(desc); !started) return std::unexpected(started.error());
  App app;
  app.window_ = std::make_unique<WindowState>();
  const bool egl = egl_asked();
  // On X11 the context is made directly on SDL's window, unless the user
  // asks for EGL; SDL's own road where that fails.
  std::expected<Made, EngineError> made = std::unexpected(EngineError{});
  const char* road = egl ? "EGL through SDL" : "GLX through SDL";
  if (on_x11() && !egl) {
    if (auto direct = direct_window_and_context(desc)) {
      made = Made{direct->window, nullptr};
      app.window_->direct = std::move(direct->context);
      road = "GLX direct";
    } else {
      std::fprintf(stderr, "GLX context on the window could not be made (%s): SDL's own road is taken\n",
                   direct.error().c_str());
    }
  }
  if (!made) made = window_and_context(desc);
  const char* interface = egl ? "EGL" : "GLX";
  if (!made && egl) {
    // A driver without EGL, or without a GL 4.5 core context through it:
    // the window system starts afresh (SDL keeps the road of the GL library
    // it loaded for as long as its video runs) and the window goes by GLX.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_SetHintWithPriority(SDL_HINT_VIDEO_X11_FORCE_EGL, "0", SDL_HINT_OVERRIDE);
    if (auto started = start_window_system(desc); !started) return std::unexpected(started.error());
    made = window_and_context(desc);
    interface = "GLX";
    road = "GLX through SDL";
  }
  // The driver is held by the window's context now (or by nothing).
  glx::end_driver_load();
  if (!made) return std::unexpected(made.error());
  SDL_Window* window = made->window;
  SDL_GLContext context = made->context;
  app.window_->window = window;
  app.window_->context = context;
  if (context != nullptr) SDL_GL_SetSwapInterval(0);
  app.window_->wake_event = SDL_RegisterEvents(1);
  auto [w, h] = drawable_size(window);
  *app.window_->size = KnownSize{w, h};
  World* world = app.world_.get();
  std::function<void()> swap = [window] { SDL_GL_SwapWindow(window); };
  if (glx::Context* direct = app.window_->direct.get()) swap = [direct] { direct->swap(); };
  app.world_->insert(Window{w, h, window,
                            [world, swap = std::move(swap)] { world->res<Presenter>().present(swap); },
                            interface, road, app.window_->direct ? glx::driver_loaded() : std::nullopt,
                            app.window_->direct ? glx::driver_load_begun() : std::nullopt});
  app.world_->insert(sdl_window_control(window, app.window_->size));
  Uint32 type = app.window_->wake_event;
  std::lock_guard<std::mutex> lock(app.waker_.state_->mutex);
  app.waker_.state_->hook = [type] {
    SDL_Event event{};
    event.type = type;
    SDL_PushEvent(&event);  // thread-safe
  };
  return app;
}

namespace {

void translate(App& app, const SDL_Event& e, SDL_Window* window) {
  switch (e.type) {
    case SDL_QUIT: app.inject(CloseRequested{}); break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          auto [w, h] = drawable_size(window);
          app.inject(Resized{w, h});
          break;
        }
        case SDL_WINDOWEVENT_EXPOSED: app.inject(Exposed{}); break;
        case SDL_WINDOWEVENT_CLOSE: app.inject(CloseRequested{}); break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: app.inject(FocusChanged{true}); break;
        case SDL_WINDOWEVENT_FOCUS_LOST: app.inject(FocusChanged{false}); break;
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED: app.inject(Occluded{true}); break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED: app.inject(Occluded{false}); break;
        default: break;
      }
      break;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) {
        app.inject(FileDropped{e.drop.file});
        SDL_free(e.drop.file);
      }
      break;
    default:
      if (auto input = from_sdl(e, SdlInput{display_scale(window), SDL_GetRelativeMouseMode() == SDL_TRUE}))
        app.inject(std::move(*input));
      break;
  }
}

}  // namespace

bool window_pump(App& app, App::WindowState& state, std::optional<Clock::time_point> until, detail::WakeState& wake,
                 std::vector<std::string>& wake_log) {
  auto* window = static_cast<SDL_Window*>(state.window);
  SDL_Event event;
  bool got = false;
  bool input = false;
  {
    std::lock_guard<std::mutex> lock(wake.mutex);
    got = !wake.causes.empty();
  }
  if (!got) {
    int timeout = 60'000;
    if (until) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*until - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    if (SDL_WaitEventTimeout(&event, timeout) != 0) {
      got = true;
      if (event.type == state.wake_event) {
        // The causes are collected below.
      } else {
        wake_log.emplace_back("input");
        translate(app, event, window);
        input = true;
      }
    } else {
      wake_log.emplace_back("deadline");
    }
  }
  while (SDL_PollEvent(&event) != 0)
    if (event.type != state.wake_event) {
      translate(app, event, window);
      input = true;
    }
  // A change of mode may leave the window at another size with no resize
  // event at all (a full-screen request nobody carried out, and its return):
  // the size is read again after every wait, once (a round trip to the X
  // server each), and again only when it had to be grown.
  auto server = server_size(window);
  if (keep_minimum_size(window, server)) server = server_size(window);
  auto [w, h] = drawable_size(window, server);
  *state.size = KnownSize{w, h};
  // A size found changed is input too: the frame that lays it out runs now,
  // never left behind a quiet wake that only answers reads.
  if (auto* known = app.world().get<Window>(); known && (known->width != w || known->height != h)) {
    app.inject(Resized{w, h});
    input = true;
  }
  std::lock_guard<std::mutex> lock(wake.mutex);
  for (auto& cause : wake.causes) wake_log.push_back(std::move(cause));
  wake.causes.clear();
  return input;
}

}  // namespace vornet::engine
