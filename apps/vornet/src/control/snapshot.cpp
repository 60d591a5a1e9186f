// The state snapshot, the current view, the intent of a change and the
// diagnostics reply: all built afresh from state already in memory.
#include "control/snapshot.hpp"

#include <cmath>
#include <numbers>

#include "control/control.hpp"
#include "vornet-base/text.hpp"

namespace vornet::control {

namespace {

using nlohmann::json;

// JSON has no infinity or NaN, so a value that is not finite becomes null.
json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
// Widening exposes the float's exact value: 0.1F is written as 0.10000000149011612.
json number(float v) { return number(static_cast<double>(v)); }

// Null stands for no value, which keeps index 0 distinct from none.
json optional_index(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }

// Works byte by byte. The cast to unsigned char is needed because std::tolower is undefined for
// negative values other than EOF, which a plain char may hold.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// This table and the two below share one index, the numeric value of the shadow quality, so they
// must keep the same length and order. Index 2 reads "high", 2 cascades and a 4096 map.
constexpr const char* kQualityNames[] = {"low", "medium", "high", "very-high", "ultra", "extreme"};
constexpr int kCascades[] = {2, 4, 2, 4, 4, 4};
constexpr std::uint32_t kMapSizes[] = {2048, 2048, 4096, 4096, 8192, 16384};
// The largest shadow map the device allows; without a device the largest texture side.
constexpr std::uint32_t kShadowMapLimit = 8192;
constexpr float kFlySpeed = 3.0F;  // metres per second, the fly-through's default

// Reports the sun's state with null for whatever is unknown, so a reader can tell a missing value
// from a zero.
json sunlight_json(const application::Application& app) {
  const auto& s = app.state().model.sunlight;
  // Latitude, longitude and the fixed offset all come from this one optional, so they are null
  // together.
  const auto site = s.known_site();
  auto code = [](const std::optional<app::Failure>& f) { return f ? json(std::string(f->code())) : json(nullptr); };
  json o;
  o["instant_utc"] = s.instant ? json(*s.instant) : json(nullptr);
  o["following"] = s.following;
  o["geographic"] = s.geographic;
  o["latitude"] = site ? number(site->latitude) : json(nullptr);
  o["longitude"] = site ? number(site->longitude) : json(nullptr);
  o["north_source_degrees"] = s.north_valid ? number(s.north) : json(nullptr);
  o["fixed_offset_minutes"] = site ? json(site->utc_offset) : json(nullptr);
  o["summer_time"] = s.summer_time;
  const auto offset = s.effective_offset();
  o["effective_offset_minutes"] = offset ? json(*offset) : json(nullptr);
  o["context_issue"] = code(s.site_failure);
  o["issue"] = code(s.failure);
  const auto bearing = app.compass_bearing();
  o["bearing_degrees"] = bearing ? number(*bearing) : json(nullptr);
  o["altitude_geometric_degrees"] = s.position ? number(s.position->elevation) : json(nullptr);
  // The azimuth is optional within the position, so an altitude can be reported while the azimuth
  // is null.
  o["azimuth_true_degrees"] =
      s.position && s.position->azimuth ? number(*s.position->azimuth) : json(nullptr);
  return o;
}

// The fly-through belongs to a window; without one it is never requested.
json flight_json() {
  return {{"boosted", false},
          {"capture_issue", nullptr},
          {"captured", false},
          {"requested", false},
          {"speed_mps", number(kFlySpeed)}};
}

// The layout is positional: two angles, then three target coordinates, then the zoom. Readers
// depend on that order, as nothing in the array is labelled.
json camera_json(const view::ModelCamera& c) {
  return json::array({json::array({number(c.angles[0]), number(c.angles[1])}),
                      json::array({number(c.target[0]), number(c.target[1]), number(c.target[2])}), number(c.zoom)});
}

// The sheet's transform as agents see it: physical pixels per source pixel,
// the source pixel at the viewport centre.
SheetView sheet_value(const application::State& state) {
  // The stored offset is measured from the middle of the content, so with metrics half the content
  // size is added: content 1000 x 800 with offset (10, -20) gives centre (510, 380). Until metrics
  // exist, the stored zoom and the bare offset are returned.
  const auto& v = state.sheet_view;
  SheetView out;
  out.fitted = v.fitted;
  out.zoom = v.zoom;
  if (state.sheet_metrics) {
    const auto& m = *state.sheet_metrics;
    out.zoom = v.effective_zoom(m);
    out.center = {m.content.x / 2 + v.offset.x, m.content.y / 2 + v.offset.y};
  } else {
    out.center = {v.offset.x, v.offset.y};
  }
  return out;
}

}  // namespace

json environment_snapshot(const application::Application& app) {
  const auto& env = app.state().model.environment;
  const auto& settings = app.state().settings;
  // A quality chosen in the settings wins over the environment's. With shadows off the
  // environment's quality still fills the map fields, and the "shadows" flag tells the two cases
  // apart. The result indexes the tables unchecked, so it must be below 6.
  const auto quality = settings.shadows ? static_cast<std::size_t>(*settings.shadows)
                                         : static_cast<std::size_t>(env.shadow_quality);
  const std::uint32_t requested = kMapSizes[quality];
  // Doubles up to the largest power of two within both the request and the limit. A request for
  // 16384 stops at 8192 and is reported as limited; one for 4096 stays 4096 and is not.
  std::uint32_t size = 1;
  while (size * 2 <= std::min(requested, kShadowMapLimit)) size *= 2;
  // Both angles become radians for the direction below, a unit vector with y up. Azimuth 0 on the
  // horizon points along +x, and azimuth 90 along -z.
  const float az = env.sun_degrees[0] * static_cast<float>(std::numbers::pi / 180);
  const float alt = env.sun_degrees[1] * static_cast<float>(std::numbers::pi / 180);
  return {{"ambient", number(env.ambient)},
          {"background", lower(model::name(env.background))},
          {"enhanced_shading", settings.enhanced_shading},
          {"illuminance_lux", number(env.illuminance_lux)},
          {"shadow_cascades", kCascades[quality]},
          {"shadow_map_limit", kShadowMapLimit},
          {"shadow_map_limited", size < requested},
          {"shadow_map_requested_size", requested},
          {"shadow_map_size", size},
          {"shadow_quality", kQualityNames[quality]},
          {"shadows", settings.shadows.has_value()},
          {"sun_degrees", {number(env.sun_degrees[0]), number(env.sun_degrees[1])}},
          {"sun_direction_render",
           {number(std::cos(az) * std::cos(alt)), number(std::sin(alt)), number(-std::sin(az) * std::cos(alt))}}};
}

// The switches as set by the user. The snapshot and the intent both take them from here, so the
// two agree.
json render_options_requested(const application::Application& app) {
  const auto& s = app.state().settings;
  return {{"frustum_culling", s.frustum_culling},
          {"instancing", s.instancing},
          {"mipmaps", s.mipmaps},
          {"occlusion_culling", s.occlusion_culling}};
}

// Puts what the renderer reported beside what was requested, since the two can differ.
json render_options_snapshot(const Host& host) {
  // The key is tested first because host is const here, and indexing a const JSON object with a
  // missing key is undefined. A renderer that has reported nothing yields null.
  auto member = [&](const char* key) {
    return host.model_rendering.is_object() && host.model_rendering.contains(key) ? host.model_rendering[key]
                                                                                   : json(nullptr);
  };
  return {{"effective", member("optimizations")},
          {"occlusion_culling", member("occlusion_culling")},
          {"requested", render_options_requested(host.app)}};
}

// Gives a view just when something settled is on display: not on the home screen, not while a
// document is opening, and with a known session.
std::optional<View> Control::view(const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  const auto session = document_session(host.app);
  if (state.home || reader.opening() || !session) return std::nullopt;
  const auto place = state.displayed_place();
  View v;
  v.session = *session;
  v.fingerprint = fingerprint_;
  // The mode and the displayed place must agree on model or sheet. If they do not, no view is
  // returned, rather than one that pairs a camera with a sheet's entry.
  if (state.model_view) {
    if (!reader.shown_model() || !place || !place->model) return std::nullopt;
    const auto& c = state.model.camera;
    v.value = ModelView{c.angles, c.distance, c.diagonal_fov, {c.target[0], c.target[1], c.target[2]}, c.zoom};
  } else {
    if (!reader.shown_sheet() || !place || place->model) return std::nullopt;
    v.value = sheet_value(state);
  }
  // Both branches above have already returned if place is empty, so it can be dereferenced here.
  v.occurrence = place->entry;
  v.viewport = realized_viewport(host);
  v.scale = host.scale;
  return v;
}

// Unlike view(), this yields a value in any state, including the home screen. It leaves out
// loading, the status text and window sizes, which snapshot_core reports.
json Control::intent(const Host& host) const {
  const auto& state = host.app.state();
  const auto place = state.displayed_place();
  const auto sheet = sheet_value(state);
  // At most one of the two entries is set. Both are null when nothing is displayed or when the
  // place's kind disagrees with the current mode.
  return {{"active_model", place && place->model && state.model_view ? json(place->entry) : json(nullptr)},
          {"active_sheet", place && !place->model && !state.model_view ? json(place->entry) : json(nullptr)},
          {"camera", camera_json(state.model.camera)},
          {"demo", false},
          {"environment", environment_snapshot(host.app)},
          {"flight", {{"captured", false}, {"requested", false}, {"speed_mps", number(kFlySpeed)}}},
          {"generation", state.reader.generation()},
          {"home", state.home},
          {"lighting", state.lighting == 0},
          {"render_options", render_options_requested(host.app)},
          {"selected", optional_index(state.reader.selection())},
          {"session", optional_index(document_session(host.app))},
          {"sheet",
           {{"center", {number(sheet.center[0]), number(sheet.center[1])}},
            {"fitted", sheet.fitted},
            {"zoom", number(sheet.zoom)}}},
          {"source_model", state.model_view}};
}

// The three members added here stay out of snapshot_core because state_reply refreshes the same
// three on a stored state. A further member added here needs adding there too.
json Control::snapshot(const Host& host) const {
  json s = snapshot_core(host);
  s["render_target_physical"] = {host.render_target[0], host.render_target[1]};
  s["render_scale"] = number(host.render_scale);
  s["diagnostics"] = diagnostics(host);
  return s;
}

// Answers from the stored state while it is marked fresh and holds an object; otherwise everything
// is rebuilt.
json Control::state_reply(const Host& host) const {
  if (!observed_fresh_ || !observed_state_.is_object()) return snapshot(host);
  // Works on a copy, so the stored state is unchanged when the members below are overwritten with
  // current values.
  json s = observed_state_;
  s["render_target_physical"] = {host.render_target[0], host.render_target[1]};
  s["render_scale"] = number(host.render_scale);
  s["diagnostics"] = diagnostics(host);
  return s;
}

json Control::snapshot_core(const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  json s;
  s["session"] = optional_index(document_session(host.app));
  s["home"] = state.home;
  const auto loading = reader.loading();
  s["loading"] = loading ? json(app::status::text(loading->first)) : json(nullptr);
  s["generation"] = reader.generation();
  s["selected"] = optional_index(reader.selection());
  s["status"] = reader.status().text();
  const auto v = view(host);
  s["view"] = v ? to_value(*v) : json(nullptr);
  s["render_options"] = render_options_snapshot(host);
  s["environment"] = environment_snapshot(host.app);
  s["sunlight"] = sunlight_json(host.app);
  s["flight"] = flight_json();
  // Written as a word here, while intent() gives the same state as a boolean.
  s["lighting"] = state.lighting == 0 ? "lit" : "unlit";
  s["window_physical"] = {host.window_width, host.window_height};
  // The order is left, top, width, height, each scaled to physical pixels. Left 100 and right 500
  // at scale 2 give 200 and a width of 800.
  s["viewport_rect_physical"] = {number(host.viewport.left * host.scale), number(host.viewport.top * host.scale),
                                 number((host.viewport.right - host.viewport.left) * host.scale),
                                 number((host.viewport.bottom - host.viewport.top) * host.scale)};
  s["scale"] = number(host.scale);
  s["selection"] = {{"element_info", nullptr},
                    {"hint", "Read one with the element operation (get_element), using a model it names."},
                    {"inspected", nullptr}};
  // Remains null while no model is shown.
  json mapping = nullptr;
  if (const auto& scene = reader.shown_model()) {
    const auto& b = scene->model_bounds;
    // Sums the squared side lengths; half the root is the radius of the sphere around the box.
    // Sides of 2, 3 and 6 sum to 49, giving 3.5. The axis swap and centring preserve lengths, so
    // source bounds serve for the render radius.
    double r = 0;
    for (int i = 0; i < 3; ++i) r += (b.max[i] - b.min[i]) * (b.max[i] - b.min[i]);
    // Before the midpoint is subtracted, source point (1, 2, 3) becomes (1, 3, -2).
    mapping = {{"centering", "source bounds midpoint; render (x,y,z)=(source x,source z,-source y) minus mapped midpoint"},
               {"render_y_up_radius_m", number(std::sqrt(r) / 2)},
               {"source_z_up_bounds_m",
                {{"max", {number(b.max[0]), number(b.max[1]), number(b.max[2])}},
                 {"min", {number(b.min[0]), number(b.min[1]), number(b.min[2])}}}}};
  }
  s["model_source_mapping"] = std::move(mapping);
  return s;
}

// Values that are not measured are written as null instead of being left out, so the reply keeps
// the same keys.
json Control::diagnostics(const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  const auto& scene = reader.shown_model();
  // Fixed at false, which reduces "renderer_visible" below to a model view with nothing opening.
  const bool updating_drawing = false;
  json d;
  d["backend"] = host.backend;
  d["host_elapsed_ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - created_).count();
  d["model_viewport"] = {{"displayable", host.headless ? false : state.model_view && scene != nullptr},
                         {"renderer_visible", state.model_view && (!reader.opening() || updating_drawing)},
                         {"texture_attached", !host.headless},
                         {"updating_drawing", updating_drawing}};
  d["detail"] = nullptr;
  d["reader_busy"] = !reader.idle();
  d["drawing_overlay"] = nullptr;
  // With a model shown, a missing mesh list or appearance counts as 0; without one the same six
  // keys are null. Zero and null therefore mean different things, and both branches must list the
  // same keys.
  if (scene) {
    d["model_meshes"] = scene->meshes ? scene->meshes->size() : 0;
    d["materials"] = scene->appearance ? scene->appearance->materials.size() : 0;
    d["textures"] = scene->appearance ? scene->appearance->textures.size() : 0;
    d["fallbacks"] = scene->appearance ? json(scene->appearance->notes) : json::array();
    d["environment_fallbacks"] = json::array();
    d["camera_fallback"] = nullptr;
  } else {
    for (const char* k : {"model_meshes", "materials", "textures", "fallbacks", "environment_fallbacks",
                          "camera_fallback"}) {
      d[k] = nullptr;
    }
  }
  // Null until the host has a frame rate to report.
  d["viewer_fps"] = host.fps ? number(*host.fps) : json(nullptr);
  d["fps_origin"] = "application-frame intervals, recent half-second window";
  d["show_fps"] = state.settings.show_fps;
  d["frame_limit_fps"] = state.settings.frame_limit;
  for (const char* k : {"process_rss_bytes", "driver_gpu_bytes", "cpu_frame_ms", "gpu_frame_ms", "phase_timings"}) {
    d[k] = nullptr;
  }
  d["reader_timings_ms"] = {{"combined_source_decode_prepare", nullptr},
                            {"generation", reader.generation()},
                            {"origin", "current reader request"},
                            {"request_elapsed", nullptr}};
  d["admitted_model_meshes"] = 0;
  d["model_rendering"] = host.model_rendering;
  d["sheet_native_images"] = {{"format_order", {"astc4x4_srgb", "bc7_srgb", "etc2_rgba_srgb"}},
                              {"resident_counts", {0, 0, 0}}};
  // One value of zeros fills both entries below; each assignment stores its own copy.
  const json zero = {{"cpu_accounted", 0}, {"gpu_accounted", 0}, {"gpu_pending_release", 0}};
  d["sheet_cache_bytes"] = zero;
  d["resource_memory_bytes"] = zero;
  d["pdf_engine"] = nullptr;
  d["unavailable_reason"] = "Separate decode/upload/resource probes are not instrumented by this adapter";
  return d;
}

}  // namespace vornet::control
