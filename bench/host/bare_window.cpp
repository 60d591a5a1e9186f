/*
 * Window, context and GL functions are obtained in turn, each nested in the success of the one
 * before; a failure skips the rest but releases what was made. The exit code stays 1 until the
 * white frame is presented.
 */
#include "bare_window.hpp"

#include <SDL.h>

#include <chrono>
#include <cstdlib>

namespace host_bench {

int bare_window(const std::function<void(const char*)>& stage) {
  using Clock = std::chrono::steady_clock;
  stage("program started");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  stage("video initialised");
  // Set before the window is made, since SDL applies these at creation.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("bare", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  stage("window made");
  int code = 1;
  if (window != nullptr) {
    if (SDL_GLContext gl = SDL_GL_CreateContext(window)) {
      stage("context made");
      using ClearColor = void (*)(float, float, float, float);
      using Clear = void (*)(unsigned);
      using Finish = void (*)();
      // Looked up at run time with the context current, so no GL library has to be linked.
      auto clear_color = reinterpret_cast<ClearColor>(SDL_GL_GetProcAddress("glClearColor"));
      auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
      auto finish = reinterpret_cast<Finish>(SDL_GL_GetProcAddress("glFinish"));
      if (clear_color && clear && finish) {
        constexpr unsigned kColorBufferBit = 0x4000;
        clear_color(1, 1, 1, 1);
        clear(kColorBufferBit);
        SDL_GL_SwapWindow(window);
        // Blocks until GL has carried out the commands, so the stage covers more than queuing
        // them.
        finish();
        stage("first frame presented");
        code = 0;
        if (std::getenv("HOST_BENCH_BARE_STAYS") != nullptr) {
          SDL_Event e;
          const auto shown = Clock::now();
          // The 100 ms wait lets the 20 s limit be checked even when no event arrives.
          while (Clock::now() - shown < std::chrono::seconds(20))
            if (SDL_WaitEventTimeout(&e, 100) != 0 && e.type == SDL_QUIT) break;
        }
      }
      SDL_GL_DeleteContext(gl);
    }
    SDL_DestroyWindow(window);
  }
  SDL_Quit();
  return code;
}

}  // namespace host_bench
