// The SDL2 window: a GL 4.5 core context for the GPU layer, input translated
// into engine events, and the loop proxy (an SDL user event pushed by Waker).
#include <SDL.h>
#include <fmt/format.h>

#include "window_state.hpp"

namespace vornet::engine {

App::WindowState::~WindowState() {
  if (context != nullptr) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
  if (window != nullptr) SDL_DestroyWindow(static_cast<SDL_Window*>(window));
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::expected<App, EngineError> App::windowed(const WindowDesc& desc) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    return std::unexpected(EngineError{fmt::format("Window system could not start: {}", SDL_GetError())});
  App app;
  app.window_ = std::make_unique<WindowState>();
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (desc.hidden) flags |= SDL_WINDOW_HIDDEN;
  SDL_Window* window = SDL_CreateWindow(desc.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        static_cast<int>(desc.width), static_cast<int>(desc.height), flags);
  if (window == nullptr)
    return std::unexpected(EngineError{fmt::format("Window could not be created: {}", SDL_GetError())});
  app.window_->window = window;
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (context == nullptr)
    return std::unexpected(EngineError{fmt::format("OpenGL 4.5 core context could not be created: {}", SDL_GetError())});
  app.window_->context = context;
  SDL_GL_SetSwapInterval(0);
  app.window_->wake_event = SDL_RegisterEvents(1);
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(window, &w, &h);
  app.world_->insert(Window{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), window,
                            [window] { SDL_GL_SwapWindow(window); }});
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
      if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        app.inject(Resized{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
      } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        app.inject(Exposed{});
      } else if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        app.inject(CloseRequested{});
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      app.inject(KeyInput{e.key.keysym.sym, e.key.keysym.mod, e.type == SDL_KEYDOWN, e.key.repeat != 0});
      break;
    case SDL_TEXTINPUT: app.inject(TextInput{e.text.text}); break;
    case SDL_MOUSEMOTION:
      app.inject(PointerMoved{static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)});
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      app.inject(PointerButton{e.button.button, e.type == SDL_MOUSEBUTTONDOWN, static_cast<float>(e.button.x),
                               static_cast<float>(e.button.y)});
      break;
    case SDL_MOUSEWHEEL: app.inject(Wheel{e.wheel.preciseX, e.wheel.preciseY}); break;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) {
        app.inject(FileDropped{e.drop.file});
        SDL_free(e.drop.file);
      }
      break;
    default: break;
  }
}

}  // namespace

void window_pump(App& app, App::WindowState& state, std::optional<Clock::time_point> until, detail::WakeState& wake,
                 std::vector<std::string>& wake_log) {
  auto* window = static_cast<SDL_Window*>(state.window);
  SDL_Event event;
  bool got = false;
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
      }
    } else {
      wake_log.emplace_back("deadline");
    }
  }
  while (SDL_PollEvent(&event) != 0)
    if (event.type != state.wake_event) translate(app, event, window);
  std::lock_guard<std::mutex> lock(wake.mutex);
  for (auto& cause : wake.causes) wake_log.push_back(std::move(cause));
  wake.causes.clear();
}

}  // namespace vornet::engine
