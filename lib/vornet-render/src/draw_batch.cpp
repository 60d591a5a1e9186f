/*
 * Collects a pass's draws into groups that share state, bindings and uniforms, then sends each
 * group as a list of ranges. Adding a draw builds a byte key, finds its group through a hash and a
 * chain of groups, and queues the range. Drawing consumes the queue and clears the groups, index
 * and ranges together, since they refer to one another by position.
 */
#include "draw_batch.hpp"

#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>

namespace vornet::render {

namespace {
template <typename T>
void put(DrawBatch::Key& key, const T& v) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(key.bytes.data() + key.size, &v, sizeof v);
  key.size += sizeof v;
}

// The presence flag goes first and an absent value adds nothing more, so its unset storage never
// reaches the key.
template <typename T>
void put(DrawBatch::Key& key, const std::optional<T>& v) {
  put(key, v.has_value());
  if (v) put(key, *v);
}

// What the key holds at most: it is written without checks.
constexpr std::size_t kKeyMost =
    sizeof(gpu::ProgramHandle) + sizeof(gpu::Primitive) + sizeof(gpu::Cull) + sizeof(gpu::Blend) + sizeof(gpu::Depth) +
    3 * sizeof(bool) + 2 * sizeof(float) + sizeof(gpu::BufferHandle) * 3 + 2 * sizeof(std::uint32_t) +
    gpu::kMaxAttributes * (2 * sizeof(std::uint32_t) + sizeof(gpu::VertexFormat)) + sizeof(std::uint64_t) +
    sizeof(gpu::IndexType) + gpu::kMaxTextures * sizeof(gpu::TextureHandle) + sizeof(bool) + sizeof(gpu::Scissor) +
    sizeof(bool) + sizeof(gpu::Sampling);
// A field added to key_of must be added to kKeyMost too, or this check no longer covers the array.
static_assert(kKeyMost <= DrawBatch::kKeyBytes);

std::uint64_t hash_of(const DrawBatch::Key& key, std::string_view uniforms) {
  const std::uint64_t a = std::hash<std::string_view>{}(key.view());
  const std::uint64_t b = std::hash<std::string_view>{}(uniforms);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}
}  // namespace

// The vertices' offset counts only apart from the stride's multiples, which
// a multi-draw names as the range's first vertex.
DrawBatch::Key DrawBatch::key_of(const gpu::PipelineState& s, const gpu::DrawItem& d) {
  Key key;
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
  // With a stride of 32, offsets 64 and 96 both give 0 and can join, while 70 gives 6. A zero
  // stride keeps the full offset and avoids dividing by zero.
  put(key, d.layout.stride != 0 ? d.vertex_offset % d.layout.stride : d.vertex_offset);
  put(key, d.indices.v);
  put(key, d.index_type);
  put(key, d.instances.v);
  for (const auto& t : d.textures) put(key, t.v);
  // A group goes out with its first draw's scissor and sampling.
  put(key, d.scissor);
  put(key, d.sampling);
  return key;
}

void DrawBatch::add(const gpu::PipelineState& state, const gpu::DrawItem& item, bool joins) {
  std::size_t group = kNone;
  if (joins) {
    Key key = key_of(state, item);
    const std::uint64_t hash = hash_of(key, item.uniforms);
    // A new hash is given the position that the push_back below will fill.
    auto [it, fresh] = index_.try_emplace(hash, groups_.size());
    std::size_t* link = nullptr;
    if (!fresh) {
      for (std::size_t g = it->second; g != kNone; g = groups_[g].next) {
        const Group& candidate = groups_[g];
        // Equal hashes are only a hint; the bytes decide.
        if (candidate.key.view() == key.view() && candidate.uniforms == item.uniforms) {
          group = g;
          break;
        }
        if (candidate.next == kNone) link = &groups_[g].next;
      }
    }
    if (group == kNone) {
      // Written before the push_back, which may move the groups and leave link dangling.
      if (link != nullptr) *link = groups_.size();
      group = groups_.size();
      groups_.push_back(Group{state, item, std::string(item.uniforms), key, kNone, {}});
    }
  } else {
    group = groups_.size();
    // Not entered in index_, so no later draw can find and join this group.
    groups_.push_back(Group{state, item, std::string(item.uniforms), {}, kNone, {}});
  }
  draws_.push_back({group, gpu::DrawRange{item.vertex_offset, item.index_offset, item.count, item.instance_offset,
                                          item.instance_count}});
}

void DrawBatch::draw(gpu::Pass& pass, bool together) {
  if (together) {
    // Queued A, B, A becomes A with two ranges, then B.
    for (const auto& [group, range] : draws_) groups_[group].ranges.push_back(range);
    for (Group& g : groups_) {
      // Set only now, because short strings move when groups_ grows.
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
