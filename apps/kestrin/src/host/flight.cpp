/*
 * Runs the fly-through, turning held keys, mouse motion and the wheel into camera motions sent to
 * the application. `capture` compares the flight's state with the window and takes or gives back
 * the pointer, while `drive` works through a frame's events and dispatches `FlyModel`. Both share
 * the viewer's flight state and the `FlightInput`. Taking the pointer needs both: `capture` asks
 * for the lock, and a later `drive` checks that it was granted before the state becomes Flying.
 * `drive` ends a flight by state alone; the next `capture` releases the pointer.
 */
#include "host/flight.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "host/keys.hpp"
#include "viewer/viewer.hpp"

namespace vornet::host::flight {

namespace {

namespace cmd = app::application::command;
using viewer::Flight;

// Numbers rather than booleans, so opposite keys subtract: D and A held together give 1 - 1 = 0.
float is_held(const std::set<std::string>& keys, std::string_view code) { return keys.contains(std::string(code)) ? 1.0f : 0.0f; }

// Depends on the order of the state values: one inserted between Requested and Flying would count
// as active too.
bool active_state(std::uint8_t state) { return state >= Flight::Requested && state <= Flight::Flying; }

// The scene shown is the one the renderer adopted, it has meshes, nothing opens.
bool scene_ready(const viewer::Viewer& viewer) {
  const auto& state = viewer.app.state();
  const auto& reader = state.reader;
  if (!state.model_view || reader.loading().has_value() || reader.model_parked()) return false;
  const auto& shown = reader.shown_model();
  if (!shown || shown->batches().empty()) return false;
  // The adopted scene is held weakly; once it is gone the lock yields null, which cannot equal the
  // non-null scene shown.
  return viewer.report.last_adopted.lock() == shown;
}

// Completes a hint only while it is the current one, so using another control does not dispatch
// anything.
void complete_hint(viewer::Viewer& viewer, std::uint8_t hint) {
  auto current = viewer.app.explore_hint();
  if (current && current->hint == hint) viewer.app.dispatch(cmd::Explore{hint});
}

// Hint 0 is moving, 1 looking around, 2 rising and sinking, 3 speed. Up and Down change from 1 to
// 0 when the arrows walk.
std::optional<std::uint8_t> key_hint(std::string_view code, bool walking_arrows) {
  if (code == "KeyW" || code == "KeyA" || code == "KeyS" || code == "KeyD") return 0;
  if (code == "KeyC" || code == "Space") return 2;
  if (code == "ShiftLeft" || code == "ShiftRight") return 3;
  if (code == "ArrowLeft" || code == "ArrowRight") return 1;
  if (code == "ArrowUp" || code == "ArrowDown") return walking_arrows ? 0 : 1;
  return std::nullopt;
}

// Compares key positions, not letters. `drive` asks this before its letter commands, so on a
// Dvorak layout the key at KeyD, which types "e", steers instead of ending the flight.
bool flight_key(std::string_view code) {
  constexpr std::string_view kKeys[] = {"KeyW", "KeyA", "KeyS", "KeyD", "KeyC", "Space",
                                        "ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown"};
  return std::find(std::begin(kKeys), std::end(kKeys), code) != std::end(kKeys);
}

// While the walker settles under gravity, frames keep coming without input.
bool walker_settling(const viewer::Viewer& viewer) {
  const auto& state = viewer.app.state();
  if (!state.settings.explore_gravity) return false;
  const auto& walking = state.model.walking;
  // An index still being built counts as settling, so frames continue until the walker can be
  // judged.
  if (std::holds_alternative<app::application::walking::Building>(walking.index)) return true;
  if (!walking.snapshot) return false;
  const auto& w = walking.snapshot->walker;
  const bool at_rest = w.grounded && !w.crouching && !w.jump_held && std::fabs(w.eye_height - 1.5f) <= 1.19209e-7f;
  return !at_rest;
}

// Speed and elapsed time are left out: they scale a motion but are none by themselves.
bool moves(const view::FlightMotion& m) {
  return m.yaw != 0 || m.pitch != 0 || m.right != 0 || m.up != 0 || m.forward != 0;
}

// Interface events that must not reach the interface while the pointer is captured.
bool filtered(const gui::Event& e) {
  if (std::holds_alternative<gui::ev::Copy>(e) || std::holds_alternative<gui::ev::Cut>(e) ||
      std::holds_alternative<gui::ev::Paste>(e) || std::holds_alternative<gui::ev::Text>(e) ||
      std::holds_alternative<gui::ev::PointerMoved>(e) || std::holds_alternative<gui::ev::Wheel>(e) ||
      std::holds_alternative<gui::ev::TouchStart>(e))
    return true;
  // Releases pass through, so a button or key pressed before the capture does not stay held in the
  // interface.
  if (const auto* b = std::get_if<gui::ev::PointerButton>(&e)) return b->pressed;
  if (const auto* k = std::get_if<gui::ev::Key>(&e)) return k->pressed;  // F1, F11 and Command-O have no toolkit key
  return false;
}

}  // namespace

// Undoes a capture and reports whether there was one; a second call changes nothing. The saved
// position is in points, so at scale 2 a saved x of 300 warps to pixel 600.
bool release(FlightInput& input, engine::WindowControl& window) {
  if (!input.captured) return false;
  input.captured.reset();
  window.set_pointer_lock(false);
  window.show_cursor(true);
  if (input.saved_pointer) {
    const float s = window.scale();
    window.warp_cursor({input.saved_pointer->x * s, input.saved_pointer->y * s});
    input.saved_pointer.reset();
  }
  input.grab_requested = false;
  input.held.clear();
  input.last_frame.reset();
  return true;
}


view::FlightMotion FlightInput::motion(const std::set<std::string>& keys, const LookSettings& look, float step,
                                       float mouse_x, float mouse_y, float speed) {
  // Both Shift keys together still give 4, not 8.
  const float boost = is_held(keys, "ShiftLeft") + is_held(keys, "ShiftRight") > 0 ? 4.0f : 1.0f;
  view::FlightMotion m;
  // Arrow turning is a rate times the step: the right arrow over 0.1 s gives a yaw of -0.18. Mouse
  // motion is already a distance, so it is not multiplied by the step.
  m.yaw = -1.8f * step * (is_held(keys, "ArrowRight") - is_held(keys, "ArrowLeft")) - mouse_x * look.rate;
  m.pitch = (look.walking_arrows ? 0.0f : -1.8f * step * (is_held(keys, "ArrowUp") - is_held(keys, "ArrowDown"))) +
            (look.invert_y ? -mouse_y : mouse_y) * look.rate;
  m.right = is_held(keys, "KeyD") - is_held(keys, "KeyA");
  m.up = is_held(keys, "Space") - is_held(keys, "KeyC");
  const float wasd = is_held(keys, "KeyW") - is_held(keys, "KeyS");
  // Walking with ArrowUp and W together would sum to 2; the clamp keeps it at 1.
  m.forward = look.walking_arrows ? std::clamp(is_held(keys, "ArrowUp") - is_held(keys, "ArrowDown") + wasd, -1.0f, 1.0f) : wasd;
  m.speed = speed * boost;
  m.elapsed = step;
  return m;
}

bool available(const viewer::Viewer& viewer, bool modal) { return !modal && scene_ready(viewer); }

LookSettings look_settings(const viewer::Viewer& viewer) {
  const auto& s = viewer.app.state().settings;
  return {app::settings::mouse_look(s), s.invert_mouse_y,
          s.explore_gravity && s.arrow_keys_walk && viewer.app.gravity_available()};
}

// Returns when to draw next: at once if the pointer changed hands, after `kKeepAlive` while flying
// with movement or a settling walker, otherwise none.
std::optional<std::chrono::nanoseconds> capture(viewer::Viewer& viewer, FlightInput& input, const Surroundings& around) {
  auto& flight = viewer.flight;
  auto& window = *around.window;
  const bool can_fly = available(viewer, around.modal);
  bool to_release = false;
  bool changed = false;  // the pointer was captured or released: draw at once
  // Lost focus ends only an active flight, so a paused one survives it; an unavailable scene ends
  // either.
  if (!can_fly || (active_state(flight.state) && !window.focused())) {
    flight.end();
    to_release = true;
  } else if (flight.state == Flight::Off || flight.state == Flight::Paused || !around.pointer_requested) {
    to_release = true;
  } else if (!input.captured) {
    // Tries an empty motion on a copy of the camera, so a view that cannot fly is refused before
    // the pointer is taken.
    view::ModelCamera probe = viewer.app.state().model.camera;
    const auto& scene = viewer.app.state().reader.shown_model();
    if (!probe.fly(view::FlightMotion{}, scene ? scene->scale : 1.0f, around.aspect())) {
      flight.capture_failed(app::Failure(app::FailureCode::FlightUnavailable));
    } else {
      if (auto at = window.cursor_position(); at) {
        auto [w, h] = window.pixel_size();
        // A cursor outside the window is not saved, and `release` then leaves the pointer where it
        // is.
        if (at->x >= 0 && at->y >= 0 && at->x < static_cast<float>(w) && at->y < static_cast<float>(h)) {
          const float s = window.scale();
          input.saved_pointer = engine::Point{at->x / s, at->y / s};
        }
      }
      // Remembers which model the capture belongs to; `drive` ends the flight when the generation
      // differs.
      input.captured = viewer.app.model_presentation().generation;
      input.grab_requested = true;
      input.held.clear();
      input.last_frame.reset();
      window.set_pointer_lock(true);
      changed = true;
    }
    if (!active_state(flight.state)) to_release = true;
  }
  if (to_release && release(input, window)) changed = true;
  std::optional<std::chrono::nanoseconds> repaint;
  if (changed) repaint = std::chrono::nanoseconds{0};
  if (flight.state != Flight::Flying) return repaint;
  // The step must not be zero, or arrow turning would vanish from the test. Keys that cancel out,
  // such as W with S, ask for no frames.
  if (walker_settling(viewer) ||
      (!input.held.empty() && moves(FlightInput::motion(input.held, look_settings(viewer), 0.01f, 0, 0, flight.speed))))
    return repaint ? repaint : std::optional<std::chrono::nanoseconds>(kKeepAlive);
  return repaint;
}

void drive(viewer::Viewer& viewer, FlightInput& input, const Surroundings& around,
           std::span<const engine::Event> events, std::vector<gui::Event>& interface_events, viewer::Instant now) {
  auto& flight = viewer.flight;
  auto& window = *around.window;
  auto& app = viewer.app;
  const bool was_captured = input.captured.has_value();
  const float aspect = around.aspect();

  bool lost = !window.focused();
  // The events are searched as well because focus may be lost and regained between two frames.
  for (const auto& e : events) {
    if (const auto* f = std::get_if<engine::FocusChanged>(&e); f && !f->focused) lost = true;
    if (const auto* o = std::get_if<engine::Occluded>(&e); o && o->occluded) lost = true;
  }
  if (lost && active_state(flight.state)) flight.end();
  else if (!available(viewer, around.modal)) flight.end();
  if (input.captured && *input.captured != app.model_presentation().generation) flight.end();

  if (input.grab_requested && active_state(flight.state)) {
    input.grab_requested = false;
    if (window.pointer_locked()) {
      window.show_cursor(false);
      flight.state = Flight::Flying;
      input.held.clear();
      input.last_frame.reset();
      app.dispatch(cmd::FlyModel{view::FlightMotion{}, aspect});
    } else {
      // A refused lock returns a resumed flight to its pause, but ends one that was just starting.
      if (flight.state == Flight::ResumeRequested) flight.state = Flight::Paused;
      else flight.end();
      flight.notice = app::Failure(app::FailureCode::FlightUnavailable);
    }
  }

  bool ignore_mouse = false;
  // After a long gap the held keys may be out of date and the mouse distance would swing the view,
  // so both are dropped. Keys pressed in this frame's events still count, as they are read
  // afterwards.
  if (input.last_frame && now - *input.last_frame > kStale) {
    input.held.clear();
    input.last_frame.reset();
    ignore_mouse = true;
  }

  const auto look = look_settings(viewer);
  float mouse_x = 0, mouse_y = 0;
  for (const auto& e : events) {
    if (const auto* key = std::get_if<engine::KeyInput>(&e)) {
      // Tested for each event, since an earlier one in the same frame may have ended the flight.
      if (flight.state != Flight::Flying) continue;
      if (!key->pressed) {
        input.held.erase(key->code);
        continue;
      }
      // Repeats do not add a key, so one dropped after a gap must be pressed anew; they can still
      // complete a hint.
      if (!key->repeat) input.held.insert(key->code);
      if (auto hint = key_hint(key->code, look.walking_arrows)) complete_hint(viewer, *hint);
      if (key->repeat) continue;
      const bool modifier = std::any_of(keys::kFlightModifiers.begin(), keys::kFlightModifiers.end(),
                                        [&](std::string_view k) { return input.held.contains(std::string(k)); });
      if (modifier || key->code == "Escape" || key->code == "F1") {
        flight.end();
      } else if (!flight_key(key->code) && key->logical.size() == 1) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(key->logical[0])));
        if (c == '?' || c == 'h') {
          flight.pause_for_help();
        } else if (c == 'e') {
          flight.end();
        } else if (c == 'f' || c == 'r') {
          flight.end();
          app.dispatch(cmd::NavigateModel{aspect, c == 'f' ? view::ModelNavigation{view::Fit{}} : view::Reset{}});
        } else if (c == 'g' && app.gravity_available()) {
          app.dispatch(cmd::SetExploreGravity{!app.state().settings.explore_gravity});
        }
      }
    } else if (const auto* m = std::get_if<engine::MouseMotion>(&e)) {
      mouse_x += m->dx;
      mouse_y += m->dy;
    } else if (const auto* w = std::get_if<engine::Wheel>(&e)) {
      if (flight.state != Flight::Flying) continue;
      complete_hint(viewer, 3);
      // Forty pixels count as one wheel step: 80 pixels make 2, and the speed grows by 1.25
      // squared, about 1.56 times, within its limits.
      float amount = w->pixels ? w->dy / 40.0f : w->dy;
      if (!std::isfinite(amount)) continue;
      amount = std::clamp(amount, -32.0f, 32.0f);
      flight.speed = std::clamp(flight.speed * std::pow(1.25f, amount), kMinSpeed, kMaxSpeed);
    }
  }
  if (ignore_mouse) mouse_x = mouse_y = 0;
  if (flight.state == Flight::Flying && (mouse_x != 0 || mouse_y != 0)) complete_hint(viewer, 1);

  // Goes by the capture, not the state, so the Escape press that ends a flight does not also reach
  // the interface.
  if (was_captured) std::erase_if(interface_events, filtered);

  if (flight.state != Flight::Flying) {
    input.held.clear();
    input.last_frame.reset();
    return;
  }
  float step = 0;
  // The first frame has a step of 0, so only the mouse turns the view; later gaps are cut to 0.1 s
  // to prevent a leap.
  if (input.last_frame) step = std::min(std::chrono::duration<float>(now - *input.last_frame).count(), 0.1f);
  input.last_frame = now;
  const auto motion = FlightInput::motion(input.held, look, step, mouse_x, mouse_y, flight.speed);
  flight.boost = motion.speed > flight.speed;
  // Times unbroken travel: turning alone clears it, and changing direction without stopping keeps
  // the first instant.
  if (motion.right == 0 && motion.up == 0 && motion.forward == 0) flight.moving_since.reset();
  else if (!flight.moving_since) flight.moving_since = now;
  // A settling walker is sent even an empty motion, because its fall needs the elapsed time.
  if (walker_settling(viewer) || moves(motion)) app.dispatch(cmd::FlyModel{motion, aspect});
}

}  // namespace vornet::host::flight
