// The 3D view's presentation, saved views, tag and zone visibility and the
// lighting environment.
#include <cmath>
#include <cstring>

#include "tools.hpp"
#include "vornet-app/session_lock.hpp"

namespace vornet::app::application {

// The two angles follow from sides 1.2, 1.0 and 0.8: about 0.69 and 0.47 radians.
view::ModelCamera initial_camera() {
  view::ModelCamera camera;
  camera.angles = {std::atan2(1.0f, 1.2f), std::atan(0.8f / std::hypot(1.0f, 1.2f))};
  return camera;
}

namespace {

// A derived scene, such as one with another cut, refers to the scene it came from. That base
// identifies the model, so choices tied to it outlast a change of cut.
const view::ModelScene* base_of(const view::ModelScene& scene) { return scene.base ? scene.base.get() : &scene; }

bool zones_default(const view::ModelScene& scene) { return scene.zones && scene.zones->visible_by_default; }

bool same_cut(const std::optional<view::Plane>& a, const std::optional<view::Plane>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Bytes are compared, not numbers: 0.0 and -0.0 count as different, identical NaNs as equal.
  return !a || std::memcmp(a->data(), b->data(), sizeof(view::Plane)) == 0;
}

}  // namespace

bool zones_shown(const ModelState& model, const view::ModelScene& scene) {
  return model.zones_override.value_or(zones_default(scene));
}

bool Application::shows_model() const { return state_.model_view && state_.reader.shown_model() != nullptr; }

// Null when no model is shown, so shows_model has to be tested before the result is used.
Scene Application::base_scene() const {
  const auto& shown = state_.reader.shown_model();
  if (shown && shown->base) return shown->base;
  return shown;
}

// Presentation.

view::Environment Application::model_environment() const {
  // Works on a copy: shadows and shading come from the settings, while the stored environment
  // keeps its own values. model_presentation applies the same rules and has to stay in step.
  auto environment = state_.model.environment;
  const auto& settings = state_.settings;
  environment.shadows = settings.shadows.has_value();
  environment.enhanced_shading = settings.enhanced_shading;
  if (settings.shadows) environment.shadow_quality = static_cast<view::ShadowQuality>(*settings.shadows);
  return environment;
}

presentation::ModelPresentation Application::model_presentation() const {
  const auto& reader = state_.reader;
  const auto& model = state_.model;
  presentation::ModelPresentation out;
  // Every parked model comes from a fresh reading: it brings its own camera,
  // environment and zone default.
  if (auto parked = reader.parked_model()) {
    // While a model is parked, the stored camera, environment and zone override still belong to
    // the shown one, so none of them is used here.
    out.scene = parked;
    out.pending = true;
    out.camera = parked->camera;
    out.environment = view::Environment::published(parked->environment);
    out.zones_visible = zones_default(*parked);
  } else {
    // Without the 3D view the scene stays empty, but camera, environment and settings are still
    // filled in.
    if (state_.model_view) out.scene = reader.shown_model();
    out.camera = model.camera;
    out.environment = model.environment;
    const auto& shown = reader.shown_model();
    out.zones_visible = shown ? zones_shown(model, *shown) : false;
    if (state_.model_view) out.highlight = state_.element_tools.inspection.highlight;
  }
  if (out.scene) out.hidden_groups = hidden_groups(*out.scene);
  const auto& settings = state_.settings;
  out.environment.shadows = settings.shadows.has_value();
  out.environment.enhanced_shading = settings.enhanced_shading;
  if (settings.shadows) out.environment.shadow_quality = static_cast<view::ShadowQuality>(*settings.shadows);
  out.generation = reader.generation();
  out.optimizations = {settings.instancing, settings.frustum_culling, settings.occlusion_culling, settings.mipmaps};
  out.section_fill = {static_cast<std::uint8_t>(settings.section_fill_rainbow), settings.section_fill_color[0],
                      settings.section_fill_color[1], settings.section_fill_color[2]};
  out.glass_reflections = settings.glass_reflections;
  out.discarded = reader.handover() != 2;
  out.lighting = state_.lighting;
  out.drawing_transparency = settings.drawing_transparency;
  return out;
}

// Saved views.

const std::vector<view::SavedView>& Application::saved_views() const {
  // Lets the method return a reference even when there is nothing to list. Otherwise the returned
  // list belongs to the base scene and must not be used after that scene is gone.
  static const std::vector<view::SavedView> none;
  if (!shows_model()) return none;
  const auto base = base_scene();
  return base->saved_views ? *base->saved_views : none;
}

// Only the base scene and the camera are compared. Moving the camera ends the match and returning
// to exactly the same camera restores it, while a change of tags or cut does not matter.
std::optional<std::size_t> Application::current_saved_view() const {
  const auto& memory = state_.model.shown_saved_view;
  if (!memory || !shows_model()) return std::nullopt;
  const auto scene = memory->scene.lock();
  if (!scene || scene != base_scene()) return std::nullopt;
  if (!(state_.model.camera == memory->camera)) return std::nullopt;
  return memory->index;
}

// Applies a saved view in steps. Camera, cut, background and sun time stay as they are where the
// view does not set them, but its set of hidden tags always replaces the current one. An index
// past the end does nothing.
void Application::model_arm(command::ShowSavedView& c) {
  if (!shows_model()) return;
  const auto base = base_scene();
  const auto& views = saved_views();
  if (c.index >= views.size()) return;
  const view::SavedView saved = views[c.index];
  auto& model = state_.model;
  if (saved.home) {
    if (auto camera = view::ModelCamera::from_home(*saved.home, base->model_bounds, base->scale)) model.camera = *camera;
  }
  const auto& shown = state_.reader.shown_model();
  // Starts from the present cut, so a view that neither removes nor sets a plane keeps it.
  std::optional<view::Plane> cut = shown->section;
  if (saved.section == view::SavedView::Section::Remove) cut.reset();
  if (saved.section == view::SavedView::Section::Plane) cut = shown->render_plane(saved.section_normal, saved.section_d);
  // An unchanged cut skips the clone and leaves the inspection in place.
  if (!same_cut(cut, shown->section)) {
    auto derived = shown->clone();
    derived.section = cut;
    // Points to the base scene, never to the derived one being replaced, so the chain stays one
    // step deep.
    derived.base = base;
    state_.reader.replace_shown_model(std::make_shared<const view::ModelScene>(std::move(derived)));
    Tools::clear_inspection(*this);
  }
  auto& environment = model.environment;
  // A view without a backdrop only replaces an environment background; any other background stays.
  if (saved.background == view::SavedView::Backdrop::None && environment.background == model::Background::Environment) {
    environment.background = model::Background::White;
  }
  if (saved.background == view::SavedView::Backdrop::Environment && saved.environment < base->environment.images.size()) {
    environment.image = saved.environment;
    environment.background = model::Background::Environment;
  }
  // Playback and following end even when the saved time is invalid; in that case a failure is
  // recorded instead of a new sun position being calculated.
  if (saved.shadow_time) {
    auto& study = model.sunlight;
    study.playback.reset();
    study.following = false;
    const auto& t = *saved.shadow_time;
    if (t.valid()) {
      calculate_clock(sun::DateTime{{t.year, t.month, t.day}, t.hour, t.minute, t.second});
    } else {
      study.failure = Failure(FailureCode::SunDateUnusable);
    }
  }
  set_model_visibility({saved.hidden_tags.begin(), saved.hidden_tags.end()}, saved.hidden_change);
  // Recorded last, with the camera now in use, because current_saved_view compares against it. If
  // the view had no usable home, that is the camera from before.
  model.shown_saved_view = ShownSavedView{model.camera, base, c.index};
}

void Application::model_arm(command::SetModelCamera& c) { state_.model.camera = c.camera; }

// Tags and zones.

const view::SceneTags* Application::model_tags() const {
  if (!shows_model()) return nullptr;
  const auto& tags = state_.reader.shown_model()->tags;
  return tags && !tags->names.empty() ? tags.get() : nullptr;
}

std::set<std::uint32_t> Application::hidden_tags() const {
  const auto& shown = state_.reader.shown_model();
  if (!shown) return {};
  const auto* base = base_of(*shown);
  // The stored choice counts only for the model it was made on. For another model, or once the
  // owner is gone, the published defaults apply.
  if (state_.model.tags.owner.lock().get() == base) return state_.model.tags.hidden_tags;
  return base->tags ? base->tags->published_hidden_tags : std::set<std::uint32_t>{};
}

std::vector<bool> Application::hidden_groups(const view::ModelScene& scene) const {
  // Fewer than two groups give an empty list, so readers must treat an index past its end as
  // visible.
  if (!scene.tags || scene.tags->groups.size() < 2) return {};
  const auto* base = base_of(scene);
  const auto& stored = state_.model.tags;
  if (stored.owner.lock().get() == base) return scene.tags->hidden_groups(stored.hidden_tags, stored.hidden);
  if (!base->tags) return scene.tags->hidden_groups({}, {});
  return scene.tags->hidden_groups(base->tags->published_hidden_tags, base->tags->published_hidden);
}

void Application::model_arm(command::SetTagVisible& c) {
  if (!shows_model()) return;
  const auto& tags = state_.reader.shown_model()->tags;
  if (!tags || c.tag >= tags->names.size()) return;
  auto hidden = hidden_tags();
  const auto tag = static_cast<std::uint32_t>(c.tag);
  // erase and insert report whether the set really changed; a repeated command therefore leaves
  // the inspection alone.
  const bool changed = c.visible ? hidden.erase(tag) > 0 : hidden.insert(tag).second;
  if (changed) set_model_visibility(std::move(hidden), {});
}

// Replaces the hidden tags as a whole but applies the entity change on top of what is already
// stored, or on the published state when the store belongs to another model. Tag numbers past the
// end are dropped: with four names, 0 to 3 remain.
void Application::set_model_visibility(std::set<std::uint32_t> hidden, const model::HiddenEntities& change) {
  if (!shows_model()) return;
  const auto base = base_scene();
  const std::size_t count = base->tags ? base->tags->names.size() : 0;
  std::erase_if(hidden, [&](std::uint32_t tag) { return tag >= count; });
  auto& stored = state_.model.tags;
  model::HiddenEntities entities;
  if (stored.owner.lock() == base) {
    entities = stored.hidden;
  } else if (base->tags) {
    entities = base->tags->published_hidden;
  }
  entities.apply(change);
  stored = tags::TagVisibility{base, std::move(hidden), std::move(entities)};
  // The inspected element may have just disappeared; an inspection still
  // being worked out picked under the old visibility.
  const auto& shown = *state_.reader.shown_model();
  const auto& inspection = state_.element_tools.inspection;
  bool highlight_hidden = false;
  if (inspection.highlight) {
    // Computed after the new visibility is stored, because hidden_groups reads it from there.
    const auto groups = hidden_groups(shown);
    const auto& batches = shown.batches();
    for (std::size_t b = 0; b < batches.size() && !highlight_hidden; ++b) {
      const auto group = shown.group_of(b);
      // One hidden batch of the element is enough. The size test covers the empty list that
      // hidden_groups may return.
      highlight_hidden = batches[b].element_id == *inspection.highlight && group < groups.size() && groups[group];
    }
  }
  if (highlight_hidden || state_.element_tools.inspecting()) Tools::clear_inspection(*this);
}

void Application::model_arm(command::SetZonesVisible& c) {
  if (!state_.model_view || !state_.reader.idle() || !state_.reader.shown_model()) return;
  const auto& shown = *state_.reader.shown_model();
  if (!shown.zones || shown.zones->ids.empty()) return;
  // Compared with the effective state, so asking for what the default already shows sets no
  // override.
  if (zones_shown(state_.model, shown) == c.visible) return;
  const auto& highlight = state_.element_tools.inspection.highlight;
  const bool zone_highlighted = highlight && shown.is_zone(*highlight);
  state_.model.zones_override = c.visible;
  // Hiding zones affects a highlight only if it sits on a zone; an inspection still in progress is
  // dropped on either change.
  if ((!c.visible && zone_highlighted) || state_.element_tools.inspecting()) Tools::clear_inspection(*this);
}

// Environment.

void Application::model_arm(command::SetModelEnvironment& c) {
  if (!c.environment.valid()) {
    return state_.reader.refuse(status::Refusal::of(status::Refusal::Code::EnvironmentInvalid));
  }
  auto& model = state_.model;
  // Tested before the assignment, while the old value is still there. Only a new sun position ends
  // the study; a change of background alone lets it run on.
  if (c.environment.sun_degrees != model.environment.sun_degrees) model.sunlight.stop_study();
  model.environment = c.environment;
}

void Application::model_arm(command::ResetModelEnvironment&) {
  auto& model = state_.model;
  model.sunlight.stop_study();
  const auto& shown = state_.reader.shown_model();
  model.environment = shown ? view::Environment::published(shown->environment) : view::Environment{};
}

// Presenting a fresh model and giving one up.

void Application::model_presented_fresh() {
  const auto& shown = state_.reader.shown_model();
  if (!shown) return;
  auto& model = state_.model;
  model.camera = shown->camera;
  model.environment = view::Environment::published(shown->environment);
  model.sunlight.stop_study();
  model.zones_override.reset();
  // Only the open flag is cleared, so the test below still sees whether help was opened
  // automatically before. A scene without batches does not open it.
  model.help.open = false;
  if (!shown->batches().empty() && !model.help.opened_automatically && state_.settings.navigation_help_automatic) {
    model.help = HelpCard{true, {}, 0, true};
  }
}

// Unlike model_presented_fresh, this takes nothing from a scene: camera and environment go back to
// built-in defaults.
void Application::reset_model_for_close() {
  auto& model = state_.model;
  model.sunlight.reset();
  model.camera = initial_camera();
  model.zones_override.reset();
  model.environment = {};
}

void Application::leave_given_up_model() {
  auto& model = state_.model;
  const bool given_up = state_.model_view && state_.reader.handover() != 2;
  if (given_up) {
    state_.model_view = false;
    Tools::clear_inspection(*this);
    model.sunlight.reset();
    model.camera = initial_camera();
    model.environment = {};
  }
  // Also reached when the 3D view was already off, so the help card does not stay open without it.
  if (!state_.model_view || given_up) model.help.open = false;
}

}  // namespace vornet::app::application
