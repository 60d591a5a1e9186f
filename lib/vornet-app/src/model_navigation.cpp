// Moving through the 3D view: orbit, pan, zoom and reset; flying and walking
// with gravity on a collision index built in the background; the explore
// guide and the navigation help card.
#include <cmath>

#include "vornet-app/application.hpp"
#include "vornet-app/navigation_guard.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::app::application {

namespace walking {

// Locks the failed entry's weak scene and compares it with the scene asked about, so a failure
// counts against that one scene. The null test on base matters: an expired weak pointer locks to
// null and would otherwise equal a null base.
bool Walking::failed_for(const Scene& base) const {
  const auto* failed = std::get_if<Failed>(&index);
  return failed && base && failed->scene.lock() == base;
}

// Collects the elements hosted as a window or door; the collision build skips these ids, so the
// walker is not stopped by them.
std::set<model::ModelId> openings(const model::SourceElementKinds& kinds) {
  std::set<model::ModelId> out;
  for (const auto& [id, host] : kinds.glazing_hosts) {
    if (host == model::GlazingHost::WindowOrDoor) out.insert(id);
  }
  return out;
}

}  // namespace walking

namespace {

// An index that was never started has no scene and yields an empty weak pointer; the other states
// each carry the scene they were made for.
WeakScene owner_of(const walking::Index& index) {
  return std::visit(
      [](const auto& i) -> WeakScene {
        if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::monostate>) {
          return {};
        } else {
          return i.scene;
        }
      },
      index);
}

// Finds the first hint not yet done and its one-based place among the hints on offer. Hint 4 is
// passed over, and not counted, without gravity: with hints 0 to 3 done and no gravity, hint 5 is
// found at position 5 of 5. The loop runs on after the find so that count is complete; position is
// left untouched when everything is done.
std::optional<std::uint8_t> first_open_hint(const ExploreGuide& guide, bool gravity, std::size_t* position,
                                            std::size_t* count) {
  std::size_t at = 0;
  std::optional<std::uint8_t> found;
  for (std::uint8_t hint = 0; hint < 6; ++hint) {
    if (hint == 4 && !gravity) continue;
    ++at;
    if (!found && !guide.done[hint]) {
      found = hint;
      if (position) *position = at;
    }
  }
  if (count) *count = at;
  return found;
}

}  // namespace

bool Application::walking_possible() const {
  return shows_model() && state_.reader.project() && !state_.reader.shown_model()->batches().empty();
}

// A collision index that failed for this base scene rules gravity out, even while the setting is
// still on.
bool Application::gravity_available() const {
  return walking_possible() && !state_.model.walking.failed_for(base_scene());
}

// The last number tells the cases apart: 2 when gravity cannot be had, 1 when it is on, 0 when it
// is off. The middle value turns false just when gravity is on and the arrow keys are set to walk.
ExploreControls Application::explore_controls() const {
  if (!gravity_available()) return {false, true, 2};
  const bool gravity = state_.settings.explore_gravity;
  return {gravity, gravity ? !state_.settings.arrow_keys_walk : true, static_cast<std::uint8_t>(gravity ? 1 : 0)};
}

std::optional<ExploreHint> Application::explore_hint() const {
  const auto& guide = state_.model.guide;
  if (!guide.open || guide.collapsed || state_.settings.explore_coached) return std::nullopt;
  ExploreHint out;
  const auto hint = first_open_hint(guide, gravity_available(), &out.position, &out.count);
  if (!hint) return std::nullopt;
  out.hint = *hint;
  return out;
}

bool model_navigable(const State& state, bool reset) {
  if (!state.model_view) return false;
  const auto& reader = state.reader;
  // Reset also undoes a drawing being placed: it is the one step taken while
  // that drawing loads.
  if (reader.opening() && !(reset && reader.changing_drawing())) return false;
  const auto& shown = reader.shown_model();
  return shown && (!shown->batches().empty() || shown->overlay);
}

// Applies one orbit, pan, zoom or reset to the shown model's camera. A reset puts back the scene's
// own camera, unless a drawing lies over the model or is loading; then the reader is asked for the
// model without it.
void Application::model_arm(command::NavigateModel& c) {
  const bool reset = std::holds_alternative<view::Reset>(c.action);
  if (!model_navigable(state_, reset)) return;
  auto& reader = state_.reader;
  const bool drawing_loading = reader.changing_drawing();
  const auto& shown = reader.shown_model();
  if (reset && (drawing_loading || shown->overlay)) {
    // The model comes back without its drawing and cut, at its own camera.
    reader.request_drawing(shown->overlay ? shown->overlay->choice : 0, reader::kClearDrawing, false);
    return;
  }
  auto& model = state_.model;
  const auto before = model.camera;
  if (reset) {
    model.camera = shown->camera;
  } else {
    model.camera.navigate(c.action, c.aspect);
  }
  auto& help = model.help;
  // A gesture counts as learned only when it really moved the camera and the open card is at stage
  // 1.
  if (model.camera == before || !help.open || help.stage != 1) return;
  if (std::holds_alternative<view::Orbit>(c.action)) help.learned[0] = true;
  if (std::holds_alternative<view::Zoom>(c.action)) help.learned[1] = true;
  if (std::holds_alternative<view::Pan>(c.action)) help.learned[2] = true;
}

// Moves the camera by one motion. With gravity on, the first motion over a scene starts its
// collision index, and motions fly until prepare_model has marked that index ready; after that
// they walk. A failed index means flying for as long as that scene is the base.
void Application::model_arm(command::FlyModel& c) {
  if (!state_.model_view || state_.reader.opening()) return;
  const auto& shown = state_.reader.shown_model();
  if (!shown || shown->batches().empty()) return;
  auto& model = state_.model;
  auto& walk = model.walking;
  // Counts the notice down towards zero. A non-finite elapsed time is ignored, and a negative one
  // counts as zero, so it cannot lengthen the notice: 3 with an elapsed 0.5 becomes 2.5.
  if (std::isfinite(c.motion.elapsed)) walk.no_room = std::max(0.0f, walk.no_room - std::max(0.0f, c.motion.elapsed));
  const float scale = shown->scale;
  auto fly = [&] {
    // Flying takes the eye off the walker's path, so the stored walker is dropped and a new one is
    // placed when walking resumes.
    walk.snapshot.reset();
    auto camera = model.camera;
    if (camera.fly(c.motion, scale, c.aspect)) {
      model.camera = camera;
    } else {
      state_.reader.set_status(status::Status::of(status::activity::TravelLimit{false}));
    }
  };
  if (!state_.settings.explore_gravity || !walking_possible()) return fly();
  const auto base = base_scene();
  if (walk.failed_for(base)) return fly();
  // An index belongs to one scene, so a change of base scene starts a new one. The monostate test
  // is needed as well, since an empty index has a null owner, which would equal a null base.
  if (owner_of(walk.index).lock() != base || std::holds_alternative<std::monostate>(walk.index)) {
    walk.snapshot.reset();
    const auto session = state_.reader.project()->session;
    std::error_code error;
    auto job = Job<std::optional<std::shared_ptr<const view::Collision>>>::spawn(
        "walking-collision",
        [session, base](const std::atomic<bool>& cancel) -> std::optional<std::shared_ptr<const view::Collision>> {
          std::set<model::ModelId> skip;
          {
            // The session is held only while the element kinds are read and is released before the
            // build, so other readers need not wait for it.
            auto held = session->lock();
            if (!held) return std::nullopt;
            auto kinds = (*held)->model_element_kinds(base->model_index, [&] { return cancel.load(); });
            // If the kinds cannot be read, the index is still built, with no element skipped.
            if (kinds) skip = walking::openings(*kinds);
          }
          auto built = view::Collision::build(
              *base, [&](const model::ModelId& id) { return skip.contains(id); }, [&] { return cancel.load(); });
          if (!built) return std::nullopt;
          return std::make_shared<const view::Collision>(std::move(*built));
        },
        state_.reader.wake(), error);
    if (job) {
      walk.index = walking::Building{base, std::move(*job)};
    } else {
      walk.index = walking::Failed{base};
    }
    return fly();
  }
  const auto* ready = std::get_if<walking::Ready>(&walk.index);
  if (!ready) return fly();
  const auto collision = ready->collision;
  std::optional<view::Walker> walker;
  // The stored walker is good only for the camera it left behind. An orbit, a zoom or a reset
  // since then makes the cameras differ, and the walker is placed afresh from the current eye.
  if (walk.snapshot && walk.snapshot->camera == model.camera) walker = walk.snapshot->walker;
  if (!walker) {
    const auto frame = model.camera.frame(base->scale, c.aspect);
    walker = view::Walker::place(*collision, frame.eye, view::ground_level(*base));
    if (!walker) {
      set_explore_gravity(false);
      // Set after set_explore_gravity, which clears no_room to zero; the other way round the
      // notice would be lost.
      walk.no_room = 3;
      return fly();
    }
  }
  auto camera = model.camera;
  if (view::walk(camera, *walker, *collision, c.motion, base->scale)) {
    model.camera = camera;
  } else {
    state_.reader.set_status(status::Status::of(status::activity::TravelLimit{true}));
  }
  // Stored after a refused step too, so the next motion goes on with the same walker as long as
  // the camera stays put.
  walk.snapshot = walking::Snapshot{*walker, model.camera};
}

// Takes over a finished collision build without waiting for one still running; until it has run,
// model_arm keeps flying.
void Application::prepare_model() {
  auto& walk = state_.model.walking;
  auto* building = std::get_if<walking::Building>(&walk.index);
  if (!building || !building->job.finished()) return;
  // Copied out because building points into walk.index, which the assignments below replace.
  const auto scene = building->scene;
  auto result = building->job.join();
  // The outer optional is empty when the job gave no result, the inner one when the build stopped
  // or the session could not be locked; both end as Failed.
  if (result && *result) {
    walk.index = walking::Ready{scene, std::move(**result)};
  } else {
    walk.index = walking::Failed{scene};
  }
}

// Drops the stored walker and the notice even when the setting stays the same, so walking starts
// from a fresh placement. The settings are dispatched only on a real change.
void Application::set_explore_gravity(bool on) {
  auto& model = state_.model;
  model.walking.snapshot.reset();
  model.walking.no_room = 0;
  if (state_.settings.explore_gravity != on) {
    Settings copy = state_.settings;
    copy.explore_gravity = on;
    dispatch(command::SetSettings{copy});
  }
  // Switching gravity either way completes hint 4, but only when that is the hint now due.
  if (first_open_hint(model.guide, gravity_available(), nullptr, nullptr) == 4) model.guide.done[4] = true;
}

void Application::model_arm(command::SetExploreGravity& c) { set_explore_gravity(c.on); }

// Actions 0 to 3 report a deed and complete the hint of the same number only if it is the one due,
// so hints are done in order. Action 4 opens the guide, 5 closes it, 7 collapses it if open and 8
// expands it; other numbers do nothing.
void Application::model_arm(command::Explore& c) {
  auto& guide = state_.model.guide;
  const auto current = first_open_hint(guide, gravity_available(), nullptr, nullptr);
  switch (c.action) {
    case 0:
    case 1:
    case 2:
    case 3:
      if (current == c.action) guide.done[c.action] = true;
      break;
    case 4:
      guide.open = true;
      guide.collapsed = false;
      break;
    case 5:
      guide.collapsed = false;
      // Closing at the last hint marks the user as coached, after which explore_hint returns
      // nothing. Closing earlier leaves the hints as they are.
      if (current == 5 && !state_.settings.explore_coached) {
        Settings copy = state_.settings;
        copy.explore_coached = true;
        dispatch(command::SetSettings{copy});
      }
      guide.open = false;
      break;
    case 7: guide.collapsed = guide.open; break;
    case 8: guide.collapsed = false; break;
    default: break;
  }
}

// Actions 0 and 1 turn the automatic card off and on, 2 opens the card afresh at stage 2, 3 takes
// an open card to stage 1, where gestures are ticked off, and 4 closes it. A card at stage 2
// ignores action 3.
void Application::model_arm(command::ModelHelp& c) {
  auto& help = state_.model.help;
  switch (c.action) {
    case 0:
    case 1:
      if (state_.settings.navigation_help_automatic != (c.action == 1)) {
        Settings copy = state_.settings;
        copy.navigation_help_automatic = c.action == 1;
        dispatch(command::SetSettings{copy});
      }
      break;
    case 2:
      if (state_.model_view) help = HelpCard{true, {}, 2, help.opened_automatically};
      break;
    case 3:
      if (help.open && help.stage != 2) help.stage = 1;
      break;
    case 4: help.open = false; break;
    default: break;
  }
}

void Application::model_arm(command::ChangeSunlight& c) { sun(c.action); }

}  // namespace vornet::app::application
