/*
 * The geometry functions return vertex and index lists in local space, and a 3 x 4 placement moves
 * them into the scene. SceneBuilder collects them as meshes and links everything by index: the
 * result of texture() goes into material(), and that of material() into mesh(), so calls run in
 * that order. build() comes last: it measures the placed meshes and hands the collected lists to a
 * scene. many_parts() runs this whole path for a grid of boxes.
 */
#pragma once
// Prepared scenes built in code: boxes and quads with materials and textures,
// and fields of many small parts. Shared by the renderer's tests and bench.
#include <cmath>
#include <memory>

#include "vornet-render/scene.hpp"

namespace vornet::render::kit {

// Corners are not shared between faces, since each face needs its own normal and uv: 24 vertices
// and 36 indices. `lo` must not exceed `hi` on any axis, or normals and winding no longer point
// outward.
inline std::shared_ptr<SceneGeometry> box(std::array<float, 3> lo, std::array<float, 3> hi) {
  auto g = std::make_shared<SceneGeometry>();
  // Six faces, four corners each, outward normals and winding, uv 0..1 per face.
  const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
  for (int f = 0; f < 6; ++f) {
    // Each row of `axes` is a cyclic order of x, y, z, so u cross v points along +n. Corners 0 to
    // 3 therefore run counter-clockwise seen from +n, and the faces on the `lo` side need the
    // reversed index order.
    int u = axes[f][0], v = axes[f][1], n = axes[f][2];
    bool positive = f % 2 == 1;
    float depth = positive ? hi[n] : lo[n];
    std::uint32_t base = static_cast<std::uint32_t>(g->positions.size());
    for (int corner = 0; corner < 4; ++corner) {
      std::array<float, 3> p{};
      p[u] = (corner == 1 || corner == 2) ? hi[u] : lo[u];
      p[v] = corner >= 2 ? hi[v] : lo[v];
      p[n] = depth;
      g->positions.push_back(p);
      std::array<float, 3> normal{};
      normal[n] = positive ? 1.0f : -1.0f;
      g->normals.push_back(normal);
      g->uvs.push_back({(corner == 1 || corner == 2) ? 1.0f : 0.0f, corner >= 2 ? 1.0f : 0.0f});
    }
    // Counter-clockwise seen from outside on every face.
    if (positive) {
      for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) g->indices.push_back(base + i);
    } else {
      for (std::uint32_t i : {0u, 2u, 1u, 0u, 3u, 2u}) g->indices.push_back(base + i);
    }
  }
  return g;
}

// A quad in the plane y = `y`, facing -y, x and z from lo to hi.
inline std::shared_ptr<SceneGeometry> quad(float y, std::array<float, 2> lo, std::array<float, 2> hi) {
  auto g = std::make_shared<SceneGeometry>();
  g->positions = {{lo[0], y, lo[1]}, {hi[0], y, lo[1]}, {hi[0], y, hi[1]}, {lo[0], y, hi[1]}};
  g->normals.assign(4, {0, -1, 0});
  g->uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Going +x and then +z turns about -y, so the winding agrees with the normals.
  g->indices = {0, 1, 2, 0, 2, 3};
  return g;
}

// Row-major 3 x 4 matrix: the offsets sit at indices 3, 7 and 11.
inline std::array<float, 12> translation(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

class SceneBuilder {
 public:
  std::uint32_t material(std::array<float, 4> rgba, std::optional<std::size_t> texture = std::nullopt) {
    vornet::model::ModelMaterial m;
    m.rgba = rgba;
    m.texture = texture;
    m.alpha_mask = true;
    appearance_->materials.push_back(m);
    return static_cast<std::uint32_t>(appearance_->materials.size() - 1);
  }
  // RGBA8 pixels, rows from v = 0.
  std::size_t texture(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels) {
    vornet::model::ModelTexture t;
    t.width = w;
    t.height = h;
    t.mips = 1;
    // Looks at every fourth byte, the alpha, and has to run before `pixels` is moved away below.
    for (std::size_t i = 3; i < pixels.size(); i += 4) t.has_alpha = t.has_alpha || pixels[i] < 255;
    t.pixels = std::move(pixels);
    appearance_->textures.push_back(std::move(t));
    return appearance_->textures.size() - 1;
  }
  void mesh(std::shared_ptr<const SceneGeometry> g, std::optional<std::uint32_t> material,
            std::array<float, 12> placement = translation(0, 0, 0), std::uint32_t tag = 0) {
    SceneMesh m;
    m.geometry = std::move(g);
    m.material = material;
    m.placement = placement;
    // The mesh's index, low byte first, read before the push: mesh 300 gets bytes 44 and 1. Ids
    // repeat after 65536 meshes.
    m.ids[1].bytes[0] = static_cast<std::uint8_t>(meshes_->size());
    m.ids[1].bytes[1] = static_cast<std::uint8_t>(meshes_->size() >> 8);
    meshes_->push_back(std::move(m));
    // Runs parallel to `meshes_`: entry i belongs to mesh i.
    tags_->push_back(tag);
  }
  std::shared_ptr<const ModelScene> build(bool region_bounds = false) {
    auto scene = std::make_shared<ModelScene>();
    auto bounds = std::make_shared<std::vector<Aabb>>();
    Aabb total{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (const auto& m : *meshes_) {
      // Starts inverted so that the first vertex sets both ends.
      Aabb b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
      for (const auto& p : m.geometry->positions)
        for (int r = 0; r < 3; ++r) {
          double w = m.placement[r * 4] * p[0] + m.placement[r * 4 + 1] * p[1] + m.placement[r * 4 + 2] * p[2] +
                     m.placement[r * 4 + 3];
          b.min[r] = std::min(b.min[r], w);
          b.max[r] = std::max(b.max[r], w);
          total.min[r] = std::min(total.min[r], w);
          total.max[r] = std::max(total.max[r], w);
        }
      bounds->push_back(b);
    }
    // These lists are shared with the builder, not copied: a mesh added after build() would also
    // appear in this scene, but not in its bounds.
    scene->meshes = meshes_;
    scene->appearance = appearance_;
    scene->tags = tags_;
    if (region_bounds) scene->mesh_bounds = bounds;
    // Without meshes `total` would still be the inverted infinite box.
    scene->bounds = meshes_->empty() ? Aabb{} : total;
    return scene;
  }

 private:
  std::shared_ptr<vornet::model::ModelAppearance> appearance_ = std::make_shared<vornet::model::ModelAppearance>();
  std::shared_ptr<std::vector<SceneMesh>> meshes_ = std::make_shared<std::vector<SceneMesh>>();
  std::shared_ptr<std::vector<std::uint32_t>> tags_ = std::make_shared<std::vector<std::uint32_t>>();
};

// `count` small boxes (12 triangles each) on a grid, each its own geometry,
// in a handful of materials: the shape that regional batching merges.
inline std::shared_ptr<const ModelScene> many_parts(std::size_t count, bool region_bounds) {
  SceneBuilder b;
  std::uint32_t materials[4] = {b.material({0.8f, 0.3f, 0.2f, 1}), b.material({0.3f, 0.6f, 0.3f, 1}),
                                b.material({0.3f, 0.4f, 0.8f, 1}), b.material({0.8f, 0.8f, 0.7f, 1})};
  // Smallest square grid that holds `count`: 10 parts give side 4, and part 9 lands at x = 1, y =
  // 2. A count of 0 gives side 0, but then the loop never divides by it.
  std::size_t side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(count))));
  for (std::size_t i = 0; i < count; ++i) {
    float x = static_cast<float>(i % side) * 1.0f, y = static_cast<float>(i / side) * 1.0f;
    // Boxes are 0.7 wide at a spacing of 1, so neighbours never touch. Heights cycle through five
    // values from 0.5 to 0.9, and the material changes every seven parts.
    b.mesh(box({0.1f, 0.1f, 0}, {0.8f, 0.8f, 0.5f + 0.1f * static_cast<float>(i % 5)}), materials[(i / 7) % 4],
           translation(x, y, 0));
  }
  return b.build(region_bounds);
}

}  // namespace vornet::render::kit
