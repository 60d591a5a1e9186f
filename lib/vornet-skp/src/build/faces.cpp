/*
 * Answers two lookups on geometry: which materials and side belong to a triangle of a mesh, and
 * whether a drawable edge lies outside all face loops. The first needs each mesh's runs sorted by
 * first triangle; the second collects the edges used by faces, then scans the edge table.
 */
#include "vornet-skp/build/faces.hpp"

#include <algorithm>
#include <set>

namespace vornet_skp::faces {

std::optional<FaceHit> Faces::at(const vornet::model::ModelId& mesh, std::uint64_t triangle) const {
  const auto found = runs.find(mesh);
  if (found == runs.end() || found->second.empty()) return std::nullopt;
  const auto& list = found->second;
  // Finds the first run that starts after the triangle; the run before it holds the triangle. With
  // runs starting at 0, 4 and 9, triangle 6 stops at 9 and steps back to 4.
  const auto after = std::upper_bound(list.begin(), list.end(), triangle,
                                      [](std::uint64_t t, const FaceRun& run) { return t < run.first_triangle; });
  if (after == list.begin()) return std::nullopt;
  const FaceRun& run = *std::prev(after);
  return FaceHit{run.materials.get(), run.side};
}

}  // namespace vornet_skp::faces

namespace vornet_skp::prepare::curves {

decoded::Result<bool> has_loose_edges(const decoded::GeometryBuilder& g, const Cancel& cancel) {
  std::set<std::int64_t> used;
  for (const auto& [id, face] : g.faces) {
    if (cancelled(cancel)) return decoded::fail(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
    for (const auto& loop : face.loops) {
      for (const auto& co_edge : loop) used.insert(co_edge.edge);
    }
  }
  for (const auto& [id, ends] : g.edges) {
    if (cancelled(cancel)) return decoded::fail(decoded::ErrorKind::Cancelled, std::string(kReadingCancelled));
    const auto& [start, end] = ends;
    // An edge counts only with two different ends that both exist as vertices.
    if (start && end && *start != *end && !used.contains(id) && g.vertices.contains(*start) &&
        g.vertices.contains(*end)) {
      return true;
    }
  }
  return false;
}

}  // namespace vornet_skp::prepare::curves
