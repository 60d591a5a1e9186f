/*
 * Turns the scene's drawing overlay into a textured sheet in two steps that share DrawingState.
 * First prepare checks the image, reserves memory and registers it, and sets ready; then sync
 * swaps sheets once the image is resident. An image moves from prepared to shown, and may be
 * parked while another model opens. Removed sheets and used staging wait in retired lists until
 * prepare sees that the GPU has passed their markers.
 */
#include "drawing/drawing.hpp"

#include <cmath>
#include <cstring>

#include "model/state.hpp"

namespace vornet::render::model::drawing {

namespace {

std::optional<gpu::TextureFormat> format_of(std::uint8_t kind) {
  switch (kind) {
    case 0: return gpu::TextureFormat::Astc4x4Srgb;
    case 1: return gpu::TextureFormat::Etc2Rgba8Srgb;
    case 2: return gpu::TextureFormat::Bc7Srgb;
    default: return std::nullopt;
  }
}

// The pointer leads into the bridge's scene, so it is good only while that scene is held.
const DrawingOverlay* wanted(const ModelBridge& bridge) {
  const auto& scene = bridge.presentation.scene;
  if (!scene || !scene->overlay || !scene->overlay->image) return nullptr;
  return &*scene->overlay;
}

void drop_prepared(MainState& main) {
  if (!main.drawing.prepared) return;
  main.image_assets.remove(main.drawing.prepared->image);
  main.drawing.prepared.reset();  // both reservations return their bytes at once
  main.drawing.resident = false;
}

// Despawns a sheet; its texture memory waits for the GPU.
Outcome<void> remove(MainState& main, Sheet sheet, const GpuCompletion& clock) {
  auto removed = main.publisher->remove(sheet.mesh, main.mesh_assets);
  // The image goes even when the mesh could not be removed; the failure is returned afterwards.
  main.image_assets.remove(sheet.image);
  if (!removed) return removed;
  if (auto s = sheet.reservation.phase(content::ReservationPhase::PendingRelease); !s) return std::unexpected(s.error().detail);
  main.drawing.retired_sheets.entries.emplace_back(clock.retire(), std::move(sheet.reservation));
  return {};
}

bool same_corners(const Sheet& sheet, const DrawingOverlay& overlay) {
  // Compares bits, so 0.0 and -0.0 count as different while identical NaNs match.
  return std::memcmp(sheet.corners.data(), overlay.corners.data(), sizeof sheet.corners) == 0;
}

// The six vertices: position, normal, uv (uv 0, 0 at the image's upper left).
MeshData sheet_mesh(const std::array<std::array<float, 3>, 4>& c) {
  MeshData mesh;
  mesh.layout.stride = 32;
  mesh.layout.count = 3;
  mesh.layout.attributes[0] = {0, gpu::VertexFormat::Float3, 0};
  mesh.layout.attributes[1] = {1, gpu::VertexFormat::Float3, 12};
  mesh.layout.attributes[2] = {2, gpu::VertexFormat::Float2, 24};
  // Two triangles share the diagonal from corner 0 to corner 2. Corner 0 takes uv (0, 1), the
  // image's lower left, and corner 3 takes (0, 0).
  const std::array<int, 6> corner{0, 1, 2, 0, 2, 3};
  const std::array<std::array<float, 2>, 6> uv{{{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}}};
  std::vector<float> v;
  mesh.min = {INFINITY, INFINITY, INFINITY};
  mesh.max = {-INFINITY, -INFINITY, -INFINITY};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& p = c[static_cast<std::size_t>(corner[i])];
    // Eight floats make the 32-byte stride declared above; the normal is the same for each vertex.
    v.insert(v.end(), {p[0], p[1], p[2], 0, 1, 0, uv[i][0], uv[i][1]});
    for (int k = 0; k < 3; ++k) {
      mesh.min[k] = std::min(mesh.min[k], p[k]);
      mesh.max[k] = std::max(mesh.max[k], p[k]);
    }
  }
  mesh.vertices.resize(v.size() * sizeof(float));
  std::memcpy(mesh.vertices.data(), v.data(), mesh.vertices.size());
  mesh.count = 6;
  return mesh;
}

}  // namespace

// The overlay must have an image, which wanted has checked for sync's call.
Sampling sampling(const DrawingOverlay& overlay) {
  const OverlayImage& image = *overlay.image;
  Sampling out{{static_cast<float>(image.content_width), static_cast<float>(image.content_height),
                static_cast<float>(image.texture_width), static_cast<float>(image.texture_height)},
               overlay.plane};
  const auto& p = overlay.plane;
  bool on_plane = true;
  for (const auto& c : overlay.corners) {
    double r = static_cast<double>(p[0]) * c[0] + static_cast<double>(p[1]) * c[1] + static_cast<double>(p[2]) * c[2] + p[3];
    // The sum of the terms' magnitudes scales the tolerance, as rounding error grows with them.
    // For plane (0, 1, 0, -1000) and a corner at y = 1000.0005, s is about 2000 and the limit
    // about 0.0019, so the corner counts as on the plane.
    double s = std::abs(static_cast<double>(p[0]) * c[0]) + std::abs(static_cast<double>(p[1]) * c[1]) +
               std::abs(static_cast<double>(p[2]) * c[2]) + std::abs(static_cast<double>(p[3]));
    // Written as a negation so that a NaN counts as off the plane; the floor of 1 keeps the limit
    // from vanishing near the origin.
    if (!(std::abs(r) <= std::max(s, 1.0) * std::ldexp(1.0, -20))) on_plane = false;
  }
  if (!on_plane) {
    const auto& c0 = overlay.corners[0];
    double d = static_cast<double>(p[0]) * c0[0] + static_cast<double>(p[1]) * c0[1] + static_cast<double>(p[2]) * c0[2];
    // With normal (0, 1, 0) and corner 0 at y = 3, the last term becomes -3.
    out.plane[3] = static_cast<float>(-d);
  }
  return out;
}

float opacity(std::uint8_t transparency) {
  // 0 gives 1, 45 gives 0.55, and 100 or more gives 0.
  return static_cast<float>(std::min<std::uint8_t>(transparency, 100)) / -100.0f + 1.0f;
}

// Each path out sets ready, which sync reads to decide whether it may change the sheet. A refused
// image counts as ready, while a lack of budget does not, so the old sheet stays and the next call
// tries again.
void prepare(MainState& main, const ModelBridge& bridge, const GpuCompletion& clock) {
  DrawingState& state = main.drawing;
  // Must come before the check for waiting sheets below, or memory the GPU has already released
  // would hold the new image back.
  state.retired_sheets.collect(clock.completed());
  state.retired_staging.collect(clock.completed());
  const DrawingOverlay* overlay = wanted(bridge);
  state.refused.reset();
  if (overlay == nullptr) {
    drop_prepared(main);
    state.ready = true;
    return;
  }
  const auto& image = overlay->image;
  // Images are matched by pointer, so an equal copy at another address is prepared anew.
  bool shown = state.shown && state.shown->source == image;
  bool parked = state.parked && state.parked->second.source == image;
  if (shown || parked) {
    drop_prepared(main);
    state.ready = true;
    return;
  }
  if (state.prepared && state.prepared->source == image) {
    // Once the render side has set resident, the next call makes the sheet ready.
    state.ready = state.resident;
    return;
  }
  drop_prepared(main);
  auto format = format_of(image->kind);
  std::uint64_t bytes = 0;
  bool whole = format && !image->levels.empty() && image->texture_width > 0 && image->texture_height > 0 &&
               image->content_width <= image->texture_width && image->content_height <= image->texture_height;
  // Each level must have exactly the size its format needs. For 1024 x 512, level 1 is 512 x 256
  // and level 10 is 1 x 1, as the shift to 0 is raised to 1.
  for (std::size_t l = 0; whole && l < image->levels.size(); ++l) {
    auto size = gpu::level_bytes(*format, std::max<std::uint32_t>(image->texture_width >> l, 1),
                                 std::max<std::uint32_t>(image->texture_height >> l, 1));
    whole = size && *size == image->levels[l].size();
    bytes += whole ? *size : 0;
  }
  // Tested first: past this branch format holds a value, so the later ones can read it.
  if (!whole || image->levels.size() > 32) {
    state.refused = "Drawing overlay image is malformed";
  } else if (image->texture_width > bridge.max_texture_dimension || image->texture_height > bridge.max_texture_dimension) {
    state.refused = kTooLarge;
  } else if (*format == gpu::TextureFormat::Bc7Srgb && !bridge.native_bc) {
    state.refused = kNoFormat;
  }
  if (state.refused) {
    // Nothing to wait for: the sheet is not shown and the cut goes ahead.
    state.ready = true;
    return;
  }
  // While a removed sheet's texture may still be read, no second one is made.
  if (!state.retired_sheets.entries.empty()) {
    state.ready = false;
    return;
  }
  auto resident = bridge.budget->reserve_resource(content::ResourceClass::Drawings, 0, bytes);
  if (!resident) {
    state.ready = false;  // tried again next frame
    return;
  }
  auto staging = bridge.budget->reserve_resource(content::ResourceClass::Staging, bytes, 0);
  if (!staging) {
    // Returning also drops the resident reservation, so neither is held while waiting for the
    // other.
    state.ready = false;
    return;
  }
  ImageData data;
  data.desc = gpu::TextureDesc{.width = image->texture_width, .height = image->texture_height,
                               .levels = static_cast<std::uint32_t>(image->levels.size()), .format = *format, .repeat = false,
                               .linear = true, .label = "drawing overlay"};
  // Levels are packed back to back from the largest down, filling exactly the bytes summed above.
  data.bytes.reserve(bytes);
  for (const auto& level : image->levels)
    for (std::uint8_t b : level) data.bytes.push_back(static_cast<std::byte>(b));
  ImageId id = main.image_assets.insert(std::move(data));
  state.prepared.emplace(Prepared{image, id, std::move(*resident), std::move(*staging)});
  state.resident = false;
  state.ready = false;
}

// Runs after prepare and acts on its ready and refused. It restores a parked sheet, drops one no
// longer needed, or builds a new one before the old one goes, so a failed build leaves the old
// sheet shown.
void sync(MainState& main, const ModelBridge& bridge, ModelReport& report, const GpuCompletion& clock) {
  DrawingState& state = main.drawing;
  const auto& p = bridge.presentation;
  state.opacity = opacity(p.drawing_transparency);
  const ModelScene* scene = p.scene.get();
  const DrawingOverlay* overlay = wanted(bridge);
  // A parked sheet whose drawing is presented again comes back as it was.
  if (scene != nullptr && state.parked && overlay != nullptr && state.parked->second.source == overlay->image) {
    if (state.shown) {
      if (auto r = remove(main, std::move(*state.shown), clock); !r) report.error = r.error();
      state.shown.reset();
    }
    state.shown = std::move(state.parked->second);
    state.shown->hidden = false;
    state.parked.reset();
    state.scene = scene;
    return;
  }
  // Once opening has ended, a parked sheet that was not called back above is removed for good.
  if (!p.opening && state.parked) {
    Sheet parked = std::move(state.parked->second);
    state.parked.reset();
    if (auto r = remove(main, std::move(parked), clock); !r) report.error = r.error();
  }
  if (!state.ready) return;
  if (scene == nullptr && !state.scene) return;
  // Scenes are compared by address; one already handled needs no work.
  if (scene != nullptr && state.scene && *state.scene == scene) return;
  std::optional<Sheet> fresh;
  if (overlay != nullptr) {
    // A new scene with the same drawing keeps its sheet, and only the scene is noted.
    if (state.shown && state.shown->source == overlay->image && same_corners(*state.shown, *overlay)) {
      state.scene = scene;
      return;
    }
    if (!state.prepared || !state.resident || state.prepared->source != overlay->image) {
      if (state.refused && state.shown) {
        // The overlay cannot be shown: the old sheet goes.
      } else {
        return;  // building waits for the image
      }
    } else {
      Prepared& prepared = *state.prepared;
      if (auto s = prepared.resident.phase(content::ReservationPhase::Allocated); !s) {
        report.error = s.error().detail;
        return;
      }
      // 32 and 6 repeat the stride and vertex count set in sheet_mesh; change them together.
      auto admission = main.publisher->reserve_layout(bridge.budget, 32, 6, 0);
      if (!admission) {
        report.error = admission.error();
        return;
      }
      auto mesh = main.publisher->publish(std::move(*admission), sheet_mesh(overlay->corners), main.mesh_assets);
      if (!mesh) {
        report.error = mesh.error();
        return;
      }
      // Taken out of the state first, or drop_prepared below would remove the image the new sheet
      // now uses.
      Prepared taken = std::move(*state.prepared);
      state.prepared.reset();
      state.resident = false;
      if (taken.staging.phase(content::ReservationPhase::PendingRelease))
        state.retired_staging.entries.emplace_back(clock.retire(), std::move(taken.staging));
      fresh.emplace(Sheet{*mesh, taken.image, sampling(*overlay), std::move(taken.resident), taken.source, overlay->corners, false});
    }
  }
  if (state.shown) {
    Sheet old = std::move(*state.shown);
    // A moved-from optional still holds a value, so it must be reset.
    state.shown.reset();
    // Parks only while opening, with the slot free and the old scene known; otherwise the sheet is
    // removed.
    if (p.opening && !state.parked && state.scene) {
      old.hidden = true;
      state.parked.emplace(*state.scene, std::move(old));
    } else if (auto r = remove(main, std::move(old), clock); !r) {
      report.error = r.error();
      // Nothing may draw without an owner: the new sheet goes too, its memory
      // retiring like any other removed sheet's.
      if (fresh) (void)remove(main, std::move(*fresh), clock);
      return;
    }
  }
  // Noted only after the old sheet is dealt with, so a failure above leaves the scene to be tried
  // again.
  state.scene = scene != nullptr ? std::optional<const ModelScene*>(scene) : std::nullopt;
  drop_prepared(main);
  // Empty when no overlay is wanted or it was refused, which leaves nothing shown.
  state.shown = std::move(fresh);
}

}  // namespace vornet::render::model::drawing
