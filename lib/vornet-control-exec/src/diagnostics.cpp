// The diagnostics reply, also the "diagnostics" member of every state
// snapshot: what the viewer reports of its backend, renderer and reader.
// Members are written in ascending key order, as the value-tree form sorts
// them, so that both written forms agree byte for byte.
#include "control_state.hpp"
#include "vornet-control-exec/control.hpp"

namespace vornet::control::exec {

namespace {

// The drawing the shown model carries in 3D, with its texture and cut.
void write_drawing_overlay(Writer& w, const application::State& state, const view::ModelScene& scene) {
  const auto& overlay = *scene.overlay;
  w.begin_object();
  w.key("choice");
  w.u64(overlay.choice);
  w.key("corners_render_m");
  w.begin_array();
  for (const auto& corner : overlay.corners) {
    w.begin_array();
    for (const float v : corner) w.f64(v);
    w.end_array();
  }
  w.end_array();
  w.key("cut");
  w.boolean(overlay.cut);
  w.key("cut_fill");
  if (overlay.cut) {
    w.begin_object();
    w.key("color_srgb_u8");
    w.begin_array();
    for (const auto c : state.settings.section_fill_color) w.u64(c);
    w.end_array();
    w.key("rainbow");
    w.boolean(state.settings.section_fill_rainbow);
    w.key("renderer");
    w.string("gpu");
    w.end_object();
  } else {
    w.null();
  }
  std::uint64_t bytes = 0;
  if (overlay.image)
    for (const auto& level : overlay.image->levels) bytes += level.size();
  w.key("mip_levels");
  w.u64(overlay.image ? overlay.image->levels.size() : 0);
  w.key("quality");
  w.string("single compressed texture");
  w.key("raster_size");
  w.begin_array();
  w.u64(overlay.image ? overlay.image->width : 0);
  w.u64(overlay.image ? overlay.image->height : 0);
  w.end_array();
  w.key("source_z_up_cut");
  const auto* placed = overlay.choice < scene.choices.size()
                           ? std::get_if<view::WorldPlacement>(&scene.choices[overlay.choice].placement)
                           : nullptr;
  if (placed) {
    w.begin_array();
    for (const double v : placed->normal) w.f64(v);
    w.f64(placed->d);
    w.end_array();
  } else {
    w.null();
  }
  w.key("texture_bytes");
  w.u64(bytes);
  w.end_object();
}

}  // namespace

nlohmann::json Control::diagnostics(const Host& host) const {
  TreeWriter w;
  write_diagnostics(w, host);
  return w.take();
}

void Control::write_diagnostics(Writer& w, const Host& host) const {
  const auto& state = host.app.state();
  const auto& reader = state.reader;
  const auto& scene = reader.shown_model();
  // A drawing requested over the shown model is being read or placed.
  const bool updating_drawing = state.model_view && scene && reader.opening() && reader.pending_drawing().has_value();
  auto counted = [&](auto count) {
    if (scene) w.u64(count); else w.null();
  };
  auto memory_bytes = [&](const Host::MemoryFigures& m) {
    w.begin_object();
    w.key("cpu_accounted");
    w.u64(m.cpu);
    w.key("gpu_accounted");
    w.u64(m.gpu);
    w.key("gpu_pending_release");
    w.u64(m.gpu_pending_release);
    w.end_object();
  };
  w.begin_object();
  w.key("admitted_model_meshes");
  w.u64(host.admitted_meshes);
  w.key("backend");
  w.string(host.backend);
  w.key("camera_fallback");
  if (scene && scene->home_note) w.string(*scene->home_note); else w.null();
  w.key("cpu_frame_ms");
  w.null();
  w.key("detail");
  if (!state.model_view && host.sheet_detail) w.string(*host.sheet_detail); else w.null();
  w.key("drawing_overlay");
  if (scene && scene->overlay) write_drawing_overlay(w, state, *scene); else w.null();
  w.key("driver_gpu_bytes");
  w.null();
  w.key("environment_fallbacks");
  if (!scene) {
    w.null();
  } else {
    w.begin_array();
    for (const auto& note : scene->environment.notes) w.string(note);
    w.end_array();
  }
  w.key("fallbacks");
  if (!scene) {
    w.null();
  } else {
    w.begin_array();
    if (scene->appearance)
      for (const auto& note : scene->appearance->notes) w.string(note);
    w.end_array();
  }
  w.key("fps_origin");
  w.string("application-frame intervals, recent half-second window");
  w.key("frame_limit_fps");
  w.u64(state.settings.frame_limit);
  w.key("gpu_frame_ms");
  w.null();
  w.key("host_elapsed_ms");
  w.i64(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state_->created_).count());
  w.key("materials");
  counted(scene && scene->appearance ? scene->appearance->materials.size() : 0);
  w.key("model_meshes");
  counted(scene && scene->meshes ? scene->meshes->size() : 0);
  w.key("model_rendering");
  w.value(host.model_rendering);
  w.key("model_viewport");
  w.begin_object();
  w.key("displayable");
  w.boolean(host.headless ? false : state.model_view && scene != nullptr);
  w.key("renderer_visible");
  w.boolean(state.model_view && (!reader.opening() || updating_drawing));
  w.key("texture_attached");
  w.boolean(!host.headless);
  w.key("updating_drawing");
  w.boolean(updating_drawing);
  w.end_object();
  w.key("pdf_engine");
  w.null();
  w.key("phase_timings");
  w.null();
  w.key("process_rss_bytes");
  w.null();
  w.key("reader_busy");
  w.boolean(!reader.idle());
  w.key("reader_timings_ms");
  w.begin_object();
  w.key("combined_source_decode_prepare");
  w.null();
  w.key("generation");
  w.u64(reader.generation());
  w.key("origin");
  w.string("current reader request");
  w.key("request_elapsed");
  w.null();
  w.end_object();
  w.key("resource_memory_bytes");
  memory_bytes(host.resource_memory);
  w.key("sheet_cache_bytes");
  memory_bytes(host.sheet_cache);
  w.key("sheet_native_images");
  w.begin_object();
  w.key("format_order");
  w.begin_array();
  for (const char* f : {"astc4x4_srgb", "bc7_srgb", "etc2_rgba_srgb"}) w.string(f);
  w.end_array();
  w.key("resident_counts");
  w.begin_array();
  for (const auto count : host.sheet_native) w.u64(count);
  w.end_array();
  w.end_object();
  w.key("show_fps");
  w.boolean(state.settings.show_fps);
  w.key("textures");
  counted(scene && scene->appearance ? scene->appearance->textures.size() : 0);
  w.key("unavailable_reason");
  w.string("Separate decode/upload/resource probes are not instrumented by this adapter");
  w.key("viewer_fps");
  if (host.fps) w.f64(*host.fps); else w.null();
  w.end_object();
}

}  // namespace vornet::control::exec
