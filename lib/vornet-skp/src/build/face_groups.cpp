/*
 * Turns the faces of one geometry into indexed triangle groups, one group per distinct appearance.
 * Each face is triangulated from its vertex loops, then each side is resolved to a colour, texture
 * and texture placement; sides that look alike are emitted once as double-sided, others as
 * separate front and back triangles. Corners reuse a vertex when position id, texture coordinates
 * and side agree and the faces meet smoothly. The texture registry and the scene's vertex budget
 * are shared state that every call updates, and cancellation or a missing vertex ends the build
 * with an error instead of partial groups.
 */
#include "vornet-skp/build/face_groups.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string_view>

#include "vornet-skp/build/triangulator.hpp"

namespace vornet_skp::prepare::faces {

namespace {

using V = decoded::Vector;
using Matrix = std::array<double, 9>;
constexpr Matrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Folds v into a running hash; the result depends on the order of the calls, so keys must be fed
// field by field in a fixed order.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

// Only key decides which group a side falls into. The remaining fields place the texture and are
// used up in computing coordinates, so faces with different mappings can still share a group.
struct SideAppearance {
  GroupKey key;
  bool has_mapping = false;
  Matrix inverse = kIdentity;
  V u_axis{};
  V v_axis{};
  std::array<double, 2> scale{1.0, 1.0};
};

// Files store the mapping column by column; the rows used below are its transpose.
Matrix from_columns(const Matrix& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// A matrix that is singular or nearly so yields the identity, which leaves coordinates unchanged
// instead of dividing by almost zero. For a diagonal of 2, 2, 1 the determinant is 4 and the
// inverse has the diagonal 0.5, 0.5, 1.
Matrix invert(const Matrix& m) {
  const double c00 = m[4] * m[8] - m[5] * m[7];
  const double c01 = -(m[3] * m[8] - m[5] * m[6]);
  const double c02 = m[3] * m[7] - m[4] * m[6];
  const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
  if (std::abs(det) < 1e-12) return kIdentity;
  const double c10 = -(m[1] * m[8] - m[2] * m[7]);
  const double c11 = m[0] * m[8] - m[2] * m[6];
  const double c12 = -(m[0] * m[7] - m[1] * m[6]);
  const double c20 = m[1] * m[5] - m[2] * m[4];
  const double c21 = -(m[0] * m[5] - m[2] * m[3]);
  const double c22 = m[0] * m[4] - m[1] * m[3];
  // The inverse is the adjugate (transposed cofactors) over the determinant.
  return {c00 / det, c10 / det, c20 / det, c01 / det, c11 / det, c21 / det, c02 / det, c12 / det, c22 / det};
}

// Combines material opacity with the colour's own alpha into 0 to 255. Opacity 0.5 with alpha 255
// gives 127.5, rounded to 128. NaN is caught first because clamp would let it through to the
// integer cast.
std::int32_t alpha(const decoded::RawMaterial& m) {
  if (std::isnan(m.opacity)) return 0;
  const double opacity = std::clamp(m.opacity, 0.0, 1.0);
  const double a = std::clamp(static_cast<double>(m.color[3]), 0.0, 255.0);
  const double value = std::round(opacity * a / 255.0 * 255.0);
  return static_cast<std::int32_t>(
      std::clamp(value, double{std::numeric_limits<std::int32_t>::min()}, double{std::numeric_limits<std::int32_t>::max()}));
}

// Group keys are ordered in a map, and a NaN float would break that ordering; bit patterns compare
// exactly and consistently.
std::optional<std::uint32_t> bits(std::optional<float> v) {
  if (!v) return std::nullopt;
  return std::bit_cast<std::uint32_t>(*v);
}

struct Frame {
  V u;
  V v;
};

// Builds texture axes in the plane across the unit vector n: u is horizontal, v is n cross u and
// points up the slope. For n = (1, 0, 0) this gives u = (0, 1, 0) and v = (0, 0, 1). When n is
// almost vertical, h nears zero and no horizontal direction stands out, so fixed axes are used,
// with u flipped for a downward n to keep the frame right-handed.
Frame texture_frame(const V& n) {
  const double h = std::sqrt(n[0] * n[0] + n[1] * n[1]);
  if (h < 0.001) return {{n[2] >= 0 ? 1.0 : -1.0, 0, 0}, {0, 1, 0}};
  const V u{-n[1] / h, n[0] / h, 0};
  return {u, {-n[2] * n[0] / h, -n[2] * n[1] / h, h}};
}

// Holds references only, so the model, partition and registry must outlive it.
class SideResolver {
 public:
  SideResolver(const decoded::RawParsed& model, const PartitionContext& partition, TextureRegistry& registry)
      : model_(model), partition_(partition), registry_(registry) {}

  SideAppearance resolve(std::optional<Id> own, const std::optional<decoded::Mapping>& mapping, const Color& fallback,
                         const Frame& frame) {
    SideAppearance side;
    std::optional<Id> effective;
    // An own id that leads to no material counts as unset, so the side takes the inherited
    // material. If that can't be found either, the fallback colour applies and no texture is set.
    if (own && find_material(model_, own) != nullptr) {
      effective = own;
    } else if (partition_.inherited_material) {
      effective = partition_.inherited_material;
    }
    const decoded::RawMaterial* material = find_material(model_, effective);
    if (material != nullptr) {
      side.key.color = {material->color[0], material->color[1], material->color[2], alpha(*material)};
      side.key.roughness = bits(material->roughness);
      side.key.metalness = bits(material->metalness);
      if (material->texture) {
        const auto& t = *material->texture;
        // These values become divisors of the texture coordinates; zero, negative, tiny or NaN
        // scales fail the comparison and become 1.
        side.scale = {t.x_scale > 1e-9 ? t.x_scale : 1.0, t.y_scale > 1e-9 ? t.y_scale : 1.0};
      }
    } else {
      side.key.color = fallback;
    }
    if (effective) side.key.texture = registry_.for_material(model_, *effective);
    if (mapping) {
      side.has_mapping = true;
      side.inverse = invert(from_columns(*mapping));
    }
    side.u_axis = frame.u;
    side.v_axis = frame.v;
    return side;
  }

 private:
  const decoded::RawParsed& model_;
  const PartitionContext& partition_;
  TextureRegistry& registry_;
};

// Decides whether one double-sided set of triangles can stand for both sides. Texture placement is
// compared only when there is a texture, since without one it has no visible effect.
bool identical(const SideAppearance& front, const SideAppearance& back) {
  const auto& a = front.key;
  const auto& b = back.key;
  if (a.color != b.color || a.texture != b.texture || a.roughness != b.roughness || a.metalness != b.metalness ||
      a.double_sided != b.double_sided) {
    return false;
  }
  if (!a.texture) return true;
  if (front.u_axis != back.u_axis || front.v_axis != back.v_axis || front.has_mapping != back.has_mapping ||
      front.scale != back.scale) {
    return false;
  }
  // has_mapping is already known to be equal here, so the inverses need comparing only when both
  // sides have one.
  return !front.has_mapping || front.inverse == back.inverse;
}

decoded::Error cancelled_error() { return decoded::Error{decoded::ErrorKind::Cancelled, std::string(kReadingCancelled)}; }

// Vertex keys hold the bit patterns of coordinates, in which -0.0 and 0.0 differ; folding them
// together lets such corners share a vertex.
double positive_zero(double v) { return v == 0.0 ? 0.0 : v; }

}  // namespace

std::size_t VertexKeyHash::operator()(const VertexKey& k) const noexcept {
  std::uint64_t h = static_cast<std::uint64_t>(k.vertex);
  h = mix(h, k.s);
  h = mix(h, k.t);
  h = mix(h, k.back ? 1 : 0);
  return static_cast<std::size_t>(h);
}

// Goes from id to name, then looks the name up among the materials and, failing that, by folder.
// The returned pointer is borrowed from the model; null means no id or no match.
const decoded::RawMaterial* find_material(const decoded::RawParsed& model, std::optional<Id> id) {
  if (!id) return nullptr;
  const auto name = model.material_ids.find(*id);
  if (name == model.material_ids.end()) return nullptr;
  if (const auto m = model.materials.find(name->second); m != model.materials.end()) return m->second.get();
  if (const auto m = model.materials_by_folder.find(name->second); m != model.materials_by_folder.end()) {
    return m->second.get();
  }
  return nullptr;
}

// Takes the starting vertex of each edge as the loop walks it: the first end for direction 1, the
// second otherwise. Edges or ends that are missing are skipped, and neighbouring repeats are
// dropped, including the one that closes the ring, so A, B, B, C, A becomes A, B, C. The result
// may be empty or have fewer than three vertices.
std::vector<Id> loop_vertices(const std::vector<decoded::records::CoEdge>& loop, const decoded::GeometryBuilder& g) {
  std::vector<Id> ring;
  if (loop.empty() || g.edges.empty()) return ring;
  for (const auto& co_edge : loop) {
    const auto edge = g.edges.find(co_edge.edge);
    if (edge == g.edges.end()) continue;
    const std::optional<Id> vertex = co_edge.direction == 1 ? edge->second.first : edge->second.second;
    if (!vertex) continue;
    if (!ring.empty() && ring.back() == *vertex) continue;
    ring.push_back(*vertex);
  }
  if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
  return ring;
}

// Explicit face colours in the model win over the active style, and grey fills in whatever neither
// provides.
DefaultColors default_colors(const decoded::RawParsed& model) {
  const auto opaque = [](const decoded::Rgb& c) { return Color{c[0], c[1], c[2], 255}; };
  if (model.face_colors) return {opaque(model.face_colors->first), opaque(model.face_colors->second)};
  constexpr Color kGray{136, 136, 136, 255};
  const auto style = std::find_if(model.styles.begin(), model.styles.end(), [](const auto& s) { return s.active; });
  if (style == model.styles.end()) return {kGray, kGray};
  return {style->color_2002 ? opaque(*style->color_2002) : kGray, style->color_2003 ? opaque(*style->color_2003) : kGray};
}

// Returns an index into textures, adding an entry only for new content. Failures are remembered as
// well, so a material without a usable image is examined once. Indices stay valid because entries
// are only appended here.
std::optional<std::size_t> TextureRegistry::for_material(const decoded::RawParsed& model, Id material_id) {
  if (const auto known = by_material.find(material_id); known != by_material.end()) return known->second;
  const decoded::RawMaterial* material = find_material(model, material_id);
  // The minimum of three bytes covers the JPEG signature reads below; the PNG test checks its own
  // length.
  if (material == nullptr || !material->texture || !material->texture->image || material->texture->image->size() < 3) {
    by_material.emplace(material_id, std::nullopt);
    return std::nullopt;
  }
  const auto& image = *material->texture->image;
  std::string_view mime;
  if (image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF) {
    mime = "image/jpeg";
  } else if (image.size() >= 8 && image[0] == 0x89 && image[1] == 'P' && image[2] == 'N' && image[3] == 'G' &&
             image[4] == 0x0D && image[5] == 0x0A && image[6] == 0x1A && image[7] == 0x0A) {
    mime = "image/png";
  } else {
    by_material.emplace(material_id, std::nullopt);
    return std::nullopt;
  }
  // A colourised material (type 2) shows its texture brought to its colour:
  // shifted (colorize type 0) or tinted outright (colorize type 1).
  std::optional<decoded::Rgb> tint;
  const bool colorize = material->type_two && material->colorize_type == 1;
  if (material->type_two && (material->colorize_type == 0 || colorize)) {
    const auto channel = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    tint = decoded::Rgb{channel(material->color[0]), channel(material->color[1]), channel(material->color[2])};
  }
  std::uint64_t hash = std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  // The flag bit above the 24 colour bits separates no tint (0) from a black one (0x1000000), and
  // tinting from shifting: tinted pure red folds in 0x2FF0000.
  hash = mix(hash, tint ? ((colorize ? 0x2000000ULL : 0x1000000ULL) | (std::uint64_t{(*tint)[0]} << 16) | (std::uint64_t{(*tint)[1]} << 8) |
                           (*tint)[2])
                        : 0);
  auto& bucket = by_content[hash];
  for (const std::size_t index : bucket) {
    // The hash only picks a bucket; the full comparison keeps colliding images apart. A match
    // reuses the first entry along with its file name.
    if (textures[index].bytes == image && textures[index].tint == tint && textures[index].colorize == colorize) {
      by_material.emplace(material_id, index);
      return index;
    }
  }
  textures.push_back(appearance::SceneTexture{image, std::string(mime), material->texture->file_name, tint, colorize});
  const std::size_t index = textures.size() - 1;
  bucket.push_back(index);
  by_material.emplace(material_id, index);
  return index;
}

decoded::Result<std::map<GroupKey, Group>> build_local_face_groups(const decoded::RawParsed& model,
                                                                   const decoded::GeometryBuilder& geometry,
                                                                   const std::vector<const decoded::RawFace*>& faces,
                                                                   const PartitionContext& partition,
                                                                   TextureRegistry& registry, SceneContext& scene) {
  using vornet_skp::faces::FaceMaterials;
  using vornet_skp::faces::FaceRun;
  std::map<GroupKey, Group> groups;
  std::map<std::pair<std::optional<Id>, std::optional<Id>>, std::shared_ptr<const FaceMaterials>> face_materials;
  SideResolver resolver(model, partition, registry);
  const auto material_name = [&](std::optional<Id> id) -> std::optional<std::string> {
    const auto* m = find_material(model, id);
    if (m == nullptr) return std::nullopt;
    return m->name;
  };
  for (const decoded::RawFace* face : faces) {
    if (cancelled(scene.cancel)) return std::unexpected(cancelled_error());
    std::vector<triangulator::Ring> rings;
    for (const auto& loop : face->loops) {
      auto ring = loop_vertices(loop, geometry);
      if (!ring.empty()) rings.push_back(std::move(ring));
    }
    if (rings.empty()) continue;
    const auto triangles = triangulator::triangulate_with(geometry, rings, face->normal);
    const V& n = face->normal;
    const Frame frame = texture_frame(n);
    // Faces with the same pair of material ids point to one shared names object, built on first
    // use.
    auto& shared = face_materials[{face->front_material, face->back_material}];
    if (!shared) {
      shared = std::make_shared<const FaceMaterials>(
          FaceMaterials{material_name(face->front_material), material_name(face->back_material)});
    }
    // A projected texture lies on the plane across its direction and is
    // carried onto the face along it: its coordinates are taken in that
    // plane's frame (the face's own when the two agree).
    const auto side_frame = [&](const std::optional<V>& direction) {
      if (!direction) return frame;
      const V& d = *direction;
      const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      if (!std::isfinite(length) || length < 1e-9) return frame;
      return texture_frame({d[0] / length, d[1] / length, d[2] / length});
    };
    const Frame front_frame = side_frame(face->front_projection);
    const Frame back_frame = side_frame(face->back_projection);
    const SideAppearance front =
        resolver.resolve(face->front_material, face->front_mapping, partition.colors.first, front_frame);
    const SideAppearance back =
        resolver.resolve(face->back_material, face->back_mapping, partition.colors.second, back_frame);
    const bool both = identical(front, back);
    // Identical sides need one pass with the front's winding; otherwise the second pass emits the
    // back.
    for (int s = 0; s < (both ? 1 : 2); ++s) {
      const bool is_back = s == 1;
      const SideAppearance& side = is_back ? back : front;
      GroupKey key = side.key;
      key.double_sided = both;
      Group& group = groups[key];
      const V side_normal = is_back ? V{-n[0], -n[1], -n[2]} : n;
      // Recorded before the triangles are added, so the current size is the index of the run's
      // first triangle. The side code is 0 for front, 1 for back and 2 for both.
      group.face_runs.push_back(FaceRun{shared, group.triangles.size(),
                                        static_cast<std::uint8_t>(both ? 2 : (is_back ? 1 : 0))});
      for (std::size_t t = 0; t < triangles.size(); ++t) {
        // A single face can hold a great many triangles, so cancellation is also polled inside it,
        // at the first and then every 4096th.
        if (t % 4096 == 0 && cancelled(scene.cancel)) return std::unexpected(cancelled_error());
        const auto& tri = triangles[t];
        // Swapping the last two corners reverses the winding, so (1, 2, 3) becomes (1, 3, 2) and
        // agrees with the negated normal.
        const std::array<Id, 3> corners = is_back ? std::array<Id, 3>{tri[0], tri[2], tri[1]} : tri;
        std::array<std::size_t, 3> out{};
        for (std::size_t c = 0; c < 3; ++c) {
          const auto found = geometry.vertices.find(corners[c]);
          if (found == geometry.vertices.end()) {
            return decoded::fail(decoded::ErrorKind::OutOfRange, fmt::format("map::at: vertex {} not found", corners[c]));
          }
          const decoded::Point& p = found->second;
          const V& u = side.u_axis;
          const V& v = side.v_axis;
          double su = p[0] * u[0] + p[1] * u[1] + p[2] * u[2];
          double sv = p[0] * v[0] + p[1] * v[1] + p[2] * v[2];
          if (side.has_mapping) {
            // The mapping is projective: the planar point is extended with 1, multiplied by the
            // inverse, and divided by w. A w close to zero is replaced by 1 to keep the division
            // finite.
            const auto& m = side.inverse;
            const double s2 = m[0] * su + m[1] * sv + m[2];
            const double t2 = m[3] * su + m[4] * sv + m[5];
            double w = m[6] * su + m[7] * sv + m[8];
            if (std::abs(w) < 1e-12) w = 1;
            su = s2 / w;
            sv = t2 / w;
          }
          su = positive_zero(su / side.scale[0]);
          sv = positive_zero(sv / side.scale[1]);
          // Coordinates only keep vertices apart where a texture shows them:
          // an untextured side's planar frame turns with every face, so a
          // curved surface of plain faces would otherwise never share a
          // vertex and shade as flat facets.
          const bool textured = side.key.texture.has_value();
          const VertexKey vk{corners[c], textured ? std::bit_cast<std::uint64_t>(su) : 0,
                             textured ? std::bit_cast<std::uint64_t>(sv) : 0, is_back};
          // Equal keys share a vertex only between faces that join smoothly.
          auto index = group.vertex_index.find(vk);
          std::size_t chosen = kNoVertex;
          // Vertices with equal keys form a linked list: vertex_index holds the newest, and
          // same_key leads to older ones until kNoVertex. The test uses the normal each vertex was
          // created with, not the running sum, so the limit doesn't drift as faces join.
          for (std::size_t i = index == group.vertex_index.end() ? kNoVertex : index->second; i != kNoVertex;
               i = group.same_key[i]) {
            if (smooth_join(group.first_normals[i], side_normal)) {
              chosen = i;
              break;
            }
          }
          if (chosen == kNoVertex) {
            // The budget belongs to the scene and carries over between calls; only new vertices
            // draw on it, reused ones are free.
            if (scene.vertex_budget == 0) {
              return decoded::fail(decoded::ErrorKind::ResourceLimit, "SketchUp model exceeds the vertex budget");
            }
            --scene.vertex_budget;
            group.positions.push_back(p);
            group.uvs.push_back({static_cast<float>(su), static_cast<float>(sv)});
            group.normals.push_back({0, 0, 0});
            group.first_normals.push_back(side_normal);
            chosen = group.positions.size() - 1;
            // same_key grows by one on both paths, keeping it parallel to positions, uvs, normals
            // and first_normals. If vertex 5 heads the list and 9 is added, same_key[9] becomes 5
            // and 9 becomes the head.
            if (index == group.vertex_index.end()) {
              group.same_key.push_back(kNoVertex);
              group.vertex_index.emplace(vk, chosen);
            } else {
              group.same_key.push_back(index->second);
              index->second = chosen;
            }
          }
          auto& acc = group.normals[chosen];
          // Normals are summed once per triangle corner and left unnormalised here, so a face
          // weighs more at a vertex that several of its triangles touch.
          for (std::size_t k = 0; k < 3; ++k) acc[k] += side_normal[k];
          out[c] = chosen;
        }
        group.triangles.push_back(out);
      }
    }
  }
  return groups;
}

// True when the normals are at most 20 degrees apart, whatever their lengths: 10 degrees gives a
// cosine of about 0.985 and joins, while a right angle gives 0 and stays a hard edge. The negated
// comparisons also send NaN lengths down the joining path.
bool smooth_join(const decoded::Vector& a, const decoded::Vector& b) {
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (!(la > 0) || !(lb > 0)) return true;  // no direction to keep apart
  const double cosine = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (la * lb);
  return cosine >= 0.93969262078590838;  // cos 20 degrees
}

}  // namespace vornet_skp::prepare::faces
