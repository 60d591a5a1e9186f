// Drives the 3D view of the real window through SDL's own event queue over a
// SketchUp model saved with a view from afar: with the help card the model
// opens with left open and the pointer resting on it, "+" (Shift with "=")
// zooms in; then two primary-button drags over the view orbit, and a wheel
// step away from the user zooms in, in the frame that takes it. After each
// drag the renderer's picture still shows the model. Prints one JSON line.
// Usage: window-navigation FILE.skp
// Exit 0 every check held, 1 a check failed, 77 no display or no OpenGL 4.5.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gui/context.hpp>

#include "host/host.hpp"
#include "host/host_view.hpp"
#include "json_value.hpp"
#include "run_window.hpp"
#include "sdl_events.hpp"
#include "vornet-app/application.hpp"
#include "vornet-render/host.hpp"

using namespace vornet;

namespace {

enum class Step : std::uint8_t { Opening, Plus, Drag, Settling, Wheel, Done };

std::uint32_t window_id() {
  SDL_Window* window = window_events::window();
  return window ? SDL_GetWindowID(window) : 0;
}

void push_key(SDL_Keycode sym, SDL_Scancode code, bool down, Uint16 mods, const char* text = nullptr) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mods;
  e.key.windowID = window_id();
  SDL_PushEvent(&e);
  if (down && text) {
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    SDL_strlcpy(t.text.text, text, sizeof(t.text.text));
    t.text.windowID = window_id();
    SDL_PushEvent(&t);
  }
}

using window_events::push_button;
using window_events::push_pointer;

void push_wheel(float y) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = static_cast<Sint32>(y);
  e.wheel.preciseY = y;
  e.wheel.windowID = window_id();
  SDL_PushEvent(&e);
}

// Pixels of the renderer's picture that differ from its corner (the backdrop).
std::size_t model_pixels(engine::World& w) {
  const auto picture = render::capture_model(w);
  if (!picture || picture->width == 0 || picture->height == 0) return 0;
  const std::uint8_t* corner = picture->rgba.data();
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
    const std::uint8_t* p = picture->rgba.data() + i;
    n += (std::abs(p[0] - corner[0]) > 24 || std::abs(p[1] - corner[1]) > 24 || std::abs(p[2] - corner[2]) > 24) ? 1 : 0;
  }
  return n;
}

// The eye's distance from the model's centre, in camera units.
float eye_distance(const view::ModelCamera& c, float aspect) {
  const auto f = c.frame(1, aspect);
  return std::hypot(std::hypot(f.eye[0], f.eye[1]), f.eye[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: window-navigation FILE.skp\n");
    return 2;
  }
  cli::LaunchOptions options;
  options.project = argv[1];
  drive_json::Json report;
  Step step = Step::Opening;
  int frames = 0, settled = 0, drags = 0;
  float before = 0;
  render::ModelCamera asked{};  // the camera the renderer was asked for when the wheel turned
  gui::Vec2 from{};
  host::HostHooks hooks;
  hooks.before_run = [&](engine::App& app) {
    app.add_system(engine::Schedule::Last, "window_navigation::drive", [&](engine::World& w) {
      auto h = host::host_view(w);
      if (!h.viewer || !h.desk || !h.context || step == Step::Done) return;
      ++frames;
      auto& redraw = w.res<engine::Redraw>();
      redraw.request(std::chrono::milliseconds(20), "navigation drive");
      const auto& state = h.app->state();
      const float ppp = h.context->pixels_per_point();
      const auto view = host::model_viewport_rect(h);
      const auto [rw, rh] = host::model_render_size(h);
      const float aspect = static_cast<float>(rw) / static_cast<float>(std::max(rh, 1u));
      const bool ready = state.model_view && state.reader.idle() && view && host::model_detail_settled(h);
      settled = ready ? settled + 1 : 0;
      const auto fail = [&](std::string why) {
        report["failure"] = std::move(why);
        step = Step::Done;
        redraw.exit();
      };
      switch (step) {
        case Step::Opening: {
          if (settled < 10) {
            if (frames > 6000) fail("the model never settled");
            break;
          }
          report["opened_pixels"] = model_pixels(w);
          report["help_open"] = state.model.help.open;
          const auto card = h.context->area_rect(gui::Id::from("model-help"));
          if (!card) {
            fail("no help card");
            break;
          }
          push_pointer(static_cast<int>(card->center().x * ppp), static_cast<int>(card->center().y * ppp), false);
          before = eye_distance(state.model.camera, aspect);
          push_key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
          push_key(SDLK_EQUALS, SDL_SCANCODE_EQUALS, true, KMOD_LSHIFT, "+");
          push_key(SDLK_EQUALS, SDL_SCANCODE_EQUALS, false, KMOD_LSHIFT);
          push_key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, false, KMOD_NONE);
          step = Step::Plus;
          frames = 0;
          break;
        }
        case Step::Plus:
          if (frames < 10) break;
          report["plus_distance"] = {before, eye_distance(state.model.camera, aspect)};
          // The drags start over the upper left of the view, clear of the cards.
          from = view->min + gui::Vec2{view->width() * 0.25f, view->height() * 0.3f};
          push_pointer(static_cast<int>(from.x * ppp), static_cast<int>(from.y * ppp), false);
          push_button(static_cast<int>(from.x * ppp), static_cast<int>(from.y * ppp), true);
          step = Step::Drag;
          frames = 0;
          break;
        case Step::Drag: {
          // One movement a frame, 200 points across (and 100 down the second time).
          const gui::Vec2 by{200, drags == 0 ? 0.0f : 100.0f};
          const gui::Vec2 at = from + by * (static_cast<float>(std::min(frames, 20)) / 20.0f);
          push_pointer(static_cast<int>(at.x * ppp), static_cast<int>(at.y * ppp), frames < 20);
          if (frames == 20) {
            push_button(static_cast<int>(at.x * ppp), static_cast<int>(at.y * ppp), false);
            step = Step::Settling;
            frames = 0;
          }
          break;
        }
        case Step::Settling:
          if (frames < 5 || settled < 10) {
            if (frames > 6000) fail("the model never settled after a drag");
            break;
          }
          report["drag_pixels"].push_back(model_pixels(w));
          if (++drags < 2) {
            push_button(static_cast<int>(from.x * ppp), static_cast<int>(from.y * ppp), true);
            step = Step::Drag;
          } else {
            before = eye_distance(state.model.camera, aspect);
            const gui::Vec2 off = view->min + gui::Vec2{view->width() * 0.2f, view->height() * 0.25f};
            push_pointer(static_cast<int>(off.x * ppp), static_cast<int>(off.y * ppp), false);
            push_wheel(1);
            asked = w.res<render::ModelBridge>().presentation.camera;
            step = Step::Wheel;
          }
          frames = 0;
          break;
        case Step::Wheel:
          // The frame that takes the wheel event asks the renderer, which
          // draws after the interface in the same frame, for the new camera.
          if (frames == 1)
            report["wheel_camera_first_frame"] = !(w.res<render::ModelBridge>().presentation.camera == asked);
          if (frames < 10) break;
          report["wheel_distance"] = {before, eye_distance(state.model.camera, aspect)};
          step = Step::Done;
          redraw.exit();
          break;
        case Step::Done: break;
      }
    });
  };
  if (auto failed = run_reported(options, hooks, report)) return *failed;
  if (report.contains("failure")) return 1;
  const auto opened = report.value("opened_pixels", std::size_t{0});
  bool ok = opened > 200 && report.value("help_open", false);
  for (const auto& n : report["drag_pixels"]) ok = ok && n.get<std::size_t>() > opened / 10;
  const auto plus = report["plus_distance"], wheel = report["wheel_distance"];
  ok = ok && report["drag_pixels"].size() == 2 && plus[1].get<float>() < plus[0].get<float>() &&
       wheel[1].get<float>() < wheel[0].get<float>() && report.value("wheel_camera_first_frame", false);
  return ok ? 0 : 1;
}
