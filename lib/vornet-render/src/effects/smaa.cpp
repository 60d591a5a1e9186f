/*
 * Smooths jagged edges in a finished picture with three full-screen passes: find edges in luma,
 * turn the shape of each edge run into blend weights, then mix neighbouring pixels by those
 * weights. The weights pass looks its numbers up in three small tables, embedded as PNG images and
 * decoded on first use. Smaa::run() calls ensure() to have the tables and the three frame-sized
 * targets ready, then draws the passes in order, since each samples the target written before it.
 * release() drops all of it, and the next run builds it again.
 */
#include "effects/smaa.hpp"

#include "render_world.hpp"
#include "vornet-image/png.hpp"

// Each pair bounds one embedded PNG; the end symbol is one past its last byte, so end - begin is
// the length.
extern const unsigned char kestrin_smaa_area_begin[], kestrin_smaa_area_end[];
extern const unsigned char kestrin_smaa_search_begin[], kestrin_smaa_search_end[];
extern const unsigned char kestrin_smaa_diagonal_begin[], kestrin_smaa_diagonal_end[];

namespace vornet::render::effects {

namespace smaa_detail {

// Two vec4 in std140, matching the block declared in the edges and weights shaders. A change here
// has to be made in both of them too.
struct SmaaBlock {
  float params[4];  // threshold, contrast adaptation, search steps, corner rounding
  float lines[4];   // x: thin diagonal lines found (1) or left to the runs (0)
};

// Edges: red where the pixel differs from its left neighbour, green where it
// differs from the one below, in gamma-encoded luma.
inline constexpr const char* kEdges = R"(#version 450 core
layout(std140, binding = 0) uniform SmaaBlock { vec4 params; vec4 lines; };
layout(binding = 0) uniform sampler2D colour;
in vec2 v_ndc;
out vec4 out_colour;
float luma_at(ivec2 p) {
  ivec2 size = textureSize(colour, 0);
  vec3 c = texelFetch(colour, clamp(p, ivec2(0), size - 1), 0).rgb;
  return dot(pow(max(c, vec3(0.0)), vec3(1.0 / 2.2)), vec3(0.2126, 0.7152, 0.0722));
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  float l = luma_at(p);
  vec2 delta = abs(l - vec2(luma_at(p - ivec2(1, 0)), luma_at(p - ivec2(0, 1))));
  vec2 edges = step(vec2(params.x), delta);
  if (edges.x + edges.y == 0.0) {
    out_colour = vec4(0.0);
    return;
  }
  // A step much weaker than a neighbouring one is its shading, not an edge.
  float right = abs(l - luma_at(p + ivec2(1, 0)));
  float up = abs(l - luma_at(p + ivec2(0, 1)));
  float left2 = abs(luma_at(p - ivec2(1, 0)) - luma_at(p - ivec2(2, 0)));
  float down2 = abs(luma_at(p - ivec2(0, 1)) - luma_at(p - ivec2(0, 2)));
  float strongest = max(max(max(delta.x, delta.y), max(right, up)), max(left2, down2));
  edges *= step(strongest, params.y * delta);
  // Blue marks a pixel boxed in by edges on all four sides (its right and
  // upper sides by the threshold alone), the link of a thin diagonal line.
  float boxed = edges.x * edges.y * step(params.x, right) * step(params.x, up);
  out_colour = vec4(edges, boxed, 1.0);
}
)";

// Weights: for the edge below a pixel, red is how much of the pixel below it
// takes and green how much of it the pixel below takes; blue and alpha the
// same for the edge to its left.
inline constexpr const char* kWeights = R"(#version 450 core
layout(std140, binding = 0) uniform SmaaBlock { vec4 params; vec4 lines; };
layout(binding = 0) uniform sampler2D edges;
layout(binding = 1) uniform sampler2D area_table;
layout(binding = 2) uniform sampler2D search_table;
layout(binding = 3) uniform sampler2D diagonal_table;
in vec2 v_ndc;
out vec4 out_colour;
ivec2 size;
vec2 texel;
float edge_at(ivec2 p, int channel) {
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return 0.0;
  return texelFetch(edges, p, 0)[channel];
}
// How many of a step's two pixels still belong to the run.
float search_count(float crossing, float run) {
  ivec2 at = ivec2(int(round(crossing * 8.0)), int(round(run * 4.0)));
  return round(texelFetch(search_table, clamp(at, ivec2(0), ivec2(8, 4)), 0).r * 255.0 / 127.0);
}
// Pixels of the run beyond this one along `axis` (0: x, 1: y) in direction
// `dir`. The run's edges are in channel `run_channel`; the crossing edges in
// the other channel, on both sides of the run.
float search(ivec2 p, int axis, int dir) {
  int run_channel = axis == 0 ? 1 : 0, cross_channel = 1 - run_channel;
  int along = p[axis], limit = size[axis];
  float across = float(p[1 - axis]);
  float count = 0.0;
  for (int i = 0; i < int(params.z); ++i) {
    int near = along + dir * (1 + 2 * i);
    if (near < 0 || near >= limit) break;
    // Three quarters of the near pixel, one of the far one.
    float run_pos = float(near) + (dir < 0 ? 0.25 : 0.75);
    // Crossings at the near pixel's outer side: itself going down or left,
    // the next pixel going up or right.
    float cross_pos = dir < 0 ? run_pos : run_pos + 1.0;
    vec2 run_uv, cross_uv;
    if (axis == 0) {
      run_uv = vec2(run_pos, across + 0.5);
      cross_uv = vec2(cross_pos, across);
    } else {
      run_uv = vec2(across + 0.5, run_pos);
      cross_uv = vec2(across, cross_pos);
    }
    float run = textureLod(edges, run_uv * texel, 0.0)[run_channel];
    float crossing = textureLod(edges, cross_uv * texel, 0.0)[cross_channel];
    if (round(run * 4.0) == 4.0 && round(crossing * 8.0) == 0.0) {
      count += 2.0;
      continue;
    }
    count += search_count(crossing, run);
    break;
  }
  return count;
}
// The end shape: 3 for a crossing edge on the positive side of the run, 1 on
// the negative side, 4 for both.
float end_code(ivec2 positive, ivec2 negative, int channel) {
  return 3.0 * edge_at(positive, channel) + edge_at(negative, channel);
}
// How much each end's corner takes off the blend: the nearer end all of
// (1 - rounding), both ends half of it when equally near.
vec2 corner_share(float d1, float d2) {
  vec2 ends = step(vec2(d1, d2), vec2(d2, d1));
  return (1.0 - params.w) * ends / (ends.x + ends.y);
}
vec2 area(float d1, float d2, float e1, float e2) {
  vec2 at = vec2(e1, e2) * 9.0 + sqrt(vec2(d1, d2)) + 0.5;
  return textureLod(area_table, at / 45.0, 0.0).rg;
}
// A pixel with an edge on every side (marked by the edges pass): alone it is
// a speck, but a chain of them touching at corners along a diagonal is a
// thin line, which the runs along x and y see only as notches and leave jagged.
bool boxed(ivec2 p) {
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return false;
  return texelFetch(edges, p, 0).b > 0.5;
}
// The diagonal table's texel for a chain pixel (x: the chain goes on towards
// -x, y: towards +x), or a negative x when `p` is not on a chain. The band's
// cover differs only at a chain's last pixel, so one step each way is the
// whole search.
ivec2 chain_at(ivec2 p) {
  if (!boxed(p)) return ivec2(-1);
  ivec2 rising = ivec2(boxed(p - ivec2(1, 1)), boxed(p + ivec2(1, 1)));
  if (rising.x + rising.y > 0) return rising;
  ivec2 falling = ivec2(boxed(p + ivec2(-1, 1)), boxed(p + ivec2(1, -1)));
  if (falling.x + falling.y > 0) return falling;
  return ivec2(-1);
}
void main() {
  size = textureSize(edges, 0);
  texel = 1.0 / vec2(size);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec2 e = texelFetch(edges, p, 0).rg;
  vec4 w = vec4(0.0);
  ivec2 own_chain = ivec2(-1), left_chain = ivec2(-1), below_chain = ivec2(-1);
  if (lines.x > 0.5) {
    own_chain = chain_at(p);
    left_chain = chain_at(p - ivec2(1, 0));
    below_chain = chain_at(p - ivec2(0, 1));
  }
  if (e.g > 0.5) {
    // A run along x between this row (positive) and the one below.
    float d1 = search(p, 0, -1), d2 = search(p, 0, 1);
    ivec2 l = ivec2(p.x - int(d1), p.y), r = ivec2(p.x + int(d2) + 1, p.y);
    float e1 = end_code(l, l - ivec2(0, 1), 0), e2 = end_code(r, r - ivec2(0, 1), 0);
    w.rg = area(d1, d2, e1, e2);
    // Where the nearer end's crossing edge goes on a row further on a side,
    // that side meets a real corner: it keeps only the rounding share.
    vec2 share = corner_share(d1, d2);
    float above = share.x * edge_at(ivec2(l.x, p.y + 1), 0) + share.y * edge_at(ivec2(r.x, p.y + 1), 0);
    float below = share.x * edge_at(ivec2(l.x, p.y - 2), 0) + share.y * edge_at(ivec2(r.x, p.y - 2), 0);
    w.rg *= clamp(vec2(1.0 - above, 1.0 - below), 0.0, 1.0);
  }
  if (e.r > 0.5) {
    // A run along y between this column (positive) and the one to the left.
    float d1 = search(p, 1, -1), d2 = search(p, 1, 1);
    ivec2 b = ivec2(p.x, p.y - int(d1)), t = ivec2(p.x, p.y + int(d2) + 1);
    float e1 = end_code(b, b - ivec2(1, 0), 1), e2 = end_code(t, t - ivec2(1, 0), 1);
    w.ba = area(d1, d2, e1, e2);
    vec2 share = corner_share(d1, d2);
    float right = share.x * edge_at(ivec2(p.x + 1, b.y), 1) + share.y * edge_at(ivec2(p.x + 1, t.y), 1);
    float left = share.x * edge_at(ivec2(p.x - 2, b.y), 1) + share.y * edge_at(ivec2(p.x - 2, t.y), 1);
    w.ba *= clamp(vec2(1.0 - right, 1.0 - left), 0.0, 1.0);
  }
  // Thin diagonal lines blend across x only: a chain pixel gives up to each
  // side half of what the band leaves uncovered of it, and each side takes
  // what the band covers of it.
  if (own_chain.x >= 0) {
    vec3 cover = texelFetch(diagonal_table, own_chain, 0).rgb;
    w.rg = vec2(0.0);
    w.b = (1.0 - cover.b) * 0.5;
    w.a = cover.r;
  } else if (left_chain.x >= 0) {
    vec3 cover = texelFetch(diagonal_table, left_chain, 0).rgb;
    w.b = cover.g;
    w.a = (1.0 - cover.b) * 0.5;
  }
  if (below_chain.x >= 0) w.g = 0.0;
  out_colour = w;
}
)";

// Blend: each pixel mixes with its neighbours across the stronger direction.
inline constexpr const char* kBlend = R"(#version 450 core
layout(binding = 0) uniform sampler2D colour;
layout(binding = 1) uniform sampler2D weights;
in vec2 v_ndc;
out vec4 out_colour;
ivec2 size;
vec4 weight_at(ivec2 p) {
  if (any(greaterThanEqual(p, size))) return vec4(0.0);
  return texelFetch(weights, p, 0);
}
vec3 colour_at(ivec2 p) { return texelFetch(colour, clamp(p, ivec2(0), size - 1), 0).rgb; }
void main() {
  size = textureSize(colour, 0);
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 own = weight_at(p);
  float down = own.r, up = weight_at(p + ivec2(0, 1)).g;
  float left = own.b, right = weight_at(p + ivec2(1, 0)).a;
  vec3 c = colour_at(p);
  if (max(down, up) + max(left, right) > 0.0) {
    if (max(down, up) >= max(left, right))
      c = c * (1.0 - down - up) + colour_at(p - ivec2(0, 1)) * down + colour_at(p + ivec2(0, 1)) * up;
    else
      c = c * (1.0 - left - right) + colour_at(p - ivec2(1, 0)) * left + colour_at(p + ivec2(1, 0)) * right;
  }
  out_colour = vec4(c, 1.0);
}
)";

// Decodes a PNG to tightly packed RGBA bytes and reports its size through `width` and `height`. On
// an error the two may hold old values, so callers read them only after success.
std::expected<std::vector<std::uint8_t>, std::string> rgba_of(const unsigned char* begin, const unsigned char* end,
                                                              std::uint32_t& width, std::uint32_t& height) {
  const std::span<const std::uint8_t> bytes(begin, static_cast<std::size_t>(end - begin));
  auto reader = image::PngReader::open(bytes, 1ull << 20, image::PngOutput::Expanded8);
  if (!reader) return std::unexpected(reader.error().text);
  const auto& h = (*reader)->header();
  std::vector<std::uint8_t> pixels(h.row_bytes * h.height);
  if (auto r = (*reader)->read(pixels); !r) return std::unexpected(r.error().text);
  const auto channels = static_cast<std::size_t>(h.out_channels);
  // The copy below reads three bytes per pixel; with fewer channels it would take bytes of the
  // next pixel and run past the end on the last one.
  if (channels < 3) return std::unexpected(std::string("Edge smoothing table is not RGB"));
  width = h.width;
  height = h.height;
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  // Drops a source alpha and writes 255 instead. With three channels, pixel 2 is read from bytes 6
  // to 8 and written to bytes 8 to 10, with alpha at 11. The indexing relies on rows without
  // padding.
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    for (std::size_t c = 0; c < 3; ++c) out[i * 4 + c] = pixels[i * channels + c];
    out[i * 4 + 3] = 255;
  }
  return out;
}

}  // namespace smaa_detail

// Decodes all three tables or returns the first error. The size checks protect constants written
// into the weights shader, so a table of another size needs a shader change as well.
std::expected<SmaaTables, std::string> smaa_tables() {
  SmaaTables t;
  std::uint32_t w = 0, h = 0;
  auto area = smaa_detail::rgba_of(kestrin_smaa_area_begin, kestrin_smaa_area_end, w, h);
  if (!area) return std::unexpected(area.error());
  // The shader splits the 45 texels of each axis into five blocks of 9, one per end code, and
  // steps through a block by the square root of the distance. Distances 4 and 9 with end codes 3
  // and 1 give (27 + 2 + 0.5, 9 + 3 + 0.5) = (29.5, 12.5), divided by 45 for the lookup.
  if (w != h || w != 45) return std::unexpected(std::string("Unexpected edge smoothing area table size"));
  t.area_side = w;
  t.area = std::move(*area);
  auto search = smaa_detail::rgba_of(kestrin_smaa_search_begin, kestrin_smaa_search_end, w, h);
  if (!search) return std::unexpected(search.error());
  // Nine columns for the crossing sample in eighths (0 to 8) and five rows for the run sample in
  // quarters (0 to 4), the ranges search_count() clamps to. It divides the red byte by 127, so 127
  // means one pixel and 254 two.
  if (w != 9 || h != 5) return std::unexpected(std::string("Unexpected edge smoothing search table size"));
  t.search_width = w;
  t.search_height = h;
  t.search = std::move(*search);
  auto diagonal = smaa_detail::rgba_of(kestrin_smaa_diagonal_begin, kestrin_smaa_diagonal_end, w, h);
  if (!diagonal) return std::unexpected(diagonal.error());
  // Indexed by two flags, whether the diagonal chain goes on towards -x and towards +x. Texel (0,
  // 0) is not fetched, because a boxed pixel without a diagonal neighbour does not count as a
  // chain.
  if (w != h || w != 2) return std::unexpected(std::string("Unexpected edge smoothing diagonal table size"));
  t.diagonal_side = w;
  t.diagonal = std::move(*diagonal);
  return t;
}

// run() looks the programs up by these exact names.
void Smaa::install(RenderWorld& world) {
  world.add_program("smaa_edges", kFullscreenVertex, smaa_detail::kEdges);
  world.add_program("smaa_weights", kFullscreenVertex, smaa_detail::kWeights);
  world.add_program("smaa_blend", kFullscreenVertex, smaa_detail::kBlend);
}

// Besides freeing memory this resets the handles, which is what makes ensure() rebuild. Post calls
// it on each frame without smoothing, so it has to cope with being repeated.
void Smaa::release() {
  device_.destroy(edges_);
  device_.destroy(weights_);
  device_.destroy(output_);
  device_.destroy(area_);
  device_.destroy(search_);
  device_.destroy(diagonal_);
  edges_ = weights_ = output_ = {};
  area_ = search_ = diagonal_ = {};
  size_ = {};
}

// Makes the tables and the targets ready, or returns false with no partial set kept. The tables do
// not depend on the picture size and survive a resize; the targets are replaced.
bool Smaa::ensure(std::uint32_t width, std::uint32_t height) {
  if (!area_ || !search_ || !diagonal_) {
    // Decoded once and shared by all instances. An error is kept as well, so a table that fails to
    // decode turns smoothing off until the program ends.
    static const auto tables = smaa_tables();
    if (!tables) return false;
    // The shader samples this table between texels with textureLod; the other two are read by
    // whole texel with texelFetch.
    auto area = device_.create_texture({tables->area_side, tables->area_side, 1, gpu::TextureFormat::Rgba8, false, true, 1, false,
                                        "edge smoothing area"},
                                       std::as_bytes(std::span(tables->area)));
    auto search = device_.create_texture({tables->search_width, tables->search_height, 1, gpu::TextureFormat::Rgba8, false, false,
                                          1, false, "edge smoothing search"},
                                         std::as_bytes(std::span(tables->search)));
    auto diagonal = device_.create_texture({tables->diagonal_side, tables->diagonal_side, 1, gpu::TextureFormat::Rgba8, false,
                                            false, 1, false, "edge smoothing diagonal"},
                                           std::as_bytes(std::span(tables->diagonal)));
    // The members are assigned only when all three exist, so a partial set is freed here through
    // the local handles.
    if (!area || !search || !diagonal) {
      if (area) device_.destroy(*area);
      if (search) device_.destroy(*search);
      if (diagonal) device_.destroy(*diagonal);
      return false;
    }
    area_ = *area;
    search_ = *search;
    diagonal_ = *diagonal;
  }
  // Checking edges_ alone is enough, because the three targets are kept or released together.
  if (edges_ && size_ == std::array{width, height}) return true;
  device_.destroy(edges_);
  device_.destroy(weights_);
  device_.destroy(output_);
  edges_ = weights_ = output_ = {};
  auto edges = device_.create_target({width, height, 1, true, false, "edge smoothing edges", gpu::TextureFormat::Rgba8});
  // All four channels carry a weight between 0 and 1, so the format needs an alpha channel.
  auto weights = device_.create_target({width, height, 1, true, false, "edge smoothing weights", gpu::TextureFormat::Rgba8});
  auto output = device_.create_target({width, height, 1, true, false, "edge smoothed picture"});
  // Whatever was created goes into the members first, so that release() can free it if another
  // target failed. That also drops the tables, which the next call uploads again from the decoded
  // copy.
  if (edges) edges_ = *edges;
  if (weights) weights_ = *weights;
  if (output) output_ = *output;
  if (!edges || !weights || !output) {
    release();
    return false;
  }
  size_ = {width, height};
  return true;
}

// Returns a target that Smaa still owns, valid until release() or a change of size. With no value
// the caller goes on showing its own picture. `source` should have the size of the frame, as the
// passes address it by pixel coordinates.
std::optional<gpu::TargetHandle> Smaa::run(RenderWorld& world, FrameContext& ctx, gpu::TextureHandle source) {
  gpu::ProgramHandle edges = world.pipeline("smaa_edges"), weights = world.pipeline("smaa_weights"),
                     blend = world.pipeline("smaa_blend");
  // Tested before ensure(), so nothing is allocated while a program is unavailable.
  if (!edges || !weights || !blend || !source) return std::nullopt;
  if (!ensure(ctx.width, ctx.height)) return std::nullopt;
  auto item = fullscreen_.item();
  if (!item) return std::nullopt;
  // Corner rounding is the share of the blend a real corner keeps. At 0.25 with run ends 2 and 5
  // pixels away, a corner at the nearer end takes off 0.75 and the farther end nothing; at equal
  // distances each takes off 0.375.
  const smaa_detail::SmaaBlock block{
      {kSmaaThreshold, kSmaaContrastAdaptation, static_cast<float>(kSmaaSearchSteps), corner_rounding},
      {diagonal_lines ? 1.0f : 0.0f, 0, 0, 0}};
  const gpu::PipelineState state{.program = {}, .cull = gpu::Cull::None, .depth = gpu::Depth::Off, .depth_write = false};
  // Works on copies of the item and the state, so one pass's textures do not leak into the next.
  // The position of a texture in the list is its sampler binding in the shader.
  auto draw = [&](gpu::TargetHandle target, gpu::ProgramHandle program, std::initializer_list<gpu::TextureHandle> textures,
                  bool clear) {
    gpu::DrawItem d = *item;
    std::size_t unit = 0;
    for (auto t : textures) d.textures[unit++] = t;
    d.uniforms = bytes_of(block);
    gpu::PipelineState s = state;
    s.program = program;
    auto pass = ctx.frame.pass(target, gpu::PassDesc{.clear_color = {0, 0, 0, 0}, .clear_colour = clear, .clear_depth_buffer = false});
    pass.draw(s, d);
  };
  // An edge must reach the threshold and, multiplied by the contrast factor, the strongest step
  // nearby. With a factor of 2 and a strongest step of 0.5, a step of 0.2 is dropped (0.4) and one
  // of 0.3 stays (0.6).
  draw(edges_, edges, {source}, true);
  // The search covers two pixels per sample by reading off-centre: the near pixel counts 0.75 and
  // the far one 0.25, so the sum tells which of them has an edge. It goes on only at a full 1.0
  // with no crossing edge, and stops at the step limit or the border. On a diagonal chain the
  // table replaces the run weights: with a cover of 0.6 the pixel keeps 0.6 and takes 0.2 from
  // each side.
  draw(weights_, weights, {device_.target_texture(edges_), area_, search_, diagonal_}, true);
  // Each pixel collects its weights from itself, the pixel above and the pixel to the right, then
  // mixes along the stronger axis only. With 0.25 downwards and 0 upwards it becomes 0.75 of
  // itself plus 0.25 of the pixel below. It reads the untouched source, so the result does not
  // depend on drawing order.
  draw(output_, blend, {source, device_.target_texture(weights_)}, false);
  return output_;
}

}  // namespace vornet::render::effects
