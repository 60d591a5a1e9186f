#include "draw_batch.hpp"

#include <type_traits>

namespace vornet::render {

namespace {
template <typename T>
void put(std::string& key, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Everything of a draw but where its indices, vertices and instances lie:
// the vertices' offset counts only apart from the stride's multiples, which
// a multi-draw names as the range's first vertex.
std::string key_of(const gpu::PipelineState& s, const gpu::DrawItem& d) {
  std::string key;
  key.reserve(160 + d.uniforms.size());
  put(key, s.program.v);
  put(key, s.primitive);
  put(key, s.cull);
  put(key, s.blend);
  put(key, s.depth);
  put(key, s.depth_write);
  put(key, s.color_write);
  put(key, s.depth_bias_slope);
  put(key, s.depth_bias_constant);
  put(key, s.alpha_to_coverage);
  put(key, d.vertices.v);
  put(key, d.layout.stride);
  put(key, d.layout.count);
  for (const auto& a : d.layout.attributes) {
    put(key, a.location);
    put(key, a.format);
    put(key, a.offset);
  }
  put(key, d.layout.stride != 0 ? d.vertex_offset % d.layout.stride : d.vertex_offset);
  put(key, d.indices.v);
  put(key, d.index_type);
  put(key, d.instances.v);
  for (const auto& t : d.textures) put(key, t.v);
  key.append(d.uniforms);
  return key;
}
}  // namespace

void DrawBatch::add(const gpu::PipelineState& state, const gpu::DrawItem& item, bool joins) {
  std::size_t group = groups_.size();
  if (joins) {
    auto [it, fresh] = index_.try_emplace(key_of(state, item), group);
    group = it->second;
  }
  if (group == groups_.size()) groups_.push_back(Group{state, item, std::string(item.uniforms), {}});
  draws_.push_back({group, gpu::DrawRange{item.vertex_offset, item.index_offset, item.count, item.instance_offset,
                                          item.instance_count}});
}

void DrawBatch::draw(gpu::Pass& pass, bool together) {
  if (together) {
    for (const auto& [group, range] : draws_) groups_[group].ranges.push_back(range);
    for (Group& g : groups_) {
      g.item.uniforms = g.uniforms;
      pass.draw_ranges(g.state, g.item, g.ranges);
    }
  } else {
    for (const auto& [group, range] : draws_) {
      Group& g = groups_[group];
      g.item.uniforms = g.uniforms;
      pass.draw_ranges(g.state, g.item, std::span(&range, 1));
    }
  }
  groups_.clear();
  index_.clear();
  draws_.clear();
}

}  // namespace vornet::render
