#include "egl_context.hpp"

#include <epoxy/egl.h>
#include <fmt/format.h>

#include <mutex>

namespace vornet::gpu::detail {

namespace {
std::unexpected<GpuError> unsupported(std::string text) {
  return std::unexpected(GpuError(ErrorKind::Unsupported, std::move(text)));
}

// The surfaceless display is one per process, whichever thread asks for it,
// and terminating it takes it from every context made on it: a context still
// current on another thread then fails the GL loader's query before each
// entry point it has not looked up yet. So the display is terminated only
// when the last of its contexts closes.
std::mutex display_users_mutex;
int display_users = 0;
}  // namespace

Result<std::unique_ptr<EglContext>> EglContext::create() {
  const char* client_extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client_extensions == nullptr || std::string_view(client_extensions).find("EGL_MESA_platform_surfaceless") == std::string_view::npos)
    return unsupported("EGL surfaceless platform is not available (Mesa EGL_MESA_platform_surfaceless)");
  EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return unsupported("EGL surfaceless display could not be opened");
  EGLint major = 0, minor = 0;
  std::unique_ptr<EglContext> out(new EglContext());
  {
    std::lock_guard lock(display_users_mutex);
    if (eglInitialize(display, &major, &minor) == EGL_FALSE) return unsupported("EGL could not be initialised");
    ++display_users;
    out->display_ = display;
  }
  if (eglBindAPI(EGL_OPENGL_API) == EGL_FALSE) return unsupported("EGL has no desktop OpenGL");
  // With robustness first, so that a reset is reported instead of crashing;
  // without it when the driver refuses.
  const EGLint robust[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                           EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                           EGL_CONTEXT_OPENGL_ROBUST_ACCESS, EGL_TRUE,
                           EGL_CONTEXT_OPENGL_RESET_NOTIFICATION_STRATEGY, EGL_LOSE_CONTEXT_ON_RESET, EGL_NONE};
  const EGLint plain[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                          EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, robust);
  if (context == EGL_NO_CONTEXT) context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, plain);
  if (context == EGL_NO_CONTEXT) return unsupported(fmt::format("EGL refused an OpenGL 4.5 core context (error 0x{:x})", eglGetError()));
  out->context_ = context;
  if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_FALSE)
    return unsupported("EGL context could not be made current");
  return out;
}

EglContext::~EglContext() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  {
    std::lock_guard lock(display_users_mutex);
    if (--display_users == 0) eglTerminate(display_);
  }
  eglReleaseThread();
}

}  // namespace vornet::gpu::detail
