#include "vornet-skp/build/bake.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "vornet-skp/build/identity.hpp"

namespace vornet_skp::bake {

namespace {

using Matrix3 = std::array<std::array<double, 3>, 3>;

double column_length(const axes::Rows& m, std::size_t k) { return std::hypot(std::hypot(m[0][k], m[1][k]), m[2][k]); }

Matrix3 cofactors(const axes::Rows& m) {
  Matrix3 c{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      const std::size_t r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
      // Cyclic minors carry the checkerboard sign already.
      c[i][j] = m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0];
    }
  }
  return c;
}

}  // namespace

axes::Rows rows(const std::array<double, 12>& t) {
  return {{{t[0], t[1], t[2], t[3]}, {t[4], t[5], t[6], t[7]}, {t[8], t[9], t[10], t[11]}}};
}

std::array<double, 12> flat(const axes::Rows& r) {
  return {r[0][0], r[0][1], r[0][2], r[0][3], r[1][0], r[1][1], r[1][2], r[1][3], r[2][0], r[2][1], r[2][2], r[2][3]};
}

bool shears(const axes::Rows& m) {
  std::array<std::array<double, 3>, 3> unit{};
  for (std::size_t k = 0; k < 3; ++k) {
    const double l = column_length(m, k);
    for (std::size_t i = 0; i < 3; ++i) unit[k][i] = m[i][k] / l;
  }
  const auto dot = [&](std::size_t a, std::size_t b) {
    return std::abs(unit[a][0] * unit[b][0] + unit[a][1] * unit[b][1] + unit[a][2] * unit[b][2]);
  };
  return dot(0, 1) > 1e-6 || dot(0, 2) > 1e-6 || dot(1, 2) > 1e-6;
}

void placed(vornet::model::ModelMesh& mesh, const axes::Rows& m, const Matrix3& normal_matrix) {
  for (auto& p : mesh.positions) p = axes::apply(m, p);
  for (auto& n : mesh.normals) {
    std::array<double, 3> t{};
    for (std::size_t i = 0; i < 3; ++i) {
      t[i] = normal_matrix[i][0] * n[0] + normal_matrix[i][1] * n[1] + normal_matrix[i][2] * n[2];
    }
    const double l = std::hypot(std::hypot(t[0], t[1]), t[2]);
    n = l > 0 && std::isfinite(l) ? std::array<double, 3>{t[0] / l, t[1] / l, t[2] / l}
                                  : std::array<double, 3>{0, 0, 1};
  }
}

SkpResult<void> sheared(std::vector<vornet::model::ModelMesh>& meshes, faces::Faces& faces,
                        std::vector<vornet::model::ModelInstance>& instances, std::uint64_t vertex_total,
                        const SkpLimits& limits) {
  for (auto& instance : instances) {
    const axes::Rows m = rows(instance.transform);
    if (!shears(m)) continue;
    if (instance.mesh >= meshes.size()) {
      return std::unexpected(SkpError{"placement of a missing mesh", SkpErrorKind::Malformed});
    }
    const std::size_t k = static_cast<std::size_t>(instance.mesh);
    const std::uint64_t count = meshes[k].positions.size();
    vertex_total = count > std::numeric_limits<std::uint64_t>::max() - vertex_total
                       ? std::numeric_limits<std::uint64_t>::max()
                       : vertex_total + count;
    if (vertex_total > limits.vertex_budget) {
      return std::unexpected(SkpError{fmt::format("SketchUp model exceeds {} vertices", limits.vertex_budget),
                                      SkpErrorKind::ResourceLimit});
    }
    const double det = axes::determinant(m);
    const double s = det < 0 ? -1.0 : 1.0;
    Matrix3 normal_matrix = cofactors(m);
    for (auto& row : normal_matrix) {
      for (double& v : row) v *= s;
    }
    vornet::model::ModelMesh copy = meshes[k];
    const auto source_id = copy.mesh_id;
    placed(copy, m, normal_matrix);
    if (det < 0) {
      for (auto& triangle : copy.triangles) std::swap(triangle[1], triangle[2]);
    }
    copy.profile_id = instance.element_id;
    copy.mesh_id = identity::Hasher("sheared-mesh").id(source_id).id(instance.element_id).finish();
    if (const auto runs = faces.runs.find(source_id); runs != faces.runs.end()) {
      auto list = runs->second;
      faces.runs.insert_or_assign(copy.mesh_id, std::move(list));
    }
    meshes.push_back(std::move(copy));
    instance.mesh = meshes.size() - 1;
    instance.transform = flat(axes::kIdentity);
    instance.mirrored = false;
  }
  return {};
}

}  // namespace vornet_skp::bake
