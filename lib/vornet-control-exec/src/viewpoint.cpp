// Portable viewpoints: reading what the viewer shows as a viewpoint named by
// the file's digest, and restoring one into the same entry of the same file.
// Every input of a restore is checked before the first dispatch; only the sun
// computation can still fail after the look began to apply, and then the
// applied part is recorded and named in the reply.
#include <cmath>

#include <fmt/core.h>

#include "vornet-control-exec/arms.hpp"
#include "vornet-control/writer.hpp"
#include "vornet-view/scene/camera.hpp"
#include "vornet-sun/sun.hpp"

namespace vornet::control::exec::arms {

namespace {

namespace cmd = application::command;

std::string viewpoint_entry_text(bool model, std::uint64_t index) {
  return fmt::format("{} {}", model ? "model" : "sheet", index);
}

nlohmann::json viewpoint_json(const Viewpoint& v) {
  TreeWriter w;
  write(w, v);
  return w.take();
}

const char* viewpoint_background_name(model::Background b) {
  switch (b) {
    case model::Background::White: return "white";
    case model::Background::Black: return "black";
    case model::Background::Gray: return "gray";
    case model::Background::Gradient: return "gradient";
    case model::Background::Sky: return "sky";
    case model::Background::Environment: return "environment";
  }
  return "white";
}

std::optional<Background> viewpoint_background(std::string_view name) {
  static constexpr std::pair<std::string_view, Background> names[] = {
      {"white", Background::White}, {"black", Background::Black},   {"gray", Background::Gray},
      {"gradient", Background::Gradient}, {"sky", Background::Sky}, {"environment", Background::Environment},
  };
  for (const auto& [n, b] : names) {
    if (n == name) return b;
  }
  return std::nullopt;
}

// The look of the shown model.
Look current_look(const application::Application& app) {
  const auto env = app.model_environment();
  Look look;
  look.background = viewpoint_background_name(env.background);
  const auto& study = app.state().model.sunlight;
  if (study.geographic && study.instant) {
    SiteSun site{*study.instant, std::nullopt};
    if (study.summer_time) site.summer_time = true;
    look.sun = site;
  } else {
    look.sun = FixedSun{{env.sun_degrees[0], env.sun_degrees[1]}};
  }
  const auto& scene = app.state().reader.shown_model();
  if (app.state().model_view && scene && scene->overlay) {
    look.drawing = DrawingOverlay{scene->overlay->choice, scene->overlay->cut};
  }
  return look;
}

// The one application command that places a viewpoint's camera; nothing changes.
std::expected<application::Command, std::string> camera_action(const Camera& camera, const View& view,
                                                                const Host& host) {
  if (const auto* sheet = std::get_if<SheetCamera>(&camera)) {
    const auto* current = std::get_if<SheetView>(&view.value);
    if (!current)
      return fail("The viewpoint's camera does not match its entry: it is a sheet's camera, and " +
                  shown_now(host.app));
    if (view.viewport[0] >= 65536)
      return fail(fmt::format("Viewport too wide: {} physical pixels, and a sheet viewpoint takes at most 65535",
                              view.viewport[0]));
    const float zoom = sheet->fitted ? current->zoom : static_cast<float>(view.viewport[0]) / sheet->width;
    view::sheet::View v;
    v.fitted = sheet->fitted;
    v.zoom = zoom;
    v.offset = {sheet->center[0], sheet->center[1]};
    if (const auto canvas = sheet_canvas(host)) {
      v.offset = {sheet->center[0] - canvas->content.x / 2, sheet->center[1] - canvas->content.y / 2};
    }
    const bool in_range = std::isfinite(sheet->width) && sheet->width > 0 && std::isfinite(zoom) &&
                          zoom >= 0.000001F && zoom <= 8 && std::isfinite(sheet->center[0]) &&
                          std::isfinite(sheet->center[1]) && std::fabs(sheet->center[0]) <= 1e9F &&
                          std::fabs(sheet->center[1]) <= 1e9F;
    if (!in_range || !v.valid())
      return fail(fmt::format("The viewpoint's sheet region is out of range: width {} must be above 0 and give a zoom "
                              "within 0.000001..8 physical pixels per source pixel (it gives {}), and center [{}, {}] "
                              "must be finite within -1e9..1e9 source pixels",
                              sheet->width, zoom, sheet->center[0], sheet->center[1]));
    return cmd::SheetView{cmd::Set{v}};
  }
  if (std::holds_alternative<SheetView>(view.value))
    return fail("The viewpoint's camera does not match its entry: it is a 3D model's camera, and " + shown_now(host.app));
  const auto& m = std::get<ModelCamera>(camera);
  auto c = view::ModelCamera::from_values(m.angles, {m.target[0], m.target[1], m.target[2]}, m.zoom);
  if (c && m.distance) c = c->with_fixed_distance(m.distance);
  if (c && m.diagonal_fov) c = c->with_diagonal_fov(m.diagonal_fov);
  if (!c)
    return fail("The viewpoint's camera is out of range: " +
                camera_out_of_range(m.angles, m.target, m.zoom, m.distance, m.diagonal_fov));
  return cmd::SetModelCamera{*c};
}

// A look checked in full against the shown model, ready to apply.
struct CheckedLook {
  Command environment = Command::make(Op::Environment);
  std::vector<application::sunlight::Action> sun;
  std::uint8_t drawing_choice = app::reader::kClearDrawing;
  std::uint64_t drawing_index = 0;
  bool drawing = false;
};

std::expected<CheckedLook, std::string> check_look(const Look& look, const Host& host) {
  const auto& state = host.app.state();
  const auto& scene = state.reader.shown_model();
  if (!state.model_view || !scene) return fail("No active model" + no_model_shown(host.app));
  CheckedLook out;
  if (look.drawing) {
    if (look.drawing->choice >= scene->choices.size())
      return fail(fmt::format("The viewpoint's drawing is not in this model: choice {}, and the model has {} drawing "
                              "choices (drawings lists them)",
                              look.drawing->choice, scene->choices.size()));
    if (const auto* issue = std::get_if<std::string>(&scene->choices[look.drawing->choice].placement)) return fail(*issue);
    out.drawing = true;
    out.drawing_index = look.drawing->choice;
    out.drawing_choice = look.drawing->cut ? 1 : 0;
  }
  const auto background = viewpoint_background(look.background);
  if (!background)
    return fail(fmt::format("Unknown background {}: backgrounds are white, black, gray, gradient, sky and environment",
                            look.background));
  out.environment.set("background", *background);
  if (const auto* fixed = std::get_if<FixedSun>(&look.sun)) {
    out.environment.set("sun", std::vector<float>{fixed->degrees[0], fixed->degrees[1]});
  }
  // The environment's own checks, on a copy of what it would change.
  if (*background == Background::Environment && !state.model.environment.image &&
      !view::Environment::published(scene->environment).image) {
    return fail("This model has no environment background: the viewpoint's look asks for it, and the model publishes "
                "no environment image");
  }
  if (const auto* fixed = std::get_if<FixedSun>(&look.sun)) {
    auto env = state.model.environment;
    env.sun_degrees = {fixed->degrees[0], fixed->degrees[1]};
    if (!env.valid()) return fail("Invalid environment angles or brightness" + environment_out_of_range(env));
  }
  if (const auto* site = std::get_if<SiteSun>(&look.sun)) {
    auto sunlight = Command::make(Op::Sunlight);
    sunlight.set("instant", site->instant);
    auto action = sunlight_action(sunlight, host);
    if (!action) return fail(action.error());
    out.sun.push_back(*action);
    if (site->summer_time) out.sun.push_back(application::sunlight::action::SetSummerTime{*site->summer_time});
  }
  return out;
}

}  // namespace

std::string camera_out_of_range(std::array<float, 2> angles, std::array<float, 3> target, float zoom,
                                std::optional<float> distance, std::optional<float> diagonal_fov) {
  constexpr float two_pi = 6.2831855F;
  const auto [yaw, pitch] = angles;
  if (!std::isfinite(yaw) || !(yaw >= 0 && yaw < two_pi))
    return fmt::format("yaw {} must be within 0..6.2831855 radians (2 pi itself excluded); add or subtract 2 pi to "
                       "bring it there",
                       yaw);
  if (!std::isfinite(pitch) || std::fabs(pitch) > view::kPitchLimit)
    return fmt::format("pitch {} must be within -{}..{} radians", pitch, view::kPitchLimit, view::kPitchLimit);
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(target[i]) || std::fabs(target[i]) > view::kTargetLimit)
      return fmt::format("target [{}, {}, {}] must have each component within -{}..{} model radii", target[0],
                         target[1], target[2], view::kTargetLimit, view::kTargetLimit);
  if (!(std::isfinite(zoom) && zoom >= 0.01F && zoom <= 100.0F))
    return fmt::format("zoom {} must be within 0.01..100", zoom);
  if (distance && !(std::isfinite(*distance) && *distance >= 0.01F && *distance <= 100.0F))
    return fmt::format("distance {} must be within 0.01..100 model radii, or null", *distance);
  if (diagonal_fov && !(std::isfinite(*diagonal_fov) && *diagonal_fov >= view::kMinFov && *diagonal_fov <= view::kMaxFov))
    return fmt::format("diagonal_fov {} must be within {}..{} radians (1 to 160 degrees), or null", *diagonal_fov,
                       view::kMinFov, view::kMaxFov);
  return "its values are out of range";
}

Outcome viewpoint(Control& control, const Command& command, Host& host) {
  auto digest = control.digest(host);
  if (!digest) return fail(digest.error());
  if (!*digest) return nlohmann::json{{"status", "loading"}};
  const auto current = control.view(host);
  if (!current) return fail("Nothing is shown to read a viewpoint from: " + shown_now(host.app));
  const bool home = *command.get<bool>("home");
  Viewpoint v;
  v.fingerprint = **digest;
  nlohmann::json published_home = nullptr;
  if (const auto* sheet = std::get_if<SheetView>(&current->value)) {
    if (home) return fail("Only models have a Home view: " + shown_now(host.app) + "; leave home out or false");
    if (current->viewport[0] >= 65536)
      return fail(fmt::format("Viewport too wide: {} physical pixels, and a sheet viewpoint takes at most 65535",
                              current->viewport[0]));
    v.entry = Target{Target::Kind::Sheet, current->occurrence};
    v.camera = SheetCamera{sheet->fitted, sheet->center, static_cast<float>(current->viewport[0]) / sheet->zoom};
  } else {
    const auto& scene = host.app.state().reader.shown_model();
    if (!scene) return fail("No active model" + no_model_shown(host.app));
    view::ModelCamera c = host.app.state().model.camera;
    if (home) {
      c = scene->camera;
      published_home = c.distance.has_value();
    }
    v.entry = Target{Target::Kind::Model, current->occurrence};
    v.camera = ModelCamera{c.angles, {c.target[0], c.target[1], c.target[2]}, c.zoom, c.distance, c.diagonal_fov};
    v.look = current_look(host.app);
  }
  return nlohmann::json{{"published_home", published_home}, {"viewpoint", viewpoint_json(v)}};
}

Outcome viewpoint_set(Control& control, const Command& command, Host& host) {
  const Viewpoint& v = *command.get<Viewpoint>("viewpoint");
  if (v.schema != 1) return fail(fmt::format("Viewpoint format {} is not supported; this Kestrin reads format 1", v.schema));
  auto digest = control.digest(host);
  if (!digest) return fail(digest.error());
  if (!*digest) return fail("The open file is still being fingerprinted; call get_view, then try again");
  if (**digest != v.fingerprint) return fail("This viewpoint belongs to another file, or the file changed since it was read");
  const auto current = control.view(host);
  if (!current) return fail("Nothing is shown to restore into: " + shown_now(host.app) + "; activate_entry " +
                             viewpoint_entry_text(v.entry.kind == Target::Kind::Model, v.entry.index) + " first");
  const bool shown_model = std::holds_alternative<ModelView>(current->value);
  const auto wanted = viewpoint_entry_text(v.entry.kind == Target::Kind::Model, v.entry.index);
  if (viewpoint_entry_text(shown_model, current->occurrence) != wanted) {
    return fail(fmt::format("The viewpoint belongs to {}; activate it first", wanted));
  }
  auto camera = camera_action(v.camera, *current, host);
  if (!camera) return fail(camera.error());
  std::optional<CheckedLook> look;
  if (v.look) {
    if (!shown_model) return fail("Sheet viewpoints have no look: the viewpoint is of a sheet; leave its look out");
    auto checked = check_look(*v.look, host);
    if (!checked) return fail(checked.error());
    look = std::move(*checked);
  }
  // Everything is checked: apply the look (environment, sun, drawing), then the camera.
  std::optional<std::string> sun_failure;
  if (look) {
    if (auto done = apply_environment(look->environment, host); !done) return fail(done.error());
    for (const auto& action : look->sun) {
      if (auto failed = apply_sunlight(action, host)) {
        sun_failure = std::move(failed);
        break;
      }
    }
  }
  if (sun_failure) {
    // The background and sun change already happened; the camera and the
    // drawing stay as they were. Keep what changed as an operation.
    auto reply = control.record_mutation(host, false, std::nullopt, std::nullopt);
    reply["applied"] = "background and sun applied; the sun position was not computed, so the drawing and camera "
                       "were left unchanged";
    reply["detail"] = *sun_failure;
    return reply;
  }
  // A look without a drawing removes the one shown; with none shown there is
  // nothing to ask the reader for.
  const auto& scene = host.app.state().reader.shown_model();
  const bool drawing_change = look && (look->drawing || (scene && scene->overlay));
  if (drawing_change) host.app.dispatch(cmd::RequestDrawing{look->drawing_index, look->drawing_choice});
  host.app.dispatch(std::move(*camera));
  const bool awaits = drawing_change && host.app.state().reader.opening();
  return control.record_mutation(host, awaits,
                                 app::reader::EntrySelection{shown_model, current->occurrence}, current->session);
}

}  // namespace vornet::control::exec::arms
