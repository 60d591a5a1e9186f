/*
 * Turns the bridge's request and the renderer's state into the frame's report and the camera state
 * of the model target. reset_status builds the status object that record_status later extends.
 * sync_fixed_memory sets or clears the report's error, which sync_camera and sync_resident both
 * read to decide whether to go on. For a regional scene, sync_resident marks it presented once a
 * frame drawn with its images has been stamped and released. ModelTarget holds what lasts between
 * frames: the ready and armed flags, the camera latch, the receipt and its key.
 */
#include "target.hpp"

#include <cmath>
#include <utility>

#include "appearance.hpp"
#include "upload.hpp"

namespace vornet::render::model {

using nlohmann::json;

void reset_redraw(const ModelBridge& bridge, ModelReport& report) {
  report.redraw_after.reset();
  report.animate_after.reset();
  report.requested = bridge.presentation.scene ? std::optional(bridge.presentation.generation) : std::nullopt;
}

void reset_status(const ModelBridge& bridge, ModelReport& report) {
  json memory = nullptr;
  if (auto usage = bridge.budget->usage()) {
    auto pair = [](content::Bytes b) { return json{{"cpu", b.cpu}, {"gpu", b.gpu}}; };
    memory = json::object();
    memory["committed"] = pair(usage->phases[1]);
    memory["limits"] = pair({usage->host_limit, usage->device_limit});
    memory["peak"] = pair({usage->host_peak, usage->device_peak});
    memory["reserved"] = pair(usage->phases[0]);
    memory["resident"] = pair({usage->host_used, usage->device_used});
    memory["retiring"] = pair(usage->phases[2]);
    memory["shared"] = usage->unified;
  }
  report.current = true;
  const auto& o = bridge.presentation.optimizations;
  json status = json::object();
  // The current failure goes before the last one; with neither, the error is null.
  status["error"] = report.failure ? json(*report.failure) : report.last_failure ? json(*report.last_failure) : json(nullptr);
  status["memory"] = memory;
  status["native_bc"] = bridge.native_bc;
  status["optimizations"] = {{"frustum_culling", o.frustum_culling}, {"instancing", o.instancing}, {"mipmaps", o.mipmaps}};
  status["requested_texture_skip"] = bridge.texture_skip;
  report.status = std::move(status);
}

void record_status(const MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  const auto& p = bridge.presentation;
  const Upload& u = main.upload;
  if (p.scene && p.scene->regional()) {
    // Overrides the `true` from reset_status, for regional scenes only: such a scene is current
    // once it is the one presented.
    report.current = report.presented_scene == p.scene;
    std::uint64_t texture_bytes = 0;
    for (const auto& r : u.appearance.image_memory) texture_bytes += r.device();
    std::size_t images = 0;
    for (const auto& i : u.appearance.images) images += i ? 1 : 0;
    json residency = {{"admitted_draws", u.next},
                      {"draws", u.entities.size()},
                      {"draws_total", u.total()},
                      {"gpu_texture_bytes", texture_bytes},
                      {"mesh_removals", u.mesh_removals},
                      {"mesh_uploads", u.mesh_uploads},
                      {"texture_uploads", u.appearance.image_revision},
                      {"textures", images},
                      {"unique_meshes", u.regional_batches + u.meshes.size()}};
    // Skipped unless reset_status has already made the status an object.
    if (report.status.is_object()) report.status["whole_model"] = std::move(residency);
  }
  report.draws = u.next;
  // A release is reported only when it was asked for and nothing is left: no scene, entities or
  // images, no retiring memory, and no retirement the clock still waits for. One leftover keeps it
  // empty, and the test runs again at the next call.
  bool released = !p.scene && p.release_report && !u.scene && u.entities.empty() && u.retiring.empty() &&
                  u.appearance.image_memory.empty() && u.appearance.resident.empty() &&
                  u.appearance.retiring_images.empty() && main.fixed.holds_nothing() && !main.instances.retiring() &&
                  clock.retirements_complete();
  report.released = released ? std::optional(p.generation) : std::nullopt;
}

void sync_fixed_memory(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  auto r = main.fixed.sync(bridge, report, clock);
  // Success clears an earlier error, so the camera can become active again without any other
  // reset.
  report.error = r ? std::nullopt : std::optional(r.error());
}

void sync_camera(MainState& main, const ModelBridge& bridge, ModelReport& report, Still* still) {
  ModelTarget& t = main.target;
  const auto& p = bridge.presentation;
  auto quality = main.fixed.target();
  // The latch is taken and cleared here, and only the freeze below sets it again. On the first
  // frame after a freeze `latched` is therefore still true, which makes the last line ask for an
  // immediate redraw.
  const bool latched = std::exchange(t.camera_latch, false);
  // Frozen: the still shows this very view and the last presented frame of
  // the target stays on screen, so the camera stops drawing.
  if (still != nullptr && still->pauses_viewport(bridge) && !report.error && (latched || t.ready->load()) &&
      report.presented_image && quality && t.quality) {
    // `ready` and `quality` are left as they are, since the last image stays valid while frozen.
    t.active = false;
    t.armed->store(false);
    t.camera_latch = true;
    return;
  }
  // Without a target image nothing can be drawn or shown, so the flags and the presented image go
  // too. Clearing `quality` makes the next image count as new.
  if (!quality) {
    t.active = false;
    t.armed->store(false);
    t.ready->store(false);
    t.quality.reset();
    report.presented_image = false;
    return;
  }
  if (t.quality != quality) {
    // A new or resized image, or a new sample count: the last frame is stale.
    t.ready->store(false);
    t.quality = quality;
  }
  // An opening scene is drawn even while the viewport is not shown, so that its first frame can
  // become ready.
  t.active = p.scene && (bridge.viewport_shown || p.opening) && !report.error;
  t.armed->store(t.active);
  // The light: sun from azimuth (clockwise from north, +y) and elevation, z-up.
  const auto sun = environment::inputs_of(p, quality);
  t.sun_direction = environment::sun_direction(sun.azimuth, sun.altitude);
  auto shadow = main.fixed.shadow();
  t.shadows = shadow && shadow->enabled;
  // Without a shadow map the size falls back to 1, not 0. A disabled one keeps its resolution but
  // counts a single cascade, even if it is set to four.
  t.shadow_resolution = shadow ? shadow->resolution : 1;
  t.shadow_cascades = shadow && shadow->enabled ? shadow->cascades : 1;
  t.unlit = p.unlit;
  t.background = p.background;
  const ModelScene* origin = nullptr;
  // A scene made from another is compared by its origin, so switching between two scenes of one
  // origin keeps the image presented.
  if (p.scene) origin = p.scene->origin ? p.scene->origin.get() : p.scene.get();
  const ModelScene* shown = nullptr;
  if (report.presented_scene)
    shown = report.presented_scene->origin ? report.presented_scene->origin.get() : report.presented_scene.get();
  if (!p.scene) report.presented_image = false;
  else if (shown == origin) report.presented_image = true;
  else if (p.opening && p.scene->regional()) report.presented_image = false;
  else report.presented_image = t.ready->load();
  if (t.active && (latched || !t.ready->load() || p.opening)) report.lower_redraw(std::chrono::nanoseconds::zero());
}

void sync_resident(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  ModelTarget& t = main.target;
  const auto& p = bridge.presentation;
  // Dropping both the receipt and the key means a later attempt starts with a new receipt, never
  // with a stamp from an earlier one.
  auto forget = [&] {
    t.receipt.reset();
    t.last_key.reset();
  };
  if (!p.scene || !p.scene->regional()) return forget();
  // Already presented and not opening: there is no frame left to wait for.
  if (report.presented_scene == p.scene && !p.opening) return forget();
  if (auto error = clock.pipeline_error()) report.failure = *error;
  if (report.error || report.failure) return forget();
  if (!assets_ready(main, p.scene.get(), p.generation)) return forget();
  // The values follow the field order of FrameKey. A change in any of them, such as a camera move
  // or a resize, calls for a new receipt.
  FrameKey key{p.generation, p.scene.get(), p.hidden_groups, p.camera, bridge.viewport_width, bridge.viewport_height,
               p.unlit, p.optimizations, bridge.texture_skip, main.fixed.target(), main.fixed.shadow()};
  if (!t.last_key || *t.last_key != key) {
    auto receipt = std::make_shared<FrameReceipt>();
    // The new receipt lists the images the frame depends on, leaving out empty slots. Its
    // `observed` starts at 0, so a frame of the old key cannot vouch for the new one.
    for (const auto& image : main.upload.appearance.images)
      if (image) receipt->images.push_back(*image);
    t.receipt = std::move(receipt);
    t.last_key = std::move(key);
  }
  // 0 means not stamped yet. Even a stamped frame counts only after the clock reports that stamp
  // released.
  if (t.receipt && t.receipt->observed.load() != 0 && clock.released(t.receipt->observed.load())) {
    report.presented_scene = p.scene;
    if (p.opening) report.presented = p.generation;
    report.presented_image = true;
  }
}

void sync_optimizations(MainState& main, const ModelBridge& bridge) {
  const auto& o = bridge.presentation.optimizations;
  auto& surfaces = main.surfaces;
  const Surfaces::Switched now{surfaces.next, surfaces.items.size(), o.instancing, o.frustum_culling};
  if (const auto& was = surfaces.switched; was && was->next == now.next && was->count == now.count &&
                                           was->instancing == now.instancing && was->frustum_culling == now.frustum_culling)
    return;
  surfaces.switched = now;
  for (auto& [id, s] : surfaces.items) {
    // Surfaces with neither source ids nor a plan keep the switches they were spawned with.
    if (!s.source_ids && !s.plan) continue;
    s.no_batching = !o.instancing;
    s.no_frustum_culling = !o.frustum_culling;
  }
}

}  // namespace vornet::render::model
