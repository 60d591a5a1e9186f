// Which queued draws go to the device together: only those that differ in
// nothing but where their indices, vertices and instances lie.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "draw_batch.hpp"

namespace vornet::render {
namespace {

// Queues draws that are equal except for one change and counts the groups the batch forms from
// them. A base draw is built with fixed handles and a fixed layout, a case alters one field of its
// copy, and the group count tells whether the two still go together. A second test queues many
// materials in turns to see that grouping does not depend on equal draws being neighbours. Only
// the number of draws and groups is checked, so the handles are plain numbers and no device is
// needed.
struct BatchDraw {
  gpu::PipelineState state;
  gpu::DrawItem item;
};

BatchDraw batch_base(const std::string& uniforms) {
  BatchDraw d;
  d.state.program = gpu::ProgramHandle{3};
  d.item.vertices = gpu::BufferHandle{7};
  d.item.indices = gpu::BufferHandle{8};
  d.item.index_type = gpu::IndexType::U32;
  d.item.instances = gpu::BufferHandle{9};
  // The stride decides which vertex offsets can join: 2400 bytes is 100 whole vertices of 24,
  // while 2412 ends in the middle of one and cannot be expressed as a vertex count.
  d.item.layout.stride = 24;
  d.item.layout.count = 2;
  d.item.layout.attributes[1] = {1, gpu::VertexFormat::Float3, 12};
  d.item.textures[2] = gpu::TextureHandle{11};
  d.item.count = 36;
  d.item.uniforms = uniforms;
  return d;
}

// One row of the table: the change is applied to the second draw only, and joins says whether it
// may still share the first draw's group.
struct JoinCase {
  const char* what;
  std::function<void(BatchDraw&)> change;
  bool joins;
};

TEST(DrawBatch, DrawsJoinOnlyWhenTheyDifferInWhereTheirDataLies) {
  // Static, so the lambdas below can name these strings without capturing them, and the bytes
  // outlive the draws that use them.
  static const std::string kUniforms(96, 'u');
  // Same length as kUniforms and different only in byte 96, so a comparison that stops early would
  // join the two. The 80-byte case is the counterpart: an equal prefix with another length.
  static const std::string kOtherUniforms = std::string(95, 'u') + 'v';
  const std::vector<JoinCase> cases = {
      {"nothing", [](BatchDraw&) {}, true},
      {"index offset", [](BatchDraw& d) { d.item.index_offset = 4096; }, true},
      {"vertex offset by whole vertices", [](BatchDraw& d) { d.item.vertex_offset = 24 * 100; }, true},
      {"instance offset and count", [](BatchDraw& d) { d.item.instance_offset = 480, d.item.instance_count = 3; }, true},
      {"count", [](BatchDraw& d) { d.item.count = 6; }, true},
      {"vertex offset within a vertex", [](BatchDraw& d) { d.item.vertex_offset = 24 * 100 + 12; }, false},
      {"program", [](BatchDraw& d) { d.state.program = gpu::ProgramHandle{4}; }, false},
      {"primitive", [](BatchDraw& d) { d.state.primitive = gpu::Primitive::Lines; }, false},
      {"cull", [](BatchDraw& d) { d.state.cull = gpu::Cull::None; }, false},
      {"blend", [](BatchDraw& d) { d.state.blend = gpu::Blend::Alpha; }, false},
      {"depth test", [](BatchDraw& d) { d.state.depth = gpu::Depth::GreaterEqual; }, false},
      {"depth write", [](BatchDraw& d) { d.state.depth_write = false; }, false},
      {"colour write", [](BatchDraw& d) { d.state.color_write = false; }, false},
      {"depth bias", [](BatchDraw& d) { d.state.depth_bias_constant = -1; }, false},
      {"alpha to coverage", [](BatchDraw& d) { d.state.alpha_to_coverage = true; }, false},
      {"vertex buffer", [](BatchDraw& d) { d.item.vertices = gpu::BufferHandle{17}; }, false},
      {"index buffer", [](BatchDraw& d) { d.item.indices = gpu::BufferHandle{18}; }, false},
      {"index type", [](BatchDraw& d) { d.item.index_type = gpu::IndexType::U16; }, false},
      {"instance buffer", [](BatchDraw& d) { d.item.instances = gpu::BufferHandle{19}; }, false},
      {"stride", [](BatchDraw& d) { d.item.layout.stride = 32; }, false},
      {"attribute offset", [](BatchDraw& d) { d.item.layout.attributes[1].offset = 16; }, false},
      {"a texture", [](BatchDraw& d) { d.item.textures[15] = gpu::TextureHandle{5}; }, false},
      {"uniforms' last byte", [](BatchDraw& d) { d.item.uniforms = kOtherUniforms; }, false},
      {"uniforms' length", [](BatchDraw& d) { d.item.uniforms = std::string_view(kUniforms).substr(0, 80); }, false},
      {"scissor", [](BatchDraw& d) { d.item.scissor = gpu::Scissor{0, 0, 10, 10}; }, false},
      {"sampling", [](BatchDraw& d) { d.item.sampling = gpu::Sampling{false, true}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh batch per case, so groups from an earlier row cannot take in these draws.
    DrawBatch batch;
    const BatchDraw first = batch_base(kUniforms);
    BatchDraw second = batch_base(kUniforms);
    c.change(second);
    batch.add(first.state, first.item);
    batch.add(second.state, second.item);
    EXPECT_EQ(batch.size(), 2u);
    // Size counts draws whether or not they joined; this count is what shows the grouping.
    EXPECT_EQ(batch.groups(), c.joins ? 1u : 2u);
    // A draw that opts out goes alone whatever it shares.
    batch.add(first.state, first.item, false);
    // The third draw equals the first and would join it, so the one extra group comes from the
    // false argument alone.
    EXPECT_EQ(batch.groups(), c.joins ? 2u : 3u);
  }
}

// Many materials queued in turns, as a model's nearest-first order mixes
// them: every draw finds its own material's group again, and no two
// materials share one.
TEST(DrawBatch, EachOfManyMaterialsKeepsOneGroup) {
  // 500 materials over 4 rounds make 2000 draws, with 499 other materials between two draws of the
  // same one.
  constexpr int kMaterials = 500, kRounds = 4;
  std::vector<std::string> uniforms;
  // The first 64 bytes are the same for all materials; only the number at the end tells them
  // apart, so grouping has to look at the whole string.
  for (int m = 0; m < kMaterials; ++m) uniforms.push_back(std::string(64, 'x') + std::to_string(m));
  DrawBatch batch;
  for (int r = 0; r < kRounds; ++r)
    for (int m = 0; m < kMaterials; ++m) {
      BatchDraw d = batch_base(uniforms[static_cast<std::size_t>(m)]);
      // Rounds differ in index offset only (0, 4096, 8192, 12288), a difference that still allows
      // joining.
      d.item.index_offset = static_cast<std::uint64_t>(r) * 4096;
      batch.add(d.state, d.item);
    }
  EXPECT_EQ(batch.size(), std::size_t{kMaterials} * kRounds);
  // More than 500 groups would mean a draw missed its material's group, fewer would mean two
  // materials were merged.
  EXPECT_EQ(batch.groups(), std::size_t{kMaterials});
}

}  // namespace
}  // namespace vornet::render
