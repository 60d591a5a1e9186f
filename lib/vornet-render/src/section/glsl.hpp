#pragma once
// GLSL of the section: the analytic plane depth, the winding count and the
// cap fill. The count reuses the model's uniform blocks (`shaders::kCommon`).
#include <string>

namespace vornet::render::shaders {

// The depth where the pixel's eye ray meets a plane, in reversed depth,
// moved `priority` representable steps toward the viewer (never past 1.0).
// Window positions have their origin at the lower left, so normalised device
// y grows with the window's y.
inline constexpr const char* kPlaneDepth = R"(
float plane_depth(vec4 position, vec4 plane, mat4 world_from_clip, vec4 viewport, uint priority) {
  vec2 ndc = (position.xy - viewport.xy) / viewport.zw * 2.0 - 1.0;
  vec4 clip_plane = transpose(world_from_clip) * plane;
  if (abs(clip_plane.z) < 1e-20) return clamp(position.z, 0.0, 1.0);
  float depth = clamp(-dot(clip_plane.xyw, vec3(ndc, 1.0)) / clip_plane.z, 0.0, 1.0);
  return uintBitsToFloat(min(floatBitsToUint(abs(depth)) + priority, 0x3f800000u));
}
vec4 plane_point(vec4 position, float depth, mat4 world_from_clip, vec4 viewport) {
  vec2 ndc = (position.xy - viewport.xy) / viewport.zw * 2.0 - 1.0;
  vec4 w = world_from_clip * vec4(ndc, depth, 1.0);
  return vec4(w.xyz / w.w, 1.0);
}
)";

// Count draws: +1 for front faces and -1 for back faces of the kept part of
// every crossing surface. A placement that mirrors (negative determinant)
// turns its triangles' window winding around, so its sign is turned back.
inline constexpr const char* kCountVertex = R"(
layout(location = 0) in vec3 position;
layout(location = 4) in vec4 row0;
layout(location = 5) in vec4 row1;
layout(location = 6) in vec4 row2;
out vec3 v_world;
flat out float v_handed;
void main() {
  mat4 model = transpose(mat4(row0, row1, row2, vec4(0, 0, 0, 1)));
  vec4 world = model * vec4(position, 1.0);
  v_world = world.xyz;
  v_handed = determinant(mat3(model)) < 0.0 ? -1.0 : 1.0;
  gl_Position = view_projection * world;
}
)";

inline constexpr const char* kCountFragment = R"(
in vec3 v_world;
flat in float v_handed;
out vec4 out_count;
void main() {
  if (dot(section_plane, vec4(v_world, 1.0)) < 0.0) discard;
  out_count = vec4((gl_FrontFacing ? 1.0 : -1.0) * v_handed, 0.0, 0.0, 0.0);
}
)";

inline constexpr const char* kFillCommon = R"(#version 450 core
layout(std140, binding = 0) uniform FillBlock {
  vec4 plane;
  vec4 color;      // linear rgb, w = 1 for the rainbow
  vec4 ramp;       // t = dot(ramp.xyz, p) + ramp.w
  vec4 mode;       // x = 1 shows the winding counts
  mat4 world_from_clip;
  vec4 viewport;   // x, y, width, height in pixels
  vec4 camera;     // xyz: the camera's world position
};
)";

inline constexpr const char* kFillVertex = R"(
layout(location = 0) in vec3 position;
void main() { gl_Position = vec4(position.xy, 0.0, 1.0); }
)";

inline constexpr const char* kFillFragment = R"(
layout(binding = 0) uniform sampler2D count_texture;
out vec4 out_colour;
float count_at(ivec2 p) {
  ivec2 size = textureSize(count_texture, 0);
  if (any(lessThan(p, ivec2(0))) || any(greaterThanEqual(p, size))) return 0.0;
  return texelFetch(count_texture, p, 0).r;
}
bool inside(ivec2 p) { return count_at(p) < -0.5; }
bool filled(ivec2 p) {
  int around = 0;
  for (int y = -1; y <= 1; ++y)
    for (int x = -1; x <= 1; ++x)
      if ((x != 0 || y != 0) && inside(p + ivec2(x, y))) ++around;
  return inside(p) ? around >= 2 : around >= 6;
}
vec3 to_linear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), greaterThan(c, vec3(0.04045)));
}
vec3 rainbow(float t) {
  float hue = clamp(t, 0.0, 1.0) * 5.0 / 6.0;
  vec3 waves = abs(fract(hue + vec3(0.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return to_linear(clamp(waves - 1.0, 0.0, 1.0));
}
void main() {
  float depth = plane_depth(gl_FragCoord, plane, world_from_clip, viewport, 1u);
  ivec2 pixel = ivec2(floor(gl_FragCoord.xy));
  if (mode.x > 0.5) {
    float c = count_at(pixel);
    if (abs(c) < 0.5) discard;
    float level = min(abs(c), 4.0) / 4.0;
    out_colour = c < 0.0 ? vec4(0.25 + 0.75 * level, 0.0, 0.0, 1.0) : vec4(0.0, 0.25 + 0.75 * level, 0.0, 1.0);
    gl_FragDepth = depth;
    return;
  }
  // Seen from the kept side the plane lies behind the model: no section shows.
  if (dot(plane, vec4(camera.xyz, 1.0)) >= 0.0 || !filled(pixel)) discard;
  vec3 world = plane_point(gl_FragCoord, depth, world_from_clip, viewport).xyz;
  vec3 colour = color.rgb;
  if (color.w > 0.5) colour = rainbow(dot(ramp.xyz, world) + ramp.w);
  // The cap stands in the air like any surface of the model.
  out_colour = vec4(aerial_perspective(colour, world), 1.0);
  gl_FragDepth = depth;
}
)";

// Texturing from a shared atlas: the surface's texture is one rectangle of
// the atlas (`region_rect`, base-level texels; `region_info`: x the mip levels
// it may use, y its sampling bits, 1 swap red and blue, 2 ignore alpha). The
// texels are read exactly and wrapped inside the rectangle, so no lookup
// reads a neighbouring region, as a sampler's filtering and mip levels would;
// filtering and the choice of level are done here instead. Compiled in only
// with ATLAS_REGION; needs the draw block.
inline constexpr const char* kAtlasRegion = R"(
#ifdef ATLAS_REGION
// One bilinear sample of the region at one mip level, wrapping inside it.
vec4 region_level(sampler2D atlas, vec2 uv, int level) {
  ivec2 origin = region_rect.xy >> level;
  ivec2 extent = max(ivec2(1), region_rect.zw >> level);
  vec2 position = fract(uv) * vec2(extent) - 0.5;
  vec2 f = fract(position);
  ivec2 lo = (ivec2(floor(position)) + extent) % extent;
  ivec2 hi = (lo + 1) % extent;
  vec4 a = texelFetch(atlas, origin + lo, level);
  vec4 b = texelFetch(atlas, origin + ivec2(hi.x, lo.y), level);
  vec4 c = texelFetch(atlas, origin + ivec2(lo.x, hi.y), level);
  vec4 d = texelFetch(atlas, origin + hi, level);
  return mix(mix(a, b, f.x), mix(c, d, f.x), f.y);
}
// Two levels blended by the fraction of `lod`; one when that is whole or the
// lower level is the last.
vec4 region_trilinear(sampler2D atlas, vec2 uv, float lod) {
  int last = max(region_info.x - 1, 0);
  int lower = min(int(floor(lod)), last);
  int upper = min(lower + 1, last);
  vec4 first = region_level(atlas, uv, lower);
  float t = fract(lod);
  if (upper != lower && t != 0.0) return mix(first, region_level(atlas, uv, upper), t);
  return first;
}
// The footprint of a pixel (the texture coordinates' screen derivatives, taken
// before anything may discard) sampled along its long axis with up to four
// taps, at the level its short axis asks for.
vec4 region_color(sampler2D atlas, vec2 uv, vec2 dx, vec2 dy) {
  vec2 extent = vec2(region_rect.zw);
  vec2 x = dx * extent, y = dy * extent;
  float a = dot(x, x), b = dot(x, y), c = dot(y, y);
  float axis = 0.5 * atan(2.0 * b, a - c + 1e-20);
  vec2 direction = vec2(cos(axis), sin(axis));
  vec2 major_uv = direction.x * dx + direction.y * dy;
  float major = length(major_uv * extent);
  float minor = length((direction.x * dy - direction.y * dx) * extent);
  float width = max(minor, 0.25 * major);
  float lod = clamp(log2(max(width, 1e-8)), 0.0, float(max(region_info.x - 1, 0)));
  int taps = int(clamp(ceil(major / max(width, 1.0)), 1.0, 4.0));
  vec4 sum = vec4(0.0);
  for (int tap = 0; tap < 4; ++tap) {
    if (tap >= taps) break;
    sum += region_trilinear(atlas, uv + ((float(tap) + 0.5) / float(taps) - 0.5) * major_uv, lod);
  }
  vec4 colour = sum / float(taps);
  if ((region_info.y & 1) != 0) colour.rgb = colour.bgr;
  if ((region_info.y & 2) != 0) colour.a = 1.0;
  return colour;
}
#endif
// Alpha to coverage: the alpha turned into a ramp about the cutoff one pixel
// wide, so the samples a pixel covers follow the cut-out's edge sharply
// rather than the blur of the texture's filtering.
float sharpened_coverage(float alpha, float cutoff) {
  return clamp((alpha - cutoff) / max(fwidth(alpha), 0.0001) + 0.5, 0.0, 1.0);
}
)";

// What depth-only draws (shadow maps, the depth prepasses) share with the
// colour pass: a masked or cut-out surface leaves out the fragments whose
// alpha falls below the cutoff, reading its own rectangle of an atlas when
// the draw has one (a run-time switch here: `region_info.x` is 0 without).
// `dx` and `dy` are the texture coordinates' derivatives, taken before
// anything may discard. Needs the draw block.
inline const std::string kDepthAlpha = std::string("#define ATLAS_REGION 1\n") + kAtlasRegion + R"(
bool depth_cut_out(sampler2D tex, vec2 uv, vec2 dx, vec2 dy) {
  if (mode.y != 1 && mode.y != 3) return false;
  float a = base_colour.a;
  if (mode.x != 0) a *= region_info.x > 0 ? region_color(tex, uv, dx, dy).a : texture(tex, uv).a;
  return a < surface.w;
}
)";

}  // namespace vornet::render::shaders
