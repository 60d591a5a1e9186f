#include "effects/bloom.hpp"

#include <algorithm>
#include <cmath>

#include "render_world.hpp"

namespace vornet::render::effects {

namespace bloom_detail {
struct BloomBlock {
  float texel[4];  // source texel size; z: alpha (the blend of upsampling); w: tap offset in texels
};

// Thirteen bilinear taps in a 4 x 4 texel footprint: a smooth half-size
// filter that does not alias small bright spots into flicker.
inline constexpr const char* kDownsample = R"(#version 450 core
layout(std140, binding = 0) uniform BloomBlock { vec4 texel; };
layout(binding = 0) uniform sampler2D source;
in vec2 v_ndc;
out vec4 out_colour;
void main() {
  vec2 uv = v_ndc * 0.5 + 0.5;
  vec2 t = texel.xy;
  vec3 a = texture(source, uv + t * vec2(-2, 2)).rgb, b = texture(source, uv + t * vec2(0, 2)).rgb;
  vec3 c = texture(source, uv + t * vec2(2, 2)).rgb, d = texture(source, uv + t * vec2(-2, 0)).rgb;
  vec3 e = texture(source, uv).rgb, f = texture(source, uv + t * vec2(2, 0)).rgb;
  vec3 g = texture(source, uv + t * vec2(-2, -2)).rgb, h = texture(source, uv + t * vec2(0, -2)).rgb;
  vec3 i = texture(source, uv + t * vec2(2, -2)).rgb, j = texture(source, uv + t * vec2(-1, 1)).rgb;
  vec3 k = texture(source, uv + t * vec2(1, 1)).rgb, l = texture(source, uv + t * vec2(-1, -1)).rgb;
  vec3 m = texture(source, uv + t * vec2(1, -1)).rgb;
  vec3 sum = e * 0.125 + (a + c + g + i) * 0.03125 + (b + d + f + h) * 0.0625 + (j + k + l + m) * 0.125;
  out_colour = vec4(max(sum, vec3(0.0)), 1.0);
}
)";

// Four bilinear taps `texel.w` texels off the point, averaged, written with
// alpha `texel.z`. A texel off, it is the first level's filter from the full
// picture: a 4 x 4 texel box, and the picture is at least three times the
// level's size, so the box covers a level texel's whole footprint at a third
// of the thirteen taps' cost on the largest pass of the chain. Half a texel
// off, it is the tent that upsamples a smaller level over the larger one
// (blended at `texel.z`): it weighs the 3 x 3 texels around a texel centre
// 1 2 1 on each axis, as nine taps would, and blends as smoothly between.
inline constexpr const char* kFourTaps = R"(#version 450 core
layout(std140, binding = 0) uniform BloomBlock { vec4 texel; };
layout(binding = 0) uniform sampler2D source;
in vec2 v_ndc;
out vec4 out_colour;
void main() {
  vec2 uv = v_ndc * 0.5 + 0.5;
  vec2 t = texel.xy * texel.w;
  vec3 sum = texture(source, uv + vec2(-t.x, -t.y)).rgb + texture(source, uv + vec2(t.x, -t.y)).rgb +
             texture(source, uv + vec2(-t.x, t.y)).rgb + texture(source, uv + vec2(t.x, t.y)).rgb;
  out_colour = vec4(max(sum * 0.25, vec3(0.0)), texel.z);
}
)";
}  // namespace bloom_detail

float bloom_blend(float mip, float max_mip) {
  const float x = max_mip > 0 ? mip / max_mip : 0;
  float boost = (1 - std::pow(1 - x, 1 / (1 - kBloomBoostCurvature))) * kBloomLowFrequencyBoost;
  const float high_pass = 1 - std::clamp((x - kBloomHighPass) / kBloomHighPass, 0.0f, 1.0f);
  boost *= 1 - kBloomIntensity;  // energy conserving
  return (kBloomIntensity + boost) * high_pass;
}

std::vector<std::array<std::uint32_t, 2>> bloom_levels(std::uint32_t width, std::uint32_t height, std::uint32_t mip) {
  std::vector<std::array<std::uint32_t, 2>> out;
  if (mip == 0 || width == 0 || height == 0) return out;
  // The first level is as tall as the mip dimension (never taller than the picture).
  const double scale = std::min(1.0, static_cast<double>(mip) / static_cast<double>(height));
  auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(width * scale)));
  auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(height * scale)));
  const auto count = static_cast<std::uint32_t>(std::max(1.0, std::floor(std::log2(static_cast<double>(mip))) - 1));
  for (std::uint32_t i = 0; i < count && w >= 2 && h >= 2; ++i) {
    out.push_back({w, h});
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
  }
  return out;
}

void Bloom::install(RenderWorld& world) {
  world.add_program("bloom_down", kFullscreenVertex, bloom_detail::kDownsample);
  world.add_program("bloom_taps", kFullscreenVertex, bloom_detail::kFourTaps);
}

void Bloom::release() {
  for (auto t : chain_) device_.destroy(t);
  chain_.clear();
  sizes_.clear();
}

std::optional<std::pair<gpu::TextureHandle, float>> Bloom::run(RenderWorld& world, FrameContext& ctx,
                                                                gpu::TextureHandle source, std::uint32_t mip) {
  const auto sizes = bloom_levels(ctx.width, ctx.height, mip);
  if (sizes.empty()) {
    release();
    return std::nullopt;
  }
  if (sizes != sizes_) {
    release();
    for (const auto& s : sizes) {
      gpu::TargetDesc desc{.width = s[0], .height = s[1], .samples = 1, .color = true, .depth = false, .label = "bloom"};
      desc.color_format = device_.caps().rg11b10_targets ? gpu::TextureFormat::Rg11b10F : gpu::TextureFormat::Rgba16F;
      auto made = device_.create_target(desc);
      if (!made) {
        release();
        return std::nullopt;
      }
      chain_.push_back(*made);
    }
    sizes_ = sizes;
  }
  gpu::ProgramHandle down = world.pipeline("bloom_down"), taps = world.pipeline("bloom_taps");
  auto item = fullscreen_.item();
  if (!down || !taps || !item) return std::nullopt;
  const gpu::PipelineState plain{.program = down, .cull = gpu::Cull::None, .depth = gpu::Depth::Off, .depth_write = false};
  // Down the chain: the source's texel size steers the first filter.
  std::array<float, 2> texel{1.0f / static_cast<float>(ctx.width), 1.0f / static_cast<float>(ctx.height)};
  gpu::TextureHandle from = source;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    // The box only while the picture is at least three times the level.
    const bool box = i == 0 && ctx.height >= 3 * sizes_[0][1];
    bloom_detail::BloomBlock block{{texel[0], texel[1], 1, 1}};
    item->textures[0] = from;
    item->uniforms = bytes_of(block);
    auto pass = ctx.frame.pass(chain_[i], gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false});
    gpu::PipelineState state = plain;
    if (box) state.program = taps;
    pass.draw(state, *item);
    pass.end();
    from = device_.target_texture(chain_[i]);
    texel = {1.0f / static_cast<float>(sizes_[i][0]), 1.0f / static_cast<float>(sizes_[i][1])};
  }
  // Back up: each smaller level blended over the next larger one.
  const auto max_mip = static_cast<float>(chain_.size() - 1);
  gpu::PipelineState blend = plain;
  blend.program = taps;
  blend.blend = gpu::Blend::Alpha;
  for (std::size_t i = chain_.size() - 1; i > 0; --i) {
    bloom_detail::BloomBlock block{{1.0f / static_cast<float>(sizes_[i][0]), 1.0f / static_cast<float>(sizes_[i][1]),
                                    bloom_blend(static_cast<float>(i), max_mip), 0.5f}};
    item->textures[0] = device_.target_texture(chain_[i]);
    item->uniforms = bytes_of(block);
    auto pass = ctx.frame.pass(chain_[i - 1], gpu::PassDesc{.clear_colour = false, .clear_depth_buffer = false});
    pass.draw(blend, *item);
    pass.end();
  }
  return std::pair{device_.target_texture(chain_[0]), bloom_blend(0, max_mip)};
}

}  // namespace vornet::render::effects
