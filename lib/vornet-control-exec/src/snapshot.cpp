// The state snapshot, the current view and the intent of a change: all built
// afresh from state already in memory.
#include "vornet-control-exec/snapshot.hpp"

#include <cmath>
#include <numbers>

#include "control_state.hpp"
#include "json_fill.hpp"
#include "vornet-control-exec/control.hpp"
#include "vornet-app/sheet_queries.hpp"
#include "vornet-base/json.hpp"
#include "vornet-base/text.hpp"

namespace vornet::control::exec {

namespace {

using nlohmann::json;

json number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }
json number(float v) { return number(static_cast<double>(v)); }

json optional_index(const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr const char* kQualityNames[] = {"low", "medium", "high", "very-high", "ultra", "extreme"};
constexpr int kCascades[] = {2, 4, 2, 4, 4, 4};
constexpr std::uint32_t kMapSizes[] = {2048, 2048, 4096, 4096, 8192, 16384};
// The largest shadow map the device allows; without a device the largest texture side.
constexpr std::uint32_t kShadowMapLimit = 8192;

// A number as replies carry it: single precision widened exactly, anything
// not finite as null (both writers do that for `f64`).
void put_number(Writer& w, double v) { w.f64(v); }

// Every writer below writes object members in ascending key order, as the
// value-tree form sorts them: the compact text then matches the text of the
// tree byte for byte, and the state can be written without building one.
void write_sunlight(Writer& w, const application::Application& app) {
  const auto& s = app.state().model.sunlight;
  const auto site = s.known_site();
  auto code = [&](const std::optional<app::Failure>& f) {
    if (f)
      w.string(f->code());
    else
      w.null();
  };
  const auto offset = s.effective_offset();
  const auto bearing = app.compass_bearing();
  w.begin_object();
  w.key("altitude_geometric_degrees");
  if (s.position) put_number(w, s.position->elevation); else w.null();
  w.key("azimuth_true_degrees");
  if (s.position && s.position->azimuth) put_number(w, *s.position->azimuth); else w.null();
  w.key("bearing_degrees");
  if (bearing) put_number(w, *bearing); else w.null();
  w.key("context_issue");
  code(s.site_failure);
  w.key("effective_offset_minutes");
  if (offset) w.i64(*offset); else w.null();
  w.key("fixed_offset_minutes");
  if (site) w.i64(site->utc_offset); else w.null();
  w.key("following");
  w.boolean(s.following);
  w.key("geographic");
  w.boolean(s.geographic);
  w.key("instant_utc");
  if (s.instant) w.i64(*s.instant); else w.null();
  w.key("issue");
  code(s.failure);
  w.key("latitude");
  if (site) put_number(w, site->latitude); else w.null();
  w.key("longitude");
  if (site) put_number(w, site->longitude); else w.null();
  w.key("north_source_degrees");
  if (s.north_valid) put_number(w, s.north); else w.null();
  w.key("summer_time");
  w.boolean(s.summer_time);
  w.end_object();
}

// The fly-through belongs to a window; without one it is never requested.
void write_flight(Writer& w, const Host::Flight& f) {
  w.begin_object();
  w.key("boosted");
  w.boolean(f.boosted);
  w.key("capture_issue");
  if (f.capture_issue) w.string(*f.capture_issue); else w.null();
  w.key("captured");
  w.boolean(f.captured);
  w.key("requested");
  w.boolean(f.requested);
  w.key("speed_mps");
  put_number(w, f.speed_mps);
  w.end_object();
}

void write_environment(Writer& w, const application::Application& app) {
  const auto& env = app.state().model.environment;
  const auto& settings = app.state().settings;
  const auto quality = settings.shadows ? static_cast<std::size_t>(*settings.shadows)
                                         : static_cast<std::size_t>(env.shadow_quality);
  const std::uint32_t requested = kMapSizes[quality];
  std::uint32_t size = 1;
  while (size * 2 <= std::min(requested, kShadowMapLimit)) size *= 2;
  const float az = env.sun_degrees[0] * static_cast<float>(std::numbers::pi / 180);
  const float alt = env.sun_degrees[1] * static_cast<float>(std::numbers::pi / 180);
  w.begin_object();
  w.key("ambient");
  put_number(w, env.ambient);
  w.key("background");
  w.string(lower(model::name(env.background)));
  w.key("enhanced_shading");
  w.boolean(settings.enhanced_shading);
  w.key("illuminance_lux");
  put_number(w, env.illuminance_lux);
  w.key("shadow_cascades");
  w.i64(kCascades[quality]);
  w.key("shadow_map_limit");
  w.u64(kShadowMapLimit);
  w.key("shadow_map_limited");
  w.boolean(size < requested);
  w.key("shadow_map_requested_size");
  w.u64(requested);
  w.key("shadow_map_size");
  w.u64(size);
  w.key("shadow_quality");
  w.string(kQualityNames[quality]);
  w.key("shadows");
  w.boolean(settings.shadows.has_value());
  w.key("sun_degrees");
  w.begin_array();
  put_number(w, env.sun_degrees[0]);
  put_number(w, env.sun_degrees[1]);
  w.end_array();
  w.key("sun_direction_render");
  w.begin_array();
  put_number(w, std::cos(az) * std::cos(alt));
  put_number(w, std::sin(alt));
  put_number(w, -std::sin(az) * std::cos(alt));
  w.end_array();
  w.end_object();
}

void write_requested_options(Writer& w, const application::Application& app) {
  const auto& s = app.state().settings;
  w.begin_object();
  w.key("frustum_culling");
  w.boolean(s.frustum_culling);
  w.key("instancing");
  w.boolean(s.instancing);
  w.key("mipmaps");
  w.boolean(s.mipmaps);
  w.key("occlusion_culling");
  w.boolean(s.occlusion_culling);
  w.end_object();
}

void write_render_options(Writer& w, const Host& host) {
  auto member = [&](const char* key) {
    if (host.model_rendering.is_object()) {
      if (auto it = host.model_rendering.find(key); it != host.model_rendering.end()) return w.value(*it);
    }
    w.null();
  };
  w.begin_object();
  w.key("effective");
  member("optimizations");
  w.key("occlusion_culling");
  member("occlusion_culling");
  w.key("requested");
  write_requested_options(w, host.app);
  w.end_object();
}

json camera_json(const view::ModelCamera& c) {
  return json::array({json::array({number(c.angles[0]), number(c.angles[1])}),
                      json::array({number(c.target[0]), number(c.target[1]), number(c.target[2])}), number(c.zoom)});
}

template <typename Write>
json tree_of(Write write) {
  TreeWriter w;
  write(w);
  return w.take();
}

// The sheet's transform as agents see it: physical pixels per source pixel,
// the source pixel at the viewport centre.
SheetView sheet_value(const application::State& state) {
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
  return tree_of([&](Writer& w) { write_environment(w, app); });
}

json render_options_requested(const application::Application& app) {
  return tree_of([&](Writer& w) { write_requested_options(w, app); });
}

json render_options_snapshot(const Host& host) {
  return tree_of([&](Writer& w) { write_render_options(w, host); });
}

std::optional<View> Control::view(const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  const auto session = document_session(host.app);
  if (state.home || reader.opening() || !session) return std::nullopt;
  const auto place = state.displayed_place();
  View v;
  v.session = *session;
  v.fingerprint = state_->fingerprint_;
  if (state.model_view) {
    if (!reader.shown_model() || !place || !place->model) return std::nullopt;
    const auto& c = state.model.camera;
    v.value = ModelView{c.angles, c.distance, c.diagonal_fov, {c.target[0], c.target[1], c.target[2]}, c.zoom};
  } else {
    if (!reader.shown_sheet() || !place || place->model) return std::nullopt;
    v.value = sheet_value(state);
  }
  v.occurrence = place->entry;
  v.viewport = realized_viewport(host);
  v.scale = host.scale;
  return v;
}

json Control::intent(const Host& host) const {
  const auto& state = host.app.state();
  const auto place = state.displayed_place();
  const auto sheet = sheet_value(state);
  using fill::pair;
  using fill::put;
  json flight = json::object();
  put(flight, "captured", host.flight.captured);
  put(flight, "requested", host.flight.requested);
  put(flight, "speed_mps", number(host.flight.speed_mps));
  json shown_sheet = json::object();
  put(shown_sheet, "center", pair(number(sheet.center[0]), number(sheet.center[1])));
  put(shown_sheet, "fitted", sheet.fitted);
  put(shown_sheet, "zoom", number(sheet.zoom));
  json intent = json::object();
  put(intent, "active_model", place && place->model && state.model_view ? json(place->entry) : json(nullptr));
  put(intent, "active_sheet", place && !place->model && !state.model_view ? json(place->entry) : json(nullptr));
  put(intent, "camera", camera_json(state.model.camera));
  put(intent, "demo", false);
  put(intent, "environment", environment_snapshot(host.app));
  put(intent, "flight", std::move(flight));
  put(intent, "generation", state.reader.generation());
  put(intent, "home", state.home);
  put(intent, "lighting", state.lighting == 0);
  put(intent, "render_options", render_options_requested(host.app));
  put(intent, "selected", optional_index(state.reader.selection()));
  put(intent, "session", optional_index(document_session(host.app)));
  put(intent, "sheet", std::move(shown_sheet));
  put(intent, "source_model", state.model_view);
  return intent;
}

// The members of the core snapshot that sort before "render_scale".
void Control::write_core_head(Writer& w, const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  w.key("environment");
  write_environment(w, host.app);
  w.key("flight");
  write_flight(w, host.flight);
  w.key("generation");
  w.u64(reader.generation());
  w.key("home");
  w.boolean(state.home);
  // The newest change this viewer accepted, for the agent that lost track
  // of it: its record is read with the operation command.
  w.key("last_operation");
  if (state_->operations_.empty()) {
    w.null();
  } else {
    const auto& [id, op] = *state_->operations_.rbegin();
    w.begin_object();
    w.key("op");
    w.string(op.command);
    w.key("operation");
    w.u64(id);
    w.end_object();
  }
  w.key("lighting");
  w.string(state.lighting == 0 ? "lit" : "unlit");
  w.key("loading");
  if (const auto loading = reader.loading()) w.string(app::status::text(loading->first)); else w.null();
  w.key("model_source_mapping");
  if (const auto& scene = reader.shown_model()) {
    const auto& b = scene->model_bounds;
    double r = 0;
    for (int i = 0; i < 3; ++i) r += (b.max[i] - b.min[i]) * (b.max[i] - b.min[i]);
    auto corner = [&](const auto& p) {
      w.begin_array();
      for (int i = 0; i < 3; ++i) put_number(w, p[i]);
      w.end_array();
    };
    w.begin_object();
    w.key("centering");
    w.string("source bounds midpoint; render (x,y,z)=(source x,source z,-source y) minus mapped midpoint");
    w.key("render_y_up_radius_m");
    put_number(w, std::sqrt(r) / 2);
    w.key("source_z_up_bounds_m");
    w.begin_object();
    w.key("max");
    corner(b.max);
    w.key("min");
    corner(b.min);
    w.end_object();
    w.end_object();
  } else {
    w.null();
  }
  w.key("render_options");
  write_render_options(w, host);
}

// The members of the core snapshot that sort after "render_target_physical".
void Control::write_core_tail(Writer& w, const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  w.key("scale");
  put_number(w, host.scale);
  w.key("selected");
  if (const auto selected = reader.selection()) w.u64(*selected); else w.null();
  w.key("selection");
  w.begin_object();
  // The element information panel opened from the shown sheet, and the
  // element inspected in the shown model.
  w.key("element_info");
  if (const auto* info = application::element_info(host.app)) {
    w.begin_object();
    w.key("element");
    w.string(info->element.to_string());
    w.key("models");
    w.begin_array();
    for (const auto model : info->models) w.u64(model);
    w.end_array();
    w.key("sheet");
    w.u64(info->sheet);
    w.end_object();
  } else {
    w.null();
  }
  w.key("hint");
  w.string("Read one with the element operation (get_element), using a model it names.");
  w.key("inspected");
  const auto& inspection = state.element_tools.inspection;
  if (state.model_view && inspection.highlight) {
    w.begin_object();
    w.key("element");
    w.string(inspection.highlight->to_string());
    w.key("model");
    if (inspection.scope && inspection.scope->model) w.u64(*inspection.scope->model); else w.null();
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  w.key("session");
  if (const auto session = document_session(host.app)) w.u64(*session); else w.null();
  w.key("status");
  w.string(reader.status().text());
  w.key("sunlight");
  write_sunlight(w, host.app);
  w.key("view");
  // A view writes its members in its own order: placed as a tree, sorted.
  if (const auto v = view(host)) w.value(to_value(*v)); else w.null();
  w.key("viewport_rect_physical");
  w.begin_array();
  put_number(w, host.viewport.left * host.scale);
  put_number(w, host.viewport.top * host.scale);
  put_number(w, (host.viewport.right - host.viewport.left) * host.scale);
  put_number(w, (host.viewport.bottom - host.viewport.top) * host.scale);
  w.end_array();
  w.key("window_physical");
  w.begin_array();
  w.u64(host.window_width);
  w.u64(host.window_height);
  w.end_array();
}

namespace {

void write_target(Writer& w, const std::array<std::uint32_t, 2>& target) {
  w.key("render_target_physical");
  write_u32s(w, target);
}

}  // namespace

Control::CoreSpans Control::write_compared(std::string& out, const Host& host) const {
  out.clear();
  out += '{';
  auto w = TextWriter::in_object(out, true);
  write_core_head(w, host);
  CoreSpans spans;
  spans.head_end = out.size();
  write_target(w, host.render_target_at_rest);
  spans.tail_begin = out.size() + 1;  // past the comma the tail's first member writes
  write_core_tail(w, host);
  out += '}';
  return spans;
}

void Control::write_snapshot(Writer& w, const Host& host) const {
  w.begin_object();
  w.key("diagnostics");
  write_diagnostics(w, host);
  write_core_head(w, host);
  w.key("render_scale");
  put_number(w, host.render_scale);
  write_target(w, host.render_target);
  write_core_tail(w, host);
  w.end_object();
}

json Control::snapshot(const Host& host) const {
  return tree_of([&](Writer& w) { write_snapshot(w, host); });
}

json Control::snapshot_core(const Host& host) const {
  return tree_of([&](Writer& w) {
    w.begin_object();
    write_core_head(w, host);
    write_core_tail(w, host);
    w.end_object();
  });
}

void Control::write_state(std::string& out, const Host& host) const {
  if (!state_->observed_fresh_ || state_->observed_text_.empty()) {
    TextWriter w(out);
    write_snapshot(w, host);
    return;
  }
  // The state the last observation counted, with what is reported but never
  // compared filled in afresh.
  out += "{\"diagnostics\":";
  {
    TextWriter w(out);
    write_diagnostics(w, host);
  }
  out += ',';
  const auto& spans = state_->observed_spans_;
  out.append(state_->observed_text_, 1, spans.head_end - 1);
  {
    auto w = TextWriter::in_object(out, false);
    w.key("render_scale");
    put_number(w, host.render_scale);
    write_target(w, host.render_target);
  }
  out += ',';
  out.append(state_->observed_text_, spans.tail_begin, state_->observed_text_.size() - 1 - spans.tail_begin);
  out += '}';
}

std::string Control::state_line(const Host& host) const {
  // The envelope of a success, members in ascending order as `envelope` has them.
  std::string out;
  out.reserve(state_->observed_text_.size() + 2048);
  out += "{\"api\":";
  out += std::to_string(api_version);
  out += ",\"instance\":";
  {
    TextWriter w(out);
    w.string(state_->instance_);
  }
  out += ",\"result\":";
  write_state(out, host);
  out += ",\"revision\":";
  out += std::to_string(state_->revision_);
  out += '}';
  return out;
}

json Control::state_reply(const Host& host) const {
  std::string text;
  write_state(text, host);
  auto value = vornet::json::parse_sorted(text);
  return value ? std::move(*value) : snapshot(host);
}

}  // namespace vornet::control::exec
