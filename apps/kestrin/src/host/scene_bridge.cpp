#include "host/scene_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vornet-render/texture_plan.hpp"

namespace vornet::host {

namespace {

// The placement (rows of a 3x4 matrix in Y-up) followed by the turn to Z up.
std::array<float, 12> turned(const view::Transform& t) {
  // Row r of the result is a row of t: x stays, y' = -z, z' = y.
  return {t[0], t[1], t[2], t[3], -t[8], -t[9], -t[10], -t[11], t[4], t[5], t[6], t[7]};
}

// The scene gives a mirrored placement a copy of its geometry with every
// triangle turned, so that its fronts wind counter-clockwise in the world;
// the renderer turns the fronts of a mirrored placement itself, so such a
// copy is turned back (`mirrored`).
std::shared_ptr<const render::SceneGeometry> copy_geometry(const view::SceneGeometry& g, bool mirrored) {
  auto out = std::make_shared<render::SceneGeometry>();
  out->positions = g.positions;
  out->uvs = g.uvs;
  out->normals = g.normals;
  out->indices = g.indices;
  if (mirrored)
    for (std::size_t i = 0; i + 2 < out->indices.size(); i += 3) std::swap(out->indices[i + 1], out->indices[i + 2]);
  return out;
}

bool mirrors(const view::Transform& t) {
  const double det = double{t[0]} * (double{t[5]} * t[10] - double{t[6]} * t[9]) -
                     double{t[1]} * (double{t[4]} * t[10] - double{t[6]} * t[8]) +
                     double{t[2]} * (double{t[4]} * t[9] - double{t[5]} * t[8]);
  return det < 0;
}

}  // namespace

render::DrawingOverlay bridged_overlay(const view::Overlay& overlay) {
  render::DrawingOverlay out;
  if (overlay.image) {
    const auto& from = *overlay.image;
    auto image = std::make_shared<render::OverlayImage>();
    image->content_width = from.width;
    image->content_height = from.height;
    // The drawing's image is padded to whole 4 x 4 blocks.
    image->texture_width = (from.width + 3) / 4 * 4;
    image->texture_height = (from.height + 3) / 4 * 4;
    image->kind = from.format;  // ASTC, ETC2, BC7 in the same order
    image->levels = from.levels;
    out.image = std::move(image);
  }
  for (std::size_t i = 0; i < 4; ++i) out.corners[i] = z_up(overlay.corners[i]);
  out.plane = z_up_plane(overlay.plane);
  return out;
}

std::shared_ptr<const render::SkyVisibility> bridged_sky(const view::SkyVisibility& sky) {
  const auto [dx, dy, dz] = sky.dims;
  if (std::uint64_t{dx} * dy * dz != sky.values.size()) return nullptr;
  auto out = std::make_shared<render::SkyVisibility>();
  out->cell_size = sky.cell_size;
  // Render y runs along the source's -z, render z along its y.
  out->dims = {dx, dz, dy};
  out->origin = {sky.origin[0], -(sky.origin[2] + static_cast<float>(dz) * sky.cell_size), sky.origin[1]};
  out->values.resize(sky.values.size());
  for (std::uint32_t k = 0; k < dy; ++k)
    for (std::uint32_t j = 0; j < dz; ++j)
      for (std::uint32_t i = 0; i < dx; ++i)
        out->values[i + std::size_t{dx} * (j + std::size_t{dz} * k)] =
            sky.values[i + std::size_t{dx} * (k + std::size_t{dy} * (dz - 1 - j))];
  return out;
}

std::shared_ptr<const render::ModelScene> SceneBridge::scene(const std::shared_ptr<const view::ModelScene>& scene) {
  if (!scene) return nullptr;
  if (converted_ && source_.lock() == scene) return converted_;
  auto out = std::make_shared<render::ModelScene>();
  auto meshes = std::make_shared<std::vector<render::SceneMesh>>();
  auto tags = std::make_shared<std::vector<std::uint32_t>>();
  std::map<const view::SceneGeometry*, std::shared_ptr<const render::SceneGeometry>> kept;
  render::Aabb bounds{{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(), std::numeric_limits<double>::max()},
                      {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest(), std::numeric_limits<double>::lowest()}};
  const auto& batches = scene->batches();
  meshes->reserve(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    const auto& b = batches[i];
    if (!b.geometry) continue;
    auto& g = kept[b.geometry.get()];
    if (!g) {
      auto it = geometry_.find(b.geometry.get());
      g = it != geometry_.end() ? it->second : copy_geometry(*b.geometry, mirrors(b.transform));
    }
    render::SceneMesh m;
    if (b.material) m.material = static_cast<std::uint32_t>(*b.material);
    m.geometry = g;
    m.ids = {b.mesh_id, b.element_id, b.profile_id};
    m.triangle = static_cast<std::uint32_t>(b.first_triangle);
    m.placement = turned(b.transform);
    for (const auto& p : b.geometry->positions) {
      const auto q = z_up(view::apply(b.transform, p));
      for (int a = 0; a < 3; ++a) {
        bounds.min[a] = std::min<double>(bounds.min[a], q[a]);
        bounds.max[a] = std::max<double>(bounds.max[a], q[a]);
      }
    }
    meshes->push_back(std::move(m));
    tags->push_back(scene->group_of(i));
  }
  if (meshes->empty()) bounds = {};
  out->meshes = std::move(meshes);
  out->tags = std::move(tags);
  out->appearance = scene->appearance;
  if (scene->zones) {
    auto zones = std::make_shared<std::set<model::ModelId>>(scene->zones->ids);
    auto outlines = std::make_shared<std::map<render::OutlineKey, render::OutlinePoints>>();
    for (const auto& [key, points] : scene->zones->outlines) {
      auto& line = (*outlines)[key];
      for (const auto& p : points) line.push_back(z_up(p));
    }
    out->zones = std::move(zones);
    out->zone_outlines = std::move(outlines);
  }
  if (scene->glazing_hosts) out->glazing = *scene->glazing_hosts;
  if (auto plane = scene->cut_plane()) out->cut_plane = z_up_plane(*plane);
  if (scene->overlay) out->overlay = bridged_overlay(*scene->overlay);
  if (scene->sky_visibility) {
    // Converted once per grid: the renderer compares it by identity.
    if (sky_source_.lock() != scene->sky_visibility) {
      sky_ = bridged_sky(*scene->sky_visibility);
      sky_source_ = scene->sky_visibility;
    }
    out->sky_visibility = sky_;
  }
  if (scene->gpu_textures) {
    // Converted once per prepared set: derived scenes share it.
    if (textures_source_.lock() != scene->gpu_textures) {
      textures_ = render::texture_plan(*scene->gpu_textures);
      textures_source_ = scene->gpu_textures;
    }
    out->resident_textures = textures_;
  }
  out->environment_images = scene->environment.images;
  out->bounds = bounds;
  out->scale = 1.0f;
  out->identity = reinterpret_cast<std::uintptr_t>(scene.get());
  geometry_ = std::move(kept);
  source_ = scene;
  converted_ = std::move(out);
  return converted_;
}

render::ModelCamera SceneBridge::camera(const view::ModelCamera& camera, const view::ModelScene& scene, float aspect) {
  const auto f = camera.frame(scene.scale, aspect);
  render::ModelCamera out;
  out.eye = z_up(f.eye);
  out.target = z_up(f.target);
  out.fov_degrees = f.vertical_fov * 180.0f / 3.14159265f;
  out.near_plane = f.near;
  out.far_plane = f.far;
  return out;
}

}  // namespace vornet::host
